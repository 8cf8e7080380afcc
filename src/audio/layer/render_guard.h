#pragma once

namespace oa {

// Marks the current thread as rendering, so a test build can refuse allocation there.
class RenderGuard {
public:
    // Render thread, around one render.
    RenderGuard();
    ~RenderGuard();
    RenderGuard(const RenderGuard&) = delete;
    RenderGuard& operator=(const RenderGuard&) = delete;

    // Any thread: true inside a render.
    static bool active();

private:
    bool outer_;
};

} // namespace oa
