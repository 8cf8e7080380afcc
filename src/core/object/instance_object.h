#pragma once

#include "core/instance/instance_data.h"
#include "core/object/interface.h"
#include "core/object/mutex.h"
#include "core/object/variant.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace ondavera {

class IBaseMessage;
class TMessageQueue;
class IFactoryClass;
template <class T> class TFactoryClassAdapter;

// Any interface reference can be asked which object stands behind it.
class IDebugObject : public virtual IInterface {
public:
    virtual std::string GetObjectInfo() = 0;
};

// Used through interfaces but freed by its owner (held in a std::unique_ptr): AddRef and
// Release answer 0 and count nothing.
class TSemiInterfacedObject : public virtual IInterface {
public:
    TSemiInterfacedObject() = default;
    TSemiInterfacedObject(const TSemiInterfacedObject&) = delete;
    TSemiInterfacedObject& operator=(const TSemiInterfacedObject&) = delete;
    int AddRef() override { return 0; }
    int Release() override { return 0; }
    bool TryAddRef() override { return true; }
};

// The demangled name of a class without its namespace.
std::string ClassNameOf(const std::type_info& type);

// Root of every object that is created or saved by class identifier or receives messages.
// Class operations are static members that descendants hide with their own; the factory
// reaches them through TFactoryClassAdapter<T>.
class TInstanceObject : public TInterfacedObject, public virtual IDebugObject {
public:
    explicit TInstanceObject(IInstanceData* instance);
    ~TInstanceObject() override;

    std::string GetObjectInfo() override { return *className_; }

    // Class operations. An empty answer of GetClassID/GetClassDescription stands for "the
    // class name", which the adapter fills in.
    static std::string GetClassID() { return {}; }
    static std::string GetClassDescription() { return {}; }
    static std::string GetClassCategory() { return {}; }
    static void InitializeClass(IInstanceData*) {}
    // The adapter through which the factory sees class Self; families that register more
    // facts per class hide this with their own adapter.
    template <class Self> static Ref<IFactoryClass> GetFactoryClass() {
        return Ref<IFactoryClass>(MakeRef<TFactoryClassAdapter<Self>>());
    }

    // The class identifier of this object's class (the class name unless it declares one).
    virtual std::string ObjectClassID() const { return *className_; }

    // The handler bound to the object's own queue: runs HandleMessage.
    void MessageProc(const Ref<IBaseMessage>& message);
    virtual void HandleMessage(const Ref<IBaseMessage>& message);

    IInstanceData* Instance() const { return instance_; }
    TMessageQueue* MessageQueue() const { return queue_.get(); }
    bool Destroying() const { return destroying_.load(std::memory_order_acquire); }
    const std::string& ClassName() const { return *className_; }

    void AfterConstruction() override;
    void BeforeDestruction() override;

protected:
    // Creates the object's queue, if it has one; runs once, from AfterConstruction().
    virtual std::unique_ptr<TMessageQueue> CreateMessageQueue();
    virtual void Lock() {}
    virtual void Unlock() {}
    virtual void ProcessMessage(const Ref<IBaseMessage>&) {}
    // Messages that arrive from now on are dropped; for destructors that still run hooks.
    void SetDestroying() { destroying_.store(true, std::memory_order_release); }

private:
    IInstanceData* instance_;
    std::unique_ptr<TMessageQueue> queue_;
    std::atomic<bool> destroying_{false};
    // One text per class, shared by all its objects (a list may hold a million of them).
    const std::string* className_;
};

// Declares a fixed class identifier beside the class's other class operations.
#define ONDAVERA_CLASS_ID(id)                                                                                \
    static std::string GetClassID() {                                                                        \
        return id;                                                                                           \
    }                                                                                                        \
    std::string ObjectClassID() const override {                                                             \
        return id;                                                                                           \
    }

// An instance object that reads and writes under a lock given by its creator (possibly
// shared with other objects).
class TBaseMutexInstanceObject : public TInstanceObject {
public:
    TBaseMutexInstanceObject(IInstanceData* instance, Ref<IMutex> lock);

    void BeginRead();
    void EndRead();

protected:
    // Take the current lock; when SetLockObject replaced it meanwhile, take the new one.
    bool BeginWriteLock();
    // Gives back the lock that the matching BeginWriteLock took, which is not the current
    // one when this thread replaced it in between.
    void EndWriteLock();
    Ref<IMutex> LockObject() const;
    // Replaces the lock, under the old one. A thread that holds the old lock through this
    // object keeps holding it until its matching end.
    void SetLockObject(Ref<IMutex> lock);

private:
    // The lock this thread took last through this object, forgotten here.
    Ref<IMutex> TakeBackLock();
    // Whether `lock` is still the object's lock.
    bool IsLockObject(const IMutex* lock) const;

    mutable std::mutex lockGuard_;
    Ref<IMutex> lock_;
};

// An instance object with a lock of its own.
class TMutexInstanceObject : public TBaseMutexInstanceObject {
public:
    TMutexInstanceObject(IInstanceData* instance, TLockRank rank);

    // The rank of the lock the object was created with.
    TLockRank LockRank() const { return rank_; }

private:
    TLockRank rank_;
};

// The factory's view of a class.
class IFactoryClass : public virtual IInterface {
public:
    virtual std::string GetClassID() = 0;
    virtual std::string GetClassDescription() = 0;
    virtual std::string GetClassCategory() = 0;
    virtual void InitializeClass(IInstanceData* iInstance) = 0;
    virtual Ref<IInterface> CreateInstance(IInstanceData* iInstance) = 0;
    virtual Ref<IInterface> CreateInstanceWithParameters(IInstanceData* iInstance,
                                                         const TVariantArray& iParameters) = 0;
};

// Class operations of T, with the base answers filled in.
template <class T> struct TClassInfo {
    static std::string ClassID() {
        std::string id = T::GetClassID();
        return id.empty() ? ClassNameOf(typeid(T)) : id;
    }
    static std::string ClassDescription() {
        std::string d = T::GetClassDescription();
        return d.empty() ? ClassNameOf(typeid(T)) : d;
    }
    static std::string ClassCategory() { return T::GetClassCategory(); }
};

// Runs the class's constructor: with the parameters when it takes them, otherwise exactly
// as the plain creation.
template <class T> Ref<T> CreateWithParameters(IInstanceData* instance, const TVariantArray& params) {
    if constexpr (std::is_constructible_v<T, IInstanceData*, const TVariantArray&>) {
        return MakeRef<T>(instance, params);
    } else {
        return MakeRef<T>(instance);
    }
}

// Creates an object of class T and answers it as a plain interface reference.
template <class T> Ref<IInterface> CreateAsInterface(IInstanceData* instance) {
    return Ref<IInterface>(MakeRef<T>(instance));
}

template <class T> class TFactoryClassAdapter : public TInterfacedObject, public virtual IFactoryClass {
public:
    std::string GetClassID() override { return TClassInfo<T>::ClassID(); }
    std::string GetClassDescription() override { return TClassInfo<T>::ClassDescription(); }
    std::string GetClassCategory() override { return TClassInfo<T>::ClassCategory(); }
    void InitializeClass(IInstanceData* iInstance) override { T::InitializeClass(iInstance); }
    Ref<IInterface> CreateInstance(IInstanceData* iInstance) override {
        return Ref<IInterface>(MakeRef<T>(iInstance));
    }
    Ref<IInterface> CreateInstanceWithParameters(IInstanceData* iInstance,
                                                 const TVariantArray& iParameters) override {
        return Ref<IInterface>(CreateWithParameters<T>(iInstance, iParameters));
    }
};

} // namespace ondavera
