#include "gui/framework/window_queue.h"

#include "gui/framework/application.h"

namespace ondavera {

std::unique_ptr<TVCLMessageQueue> CreateWindowQueue(IInstanceData* instance, const std::string& windowName,
                                                    std::function<void(const Ref<IBaseMessage>&)> handler) {
    // Windows are not reference counted: no owner to pin; the window frees the queue on the
    // GUI thread, the only thread its deliveries run on.
    auto queue = std::make_unique<TVCLMessageQueue>(instance, nullptr, windowName);
    queue->SetHandler([windowName, handler = std::move(handler)](const Ref<IBaseMessage>& message) {
        RunGuarded(windowName.c_str(), [&] { handler(message); });
    });
    return queue;
}

} // namespace ondavera
