#pragma once

#include "core/object/message_queue.h"

#include <functional>
#include <memory>
#include <string>

namespace ondavera {

// The message queue of a window: messages reach `handler` on the GUI thread, one at a time
// and in the order they were posted. The window owns the queue and frees it when it goes;
// messages still pending then are dropped. The handler runs guarded: a failure is logged and
// shown, never passed on.
std::unique_ptr<TVCLMessageQueue> CreateWindowQueue(IInstanceData* instance, const std::string& windowName,
                                                    std::function<void(const Ref<IBaseMessage>&)> handler);

} // namespace ondavera
