#pragma once

#include "core/instance/instance_data.h"
#include "core/lists/xml.h"

#include <string>
#include <vector>

namespace ondavera {

class ICartWallControl;
class IPlaybackControl;
class IPlayerControl;

// The players that sound now, the most recently started first. The engine owns it and
// changes it from its message handler; readers on other threads take a snapshot.
class IActivePlayerList {
public:
    virtual int GetCount() = 0;
    // EListError outside 0 .. count - 1.
    virtual IPlayerControl* GetItem(int iIndex) = 0;
    virtual int IndexOf(const IPlayerControl* iPlayer) = 0;
    // The whole list at one moment: a count followed by GetItem may meet a shorter list.
    virtual std::vector<IPlayerControl*> GetPlayers() = 0;

protected:
    ~IActivePlayerList() = default;
};

// The running playout engine, as the core, the playlist model and the windows see it; the
// playout subsystem implements it. While it runs it is a weak client of the instance, where
// IInstanceData::GetEngine finds it; it answers IEngineInfo itself.
class IEngine : public virtual IInterface {
public:
    // Subscribes to the remote controller and its controls, then adds itself to the
    // instance's client list.
    virtual void Initialize() = 0;
    // Disables the remote controller first, then removes itself from the client list.
    virtual void Finalize() = 0;
    // Under the engine's lock.
    virtual int GetPlaybackControlCount() = 0;
    // The playback control of playlist `iIndex` (from 0); ERangeError outside the list.
    virtual Ref<IPlaybackControl> GetPlaybackControl(int iIndex) = 0;
    // The cart wall, or none when it is not enabled.
    virtual Ref<ICartWallControl> GetCartwallControl() = 0;
    virtual IActivePlayerList& GetActivePlayers() = 0;
    virtual std::string GetDesktopFilename() = 0;
    virtual bool GetModified() = 0;
    virtual void SetModified(bool iValue) = 0;
    // Desktop files: the whole playout state.
    virtual void LoadDesktop(const std::string& iFilename) = 0;
    virtual void SaveDesktop() = 0;
    virtual void SaveDesktopAs(const std::string& iFilename) = 0;
    virtual void NewDesktop() = 0;
    virtual Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument, bool iAsTemplate) = 0;
    virtual void LoadFromXML(const Ref<IXMLNode>& iXML) = 0;
};

} // namespace ondavera
