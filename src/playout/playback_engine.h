#pragma once

#include "core/instance/instance_data.h"
#include "core/lists/xml.h"
#include "core/object/mutex.h"
#include "core/object/shared_types.h"
#include "core/object/update_object.h"
#include "core/services/engine_intf.h"
#include "core/services/script_intf.h"
#include "playout/player_control.h"

#include <string>
#include <vector>

namespace ondavera {

class IConfiguration;
class ICartWallControl;
class TCartWallControl;
class TPlaybackControl;
class TPlayerControl;

// The players that sound now, the most recently started first. Readers on any thread
// (the progress panel) copy what they need under the list's own lock; only the engine's
// message handler changes it.
class TActivePlayerList final : public IActivePlayerList {
public:
    TActivePlayerList();

    int GetCount() override;
    // EListError outside 0 .. count - 1.
    TPlayerControl* GetItem(int iIndex) override;
    int IndexOf(const IPlayerControl* iPlayer) override;
    // By address alone: the pointer is never followed.
    int IndexOf(const TPlayerControl* iPlayer);
    std::vector<IPlayerControl*> GetPlayers() override;
    std::vector<TPlayerControl*> Snapshot();

    // The engine's: a player that started again leaves its old place first.
    void InsertFirst(TPlayerControl* player);
    void Remove(const TPlayerControl* player);
    void Clear();

private:
    Ref<TMutex> lock_;
    std::vector<TPlayerControl*> players_;
};

// A desktop file name names a template when its extension is ".vqt" in any case.
bool IsDesktopTemplate(const std::string& fileName);

// The event list file playlist `index` starts with: the key "DefaultEventList" of its
// section, else "standard<index>.vqe" of the root folder when it exists, else
// "standard.vqe" of the root folder when that exists; empty when none is found.
std::string FindStandardEventList(IConfiguration& config, const std::string& rootFolder, int index);

// The root of the playout side: one playback control per configured playlist, the cart
// wall when it is enabled, the notification scripts, the list of the players that sound,
// and the desktop files that hold the whole playout state. The main window creates it,
// calls Initialize once and Finalize when it closes. While initialized it is a client of
// the instance, where IInstanceData::GetEngine and GetEngineInfo find it.
//
// Threads: the methods run on the window thread; its queue is delivered on the dispatcher
// thread under the engine's lock, which ranks above every playlist lock.
class TPlaybackEngine : public TUpdateObject, public virtual IEngine, public virtual IEngineInfo {
public:
    // The standard event lists and template live in the root folder (with trailing
    // delimiter); the program's is GetRootFolder().
    explicit TPlaybackEngine(IInstanceData* instance);
    TPlaybackEngine(IInstanceData* instance, std::string rootFolder);
    ~TPlaybackEngine() override;

    void BeforeDestruction() override;

    // IEngine and IEngineInfo.
    void Initialize() override;
    void Finalize() override;
    int GetPlaybackControlCount() override;
    // ERangeError outside 0 .. count - 1.
    Ref<IPlaybackControl> GetPlaybackControl(int iIndex) override;
    int GetPlayerCount(int iPlaybackControl) override;
    int GetCartPlayerCount() override;

    // The concrete playback control, for the windows; ERangeError outside.
    Ref<TPlaybackControl> GetPlaybackControlObject(int iIndex);
    // The cart wall, or none.
    Ref<ICartWallControl> GetCartwallControl() override;
    TActivePlayerList& GetActivePlayers() override { return activePlayers_; }
    TEngineOptions GetOptions();
    std::string GetDesktopFilename() override;
    bool GetModified() override;
    // A change of value sets every change flag.
    void SetModified(bool iValue) override;
    int GetNotificationScriptCount();

    // "Error opening %s: %s" for any failure; what loaded before it stays loaded.
    void LoadDesktop(const std::string& iFilename) override;
    // "Desktop filename is not set." without a desktop file.
    void SaveDesktop() override;
    // Writes through a temporary file that replaces the old one; a failure raises and leaves
    // the desktop file name as it was.
    void SaveDesktopAs(const std::string& iFilename) override;
    void NewDesktop() override;
    Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument, bool iAsTemplate) override;
    void LoadFromXML(const Ref<IXMLNode>& iXML) override;

protected:
    // Reads every element of a desktop, then takes them over in one update together with
    // the desktop file name (when given); a failure before that changes nothing.
    void LoadDesktopXML(const Ref<IXMLNode>& iXML, const std::string* filename);
    virtual void SubscribeAll();
    virtual void UnsubscribeAll();

    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    void NotifyChanges() override;

private:
    // The ordinary or cart player a player message comes from; "Invalid sender" for any
    // other type.
    TPlayerControl* SendingPlayer(const Ref<IBaseMessage>& message);
    void Log(TLogCategory category, const std::string& text);
    void AddExtraFileExtensions(IConfiguration& config);
    void LoadEventLists(IConfiguration& config);
    void SaveEventLists();
    void LoadNotificationScripts(IConfiguration& config);
    void CheckIndex(int index);

    std::string rootFolder_;
    TEngineOptions options_;
    bool modified_ = false;
    std::vector<Ref<TPlaybackControl>> playbackControls_;
    // The ordinary players of each playback control, taken while subscribing: a control's
    // players stay the same while it lives, and finding a message's sender here never waits
    // for a playlist that another thread holds (a long clear or load).
    std::vector<std::vector<TPlayerControl*>> controlPlayers_;
    Ref<TCartWallControl> cartWall_;
    TActivePlayerList activePlayers_;
    std::string desktopFilename_;
    std::vector<Ref<INotificationScript>> notificationScripts_;
    bool subscribed_ = false;
};

} // namespace ondavera
