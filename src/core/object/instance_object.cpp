#include "core/object/instance_object.h"

#include "core/platform/debug_log.h"
#include "core/object/message.h"
#include "core/object/message_queue.h"

#include <cstdlib>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <cxxabi.h>
#include <vector>

namespace ondavera {

namespace {

// The locks this thread took through objects, innermost last. A lock is given back where it
// was taken even when the object's lock was replaced meanwhile (a list that swaps the lock
// of an item it deletes while the same thread reads or updates that item).
struct TTakenLock {
    const void* object;
    Ref<IMutex> lock;
};
thread_local std::vector<TTakenLock> takenLocks;

} // namespace

std::string ClassNameOf(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    // Namespaces are not part of the class names the program shows and saves.
    const auto template_ = name.find('<');
    const auto colon = name.rfind("::", template_);
    if (colon != std::string::npos) {
        name.erase(0, colon + 2);
    }
    return name;
}

namespace {

const std::string noClassName;

// The class names met so far: each is made once, not once per object.
const std::string& SharedClassName(const std::type_info& type) {
    static std::mutex mutex;
    static std::unordered_map<std::type_index, std::unique_ptr<const std::string>> names;
    std::lock_guard lock(mutex);
    std::unique_ptr<const std::string>& name = names[std::type_index(type)];
    if (!name) {
        name = std::make_unique<const std::string>(ClassNameOf(type));
    }
    return *name;
}

} // namespace

TInstanceObject::TInstanceObject(IInstanceData* instance) : instance_(instance), className_(&noClassName) {}

TInstanceObject::~TInstanceObject() = default;

std::unique_ptr<TMessageQueue> TInstanceObject::CreateMessageQueue() {
    return nullptr;
}

void TInstanceObject::AfterConstruction() {
    // Only now is the dynamic type the final class.
    className_ = &SharedClassName(typeid(*this));
    queue_ = CreateMessageQueue();
    if (queue_) {
        queue_->SetHandler([this](const Ref<IBaseMessage>& m) { MessageProc(m); });
    }
}

void TInstanceObject::BeforeDestruction() {
    SetDestroying();
    // Deleting the queue unregisters it and waits for a delivery on another thread, so no
    // message reaches the object once it is half destroyed.
    queue_.reset();
}

void TInstanceObject::MessageProc(const Ref<IBaseMessage>& message) {
    HandleMessage(message);
}

void TInstanceObject::HandleMessage(const Ref<IBaseMessage>& message) {
    const Ref<IBaseMessage> hold = message;
    Lock();
    try {
        if (!Destroying()) {
            ProcessMessage(hold);
        }
    } catch (...) {
        // The handler's failure is the one reported; a failing hook of the unlock is logged.
        try {
            Unlock();
        } catch (const std::exception& e) {
            DebugLog(std::string("Update hook failed after a handler failure: ") + e.what());
        } catch (...) {
        }
        throw;
    }
    Unlock();
}

TBaseMutexInstanceObject::TBaseMutexInstanceObject(IInstanceData* instance, Ref<IMutex> lock)
    : TInstanceObject(instance), lock_(std::move(lock)) {}

Ref<IMutex> TBaseMutexInstanceObject::LockObject() const {
    std::lock_guard g(lockGuard_);
    return lock_;
}

bool TBaseMutexInstanceObject::IsLockObject(const IMutex* lock) const {
    // One lock object has one IMutex address: no reference or identity cast needed.
    std::lock_guard g(lockGuard_);
    return lock_.get() == lock;
}

void TBaseMutexInstanceObject::BeginRead() {
    for (;;) {
        Ref<IMutex> m = LockObject();
        m->BeginRead();
        if (IsLockObject(m.get())) {
            takenLocks.push_back(TTakenLock{this, std::move(m)});
            return;
        }
        m->EndRead();
    }
}

void TBaseMutexInstanceObject::EndRead() {
    TakeBackLock()->EndRead();
}

bool TBaseMutexInstanceObject::BeginWriteLock() {
    for (;;) {
        Ref<IMutex> m = LockObject();
        const bool unchanged = m->BeginWrite();
        if (IsLockObject(m.get())) {
            takenLocks.push_back(TTakenLock{this, std::move(m)});
            return unchanged;
        }
        m->EndWrite();
    }
}

void TBaseMutexInstanceObject::EndWriteLock() {
    TakeBackLock()->EndWrite();
}

Ref<IMutex> TBaseMutexInstanceObject::TakeBackLock() {
    for (auto it = takenLocks.rbegin(); it != takenLocks.rend(); ++it) {
        if (it->object == this) {
            Ref<IMutex> lock = std::move(it->lock);
            takenLocks.erase(std::next(it).base());
            return lock;
        }
    }
    // Given back without being taken here: the lock's own bookkeeping reports that.
    return LockObject();
}

void TBaseMutexInstanceObject::SetLockObject(Ref<IMutex> lock) {
    Ref<IMutex> old = LockObject();
    old->BeginWrite();
    {
        std::lock_guard g(lockGuard_);
        lock_ = std::move(lock);
    }
    old->EndWrite();
}

TMutexInstanceObject::TMutexInstanceObject(IInstanceData* instance, TLockRank rank)
    : TBaseMutexInstanceObject(instance, Ref<IMutex>(MakeRef<TMutex>(rank))), rank_(rank) {}

} // namespace ondavera
