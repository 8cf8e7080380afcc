#pragma once

#include "core/instance/instance_data.h"
#include "core/object/update_object.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace ondavera {

// A unit of features that the instance loads: its Initialize registers the module's classes
// with the factory and may start services of its own; Finalize ends them.
class IModule : public virtual IUpdateObject {
public:
    virtual std::string GetID() = 0;
    virtual std::string GetDescription() = 0;
    virtual std::string GetAuthor() = 0;
    virtual std::string GetVersion() = 0;
    virtual void Initialize() = 0;
    virtual void Finalize() = 0;
};

// Base of the built-in modules. Keeps the instance from its creation until Finalize.
class TBaseModule : public TUpdateObject, public virtual IModule {
public:
    explicit TBaseModule(IInstanceData* instance);

    // The module class's description; descendants that declare one answer it here.
    std::string GetDescription() override;
    std::string GetAuthor() override;
    // The translated "built-in".
    std::string GetVersion() override;
    // Runs first in every module's Initialize.
    void Initialize() override {}
    // Drops the module's reference to the instance.
    void Finalize() override;

protected:
    // Null once Finalize has run.
    IInstanceData* ModuleInstance() const { return moduleInstance_.load(std::memory_order_acquire); }

private:
    std::atomic<IInstanceData*> moduleInstance_;
};

// The loaded modules in load order.
class IModuleList : public virtual IInterface {
public:
    virtual void Add(const Ref<IModule>& iModule) = 0;
    virtual int GetCount() = 0;
    // EListError outside 0 .. count - 1.
    virtual Ref<IModule> GetItem(int iIndex) = 0;
};

// Filled and finalized on the main thread while the instance loads and ends.
class TModuleList final : public TInterfacedObject, public virtual IModuleList {
public:
    void Add(const Ref<IModule>& iModule) override;
    int GetCount() override;
    Ref<IModule> GetItem(int iIndex) override;

private:
    std::vector<Ref<IModule>> items_;
};

using TInterfaceList = std::vector<Ref<IInterface>>;

// Where long-lived objects make themselves known to the instance. Weak clients are held
// without a reference and stay until they remove themselves; strong clients are held with
// one. Indexes run over the weak clients first, then over the strong ones.
class IClientList : public virtual IInterface {
public:
    virtual int GetCount() = 0;
    virtual void Add(const Ref<IInterface>& intf) = 0;
    virtual void AddStrong(const Ref<IInterface>& intf) = 0;
    // Inserts a weak client at `iIndex` (0 .. weak count).
    virtual void Insert(int iIndex, const Ref<IInterface>& intf) = 0;
    // Takes the first entry of that object out of the weak and the strong clients.
    virtual void Remove(const Ref<IInterface>& intf) = 0;
    // EListError outside 0 .. count - 1.
    virtual Ref<IInterface> GetItem(int iIndex) = 0;
    virtual Ref<IClientList> Clone() = 0;
    // Counted references to every client, weak ones first.
    virtual TInterfaceList CloneStrong() = 0;
};

// Clients add and remove themselves on the main thread while the engine look-ups walk the
// list from any thread, so every operation takes the list's own lock. A weak client that
// went without removing itself is dropped instead of being reached after its end.
class TClientList final : public TInterfacedObject, public virtual IClientList {
public:
    int GetCount() override;
    void Add(const Ref<IInterface>& intf) override;
    void AddStrong(const Ref<IInterface>& intf) override;
    void Insert(int iIndex, const Ref<IInterface>& intf) override;
    void Remove(const Ref<IInterface>& intf) override;
    Ref<IInterface> GetItem(int iIndex) override;
    Ref<IClientList> Clone() override;
    TInterfaceList CloneStrong() override;

private:
    struct TWeakEntry {
        // Objects with weak-reference support are reached through `weak` only; the raw
        // pointer serves objects that their owner frees (they answer no weak anchor).
        IInterface* raw = nullptr;
        WeakRef<IInterface> weak;
        // The complete object's address, taken while it was alive.
        const void* identity = nullptr;
        Ref<IInterface> Lock() const;
    };
    static TWeakEntry MakeWeak(const Ref<IInterface>& intf);
    // Drops the weak clients that are gone; with the lock held. `hold` receives a reference
    // to each live weak client, in order.
    void Prune(std::vector<Ref<IInterface>>& hold);

    std::mutex mutex_;
    std::vector<TWeakEntry> weak_;
    std::vector<Ref<IInterface>> strong_;
};

} // namespace ondavera
