/*
 * Gives model objects nested updates that publish once, at the outermost end. Lock() takes the
 * write lock and counts the depth; Unlock() at depth 1 asks GetChanged(), counts the publication
 * through DoUpdate() and runs NotifyChanges(), where descendants post messages. PostToObservers()
 * opens an update of its own, so posting happens under the object's lock. UpdateScope pairs the
 * two ends for callers.
 */
#include "core/object/update_object.h"

#include "core/platform/debug_log.h"
#include "core/object/message_dispatcher.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <random>

namespace ondavera {

namespace {

// Identities count up from a random start: unique within a run, never 0, and never taken
// from an address (addresses are reused and do not fit in 32 bits).
std::atomic<TObjectID> nextObjectID{[] {
    std::random_device rd;
    // A start of at most 2^62 leaves room above it to count on.
    std::uniform_int_distribution<TObjectID> dist(1, TObjectID(1) << 62);
    return dist(rd);
}()};

} // namespace

TObjectID NewObjectID() {
    return nextObjectID.fetch_add(1, std::memory_order_relaxed);
}

TUpdateObject::TUpdateObject(IInstanceData* instance, TLockRank rank)
    : TMutexInstanceObject(instance, rank), objectID_(NewObjectID()) {}

void TUpdateObject::Lock() {
    BeginWriteLock();
    ++depth_;
}

void TUpdateObject::Unlock() {
    std::exception_ptr failure;
    // With two nested updates the first end finds depth 2 and just lowers it; the second finds 1
    // and publishes. notifying_ keeps updates opened by the hooks from running the hooks again,
    // even while forced_ is set.
    if (!notifying_ && !Destroying() && (depth_ == 1 || forced_)) {
        notifying_ = true;
        try {
            bool changed = forced_;
            GetChanged(changed);
            if (changed) {
                DoUpdate();
                forced_ = false;
                modified_ = false;
            }
            // Runs even when nothing changed. The flags are cleared afterwards because the hook
            // reads them; if it throws, they stay set for the next outermost end.
            NotifyChanges();
            changeFlags_ = 0;
        } catch (...) {
            // Held back until the depth and the write lock are given up; otherwise a failing hook
            // would leave the object locked.
            failure = std::current_exception();
        }
        notifying_ = false;
    }
    --depth_;
    EndWriteLock();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TUpdateObject::GetChanged(bool& changed) {
    if (modified_ || changeFlags_ != 0) {
        changed = true;
    }
}

void TUpdateObject::DoUpdate() {
    updateCounter_ = updateCounter_ == INT32_MAX ? 0 : updateCounter_ + 1;
}

void TUpdateObject::Modified() {
    BeginWriteLock();
    try {
        modified_ = true;
        // Outside an update, an empty one publishes the mark at once. It takes the write lock a
        // second time on this thread, so the lock must allow nesting.
        if (depth_ == 0) {
            BeginUpdate();
            EndUpdate();
        }
    } catch (...) {
        EndWriteLock();
        throw;
    }
    EndWriteLock();
}

void TUpdateObject::ForceUpdate() {
    BeginUpdate();
    // Makes the EndUpdate below publish even inside an enclosing update.
    forced_ = true;
    EndUpdate();
}

int TUpdateObject::GetUpdateState() {
    BeginRead();
    const int n = updateCounter_;
    EndRead();
    return n;
}

void TUpdateObject::AddObserver(TMessageHandle iHandle) {
    std::lock_guard lock(observersLock_);
    observers_.push_back(iHandle);
}

void TUpdateObject::RemoveObserver(TMessageHandle iHandle) {
    std::lock_guard lock(observersLock_);
    // Removes every equal entry. AddObserver() does not look for duplicates, so a handle added
    // twice gets each message twice, yet one removal ends both.
    std::erase(observers_, iHandle);
}

bool TUpdateObject::HasReceivers() {
    Ref<IMessageDispatcher> dispatcher = Instance() ? Instance()->GetMessageDispatcher() : nullptr;
    if (!dispatcher) {
        return false;
    }
    if (dispatcher->HasCatchAll()) {
        return true;
    }
    std::lock_guard lock(observersLock_);
    return !observers_.empty();
}

// A change nobody can hear of (an item still being built: no observer, no catch-all queue)
// builds no message; building one costs more than the rest of the change.
void TUpdateObject::Notify(const std::string& messageType) {
    if (HasReceivers()) {
        PostToObservers(MakeMessage(messageType, objectID_));
    }
}

void TUpdateObject::NotifyWithData(const std::string& messageType, TVariantArray params) {
    if (HasReceivers()) {
        PostToObservers(MakeMessage(messageType, std::move(params), objectID_));
    }
}

void TUpdateObject::PostToObservers(const Ref<IBaseMessage>& message) {
    UpdateScope update(*this);
    Ref<IMessageDispatcher> dispatcher = Instance() ? Instance()->GetMessageDispatcher() : nullptr;
    if (dispatcher) {
        std::vector<TMessageHandle> observers;
        {
            std::lock_guard lock(observersLock_);
            // Copied so that posting runs without observersLock_. A handle removed after the copy
            // may still get this message.
            observers = observers_;
        }
        for (TMessageHandle h : observers) {
            dispatcher->PostMessage(h, message);
        }
        dispatcher->BroadcastMessage(message);
    }
    update.End();
}

UpdateScope::~UpdateScope() {
    if (!object_) {
        return;
    }
    try {
        object_->EndUpdate();
    } catch (const std::exception& e) {
        DebugLog(std::string("Change hook failed while leaving an update: ") + e.what());
    } catch (...) {
        DebugLog("Change hook failed while leaving an update");
    }
}

void UpdateScope::End() {
    // Emptied before the call: if EndUpdate() throws, the destructor finds nullptr and does not
    // end the update twice.
    if (IUpdateObject* o = std::exchange(object_, nullptr)) {
        o->EndUpdate();
    }
}

} // namespace ondavera
