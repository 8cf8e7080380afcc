#pragma once

#include "core/object/interface_id.h"
#include "core/lists/persistent_list.h"
#include "playlist/actions/action.h"

namespace ondavera {

class IActionList : public virtual IPersistentList {
public:
    virtual Ref<IAction> GetItem(int iIndex) = 0;
    // Runs every ordinary action until one fails, then only the emergency actions; failures
    // are logged, never reported to the caller.
    virtual void Execute(int iPlaylist, int iTimeOffset) = 0;
    // Runs a copy of the list on a thread of its own and returns at once.
    virtual void ExecuteAsync(int iDefaultPlaylist, int iTimeOffset) = 0;
};
ONDAVERA_INTERFACE(IActionList, "{FAD87D2D-108D-4C0F-87EA-B949DB7DB0A6}")

class TActionList : public TPersistentList, public virtual IActionList {
public:
    explicit TActionList(IInstanceData* instance);
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TActionList)

    Ref<IAction> GetItem(int iIndex) override;
    void Execute(int iPlaylist, int iTimeOffset) override;
    void ExecuteAsync(int iDefaultPlaylist, int iTimeOffset) override;

protected:
    std::string GetListNodeName() override { return "ActionList"; }
    TGUID GetListGUID() override { return InterfaceTraits<IActionList>::iid; }
    TGUID GetItemGUID() override { return InterfaceTraits<IAction>::iid; }
    // An element of another name than "Action" names its class.
    std::string GetItemClassID(const Ref<IXMLElement>& element) override;
    // Actions in the list share its lock; one that leaves gets a lock of its own again.
    void AfterInsert(const Ref<IInterface>& item, int index) override;
    void AfterDelete(const Ref<IInterface>& item, int index, bool fromClear) override;
};

// Something a worker thread runs once.
class IRunnable : public virtual IInterface {
public:
    virtual void Run() = 0;
};
ONDAVERA_INTERFACE(IRunnable, "{4BE3C890-A674-465F-AEDE-A8B337604478}")

// Runs an action list with a playlist number and a time offset.
class TActionRunner : public TInstanceObject, public virtual IRunnable {
public:
    TActionRunner(IInstanceData* instance, Ref<IActionList> list, int playlist, int timeOffset);
    void Run() override;

private:
    Ref<IActionList> list_;
    int playlist_;
    int timeOffset_;
};

// Runs `runnable` once on a thread of its own. The thread is tracked per instance, so that
// JoinActionRuns can wait for it before the instance goes.
void StartDisposableThread(IInstanceData* instance, Ref<IRunnable> runnable);

// Waits for every thread started with StartDisposableThread for `instance`; threads
// started meanwhile are waited for too.
void JoinActionRuns(IInstanceData* instance);

} // namespace ondavera
