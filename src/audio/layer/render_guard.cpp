/*
 * Saves and restores a per-thread flag, so nested guards leave it set until the outermost ends.
 */
#include "audio/layer/render_guard.h"

namespace oa {

namespace {
thread_local bool inRender = false;
}

RenderGuard::RenderGuard() : outer_(inRender) {
    inRender = true;
}
RenderGuard::~RenderGuard() {
    inRender = outer_;
}
bool RenderGuard::active() {
    return inRender;
}

} // namespace oa
