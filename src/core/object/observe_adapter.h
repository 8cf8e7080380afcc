#pragma once

#include "core/object/update_object.h"

namespace ondavera {

class IObserveAdapter : public virtual IObservable {
public:
    virtual void PostToObservers(const Ref<IBaseMessage>& iMessage) = 0;
};

// The observer machinery of an update object, for objects that delegate to it.
class TObserveAdapter final : public TUpdateObject, public virtual IObserveAdapter {
public:
    // Its lock guards only the observer list while posting: a leaf.
    explicit TObserveAdapter(IInstanceData* instance) : TUpdateObject(instance, TLockRank::Dispatcher) {}
    void PostToObservers(const Ref<IBaseMessage>& iMessage) override {
        TUpdateObject::PostToObservers(iMessage);
    }
};

} // namespace ondavera
