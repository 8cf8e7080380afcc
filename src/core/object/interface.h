#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace ondavera {

class TWeakAnchor;

// Root of every interface. Interfaces derive `public virtual` from it (directly or through
// their parent interfaces) so that each object has one IInterface and one final overrider.
class IInterface {
public:
    virtual ~IInterface() = default;
    // Both answer the new count; objects that are not reference counted answer 0.
    virtual int AddRef() = 0;
    virtual int Release() = 0;
    // Takes a reference only while the object is alive (count above 0); false otherwise.
    virtual bool TryAddRef() { return false; }
    // The shared anchor weak references hold; nullptr when the object supports none.
    virtual TWeakAnchor* GetWeakAnchor() { return nullptr; }
};

// Intrusive owning pointer to an interface object. It counts through the object's
// IInterface, so a Ref to a type that is only declared can still be copied and destroyed.
template <class T> class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(T* p) noexcept : p_(p), i_(p) {
        if (i_) {
            i_->AddRef();
        }
    }
    Ref(const Ref& o) noexcept : p_(o.p_), i_(o.i_) {
        if (i_) {
            i_->AddRef();
        }
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)), i_(std::exchange(o.i_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& o) noexcept : Ref(o.get()) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& o) noexcept : p_(o.get()), i_(p_) {
        o.Detach();
    }
    ~Ref() { reset(); }

    Ref& operator=(const Ref& o) noexcept {
        Ref(o).swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        Ref(std::move(o)).swap(*this);
        return *this;
    }
    Ref& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    // Takes over a reference the caller already owns (no AddRef).
    static Ref Adopt(T* p) noexcept {
        Ref r;
        r.p_ = p;
        r.i_ = p;
        return r;
    }
    // Gives up ownership without Release; the caller now owns that reference.
    T* Detach() noexcept {
        i_ = nullptr;
        return std::exchange(p_, nullptr);
    }

    void reset() noexcept {
        p_ = nullptr;
        if (IInterface* i = std::exchange(i_, nullptr)) {
            i->Release();
        }
    }
    void swap(Ref& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(i_, o.i_);
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T* p_ = nullptr;
    IInterface* i_ = nullptr;
};

namespace detail {
template <class T> T* RawPointer(T* p) noexcept {
    return p;
}
template <class T> T* RawPointer(const Ref<T>& r) noexcept {
    return r.get();
}
} // namespace detail

// "The same object": compares the addresses of the complete objects, never interface pointers.
template <class A, class B> bool SameObject(const A& a, const B& b) noexcept {
    auto* pa = detail::RawPointer(a);
    auto* pb = detail::RawPointer(b);
    const void* va = pa ? dynamic_cast<const void*>(pa) : nullptr;
    const void* vb = pb ? dynamic_cast<const void*>(pb) : nullptr;
    return va == vb;
}

template <class T, class U> bool operator==(const Ref<T>& a, const Ref<U>& b) noexcept {
    return SameObject(a, b);
}
template <class T> bool operator==(const Ref<T>& a, std::nullptr_t) noexcept {
    return !a;
}

// Asks an object for another of its interfaces; empty when it has none.
template <class I, class X> Ref<I> Query(const X& x) {
    return Ref<I>(dynamic_cast<I*>(detail::RawPointer(x)));
}

// Shared between an object and its weak references; the object clears it before it is
// deleted, so a weak reference never reaches freed memory.
class TWeakAnchor {
public:
    explicit TWeakAnchor(IInterface* target) : target_(target) {}
    TWeakAnchor(const TWeakAnchor&) = delete;
    TWeakAnchor& operator=(const TWeakAnchor&) = delete;

    void Acquire() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Drop() noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }
    // True with a reference taken when the target is still alive.
    bool TryLock(IInterface*& target) {
        std::lock_guard lock(mutex_);
        if (target_ && target_->TryAddRef()) {
            target = target_;
            return true;
        }
        return false;
    }
    // Called by the target before it is deleted.
    void Clear() {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

private:
    ~TWeakAnchor() = default;
    std::mutex mutex_;
    IInterface* target_;
    std::atomic<int> refs_{1};
};

// Non-owning reference that answers nothing once its target is dead. Safe to hold across
// threads and message hops.
template <class T> class WeakRef {
public:
    WeakRef() noexcept = default;
    WeakRef(T* p) { Assign(p); }
    WeakRef(const Ref<T>& r) { Assign(r.get()); }
    WeakRef(const WeakRef& o) noexcept : anchor_(o.anchor_), p_(o.p_) {
        if (anchor_) {
            anchor_->Acquire();
        }
    }
    WeakRef(WeakRef&& o) noexcept
        : anchor_(std::exchange(o.anchor_, nullptr)), p_(std::exchange(o.p_, nullptr)) {}
    ~WeakRef() { reset(); }
    WeakRef& operator=(WeakRef o) noexcept {
        std::swap(anchor_, o.anchor_);
        std::swap(p_, o.p_);
        return *this;
    }

    // A strong reference while the target lives, otherwise empty.
    Ref<T> Lock() const {
        IInterface* target = nullptr;
        if (anchor_ && anchor_->TryLock(target)) {
            return Ref<T>::Adopt(p_);
        }
        return nullptr;
    }
    void reset() noexcept {
        if (anchor_) {
            anchor_->Drop();
        }
        anchor_ = nullptr;
        p_ = nullptr;
    }
    bool Empty() const noexcept { return anchor_ == nullptr; }

private:
    void Assign(T* p) {
        if (!p) {
            return;
        }
        anchor_ = static_cast<IInterface*>(p)->GetWeakAnchor();
        if (anchor_) {
            anchor_->Acquire();
            p_ = p;
        }
    }
    TWeakAnchor* anchor_ = nullptr;
    T* p_ = nullptr;
};

// Plain reference-counted object: base of interface objects that need no instance.
// The count starts at 1 for construction; MakeRef hands that count to its result.
class TInterfacedObject : public virtual IInterface {
public:
    TInterfacedObject() = default;
    TInterfacedObject(const TInterfacedObject&) = delete;
    TInterfacedObject& operator=(const TInterfacedObject&) = delete;
    ~TInterfacedObject() override;

    int AddRef() override;
    int Release() override;
    bool TryAddRef() override;
    TWeakAnchor* GetWeakAnchor() override;

    // Runs once the constructor has finished: the place to hand out references to itself.
    virtual void AfterConstruction() {}
    // Runs once the last reference went, before the object is deleted.
    virtual void BeforeDestruction() {}
    // False for objects that their owner frees; AddRef/Release then answer 0 and count nothing.
    virtual bool IsRefCounted() const { return true; }

    int RefCount() const noexcept { return refCount_.load(std::memory_order_acquire); }

protected:
    // Set once the count reached 0: further references are refused and no second
    // destruction can start from references taken and dropped while it runs.
    static constexpr int kDead = INT32_MIN / 2;
    // Hands the object over to destruction; called with the count already dead.
    virtual void Destroy();
    // Clears weak references; the destruction path calls it before the object's memory goes.
    void ClearWeakAnchor() noexcept;

private:
    template <class T, class... A> friend Ref<T> MakeRef(A&&... args);
    friend struct TOwnedDelete;
    std::atomic<int> refCount_{1};
    std::atomic<TWeakAnchor*> anchor_{nullptr};
};

// The one way to create reference-counted objects: constructor, AfterConstruction(), then
// the construction count becomes the returned reference.
template <class T, class... A> Ref<T> MakeRef(A&&... args) {
    T* p = new T(std::forward<A>(args)...);
    static_assert(std::is_base_of_v<TInterfacedObject, T>);
    try {
        p->AfterConstruction();
    } catch (...) {
        // Whoever took a reference meanwhile keeps the object; otherwise it goes now.
        if (p->IsRefCounted()) {
            p->Release();
        } else {
            delete p;
        }
        throw;
    }
    if (!p->IsRefCounted()) {
        // Such objects belong to their owner: use MakeOwned.
        delete p;
        throw std::logic_error("MakeRef on an object that is not reference counted");
    }
    return Ref<T>::Adopt(p);
}

// Frees an object that its owner frees the way the last reference frees a counted one:
// BeforeDestruction first (its queue goes before the object is half destroyed), then the
// weak references are cleared and the object is deleted.
struct TOwnedDelete {
    void operator()(TInterfacedObject* p) const noexcept {
        if (p) {
            p->Destroy();
        }
    }
};

// An object that its owner frees.
template <class T> using Owned = std::unique_ptr<T, TOwnedDelete>;

// Creation of objects that their owner frees (IsRefCounted false): same steps, owned by
// the returned pointer, which runs the same destruction steps.
template <class T, class... A> Owned<T> MakeOwned(A&&... args) {
    static_assert(std::is_base_of_v<TInterfacedObject, T>);
    Owned<T> p(new T(std::forward<A>(args)...));
    p->AfterConstruction();
    return p;
}

} // namespace ondavera

template <class T> struct std::hash<ondavera::Ref<T>> {
    std::size_t operator()(const ondavera::Ref<T>& r) const noexcept {
        return std::hash<const void*>()(r ? dynamic_cast<const void*>(r.get()) : nullptr);
    }
};
