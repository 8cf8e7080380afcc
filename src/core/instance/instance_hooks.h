#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace ondavera {

class IInstanceData;

// Work of higher layers that must end before an instance's services go, such as threads
// that still use the instance. Finalize runs every hook when it starts and again before it
// releases the services; a hook must not raise.
using TInstanceFinalizeHook = void (*)(IInstanceData* instance);

namespace detail {
struct TInstanceFinalizeHooks {
    std::mutex mutex;
    std::vector<TInstanceFinalizeHook> hooks;
};
inline TInstanceFinalizeHooks& InstanceFinalizeHooks() {
    static TInstanceFinalizeHooks hooks;
    return hooks;
}
} // namespace detail

// Registering a hook again changes nothing.
inline void AddInstanceFinalizeHook(TInstanceFinalizeHook hook) {
    auto& h = detail::InstanceFinalizeHooks();
    std::lock_guard lock(h.mutex);
    if (std::find(h.hooks.begin(), h.hooks.end(), hook) == h.hooks.end()) {
        h.hooks.push_back(hook);
    }
}

inline void RunInstanceFinalizeHooks(IInstanceData* instance) {
    std::vector<TInstanceFinalizeHook> hooks;
    {
        auto& h = detail::InstanceFinalizeHooks();
        std::lock_guard lock(h.mutex);
        hooks = h.hooks;
    }
    for (TInstanceFinalizeHook hook : hooks) {
        hook(instance);
    }
}

} // namespace ondavera
