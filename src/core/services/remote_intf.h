#pragma once

#include "core/lists/base_list.h"

#include <string>

namespace ondavera {

// A remote control: turns the input of a device into command texts. Created by class
// identifier under the factory category IRemote; its settings live in category "remote".
class IRemote : public virtual IUpdateObject {
public:
    virtual void LoadConfig(const std::string& iSection) = 0;
    virtual void SaveConfig(const std::string& iSection) = 0;
    // The class identifier, the value of "Type" in the settings.
    virtual std::string GetID() = 0;
    virtual std::string GetCaption() = 0;
    // Starting a started remote, or stopping a stopped one, does nothing.
    virtual void Start() = 0;
    virtual void Stop() = 0;
};
ONDAVERA_INTERFACE(IRemote, "{DB9EEC57-0991-49FF-9D7B-2B2E49379E60}")

// The instance's list of remotes and the road of every command text. Every part of a
// command goes out as one "EXECUTE" message (parameter 0: the part) to the controller's
// observers and every catch-all queue; objects that act on commands subscribe to it.
class IRemoteController : public virtual IBaseList {
public:
    // Under the read lock; EListError outside the list.
    virtual Ref<IRemote> GetItem(int iIndex) = 0;
    // A pre-listen started somewhere: "PFL_ON" goes out when the count reaches 1.
    virtual void BeginPFL() = 0;
    // A pre-listen ended: "PFL_OFF" goes out when the count reaches 0.
    virtual void EndPFL() = 0;
    virtual int GetPFLCount() = 0;
    // Splits the text at ";" and posts each non-empty, trimmed part in order. Callable from
    // any thread; the parts of two simultaneous calls may interleave.
    virtual void ExecuteCommand(const std::string& iCommand) = 0;
    virtual bool GetEnabled() = 0;
    // Starts (true) or stops (false) every remote when the value changes.
    virtual void SetEnabled(bool iValue) = 0;
    // Creates the remotes of sections "Remote0", "Remote1", ... up to the first section
    // without a "Type"; neither clears the list first nor starts them.
    virtual void LoadConfig() = 0;
    // Disables the controller and removes every remote.
    virtual void Finalize() = 0;
};
ONDAVERA_INTERFACE(IRemoteController, "{33CE884A-B839-49D9-8535-2F687FA4F819}")

// The remote controller lives in the remote control library, which core cannot link: the
// program registers its creator at start, as it registers the modules.
using TRemoteControllerCreator = Ref<IRemoteController> (*)(IInstanceData* instance);
void SetRemoteControllerCreator(TRemoteControllerCreator creator);
// A new, empty, disabled controller; empty when no creator is registered.
Ref<IRemoteController> CreateRemoteController(IInstanceData* instance);

} // namespace ondavera
