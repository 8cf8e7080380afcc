#pragma once

#include "core/object/instance_object.h"
#include "core/object/message.h"
#include "core/object/observable.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ondavera {

class IUpdateObject : public virtual IObservable {
public:
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual void ForceUpdate() = 0;
    virtual void SetSharedLock(const Ref<IMutex>& iValue) = 0;
    virtual int GetUpdateState() = 0;
    virtual std::string GetObjectClassID() = 0;
    virtual TObjectID GetObjectID() = 0;
};

// Base of every model object: a lock, nested updates with change flags, a change hook run
// once when the outermost update ends, a counter of publications, an identity and the
// observers that receive its change messages.
class TUpdateObject : public TMutexInstanceObject, public virtual IUpdateObject {
public:
    TUpdateObject(IInstanceData* instance, TLockRank rank);

    void AddObserver(TMessageHandle iHandle) override;
    void RemoveObserver(TMessageHandle iHandle) override;

    void BeginRead() override { TBaseMutexInstanceObject::BeginRead(); }
    void EndRead() override { TBaseMutexInstanceObject::EndRead(); }
    void BeginUpdate() override { Lock(); }
    void EndUpdate() override { Unlock(); }
    void ForceUpdate() override;
    void SetSharedLock(const Ref<IMutex>& iValue) override { SetLockObject(iValue); }
    int GetUpdateState() override;
    std::string GetObjectClassID() override { return ObjectClassID(); }
    TObjectID GetObjectID() override { return objectID_; }

    // A message of that type with this object as sender, to every observer and then to
    // every catch-all queue.
    void Notify(const std::string& messageType);
    void NotifyWithData(const std::string& messageType, TVariantArray params);
    void PostToObservers(const Ref<IBaseMessage>& message);
    // True when a message posted now would reach a queue: an observer or a catch-all one.
    bool HasReceivers();

protected:
    // Sets `changed` when anything is to be published; never clears it.
    virtual void GetChanged(bool& changed);
    // Runs at the end of every outermost update; descendants post their change message
    // here when their change flags are not empty.
    virtual void NotifyChanges() {}
    // Counts one publication.
    virtual void DoUpdate();
    // Marks the object changed: published at once outside an update, otherwise at the
    // outermost EndUpdate.
    virtual void Modified();

    void Lock() override;
    void Unlock() override;

    // Under the object's lock (inside an update or a handler).
    std::uint32_t ChangeFlags() const { return changeFlags_; }
    void AddChangeFlags(std::uint32_t flags) { changeFlags_ |= flags; }
    int UpdateDepth() const { return depth_; }
    // Moves the publication counter (a descendant that starts from a known count).
    void SetUpdateCounter(std::int32_t value) { updateCounter_ = value; }

    // Typed field access: getters read under the read lock; setters store inside one update
    // and add the change bits only when the value differs.
    template <class T> T GetLocked(const T& field) {
        BeginRead();
        T value = field;
        EndRead();
        return value;
    }
    template <class T> void SetLocked(T& field, const T& value, std::uint32_t flags);

    std::int32_t GetLockedInteger(const std::int32_t& f) { return GetLocked(f); }
    std::uint32_t GetLockedCardinal(const std::uint32_t& f) { return GetLocked(f); }
    std::int8_t GetLockedShortInt(const std::int8_t& f) { return GetLocked(f); }
    std::uint8_t GetLockedByte(const std::uint8_t& f) { return GetLocked(f); }
    std::uint16_t GetLockedWord(const std::uint16_t& f) { return GetLocked(f); }
    float GetLockedSingle(const float& f) { return GetLocked(f); }
    double GetLockedDouble(const double& f) { return GetLocked(f); }
    std::int64_t GetLockedInt64(const std::int64_t& f) { return GetLocked(f); }
    std::string GetLockedString(const std::string& f) { return GetLocked(f); }
    bool GetLockedBoolean(const bool& f) { return GetLocked(f); }
    void SetLockedInteger(std::int32_t& f, std::int32_t v, std::uint32_t c) { SetLocked(f, v, c); }
    void SetLockedCardinal(std::uint32_t& f, std::uint32_t v, std::uint32_t c) { SetLocked(f, v, c); }
    void SetLockedShortInt(std::int8_t& f, std::int8_t v, std::uint32_t c) { SetLocked(f, v, c); }
    void SetLockedByte(std::uint8_t& f, std::uint8_t v, std::uint32_t c) { SetLocked(f, v, c); }
    void SetLockedWord(std::uint16_t& f, std::uint16_t v, std::uint32_t c) { SetLocked(f, v, c); }
    void SetLockedSingle(float& f, float v, std::uint32_t c) { SetLocked(f, v, c); }
    void SetLockedDouble(double& f, double v, std::uint32_t c) { SetLocked(f, v, c); }
    void SetLockedInt64(std::int64_t& f, std::int64_t v, std::uint32_t c) { SetLocked(f, v, c); }
    void SetLockedString(std::string& f, const std::string& v, std::uint32_t c) { SetLocked(f, v, c); }
    void SetLockedBoolean(bool& f, bool v, std::uint32_t c) { SetLocked(f, v, c); }

private:
    int depth_ = 0;
    bool notifying_ = false;
    std::uint32_t changeFlags_ = 0;
    bool modified_ = false;
    bool forced_ = false;
    // Observers have a small lock of their own: subscribing to an object never takes its model
    // lock, so a list that takes items another list still holds can subscribe to them under
    // its own lock without ordering the two lists' locks.
    std::mutex observersLock_;
    std::vector<TMessageHandle> observers_;
    const TObjectID objectID_;
    std::int32_t updateCounter_ = 0;
};

// Pairs BeginUpdate/EndUpdate. Call End() on the normal path so that a failing change hook
// reaches the caller; when the scope is left otherwise (an exception unwinding), the
// destructor ends the update, logs a hook failure and never throws.
class UpdateScope {
public:
    explicit UpdateScope(IUpdateObject& object) : object_(&object) { object.BeginUpdate(); }
    ~UpdateScope();
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;
    void End();

private:
    IUpdateObject* object_;
};

// A new identity, unique for the life of the program and different from run to run.
TObjectID NewObjectID();

template <class T> void TUpdateObject::SetLocked(T& field, const T& value, std::uint32_t flags) {
    UpdateScope update(*this);
    if (!(field == value)) {
        field = value;
        changeFlags_ |= flags;
    }
    update.End();
}

} // namespace ondavera
