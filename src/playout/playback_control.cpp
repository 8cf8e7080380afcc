/*
 * Ties a playlist to a set of players that share its lock, so that an edit, a player's command or
 * a change of mode alters list and players within one update. Messages arrive at HandleMessage,
 * which hands file work, due events and commands queued behind them to a worker; the others go to
 * the base class, and ProcessMessage acts on them. The list hooks unload players whose place in
 * the order an edit touches, and leave it to the rules to load them again. Changes collect as bits
 * in changeDetails_ and go out as one notification. AfterConstruction must run before use, and
 * EndControl takes everything down in a fixed order.
 */
#include "playout/playback_control.h"

#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"
#include "core/services/remote_intf.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playout/ordinary_player_control.h"

#include <algorithm>

namespace ondavera {

namespace {

// The settings category shared by all sections that the TPlaybackControl constructor reads.
const char* const MainCategory = "Ondavera";

bool In(TPlayerState state, std::initializer_list<TPlayerState> states) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

} // namespace

TBasePlaybackControl::TBasePlaybackControl(IInstanceData* instance, int index)
    : TPlaylist(instance), index_(index), liquidator_(std::make_unique<TSourceLiquidator>(instance)) {
    CreateFileQueue();
}

TBasePlaybackControl::~TBasePlaybackControl() = default;

// Needs the message queue to be there already if there is to be one: the event list and the remote
// controller are connected to it here, and without a queue both steps are left out.
void TBasePlaybackControl::AfterConstruction() {
    TPlaylist::AfterConstruction();
    eventList_ = Ref<IEventList>(MakeRef<TEventList>(Instance()));
    if (MessageQueue()) {
        eventList_->AddObserver(MessageQueue()->GetHandle());
        if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
            MessageQueue()->Subscribe(remote.get());
        }
    }
    // Set before the thread starts, because from then on the field belongs to the update thread,
    // which reads it without this method's help.
    lastUpdateTime_ = Instance()->FakeNow();
    updateThread_ = std::make_unique<TSimpleThread>(
        true,
        [this](TSimpleThread::TWorker& worker) {
            while (!worker.Terminated()) {
                UpdatePass();
                worker.Wait(100);
            }
        },
        Format("TPlaybackControl UpdateThread %d", index_));
    // Started last: the thread calls UpdatePass at once, and by now the event list and the first
    // clock time are in place.
    updateThread_->Start();
}

// EndControl may have run before the last reference goes, so the flag keeps the teardown from
// running twice.
void TBasePlaybackControl::BeforeDestruction() {
    if (!ended_) {
        EndControl();
    }
}

// Takes the control down in the order its parts depend on each other: first the threads that work
// on players and list, then the subscriptions, then the players, the liquidator and the base
// class. The ended_ flag is set first, so a later BeforeDestruction does nothing.
void TBasePlaybackControl::EndControl() {
    ended_ = true;
    // From here on HandleMessage and the players' OnCommandText see Destroying() and hand no more
    // commands to the file queue that is about to end.
    SetDestroying();
    // Before anything else goes: a pass, and a file command, work on the players and the list.
    updateThread_.reset();
    EndFileCommands();
    if (MessageQueue()) {
        if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
            MessageQueue()->Unsubscribe(remote.get());
        }
        // The event list is missing if construction never got as far as creating it; there is then
        // no observer to take off.
        if (eventList_) {
            eventList_->RemoveObserver(MessageQueue()->GetHandle());
        }
    }
    std::vector<Owned<TPlayerControl>> players;
    Ref<IEventList> events;
    {
        // Both members are moved into locals under the lock, so other threads find either the full
        // set of players or none, while the slow release happens after the scope.
        UpdateScope update(*this);
        // Events run outside the lock take the list under it.
        events = std::move(eventList_);
        players.swap(players_);
        update.End();
    }
    // The observers come off while the players still exist; the queue's handle must not stay
    // registered with a player that is being freed.
    for (auto& player : players) {
        if (MessageQueue()) {
            player->RemoveObserver(MessageQueue()->GetHandle());
        }
    }
    // Outside the lock: a player waits for its build thread, which may read its item under it.
    players.clear();
    // Liquidator() and SetDefaultFadeDuration use this pointer without a test, so neither may be
    // called after this point.
    liquidator_.reset();
    TPlaylist::BeforeDestruction();
}

Ref<IInterface> TBasePlaybackControl::CreateOfSameClass() {
    return Ref<IInterface>(NewTemporaryPlaylist(Instance()));
}

std::unique_ptr<TMessageQueue> TBasePlaybackControl::CreateMessageQueue() {
    return std::make_unique<TThreadMessageQueue>(Instance(), -1, this);
}

// Connects a player to this control and takes ownership. The callbacks keep a plain pointer to the
// control, which holds because EndControl frees the players before the control itself goes. They
// are set before the player joins players_, so no one finds a player there that is not yet
// connected.
void TBasePlaybackControl::AddPlayer(Owned<TPlayerControl> player) {
    player->OnCommand = [this](TPlayerControl* sender, TPlayerCommand command) {
        OnPlayerCommand(sender, command);
    };
    player->OnCanOpen = [this](TPlayerControl* sender, const Ref<IPlaylistItem>& item, bool& accept) {
        OnPlayerCanOpen(sender, item, accept);
    };
    player->OnOpen = [this](TPlayerControl* sender, const Ref<IPlaylistItem>& item) {
        OnPlayerOpen(sender, item);
    };
    // The pointer is taken before the player is moved into the vector; moving the owner leaves the
    // object where it is, so the pointer stays valid. True means that the command was queued
    // behind file work and the player must not carry it out itself.
    player->OnCommandText = [this, target = player.get()](const Ref<IBaseMessage>& message) {
        return !Destroying() && KeepInOrder(message, target);
    };
    if (MessageQueue()) {
        player->AddObserver(MessageQueue()->GetHandle());
    }
    UpdateScope update(*this);
    players_.push_back(std::move(player));
    update.End();
}

// Writes the members directly, with no update and no change bit: it is meant for the constructor,
// when no other thread and no observer knows the control.
void TBasePlaybackControl::SetInitialSettings(TPlaybackControlOptions options, int maxHistoryCount,
                                              std::int64_t fadeDurationMs) {
    options_ = options;
    maxHistoryCount_ = maxHistoryCount;
    defaultFadeDuration_ = fadeDurationMs;
    liquidator_->SetFadeDuration(fadeDurationMs);
}

// ----- plain properties ------------------------------------------------------------------

int TBasePlaybackControl::GetPlayerCount() {
    ReadScope<IUpdateObject> scope(*this);
    return static_cast<int>(players_.size());
}

// Reads the size of players_ without locking, so the caller holds the lock for the check and for
// the access that follows it.
void TBasePlaybackControl::CheckPlayerIndex(int index) const {
    if (index < 0 || index >= static_cast<int>(players_.size())) {
        throw ERangeError();
    }
}

// The pointer returned stays owned by the control and outlives the read scope only until
// EndControl clears the players.
TPlayerControl* TBasePlaybackControl::GetPlayer(int iIndex) {
    ReadScope<IUpdateObject> scope(*this);
    CheckPlayerIndex(iIndex);
    return players_[static_cast<std::size_t>(iIndex)].get();
}

// A null item is answered with -1 before the search, so it can never be taken for the content of
// an empty player. When two players hold the same item, the lower index wins. The caller holds the
// lock.
int TBasePlaybackControl::PlayerIndexOf(const Ref<IPlaylistItem>& item) const {
    if (!item) {
        return -1;
    }
    for (std::size_t i = 0; i < players_.size(); ++i) {
        if (SameObject(players_[i]->GetItem(), item)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int TBasePlaybackControl::GetPlayerOfItem(const Ref<IPlaylistItem>& iItem) {
    ReadScope<IUpdateObject> scope(*this);
    return PlayerIndexOf(iItem);
}

Ref<IPlayerControl> TBasePlaybackControl::GetItemPlayer(const Ref<IPlaylistItem>& item) {
    const int index = PlayerIndexOf(item);
    if (index < 0) {
        return nullptr;
    }
    return Ref<IPlayerControl>(players_[static_cast<std::size_t>(index)].get());
}

// A snapshot to compare with a later one. The cast to const void* gives the address of the whole
// object, so one item yields the same value whichever interface it is reached through. The
// addresses hold no reference and serve for comparing only, never for access.
std::vector<std::pair<const void*, TPlayerState>> TBasePlaybackControl::PlayersState() const {
    std::vector<std::pair<const void*, TPlayerState>> state;
    state.reserve(players_.size());
    for (const auto& player : players_) {
        const Ref<IPlaylistItem> item = player->GetItem();
        state.emplace_back(item ? dynamic_cast<const void*>(item.get()) : nullptr, player->GetState());
    }
    return state;
}

// Gives -1 both for no item and for an item outside the list; callers treat the two alike.
int TBasePlaybackControl::ItemIndex(const Ref<IPlaylistItem>& item) {
    return item ? IndexOf(Ref<IInterface>(item)) : -1;
}

bool TBasePlaybackControl::GetAutomation() {
    return GetLocked(automation_);
}

bool TBasePlaybackControl::GetAutomationPlaying() {
    return GetLocked(automationPlaying_);
}

int TBasePlaybackControl::GetMaxHistoryCount() {
    return GetLocked(maxHistoryCount_);
}

void TBasePlaybackControl::SetMaxHistoryCount(int iValue) {
    SetLocked(maxHistoryCount_, iValue, 0xFFFFFFFFu);
}

TTimeValue TBasePlaybackControl::GetDefaultFadeDuration() {
    return TTimeValue{GetLocked(defaultFadeDuration_)};
}

// The liquidator keeps a fade duration of its own, so both are set in the same update; otherwise
// detached sources and players would fade differently.
void TBasePlaybackControl::SetDefaultFadeDuration(TTimeValue iValue) {
    UpdateScope update(*this);
    defaultFadeDuration_ = iValue.count();
    liquidator_->SetFadeDuration(defaultFadeDuration_);
    update.End();
}

// Takes the total of the last timing pass and subtracts what the items counted then have played
// since. With 180 seconds backtimed while a player stood at 60, and that player now at 75, the
// result is 180 - (75 - 60) = 165 seconds.
TTimeValue TBasePlaybackControl::GetRemainingDuration() {
    // The timing pass runs only when something changes (or each second with live
    // backtiming); what plays goes on counting down in between.
    BeginRead();
    // Gives the read lock back on every way out, also when a player call below throws.
    struct Reader {
        TBasePlaybackControl* self;
        ~Reader() { self->EndRead(); }
    } reader{this};
    TTimeValue remaining = GetBacktimedDuration();
    for (const TCountedPlay& play : countedPlays_) {
        // The counted entries are from an earlier pass; the index is checked because players_ may
        // have been emptied since then.
        if (play.player >= players_.size()) {
            continue;
        }
        TPlayerControl& player = *players_[play.player];
        const TPlayerState state = player.GetState();
        // A player that stopped or took another item since the pass no longer says anything about
        // the counted item, so its position is left out.
        if ((state == psPlaying || state == psFading) && player.GetItem().get() == play.item.get()) {
            remaining -= player.GetPosition() - play.position;
        }
    }
    return remaining;
}

TPlaybackControlOptions TBasePlaybackControl::GetOptions() {
    return GetLocked(options_);
}

// The bit set here is sent by NotifyChanges, so setting the options counts as a change even when
// the list itself stays as it was.
void TBasePlaybackControl::SetOptions(TPlaybackControlOptions iValue) {
    UpdateScope update(*this);
    options_ = iValue;
    changeDetails_ |= pcdOptions;
    update.End();
}

// A player past its start-next point is still audible but no longer counts, since the next item
// may already take over. The caller holds the lock.
bool TBasePlaybackControl::IsPlayingLocked() const {
    for (const auto& player : players_) {
        if (player->GetState() == psPlaying && !player->IsAfterStartNext()) {
            return true;
        }
    }
    return false;
}

bool TBasePlaybackControl::IsPlaying() {
    ReadScope<IUpdateObject> scope(*this);
    return IsPlayingLocked();
}

bool TBasePlaybackControl::AnyPlayerWith(TPlayerControlOption option) const {
    for (const auto& player : players_) {
        if (player->GetOptions().Contains(option)) {
            return true;
        }
    }
    return false;
}

void TBasePlaybackControl::LogSkipped(const Ref<IPlaylistItem>& item, const std::string& error) {
    if (Ref<ILogger> logger = Instance()->GetLogger()) {
        logger->SystemLog(lcWarning, FormatTr("Skipping erroneous item \"%s\": %s", item->GetTitle(), error));
    }
}

void TBasePlaybackControl::PostIndexMessage(const char* type) {
    NotifyWithData(type, {TVariant(index_)});
}

// ----- mode switch -----------------------------------------------------------------------

void TBasePlaybackControl::SetAutomation(bool iValue) {
    // Switches between assist and automation without interrupting what is on air: playing players
    // go on, and those that are loaded, loading, finished or failed are emptied, so the rules of
    // the new mode can fill them afresh.
    UpdateScope update(*this);
    // Without plcoAllowAutomation the call changes nothing, whichever value is asked for, and
    // raises no error.
    if (!options_.Contains(plcoAllowAutomation) || iValue == automation_) {
        update.End();
        return;
    }
    // The derived state starts over as well: a player found playing below sets automationPlaying_
    // again, and the single player is chosen anew.
    automation_ = iValue;
    automationPlaying_ = false;
    singlePlayerIndex_ = -1;
    TTimeValue singleRemaining{0};
    for (std::size_t i = 0; i < players_.size(); ++i) {
        TPlayerControl& player = *players_[i];
        // A load in progress is given up rather than waited for: its late result is ignored,
        // and the new mode's rules load the player again.
        if (player.GetState() == psLoading) {
            player.DoClose();
        }
        // Automation takes the players over, or hands them back, with pre-listening off, except
        // where a player's PFL is independent of playback.
        if (player.GetPFL() && !player.GetOptions().Contains(poIndependentPFL)) {
            player.DoSetPFL(false);
        }
        player.SetAutoFadeOut(iValue);
        // Item and state are read after the possible close above, so a load just given up is not
        // handled a second time below.
        Ref<IPlaylistItem> item = player.GetItem();
        const TPlayerState state = player.GetState();
        if (item && (state == psEOF || state == psError)) {
            if (state == psError) {
                // The message is fetched before DoClose further down, while the player still holds
                // its error.
                LogSkipped(item, player.GetErrorMessage());
            }
            item->SetHistoryFlag(true);
            player.DoClose();
        } else if (state == psLoaded) {
            player.DoClose();
        }
        if (iValue && player.GetState() == psPlaying) {
            automationPlaying_ = true;
            // With one player to carry on, the playing one with the most time left is kept. With
            // 30 seconds left in player 0 and 90 in player 1, index 1 is chosen. An item that is
            // not cueable counts as zero, and on a tie the lower index stays.
            if (options_.Contains(plcoAutomationSinglePlayer)) {
                TTimeValue remaining{0};
                if (item && item->IsCueable()) {
                    remaining = item->GetEffectivePlaybackEnd() - player.GetPosition();
                }
                if (singlePlayerIndex_ < 0 || remaining > singleRemaining) {
                    singlePlayerIndex_ = static_cast<int>(i);
                    singleRemaining = remaining;
                }
            }
        }
    }
    // Nothing plays, or automation was switched off: the first player meant for automation is
    // taken. The index stays -1 when no player has that option.
    if (options_.Contains(plcoAutomationSinglePlayer) && singlePlayerIndex_ < 0) {
        for (std::size_t i = 0; i < players_.size(); ++i) {
            if (players_[i]->GetOptions().Contains(poUseInAutomation)) {
                singlePlayerIndex_ = static_cast<int>(i);
                break;
            }
        }
    }
    changeDetails_ |= pcdAutomation;
    PostIndexMessage(iValue ? "PLAYBACKCONTROL_AUTOMATIONON" : "PLAYBACKCONTROL_AUTOMATIONOFF");
    update.End();
}

// The player marked as next decides. Otherwise the result is the place behind the last item held
// by a player, but not before the end of the history: with 3 played items and players holding 4
// and 5, that is 6; with empty players, 3.
int TBasePlaybackControl::GetNextIndex() {
    ReadScope<IUpdateObject> scope(*this);
    for (const auto& player : players_) {
        // Returned as it is, so the result is -1 when the marked player's item is not in the list;
        // OnPlayerOpen guards against that.
        if (player->GetIsNext()) {
            return ItemIndex(player->GetItem());
        }
    }
    int next = -1;
    for (const auto& player : players_) {
        const int index = ItemIndex(player->GetItem());
        if (index >= 0) {
            next = std::max(next, index + 1);
        }
    }
    return std::max(next, GetHistoryCount());
}

// ----- owner events of the players -------------------------------------------------------

void TBasePlaybackControl::OnPlayerCommand(TPlayerControl* player, TPlayerCommand command) {
    // All player commands pass here under the shared lock, so the state tested and the action
    // taken belong together, and the rules see the result when the update ends.
    UpdateScope update(*this);
    const int index = static_cast<int>(std::find_if(players_.begin(), players_.end(),
                                                    [player](const auto& p) { return p.get() == player; }) -
                                       players_.begin());
    // For a player not in players_ the search ends at end(), which makes the index equal to the
    // count. Such a player still obeys commands, but is never loaded from the list, as the index
    // would be out of range.
    const bool ours = index < static_cast<int>(players_.size());
    const TPlayerControlOptions options = player->GetOptions();
    switch (command) {
    case pcPFLOn:
        // Pre-listening is the one thing a user may switch on in automation, and there only with
        // poIndependentPFL.
        if (options.Contains(poIndependentPFL) || !automation_) {
            // Loaded synchronously, so that the item is in the player before pre-listening is
            // switched on.
            if (!automation_ && ours && player->GetState() == psEmpty &&
                options.Contains(poAutoLoadOnDemand)) {
                PlayerAutoLoad(index, false);
            }
            player->DoSetPFL(true);
        }
        break;
    case pcPFLOff:
        player->DoSetPFL(false);
        break;
    default:
        if (automation_) {
            // In automation the rules alone start and stop the players of a playlist.
            break;
        }
        switch (command) {
        case pcStart:
            // Done before the start, so the item does not begin while pre-listening is still on.
            if (options.Contains(poAutoPFLOff)) {
                player->DoSetPFL(false);
            }
            // The load must be finished, not merely begun, because DoStart follows at once; hence
            // the synchronous call.
            if (ours && player->GetState() == psEmpty && options.Contains(poAutoLoadOnDemand)) {
                PlayerAutoLoad(index, false);
            }
            player->DoStart();
            break;
        case pcPause:
            player->DoPause();
            break;
        case pcStop: {
            Ref<IPlaylistItem> item = player->GetItem();
            if (item && item->GetOptions().Contains(pioFadeOnStop)) {
                player->FadeOut();
            } else {
                player->DoStop();
            }
            break;
        }
        case pcFadeOut:
            player->DoFadeOut(true);
            break;
        case pcReset:
            player->DoReset();
            break;
        case pcClose: {
            const TPlayerState state = player->GetState();
            // A player that is playing, fading, loading or empty ignores the close command.
            if (In(state, {psLoaded, psEOF, psError, psPaused, psStopped})) {
                // Kept in a local because the player lets go of its item in DoClose, while the
                // history flag is set afterwards.
                Ref<IPlaylistItem> item = player->GetItem();
                player->DoClose();
                // The state before the close decides which option counts: an item closed unplayed
                // goes to the history only with poHistoryOnCloseLoaded, one that was paused,
                // stopped, ended or failed only with poHistoryOnClose.
                if (item && ((state == psLoaded && options.Contains(poHistoryOnCloseLoaded)) ||
                             (state != psLoaded && options.Contains(poHistoryOnClose)))) {
                    item->SetHistoryFlag(true);
                }
            }
            break;
        }
        default:
            break;
        }
        break;
    }
    update.End();
}

// Answers whether an item may be dropped on a player, without changing anything. It refuses in
// automation, for a missing or unplayable item, and while the player is playing or fading.
void TBasePlaybackControl::OnPlayerCanOpen(TPlayerControl* player, const Ref<IPlaylistItem>& item,
                                           bool& accept) {
    ReadScope<IUpdateObject> scope(*this);
    accept = false;
    const TPlayerState state = player->GetState();
    if (!item || In(state, {psPlaying, psFading}) || automation_ || !item->IsPlayable()) {
        return;
    }
    // An item from elsewhere would be copied into the list by OnPlayerOpen, so only the state of
    // the receiving player matters.
    if (ItemIndex(item) < 0) {
        accept = In(state, {psEmpty, psLoaded, psError, psPaused});
        return;
    }
    // Members of a link chain are loaded by the chain, not one by one by hand.
    if (item->GetStatus().Contains(pisInLinkChain)) {
        return;
    }
    // An item already in a player may move only to a different player, and only if its holder is
    // loaded, failed or paused; dropping it on the player that holds it is refused.
    const int holder = PlayerIndexOf(item);
    accept = holder < 0 ||
             (players_[static_cast<std::size_t>(holder)].get() != player &&
              In(players_[static_cast<std::size_t>(holder)]->GetState(), {psLoaded, psError, psPaused}));
}

// Asks OnPlayerCanOpen again inside the update, because list and players may have changed since
// the caller asked. A refusal raises an error before anything is altered.
void TBasePlaybackControl::OnPlayerOpen(TPlayerControl* player, const Ref<IPlaylistItem>& item) {
    UpdateScope update(*this);
    bool accept = false;
    OnPlayerCanOpen(player, item, accept);
    if (!accept) {
        throw EMessage("Cannot open item.");
    }
    // A foreign item goes in as a clone, so the list and the place it came from do not share one
    // object.
    Ref<IPlaylistItem> target = item;
    if (ItemIndex(item) < 0) {
        target = Query<IPlaylistItem>(item->Clone());
        // GetNextIndex can return -1, which is no valid place to insert. The insert comes before
        // the load, since its BeforeInsert hook may itself unload players behind that place.
        Insert(std::max(GetNextIndex(), 0), Ref<IInterface>(target));
    } else {
        // The item is taken out of its present player first, so that two players never hold it at
        // once.
        for (int i = static_cast<int>(players_.size()) - 1; i >= 0; --i) {
            if (SameObject(players_[static_cast<std::size_t>(i)]->GetItem(), item)) {
                players_[static_cast<std::size_t>(i)]->DoClose();
                break;
            }
        }
    }
    if (player->GetState() != psEmpty) {
        player->DoClose();
    }
    // An item opened by hand is to be played again; with the flag left on, it would still count as
    // history.
    target->SetHistoryFlag(false);
    player->DoOpen(target, true);
    update.End();
}

// ----- history and players -----------------------------------------------------------------

void TBasePlaybackControl::MoveToHistory(const Ref<IPlaylistItem>& iItem) {
    // Uses the delete hook without deleting: BeforeDelete makes the players let go of the item, or
    // refuses, for instance while it plays. Only if it allows the move is the item flagged, and it
    // keeps its place in the list.
    UpdateScope update(*this);
    const int index = ItemIndex(iItem);
    if (index >= 0 && !iItem->GetHistoryFlag()) {
        bool allow = true;
        BeforeDelete(index, false, allow);
        if (allow) {
            iItem->SetHistoryFlag(true);
        }
    }
    update.End();
}

void TBasePlaybackControl::RecycleFromHistory(const Ref<IPlaylistItem>& iItem) {
    // The reverse of MoveToHistory: the item returns at its old place, and the insert hook unloads
    // players holding items from there on, so that loading follows the list order again.
    UpdateScope update(*this);
    const int index = ItemIndex(iItem);
    if (index >= 0 && iItem->GetHistoryFlag()) {
        iItem->SetHistoryFlag(false);
        BeforeInsert(Ref<IInterface>(iItem), index);
    }
    update.End();
}

// Invalid or equal indexes, or either player playing, make the call do nothing, without an error.
void TBasePlaybackControl::SwapPlayers(int iPlayer1, int iPlayer2) {
    UpdateScope update(*this);
    const int count = static_cast<int>(players_.size());
    if (iPlayer1 >= 0 && iPlayer2 >= 0 && iPlayer1 < count && iPlayer2 < count && iPlayer1 != iPlayer2) {
        TPlayerControl& first = *players_[static_cast<std::size_t>(iPlayer1)];
        TPlayerControl& second = *players_[static_cast<std::size_t>(iPlayer2)];
        if (first.GetState() != psPlaying && second.GetState() != psPlaying) {
            // Both items are held here before either player is closed; afterwards the players no
            // longer tell what they had. An empty side simply leaves the other player empty.
            Ref<IPlaylistItem> item1 = first.GetItem();
            Ref<IPlaylistItem> item2 = second.GetItem();
            first.DoClose();
            second.DoClose();
            // Opened again at once: a start sent with the swap plays what the swap put there.
            if (item2) {
                first.DoOpen(item2, false);
            }
            if (item1) {
                second.DoOpen(item1, false);
            }
        }
    }
    update.End();
}

// Raises an error for an unplayable item, and for one that claims to be cueable while its source
// is not. Both tests come before the start, so nothing has sounded by then.
void TBasePlaybackControl::PlayItemDetached(const Ref<IPlaylistItem>& iItem,
                                            const Ref<IAudioDevice>& iDevice) {
    UpdateScope update(*this);
    if (!iItem->IsPlayable()) {
        throw EOndavera(Translate("Item is not playable."));
    }
    Ref<IAudioSource> source = iItem->BuildSource(iDevice, nullptr);
    if (iItem->IsCueable()) {
        Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source);
        if (!cueable) {
            throw EOndavera("Item is cueable but source is not.");
        }
        // The position is moved only for a cue-in above zero; otherwise the source starts where it
        // stands.
        if (iItem->GetCuePosition(ptCueIn) > TTimeValue{0}) {
            cueable->SetPosition(iItem->GetCuePosition(ptCueIn));
        }
        cueable->SetCueData(iItem->GetCueData());
    }
    source->Start();
    // Reached only if Start did not throw, so the liquidator receives running sources only.
    liquidator_->Add(source);
    update.End();
}

// Tries items in turn until one opens. It takes the lock itself and is also called from
// OnPlayerCommand within an update, so updates must be able to nest. A player that is not empty is
// left alone and gives false.
bool TBasePlaybackControl::PlayerAutoLoad(int iPlayer, bool iAsync) {
    UpdateScope update(*this);
    CheckPlayerIndex(iPlayer);
    TPlayerControl& player = *players_[static_cast<std::size_t>(iPlayer)];
    bool loaded = false;
    if (player.GetState() == psEmpty) {
        TPlaylistItemOptions excluded;
        TPlaylistItemOptions required;
        SpecialFilters(player, excluded, required);
        TPlaylistItemCapabilities playable;
        playable.Include(picPlayable);
        // Ends when the search finds nothing more. Each item that fails is disabled before the
        // next search, since otherwise the same item could be found again without end.
        for (;;) {
            Ref<IPlaylistItem> item = FindNextItem(true, false, excluded, required, playable);
            if (!item) {
                break;
            }
            bool failed = false;
            try {
                player.DoOpen(item, iAsync);
                // Only a synchronous load can be judged here. An asynchronous one counts as loaded
                // once it has begun, and true then does not mean that the file could be opened.
                failed = !iAsync && player.GetState() == psError;
            } catch (const std::exception&) {
                failed = true;
            }
            if (!failed) {
                loaded = true;
                break;
            }
            // Assist mode keeps a failing item out of later loads.
            item->SetDisabled(true);
            // Clears the failed load, so that the next attempt starts with an empty player.
            if (player.GetState() == psError) {
                player.DoClose();
            }
        }
    }
    update.End();
    return loaded;
}

// ----- messages --------------------------------------------------------------------------

void TBasePlaybackControl::HandleMessage(const Ref<IBaseMessage>& message) {
    // The three tests stand in order of precedence: a file command is queued as such, a file check
    // goes to the worker, and any other command waits only if file work is ahead of it. The first
    // that accepts the message ends its handling here.
    try {
        // Commands and event actions may read files and analyse new items: they run on the
        // playlist's file thread, outside its lock, and lock only to put the items in; the
        // playlist's commands after them wait behind them there, so that they run in the order
        // they came. This thread only hands them over and carries the players' messages.
        if (message->GetMessageType() == "EXECUTE" && message->GetDataCount() > 0 && !Destroying() &&
            (QueueFileCommand(message->GetData(0).AsString()) || KeepOnWorker(message) ||
             KeepInOrder(message, nullptr))) {
            return;
        }
        if (message->GetMessageType() == "EVENTLIST_EVENT") {
            if (message->GetDataCount() > 1 && !Destroying()) {
                KeepOnWorker(message);
            }
            // The message ends here even when it was not queued, so events do not reach the base
            // handler on this thread.
            return;
        }
        // Whatever nothing above claimed goes on to the base class.
        TPlaylist::HandleMessage(message);
    } catch (const EMessage&) {
        throw;
    } catch (const std::exception& e) {
        // The rules failed at the end of this handler's update; the lock is given back, and
        // the thread goes on with the next message.
        if (Ref<ILogger> logger = Instance()->GetLogger()) {
            logger->SystemLog(lcError, e.what());
        }
    }
}

// Carries out a single message. Messages of a known type return here even when they turn out to be
// for someone else; unknown types go to the base class.
void TBasePlaybackControl::ProcessMessage(const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() == "PLAYBACKCONTROL_SKIPPING") {
        // The rules go on skipping where the last pass stopped.
        if (message->GetSender() == GetObjectID()) {
            // Set before Modified(), so that the pass this change brings about knows that it is
            // the one asked to go on.
            skipTurn_ = true;
            Modified();
        }
        return;
    }
    if (message->GetMessageType() == "PLAYERCONTROL_CHANGE") {
        // Changes of players that belong to another control are ignored; matching by object id
        // avoids holding on to the sender.
        for (const auto& player : players_) {
            if (player->GetObjectID() == message->GetSender()) {
                Modified();
                return;
            }
        }
        return;
    }
    if (message->GetMessageType() == "EXECUTE") {
        if (message->GetDataCount() > 0) {
            ExecuteCommandText(message->GetData(0).AsString());
        }
        return;
    }
    if (message->GetMessageType() == "EVENTLIST_EVENT") {
        // EndControl takes the event list away, so an event still on its way may find none. Both
        // the id and the forced flag must be in the message.
        if (message->GetDataCount() > 1 && eventList_) {
            // A second value that is not a boolean counts as not forced, instead of failing in the
            // conversion.
            RunEvent(static_cast<TObjectID>(message->GetData(0).AsInt64()), message->GetData(1).Is<bool>() && message->GetData(1).As<bool>());
        }
        return;
    }
    TPlaylist::ProcessMessage(message);
}

// Makes pending bits count as a change, so that an update which touched only options or mode still
// notifies.
void TBasePlaybackControl::GetChanged(bool& changed) {
    TPlaylist::GetChanged(changed);
    if (changeDetails_ != 0) {
        changed = true;
    }
}

void TBasePlaybackControl::NotifyChanges() {
    TPlaylist::NotifyChanges();
    if (changeDetails_ != 0) {
        // The bits are cleared as they are read, so each change is sent once. Automation and
        // options changed in one update go out together as 1 + 64 = 65.
        const std::uint32_t details = std::exchange(changeDetails_, 0);
        NotifyWithData("PLAYBACKCONTROL_CHANGE",
                       {TVariant(index_), TVariant(static_cast<std::int64_t>(details))});
    }
}

// ----- list hooks ------------------------------------------------------------------------

void TBasePlaybackControl::BeforeInsert(const Ref<IInterface>& item, int index) {
    // The promise that every item before scanFrom_ is played no longer holds once something is put
    // in, so the scan begins at the top again. Deleting and moving do the same.
    scanFrom_ = 0;
    ++listEdits_;
    GiveUpOpenRun(index, index);
    // Unloads players whose item will stand behind the new one, so that the new item gets its
    // turn. For an insert at 4, a player holding 3 keeps its item, while those holding 4 or 7 are
    // closed. Players on air or in pre-listening stay as they are, and in assist mode only those
    // that load by themselves are touched.
    for (const auto& player : players_) {
        if (player->GetPFL() || In(player->GetState(), {psPlaying, psFading})) {
            continue;
        }
        if (!automation_ && !player->GetOptions().Contains(poAutoLoad)) {
            continue;
        }
        const int held = ItemIndex(player->GetItem());
        if (held >= 0 && held >= index) {
            player->DoClose();
        }
    }
    TPlaylist::BeforeInsert(item, index);
}

void TBasePlaybackControl::AfterInsert(const Ref<IInterface>& item, int index) {
    TPlaylist::AfterInsert(item, index);
    ++listEdits_;
    // Compares whole-object addresses, since the item arrives through a different interface than
    // the one stored.
    const void* identity = dynamic_cast<const void*>(item.get());
    // An item taken out and put back before the rules have run is in the list again and must not
    // end up in the recycle bin.
    std::erase_if(pendingRecycle_, [identity](const Ref<IPlaylistItem>& p) {
        return dynamic_cast<const void*>(p.get()) == identity;
    });
    // The list has something in it again, so its running empty may be reported anew.
    playlistEmptyReported_ = false;
}

// Decides whether an item may go, for real deletes as well as for MoveToHistory. Players that hold
// it are closed first; if one is playing, fading, stopped or at its end, allow becomes false and
// the base hook is not asked.
void TBasePlaybackControl::BeforeDelete(int index, bool fromClear, bool& allow) {
    scanFrom_ = 0;
    ++listEdits_;
    GiveUpOpenRun(index, index);
    Ref<IPlaylistItem> item = GetItem(index);
    for (const auto& player : players_) {
        if (!SameObject(player->GetItem(), item)) {
            continue;
        }
        // A load still under way is given up: its file may be on a share that never answers.
        if (In(player->GetState(), {psEmpty, psLoading, psLoaded, psError, psPaused})) {
            player->DoClose();
        } else {
            allow = false;
            return;
        }
    }
    if (!automation_) {
        // A linked item's follower is played by the chain: unloaded when its leader goes.
        Ref<IPlaylistItem> previous;
        // Looks upwards for the nearest unplayed, playable item, passing over history and items
        // that are not playable.
        for (int i = index - 1; i >= 0; --i) {
            Ref<IPlaylistItem> candidate = GetItem(i);
            if (!candidate->GetHistoryFlag() && candidate->IsPlayable()) {
                previous = candidate;
                break;
            }
        }
        // If items 2, 3 and 4 follow each other, 2 is linked and 3 is deleted, then 4 becomes the
        // follower of 2. A player that had 4 loaded is therefore emptied.
        if (previous && previous->GetOptions().Contains(pioLinked)) {
            for (int i = index + 1; i < GetCount(); ++i) {
                Ref<IPlaylistItem> next = GetItem(i);
                if (!next->GetHistoryFlag() && next->IsPlayable()) {
                    const int holder = PlayerIndexOf(next);
                    if (holder >= 0 && players_[static_cast<std::size_t>(holder)]->GetState() == psLoaded) {
                        players_[static_cast<std::size_t>(holder)]->DoClose();
                    }
                    // Only the first playable item behind the gap becomes the new follower; later
                    // ones keep their players.
                    break;
                }
            }
        }
    }
    TPlaylist::BeforeDelete(index, fromClear, allow);
}

void TBasePlaybackControl::AfterDelete(const Ref<IInterface>& item, int index, bool fromClear) {
    TPlaylist::AfterDelete(item, index, fromClear);
    ++listEdits_;
    // Clearing the whole list does not fill the recycle bin. Single items are only noted here, and
    // AfterInsert can still take them off the list again.
    if (!fromClear && options_.Contains(plcoUseRecycleBin)) {
        if (Ref<IPlaylistItem> playlistItem = Query<IPlaylistItem>(item)) {
            pendingRecycle_.push_back(playlistItem);
        }
    }
}

// A move shifts every item between the two places. From 2 to 5, the items at 2 to 5 change their
// index, while those at 1 and 6 stay; so only players holding something in that range are closed,
// with the same exceptions as for an insert.
void TBasePlaybackControl::BeforeMove(const Ref<IInterface>& item, int oldIndex, int newIndex) {
    scanFrom_ = 0;
    ++listEdits_;
    const int low = std::min(oldIndex, newIndex);
    const int high = std::max(oldIndex, newIndex);
    GiveUpOpenRun(low, high);
    for (const auto& player : players_) {
        if (player->GetPFL() || In(player->GetState(), {psPlaying, psFading})) {
            continue;
        }
        if (!automation_ && !player->GetOptions().Contains(poAutoLoad)) {
            continue;
        }
        // An empty player, or one whose item is not in the list, gives -1 and so falls below every
        // range.
        const int held = ItemIndex(player->GetItem());
        if (held >= low && held <= high) {
            player->DoClose();
        }
    }
    TPlaylist::BeforeMove(item, oldIndex, newIndex);
}

// ----- the concrete playback control -----------------------------------------------------

TPlaybackControl::TPlaybackControl(IInstanceData* instance, int index)
    : TBasePlaybackControl(instance, index) {
    // These values stand when there is no configuration; playerCount_ then keeps its default of 2.
    TPlaybackControlOptions options = DefaultPlaybackControlOptions;
    int maxHistoryCount = 0;
    std::int64_t fadeDuration = 5000;
    if (Ref<IConfiguration> config = instance->GetConfig()) {
        // Index 3 reads section "Playlist3". The fade duration comes from the common "Options"
        // section instead, so all playlists share it.
        const std::string section = Format("Playlist%d", index);
        options = ReadPlaybackControlOptions(*config, MainCategory, section, DefaultPlaybackControlOptions);
        maxHistoryCount = config->ReadInteger(MainCategory, section, "MaxHistoryCount", 0);
        playerCount_ = config->ReadInteger(MainCategory, section, "PlayerCount", 2);
        fadeDuration = config->ReadInteger(MainCategory, "Options", "FadeOutDuration", 5000);
    }
    SetInitialSettings(options, maxHistoryCount, fadeDuration);
}

void TPlaybackControl::AfterConstruction() {
    TBasePlaybackControl::AfterConstruction();
    // Created once the queue exists: the players report to it from their first change on.
    for (int i = 0; i < playerCount_; ++i) {
        // Each player receives the control's own lock object, which is what lets list and players
        // change together in one update. A count of zero or below creates no players.
        if (MessageQueue()) {
            AddPlayer(MakeOwned<TOrdinaryPlayerControl>(Instance(), LockObject(), i, GetIndex(), *MessageQueue()));
        } else {
            AddPlayer(MakeOwned<TOrdinaryPlayerControl>(Instance(), LockObject(), i, GetIndex()));
        }
    }
}

} // namespace ondavera
