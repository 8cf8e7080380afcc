#pragma once

#include "core/object/interface.h"
#include "core/object/message.h"

namespace ondavera {

// Registers message queues, by handle, that receive an object's change messages.
class IObservable : public virtual IInterface {
public:
    virtual void AddObserver(TMessageHandle iHandle) = 0;
    virtual void RemoveObserver(TMessageHandle iHandle) = 0;
};

} // namespace ondavera
