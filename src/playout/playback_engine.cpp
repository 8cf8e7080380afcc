/*
 * Brings the playout side up from the settings, tracks which players sound, and takes everything
 * down again. Initialize builds the playback controls and the cart wall, and SubscribeAll then
 * connects them and their players to the engine's queue. From there ProcessMessage turns start,
 * stop and state messages into changes of the active list. Finalize shuts the scripts down first,
 * then the subscriptions, and releases the controls last. Shared members change inside short
 * update scopes, while building, subscribing and releasing controls work on local copies outside
 * them.
 */
#include "playout/playback_engine.h"

#include "core/instance/module.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/platform/platform.h"
#include "core/platform/translate.h"
#include "core/services/remote_intf.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"
#include "core/text/text.h"
#include "core/text/utils.h"
#include "playout/cart_wall_control.h"
#include "playout/playback_control.h"

#include <algorithm>
#include <filesystem>

namespace ondavera {

namespace {

// All 32 bits set, so a test for any single change flag succeeds.
constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;

// A fading player still counts as sounding, so a state change to psFading does not take it off the
// active list.
bool IsSounding(TPlayerState state) {
    return state == psPlaying || state == psFading;
}

} // namespace

// The active players.

TActivePlayerList::TActivePlayerList() : lock_(MakeRef<TMutex>(TLockRank::Dispatcher)) {}

int TActivePlayerList::GetCount() {
    ReadScope scope(*lock_);
    return static_cast<int>(players_.size());
}

// The range is tested under the same lock as the access, because the list may have shrunk since
// the caller asked for GetCount. The list holds plain pointers, so the returned player is not kept
// alive by it.
TPlayerControl* TActivePlayerList::GetItem(int iIndex) {
    ReadScope scope(*lock_);
    if (iIndex < 0 || iIndex >= static_cast<int>(players_.size())) {
        throw EListError(Format("List index out of bounds (%d)", iIndex));
    }
    return players_[static_cast<std::size_t>(iIndex)];
}

int TActivePlayerList::IndexOf(const TPlayerControl* iPlayer) {
    ReadScope scope(*lock_);
    const auto found = std::find(players_.begin(), players_.end(), iPlayer);
    return found == players_.end() ? -1 : static_cast<int>(found - players_.begin());
}

// Each stored pointer is converted to the interface before the comparison, since the interface
// part of an object can lie at another address than the object itself. A pointer that is not in
// the list gives -1.
int TActivePlayerList::IndexOf(const IPlayerControl* iPlayer) {
    ReadScope scope(*lock_);
    const auto found = std::find_if(players_.begin(), players_.end(), [iPlayer](const TPlayerControl* player) {
        return static_cast<const IPlayerControl*>(player) == iPlayer;
    });
    return found == players_.end() ? -1 : static_cast<int>(found - players_.begin());
}

// The copy lets a caller walk the players without holding the lock; starts and stops that follow
// do not show in it.
std::vector<TPlayerControl*> TActivePlayerList::Snapshot() {
    ReadScope scope(*lock_);
    return players_;
}

std::vector<IPlayerControl*> TActivePlayerList::GetPlayers() {
    ReadScope scope(*lock_);
    // The iterator pair selects the vector's range constructor, which converts each pointer to its
    // interface and keeps the order.
    return {players_.begin(), players_.end()};
}

void TActivePlayerList::InsertFirst(TPlayerControl* player) {
    lock_->BeginWrite();
    // Erasing first keeps a player in the list at most once: with A, B, C in the list, a new start
    // of C gives C, A, B. Both steps share one write section, so no reader sees the list between
    // them.
    std::erase(players_, player);
    players_.insert(players_.begin(), player);
    lock_->EndWrite();
}

void TActivePlayerList::Remove(const TPlayerControl* player) {
    lock_->BeginWrite();
    // Removing a player that is not in the list does nothing, so a stop and a later silent state
    // may both remove the same one.
    std::erase(players_, player);
    lock_->EndWrite();
}

void TActivePlayerList::Clear() {
    lock_->BeginWrite();
    players_.clear();
    lock_->EndWrite();
}

// Only the last extension counts: "show.old.Vqt" is a template. A file named just ".vqt" is not,
// as std::filesystem sees no extension in it.
bool IsDesktopTemplate(const std::string& fileName) {
    return UpperCase(std::filesystem::path(fileName).extension().string()) == ".VQT";
}

std::string FindStandardEventList(IConfiguration& config, const std::string& rootFolder, int index) {
    // A configured file is returned without a test that it exists; only the fallbacks are tested.
    // With no key, index 2 tries "standard2.vqe" and then "standard.vqe".
    std::string file = config.ReadString(ccMain, Format("Playlist%d", index), "DefaultEventList", "");
    if (!file.empty()) {
        return file;
    }
    // With an error code, exists reports a path it cannot examine as missing instead of throwing,
    // and the search goes on.
    std::error_code error;
    for (const std::string& candidate :
         {rootFolder + Format("standard%d.vqe", index), rootFolder + "standard.vqe"}) {
        if (std::filesystem::exists(candidate, error)) {
            return candidate;
        }
    }
    return {};
}

// The engine.

TPlaybackEngine::TPlaybackEngine(IInstanceData* instance) : TPlaybackEngine(instance, GetRootFolder()) {}

TPlaybackEngine::TPlaybackEngine(IInstanceData* instance, std::string rootFolder)
    : TUpdateObject(instance, TLockRank::Engine), rootFolder_(std::move(rootFolder)) {
    // Without settings the options keep their defaults and the engine can still be constructed;
    // Initialize is where missing settings raise.
    if (Ref<IConfiguration> config = instance->GetConfig()) {
        options_ = ReadEngineOptions(*config, ccMain, "Engine", TEngineOptions{});
    }
}

TPlaybackEngine::~TPlaybackEngine() = default;

// Done here and not in the destructor, where a call of the virtual UnsubscribeAll would no longer
// reach an override in a derived class.
void TPlaybackEngine::BeforeDestruction() {
    // An engine that was never finalized leaves nothing subscribed to a queue that goes now.
    if (subscribed_) {
        UnsubscribeAll();
    }
    TUpdateObject::BeforeDestruction();
}

std::unique_ptr<TMessageQueue> TPlaybackEngine::CreateMessageQueue() {
    return std::make_unique<TSyncMessageQueue>(Instance(), this, "TPlaybackEngine");
}

void TPlaybackEngine::NotifyChanges() {
    // An update that ends with no change flag set sends no message.
    if (ChangeFlags() != 0) {
        Notify("ENGINE_CHANGE");
    }
}

void TPlaybackEngine::Log(TLogCategory category, const std::string& text) {
    if (Ref<ILogger> logger = Instance()->GetLogger()) {
        logger->SystemLog(category, text);
    }
}

void TPlaybackEngine::Initialize() {
    Log(lcStatus, Translate("Starting Engine..."));
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        throw EOndavera("The engine needs the settings.");
    }
    {
        UpdateScope update(*this);
        modified_ = false;
        update.End();
    }
    AddExtraFileExtensions(*config);

    Log(lcStatus, Translate("Initializing Players..."));
    // A missing key gives one playlist, and a negative value such as -3 gives none. Without the
    // lower bound, the cast for reserve would turn it into a huge size.
    const int count = std::max(0, config->ReadInteger(ccMain, "General", "PlaylistCount", 1));
    std::vector<Ref<TPlaybackControl>> controls;
    controls.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        // Each control is given its own position in the list as its number. They are gathered in a
        // local vector, so if one fails to construct, playbackControls_ stays untouched.
        controls.push_back(MakeRef<TPlaybackControl>(Instance(), n));
    }
    Ref<TCartWallControl> cartWall;
    {
        UpdateScope update(*this);
        playbackControls_ = std::move(controls);
        update.End();
    }
    LoadEventLists(*config);

    if (config->ReadOnOff(ccMain, "Cartwall", "Enabled", false)) {
        Log(lcStatus, Translate("Initializing Cartwall..."));
        cartWall = MakeRef<TCartWallControl>(Instance());
    }
    {
        UpdateScope update(*this);
        // Stays empty when the cart wall is not enabled, and GetCartPlayerCount then answers 0.
        cartWall_ = std::move(cartWall);
        update.End();
    }

    // Must follow both updates above, because SubscribeAll takes the controls and the cart wall
    // from the members; a cart wall set later would have no player subscribed.
    SubscribeAll();
    LoadNotificationScripts(*config);
    if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
        // Switched on last, when controls, cart wall and subscriptions are in place;
        // UnsubscribeAll switches it off first.
        remote->SetEnabled(true);
    }
}

void TPlaybackEngine::AddExtraFileExtensions(IConfiguration& config) {
    Ref<IStrings> extensions = Instance()->GetSupportedFileExtensions();
    if (!extensions) {
        return;
    }
    const std::string text = config.ReadString(ccMain, "Options", "ExtraFileExtensions", "");
    std::size_t start = 0;
    while (start <= text.size()) {
        // A failed find is cut to the text's length, so the last word is handled like the others.
        // For "MP2 ogg" the first blank is at 3 and adds ".mp2"; the next search starts at 4, ends
        // at 7 and adds ".ogg"; start becomes 8 and the loop ends. An empty text adds nothing.
        const std::size_t blank = std::min(text.find(' ', start), text.size());
        // Two blanks in a row give no extension of their own.
        if (blank > start) {
            extensions->Add("." + LowerCase(std::string_view(text).substr(start, blank - start)));
        }
        start = blank + 1;
    }
}

void TPlaybackEngine::LoadNotificationScripts(IConfiguration& config) {
    Ref<IFactory> factory = Instance()->GetFactory();
    // The items must be numbered without a gap, as the first empty one ends the loop: with Item0
    // and Item2 set, only Item0 is read.
    for (int i = 0;; ++i) {
        const std::string file = config.ReadString(ccMain, "NotificationScripts", Format("Item%d", i), "");
        if (file.empty()) {
            break;
        }
        // The try block lies inside the loop, so a script that fails is logged and the next one
        // still gets its turn.
        try {
            Ref<INotificationScript> script;
            if (factory) {
                script = Query<INotificationScript>(factory->CreateObject(FactoryCategory::INotificationScript, 0));
            }
            if (!script) {
                // Reached without a factory as well as when the created object lacks the
                // interface; the handler below logs it for this file.
                throw EOndavera(Translate("No notification script class is registered."));
            }
            script->LoadFromFile(file);
            script->Compile();
            {
                UpdateScope update(*this);
                // Added only after loading and compiling succeeded, so Finalize never calls
                // Shutdown on a script that failed here.
                notificationScripts_.push_back(script);
                update.End();
            }
            Log(lcInfo, FormatTr("%s is loaded", file));
        } catch (const std::exception& e) {
            Log(lcError, FormatTr("Error loading %s: %s", file, e.what()));
        }
    }
}

void TPlaybackEngine::SubscribeAll() {
    std::vector<Ref<TPlaybackControl>> controls;
    Ref<TCartWallControl> cartWall;
    {
        ReadScope<IUpdateObject> scope(*this);
        // Copied so that the calls to the controls and the queue below run without the engine's
        // lock, while the references keep the objects alive.
        controls = playbackControls_;
        cartWall = cartWall_;
    }
    TMessageQueue* queue = MessageQueue();
    if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
        queue->Subscribe(remote.get());
    }
    std::vector<std::vector<TPlayerControl*>> players;
    players.reserve(controls.size());
    for (const Ref<TPlaybackControl>& control : controls) {
        queue->Subscribe(control.get());
        // A control without players gets an empty entry too, so that positions here match those in
        // playbackControls_.
        players.emplace_back();
        for (int i = 0; i < control->GetPlayerCount(); ++i) {
            players.back().push_back(control->GetPlayer(i));
            queue->Subscribe(control->GetPlayer(i));
        }
    }
    if (cartWall) {
        for (int i = 0; i < cartWall->GetPlayerCount(); ++i) {
            queue->Subscribe(cartWall->GetPlayerControl(i));
        }
    }
    {
        UpdateScope update(*this);
        // The table and the flag change in one update, so ProcessMessage never sees the flag set
        // with the table still missing. Messages that arrive earlier are ignored.
        controlPlayers_ = std::move(players);
        subscribed_ = true;
        update.End();
    }
    if (Ref<IClientList> clients = Instance()->GetClients()) {
        // Joined after the update above, so whoever finds the engine through the instance meets
        // one that is already subscribed.
        clients->Add(Ref<IInterface>(static_cast<IEngine*>(this)));
    }
}

void TPlaybackEngine::UnsubscribeAll() {
    if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
        remote->SetEnabled(false);
    }
    if (Ref<IClientList> clients = Instance()->GetClients()) {
        clients->Remove(Ref<IInterface>(static_cast<IEngine*>(this)));
    }
    std::vector<Ref<TPlaybackControl>> controls;
    Ref<TCartWallControl> cartWall;
    {
        UpdateScope update(*this);
        // From here on the messages still queued for the engine find nothing to change.
        subscribed_ = false;
        // The table holds plain pointers that keep no player alive, so it is emptied before
        // Finalize releases the controls.
        controlPlayers_.clear();
        controls = playbackControls_;
        cartWall = cartWall_;
        update.End();
    }
    TMessageQueue* queue = MessageQueue();
    // The flag, the table and the client entry are already undone, so without a queue nothing is
    // left to do.
    if (!queue) {
        return;
    }
    if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
        queue->Unsubscribe(remote.get());
    }
    for (const Ref<TPlaybackControl>& control : controls) {
        queue->Unsubscribe(control.get());
        for (int i = 0; i < control->GetPlayerCount(); ++i) {
            queue->Unsubscribe(control->GetPlayer(i));
        }
    }
    if (cartWall) {
        for (int i = 0; i < cartWall->GetPlayerCount(); ++i) {
            queue->Unsubscribe(cartWall->GetPlayerControl(i));
        }
    }
}

void TPlaybackEngine::Finalize() {
    std::vector<Ref<INotificationScript>> scripts;
    {
        UpdateScope update(*this);
        scripts = std::move(notificationScripts_);
        // A vector that was moved from by assignment is only promised to be valid, not empty;
        // clear makes sure of it.
        notificationScripts_.clear();
        update.End();
    }
    for (const Ref<INotificationScript>& script : scripts) {
        try {
            // Runs outside the engine's lock, on the local list. A script that throws is logged
            // and the rest are still shut down.
            script->Shutdown();
        } catch (const std::exception& e) {
            Log(lcError, e.what());
        }
    }
    scripts.clear();

    UnsubscribeAll();
    // Only after UnsubscribeAll, since a start message handled later would put a player back. The
    // list must be empty before the controls go, as its pointers keep nothing alive.
    activePlayers_.Clear();
    // Comes while playbackControls_ still holds the controls; the update below empties it.
    SaveEventLists();

    std::vector<Ref<TPlaybackControl>> controls;
    Ref<TCartWallControl> cartWall;
    {
        UpdateScope update(*this);
        controls = std::move(playbackControls_);
        playbackControls_.clear();
        cartWall = std::move(cartWall_);
        update.End();
    }
    // Released outside the engine's lock: a playback control waits for its threads as it goes.
    for (Ref<TPlaybackControl>& control : controls) {
        // Called while the reference still holds the control. Setting it to nullptr lets the
        // controls go one by one in list order, though a control lives on while someone else holds
        // a reference.
        control->EndFileCommands();
        control = nullptr;
    }
    cartWall = nullptr;
}

// Takes no lock itself: the caller must hold the engine's lock through both this test and the
// access, as GetPlaybackControlObject does.
void TPlaybackEngine::CheckIndex(int index) {
    if (index < 0 || index >= static_cast<int>(playbackControls_.size())) {
        throw ERangeError();
    }
}

int TPlaybackEngine::GetPlaybackControlCount() {
    ReadScope<IUpdateObject> scope(*this);
    return static_cast<int>(playbackControls_.size());
}

Ref<IPlaybackControl> TPlaybackEngine::GetPlaybackControl(int iIndex) {
    return Ref<IPlaybackControl>(GetPlaybackControlObject(iIndex));
}

Ref<TPlaybackControl> TPlaybackEngine::GetPlaybackControlObject(int iIndex) {
    ReadScope<IUpdateObject> scope(*this);
    CheckIndex(iIndex);
    // The returned reference keeps the control alive after the lock is released, even if Finalize
    // empties the list meanwhile.
    return playbackControls_[static_cast<std::size_t>(iIndex)];
}

int TPlaybackEngine::GetPlayerCount(int iPlaybackControl) {
    // The engine's lock is already released when the control is asked for its count.
    return GetPlaybackControlObject(iPlaybackControl)->GetPlayerCount();
}

int TPlaybackEngine::GetCartPlayerCount() {
    // Test and call use the same local reference, so the cart wall cannot vanish between them.
    Ref<TCartWallControl> cartWall = GetLocked(cartWall_);
    return cartWall ? cartWall->GetPlayerCount() : 0;
}

Ref<ICartWallControl> TPlaybackEngine::GetCartwallControl() {
    return Ref<ICartWallControl>(GetLocked(cartWall_));
}

TEngineOptions TPlaybackEngine::GetOptions() {
    return GetLocked(options_);
}

std::string TPlaybackEngine::GetDesktopFilename() {
    return GetLocked(desktopFilename_);
}

bool TPlaybackEngine::GetModified() {
    return GetLocked(modified_);
}

void TPlaybackEngine::SetModified(bool iValue) {
    SetLocked(modified_, iValue, AllChanges);
}

int TPlaybackEngine::GetNotificationScriptCount() {
    ReadScope<IUpdateObject> scope(*this);
    return static_cast<int>(notificationScripts_.size());
}

// Reads the sender from the first three data items: player type, parent control, index within it.
// An ordinary player with parent 1 and index 0 is controlPlayers_[1][0]; for a cart player the
// parent is not used. It takes no lock, relying on the engine's lock under which messages are
// delivered.
TPlayerControl* TPlaybackEngine::SendingPlayer(const Ref<IBaseMessage>& message) {
    if (message->GetDataCount() < 3) {
        throw EOndavera("Invalid sender");
    }
    const auto type = static_cast<TPlayerType>(message->GetData(0).AsInt64());
    const auto parent = static_cast<int>(message->GetData(1).AsInt64());
    const auto index = static_cast<int>(message->GetData(2).AsInt64());
    if (type == ptOrdinaryPlayer) {
        if (parent < 0 || parent >= static_cast<int>(controlPlayers_.size())) {
            throw ERangeError();
        }
        const std::vector<TPlayerControl*>& players = controlPlayers_[static_cast<std::size_t>(parent)];
        if (index < 0 || index >= static_cast<int>(players.size())) {
            throw ERangeError();
        }
        return players[static_cast<std::size_t>(index)];
    }
    if (type == ptCartPlayer && cartWall_) {
        return cartWall_->GetPlayerControl(index);
    }
    throw EOndavera("Invalid sender");
}

void TPlaybackEngine::ProcessMessage(const Ref<IBaseMessage>& message) {
    const std::string& type = message->GetMessageType();
    // Without this test a late message from an ordinary player would meet the emptied
    // controlPlayers_, and SendingPlayer would raise ERangeError.
    if (!subscribed_) {
        return;
    }
    if (type == "PLAYERCONTROL_START") {
        // This is the only place that adds a player; a state change to psPlaying alone does not.
        activePlayers_.InsertFirst(SendingPlayer(message));
    } else if (type == "PLAYERCONTROL_STOP") {
        activePlayers_.Remove(SendingPlayer(message));
    } else if (type == "PLAYERCONTROL_STATECHANGE" && message->GetDataCount() >= 5) {
        // A player closed or reloaded while it sounded (its source handed to the liquidator)
        // sends no stop: it leaves the list as soon as it falls silent.
        const auto state = static_cast<TPlayerState>(message->GetData(4).AsInt64());
        const auto playerType = static_cast<TPlayerType>(message->GetData(0).AsInt64());
        // The type is tested before SendingPlayer is called, because that raises "Invalid sender"
        // for other types; their state changes are passed over instead.
        if (!IsSounding(state) && (playerType == ptOrdinaryPlayer || playerType == ptCartPlayer)) {
            activePlayers_.Remove(SendingPlayer(message));
        }
    }
}

} // namespace ondavera
