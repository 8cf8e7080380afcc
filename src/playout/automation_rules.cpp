// The rules of a playback control: what its update hook does when an update that changed
// something ends, and the automation commands that set them off.

#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/services/recycle_bin_intf.h"
#include "core/services/remote_intf.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playout/playback_control.h"

#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "core/platform/translate.h"
#include "core/text/format.h"

#include <algorithm>
#include <cmath>

namespace ondavera {

namespace {

// Items that cannot play (missing files) are skipped this many at most, or for this long, in
// one pass of the rules under the lock; the next pass runs as a message of the playlist's
// own, after what came meanwhile. A load that fails is skipped in the pass its result sets off.
constexpr int kSkipsPerPass = 32;
constexpr auto kSkipTimePerPass = std::chrono::milliseconds(20);
// A load tries this many items at most, in list order, until one opens.
constexpr int kOpenRun = kSkipsPerPass / 2;
// A next pass asked for and not come by then (its message lost with a closing queue) no longer
// holds the other passes back.
constexpr auto kSkipAskLife = std::chrono::seconds(2);
// While a skip goes on, the times of the whole list are worked out at most this often: done in
// every pass, they would cost each skipped item the length of the list.
constexpr auto kBacktimingWhileSkipping = std::chrono::seconds(1);

bool In(TPlayerState state, std::initializer_list<TPlayerState> states) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

} // namespace

void TBasePlaybackControl::DoUpdate() {
    TUpdateObject::DoUpdate();
    Process();
}

void TBasePlaybackControl::Process() {
    if (Destroying()) {
        return;
    }
    UpdateScope update(*this);
    const auto now = std::chrono::steady_clock::now();
    // Once a pass has asked for the next, the passes that other messages run skip nothing
    // until it comes: every skipped item brings its players' messages, and a pass for each
    // that skipped on would fill the queue faster than it empties, with a stop at its back.
    const bool skipTurn = !skipAsked_ || skipTurn_ || now - skipAskedAt_ > kSkipAskLife;
    if (skipTurn && !(skipAsked_ && skipTurn_) && !loadSkipping_) {
        // Only the pass a skip asked for, or the one a failed load of a skip sets off, goes on
        // where the last one stopped.
        scanFrom_ = 0;
    }
    if (skipTurn) {
        skipAsked_ = false;
        skipTurn_ = false;
    }
    skipsLeft_ = skipTurn ? kSkipsPerPass : -1;
    skipUntil_ = now + kSkipTimePerPass;
    const int skippedBefore = skippedRun_;
    for (;;) {
        bool fired = false;
        if (automation_) {
            fired = CleanUpRule();
            if (!fired) {
                fired = StartRule();
            }
            if (!fired) {
                LoadStep();
            }
        } else {
            AssistRule();
            fired = LinkRule();
            if (!fired) {
                fired = AssistAutoLoadRule();
            }
            if (!fired && options_.Contains(plcoCleanUpNonPlayables)) {
                fired = NonPlayableCleanUp();
            }
        }
        if (!fired && options_.Contains(plcoCleanUpHistory)) {
            fired = HistoryCleanUp();
        }
        if (!fired) {
            break;
        }
    }
    // Asked before the update ends, so that a pass the end runs finds it asked.
    const bool askNext = skipTurn && skipsLeft_ < 0 && MessageQueue();
    if (askNext) {
        skipAsked_ = true;
        skipAskedAt_ = now;
    }
    // A failed load skipped while the next is under way goes on in the pass its result sets off.
    const bool loading = std::any_of(players_.begin(), players_.end(), [](const auto& p) {
        return p->GetOptions().Contains(poUseInAutomation) && p->GetState() == psLoading;
    });
    if (!loading || !automation_) {
        loadSkipping_ = false;
        openRun_.clear();
    } else if (skippedRun_ > skippedBefore) {
        loadSkipping_ = true;
    }
    const bool skipping = (skipAsked_ && now - skipAskedAt_ <= kSkipAskLife) || loadSkipping_;
    // Nor do they work out the times again while nothing they depend on has changed (live times
    // depend on the clock); what plays counts down from the last pass meanwhile.
    const auto timedNow = [this] {
        return TTimedState{ListState(), PlayersState(), options_.Bits(), GetBaseTime().Value,
                           std::floor(Instance()->FakeNow().Value)};
    };
    const TTimedState timed = timedNow();
    const bool unchanged = timedState_ && !options_.Contains(plcoLiveBacktiming) && timedState_->list == timed.list &&
                           timedState_->players == timed.players && timedState_->options == timed.options &&
                           timedState_->baseTime == timed.baseTime && timedState_->day == timed.day;
    if ((!skipping && !unchanged) || now - backtimedAt_ >= kBacktimingWhileSkipping) {
        Backtiming();
        backtimedAt_ = now;
        timedState_ = timedNow();
    }
    MarkNextPlayer();
    RecyclePending();
    update.End();
    if (askNext) {
        Instance()->GetMessageDispatcher()->PostMessage(MessageQueue()->GetHandle(),
                                                        MakeMessage("PLAYBACKCONTROL_SKIPPING", GetObjectID()));
    }
}

bool TBasePlaybackControl::Skipped() {
    ++skippedRun_;
    if (--skipsLeft_ <= 0 || std::chrono::steady_clock::now() >= skipUntil_) {
        // Spent: the rules skip nothing more in this pass, and the next pass is asked for.
        skipsLeft_ = -1;
        return false;
    }
    return true;
}

bool TBasePlaybackControl::CleanUpRule() {
    bool fired = SkipFailedOpens();
    for (const auto& player : players_) {
        const TPlayerState state = player->GetState();
        if (In(state, {psEOF, psError, psStopped})) {
            if (Ref<IPlaylistItem> item = player->GetItem()) {
                if (state == psError) {
                    // A load the build thread failed (its file is gone): skipped, and counted.
                    LogSkipped(item, player->GetErrorMessage());
                    Skipped();
                }
                item->SetHistoryFlag(true);
            }
            player->DoStop();
            player->DoClose();
            fired = true;
        }
    }
    return fired;
}

bool TBasePlaybackControl::SkipFailedOpens() {
    bool fired = false;
    for (const auto& player : players_) {
        for (const auto& [item, error] : player->TakeFailedOpens()) {
            // Deleted or played meanwhile, it is no longer the rules' to skip.
            if (ItemIndex(item) < 0 || item->GetHistoryFlag()) {
                continue;
            }
            LogSkipped(item, error);
            item->SetHistoryFlag(true);
            if (automation_) {
                Skipped();
            }
            fired = true;
        }
    }
    return fired;
}

std::vector<Ref<IPlaylistItem>> TBasePlaybackControl::OpenRun(const Ref<IPlaylistItem>& first) {
    // The items after it go with it: should it fail, the build thread tries them in turn, so
    // that a run of missing files costs a thread and a message, not one each. The run ends
    // before any item the rules would not simply open in its place.
    std::vector<Ref<IPlaylistItem>> run{first};
    const bool special = first->GetOptions().Contains(pioSpecialItem);
    const int count = static_cast<int>(Items().size());
    for (int i = ItemIndex(first) + 1; i < count && static_cast<int>(run.size()) < kOpenRun; ++i) {
        Ref<IPlaylistItem> item = GetItem(i);
        if (!item || item->GetHistoryFlag() || item->GetDisabled()) {
            continue;
        }
        const TPlaylistItemOptions options = item->GetOptions();
        if (!item->IsPlayable() || options.Contains(pioSkipInAutomation) ||
            options.Contains(pioSpecialItem) != special || PlayerIndexOf(item) >= 0) {
            break;
        }
        run.push_back(std::move(item));
    }
    return run;
}

void TBasePlaybackControl::GiveUpOpenRun(int low, int high) {
    if (openRun_.size() < 2) {
        return;
    }
    const int first = ItemIndex(openRun_.front());
    const int last = ItemIndex(openRun_.back());
    if (first >= 0 && last >= 0 && (high <= first || low > last)) {
        return;
    }
    for (const auto& player : players_) {
        if (player->GetState() == psLoading && SameObject(player->GetItem(), openRun_.front())) {
            player->DoClose();
        }
    }
    openRun_.clear();
}

bool TBasePlaybackControl::StartRule() {
    bool fired = false;
    for (;;) {
        // An empty list is looked at too: the clean-up may have taken the last skipped items
        // before the pass that finds nothing left to play.
        if (!AnyPlayerWith(poUseInAutomation) || !automationPlaying_ || IsPlayingLocked() || skipsLeft_ < 0) {
            return fired;
        }
        Ref<IPlaylistItem> candidate;
        int holder = -1;
        const int count = static_cast<int>(Items().size());
        bool played = true;
        for (int i = std::min(scanFrom_, count); i < count; ++i) {
            Ref<IPlaylistItem> item = GetItem(i);
            const bool history = item && item->GetHistoryFlag();
            played = played && history;
            if (played) {
                scanFrom_ = i + 1;
            }
            if (!item || history || item->GetDisabled()) {
                continue;
            }
            const int player = PlayerIndexOf(item);
            // An item still loading is waited for, not passed over.
            if (player < 0 ||
                In(players_[static_cast<std::size_t>(player)]->GetState(), {psLoaded, psPaused, psLoading})) {
                candidate = item;
                holder = player;
                break;
            }
        }
        if (!candidate) {
            if (skippedRun_ > 0 && !startedSincePlay_) {
                // Nothing the list held could be played since automation was started: it stops
                // rather than wait on a list of missing files, and says so once.
                if (Ref<ILogger> logger = Instance()->GetLogger()) {
                    logger->SystemLog(lcWarning, FormatTr("Automation of playlist %d stopped: none of the %d "
                                                          "items tried since the last one played could be played",
                                                          index_ + 1, skippedRun_));
                }
                skippedRun_ = 0;
                automationPlaying_ = false;
                changeDetails_ |= pcdAutomationPlaying;
            }
            if (!playlistEmptyReported_ && !Items().empty()) {
                playlistEmptyReported_ = true;
                PostIndexMessage("PLAYBACKCONTROL_PLAYLISTEMPTY");
            }
            return fired;
        }
        if (candidate->GetOptions().Contains(pioSkipInAutomation)) {
            if (holder >= 0) {
                players_[static_cast<std::size_t>(holder)]->DoClose();
            }
            candidate->SetHistoryFlag(true);
            fired = true;
            continue;
        }
        if (!candidate->IsPlayable()) {
            if (Query<IBreakPlaylistItem>(candidate)) {
                automationPlaying_ = false;
                FadeOutAll(candidate);
                candidate->SetHistoryFlag(true);
                return true;
            }
            if (Ref<ICommandPlaylistItem> command = Query<ICommandPlaylistItem>(candidate)) {
                if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
                    remote->ExecuteCommand(command->GetCommand());
                }
                FadeOutAll(candidate);
            } else {
                // An item that cannot play (its file is gone): skipped, and counted as such.
                Skipped();
            }
            candidate->SetHistoryFlag(true);
            fired = true;
            continue;
        }
        if (holder < 0) {
            holder = ChoosePlayer();
            TPlayerControl& player = *players_[static_cast<std::size_t>(holder)];
            // An item that was loaded but never started is only unloaded: flagged as played it
            // would be lost from the schedule. The load rule takes it again in list order.
            Ref<IPlaylistItem> old = player.GetItem();
            if (old && !In(player.GetState(), {psLoaded, psLoading})) {
                old->SetHistoryFlag(true);
            }
            if (In(player.GetState(), {psPlaying, psFading})) {
                // Sounds on in the liquidator while the player takes the next item.
                liquidator_->AddFromPlayer(player);
            }
            player.DoClose();
            // Opened on the player's build thread, as every load of the rules is; the item starts
            // in the pass its result sets off, unless automation was stopped meanwhile.
            std::vector<Ref<IPlaylistItem>> run = OpenRun(candidate);
            player.DoOpenFirst(run, kSkipTimePerPass);
            if (player.GetState() == psLoading) {
                openRun_ = std::move(run);
            }
        }
        TPlayerControl& player = *players_[static_cast<std::size_t>(holder)];
        if (player.GetState() == psError) {
            LogSkipped(candidate, player.GetErrorMessage());
            candidate->SetHistoryFlag(true);
            player.DoClose();
            fired = true;
            Skipped();
            continue;
        }
        if (!In(player.GetState(), {psLoaded, psPaused})) {
            return fired;
        }
        player.DoStart();
        if (player.GetState() != psPlaying) {
            // A player that refused to start (pre-listening without independent pre-listen)
            // must not make the rules try it again for ever.
            return fired;
        }
        candidate->SetStartTime(sttReal, Instance()->FakeNow());
        skippedRun_ = 0;
        startedSincePlay_ = true;
        FadeOutAll(candidate);
        return true;
    }
}

int TBasePlaybackControl::ChoosePlayer() {
    if (singlePlayerIndex_ >= 0 && singlePlayerIndex_ < static_cast<int>(players_.size())) {
        return singlePlayerIndex_;
    }
    for (std::size_t i = 0; i < players_.size(); ++i) {
        if (players_[i]->GetOptions().Contains(poUseInAutomation) && players_[i]->GetState() == psEmpty) {
            return static_cast<int>(i);
        }
    }
    const int count = static_cast<int>(Items().size());
    for (int i = 0; i < count; ++i) {
        const int player = PlayerIndexOf(GetItem(i));
        if (player < 0) {
            continue;
        }
        TPlayerControl& p = *players_[static_cast<std::size_t>(player)];
        const TPlayerState state = p.GetState();
        if (In(state, {psFading, psEOF, psError, psStopped}) ||
            (state == psPlaying && p.IsAfterStartNext())) {
            return player;
        }
    }
    for (int i = count - 1; i >= 0; --i) {
        const int player = PlayerIndexOf(GetItem(i));
        if (player >= 0 &&
            In(players_[static_cast<std::size_t>(player)]->GetState(), {psLoaded, psPaused, psLoading})) {
            return player;
        }
    }
    throw EOndavera("Fatal error: Did not find a player!");
}

void TBasePlaybackControl::FadeOutAll(const Ref<IPlaylistItem>& item) {
    if (!item->GetOptions().Contains(pioFadeOutAll)) {
        return;
    }
    for (const auto& player : players_) {
        if (player->GetState() == psPlaying && !SameObject(player->GetItem(), item)) {
            player->FadeOut();
        }
    }
    liquidator_->FadeAll();
}

void TBasePlaybackControl::SpecialFilters(TPlayerControl& player, TPlaylistItemOptions& excluded,
                                          TPlaylistItemOptions& required) {
    if (!AnyPlayerWith(poAutoLoadSpecial)) {
        return;
    }
    if (player.GetOptions().Contains(poAutoLoadSpecial)) {
        required.Include(pioSpecialItem);
    } else {
        excluded.Include(pioSpecialItem);
    }
}

void TBasePlaybackControl::LoadStep() {
    do {
        LoadRule();
    } while (CleanUpRule());
}

void TBasePlaybackControl::LoadRule() {
    TPlaylistItemCapabilities playable;
    playable.Include(picPlayable);
    // Files are opened on the players' build threads: a share that answers late or never must not
    // hold the lock that the item on air, the operator's commands and the program's end wait for.
    // One at a time, so that loads, and the skips of those that fail (the clean-up rule's, when
    // their results come), go in list order.
    if (std::any_of(players_.begin(), players_.end(), [](const auto& p) {
            return p->GetOptions().Contains(poUseInAutomation) && p->GetState() == psLoading;
        })) {
        return;
    }
    for (std::size_t i = 0; i < players_.size(); ++i) {
        TPlayerControl& player = *players_[i];
        // The items before one skipped stay out of reach in this pass: the search goes on after it.
        int from = scanFrom_;
        for (;;) {
            if (!player.GetOptions().Contains(poUseInAutomation) || player.GetState() != psEmpty ||
                (singlePlayerIndex_ >= 0 && singlePlayerIndex_ != static_cast<int>(i)) || skipsLeft_ < 0) {
                break;
            }
            TPlaylistItemOptions excluded;
            TPlaylistItemOptions required;
            SpecialFilters(player, excluded, required);
            excluded.Include(pioSkipInAutomation);
            Ref<IPlaylistItem> item = FindNextItem(false, false, excluded, required, playable, from);
            if (!item) {
                break;
            }
            std::vector<Ref<IPlaylistItem>> run = OpenRun(item);
            player.DoOpenFirst(run, kSkipTimePerPass);
            if (player.GetState() == psLoading) {
                // The next load waits for its result.
                openRun_ = std::move(run);
                return;
            }
            if (player.GetState() != psError) {
                break;
            }
            LogSkipped(item, player.GetErrorMessage());
            player.DoClose();
            item->SetHistoryFlag(true);
            from = std::max(from, ItemIndex(item) + 1);
            if (!Skipped()) {
                break;
            }
        }
    }
}

Ref<IPlaylistItem> TBasePlaybackControl::FindNextItem(bool checkLink, bool includeHistory,
                                                      TPlaylistItemOptions excluded,
                                                      TPlaylistItemOptions required,
                                                      TPlaylistItemCapabilities capabilities, int from) {
    UpdateScope update(*this);
    // The same search with nothing changed since finds the same: the passes that a skip's
    // messages set off each cost a step, not a walk over the list.
    TFoundNext search{ListState(), PlayersState(), checkLink, includeHistory, excluded.Bits(), required.Bits(),
                      capabilities.Bits(), from, nullptr};
    if (foundNext_ && foundNext_->list == search.list && foundNext_->players == search.players &&
        foundNext_->checkLink == checkLink && foundNext_->includeHistory == includeHistory &&
        foundNext_->excluded == search.excluded && foundNext_->required == search.required &&
        foundNext_->capabilities == search.capabilities && foundNext_->from == from) {
        Ref<IPlaylistItem> found = foundNext_->item;
        update.End();
        return found;
    }
    Ref<IPlaylistItem> found;
    const int count = static_cast<int>(Items().size());
    for (int i = std::max(from, 0); i < count && !found; ++i) {
        Ref<IPlaylistItem> item = GetItem(i);
        if (!item || (!includeHistory && item->GetHistoryFlag()) || item->GetDisabled()) {
            continue;
        }
        if (capabilities.Bits() != 0 && (item->GetCapabilities().Bits() & capabilities.Bits()) == 0) {
            continue;
        }
        const TPlaylistItemOptions options = item->GetOptions();
        if ((options.Bits() & excluded.Bits()) != 0 ||
            (options.Bits() & required.Bits()) != required.Bits()) {
            continue;
        }
        if (PlayerIndexOf(item) >= 0) {
            continue;
        }
        if (checkLink) {
            bool followsLinked = false;
            for (int j = i - 1; j >= 0; --j) {
                Ref<IPlaylistItem> previous = GetItem(j);
                if (!previous->GetHistoryFlag() && previous->IsPlayable()) {
                    followsLinked = previous->GetOptions().Contains(pioLinked);
                    break;
                }
            }
            if (followsLinked) {
                continue;
            }
        }
        found = item;
    }
    search.item = found;
    foundNext_ = std::move(search);
    update.End();
    return found;
}

bool TBasePlaybackControl::HistoryCleanUp() {
    bool fired = false;
    int index = 0;
    while (index < static_cast<int>(Items().size()) &&
           (maxHistoryCount_ == 0 || GetHistoryItemCount() > maxHistoryCount_)) {
        Ref<IPlaylistItem> item = GetItem(index);
        if (!item->GetHistoryFlag()) {
            if (options_.Contains(plcoCleanUpHistoryTop)) {
                break;
            }
            ++index;
            continue;
        }
        bool allow = true;
        BeforeDelete(index, false, allow);
        if (!allow) {
            ++index;
            continue;
        }
        item->SetHistoryFlag(false);
        if (Delete(index)) {
            fired = true;
        } else {
            item->SetHistoryFlag(true);
            ++index;
        }
    }
    return fired;
}

void TBasePlaybackControl::Backtiming() {
    CalculateTimes(options_.Contains(plcoLiveBacktiming) ? Instance()->FakeNow() : GetBaseTime());
    changeDetails_ |= pcdBacktiming;
    countedPlays_.clear();
    for (std::size_t i = 0; i < players_.size(); ++i) {
        TPlayerControl& player = *players_[i];
        if (!In(player.GetState(), {psPlaying, psFading})) {
            continue;
        }
        Ref<IPlaylistItem> item = player.GetItem();
        const int index = ItemIndex(item);
        if (index >= 0 && ItemMetadata(index).GetBacktiming(btEstimated).Value != NoBacktime.Value) {
            countedPlays_.push_back({i, std::move(item), player.GetPosition()});
        }
    }
}

void TBasePlaybackControl::MarkNextPlayer() {
    int next = -1;
    int nextIndex = 0;
    for (std::size_t i = 0; i < players_.size(); ++i) {
        if (players_[i]->GetState() != psLoaded) {
            continue;
        }
        const int index = ItemIndex(players_[i]->GetItem());
        if (index >= 0 && (next < 0 || index < nextIndex)) {
            next = static_cast<int>(i);
            nextIndex = index;
        }
    }
    for (std::size_t i = 0; i < players_.size(); ++i) {
        players_[i]->SetIsNext(static_cast<int>(i) == next);
    }
}

void TBasePlaybackControl::RecyclePending() {
    if (pendingRecycle_.empty()) {
        return;
    }
    std::vector<Ref<IPlaylistItem>> items;
    items.swap(pendingRecycle_);
    Ref<IPlaylist> bin = Instance()->GetRecycleBin();
    if (!bin) {
        return;
    }
    UpdateScope update(*bin);
    for (std::size_t i = 0; i < items.size(); ++i) {
        bin->Insert(static_cast<int>(i), Ref<IInterface>(items[i]));
    }
    update.End();
}

// ----- automation commands -----------------------------------------------------------------

void TBasePlaybackControl::AutomationPlay() {
    UpdateScope update(*this);
    if (automation_) {
        automationPlaying_ = true;
        startedSincePlay_ = false;
        changeDetails_ |= pcdAutomationPlaying;
    }
    update.End();
}

void TBasePlaybackControl::FadeOutPlaying(bool keepPlaying) {
    UpdateScope update(*this);
    if (automation_) {
        automationPlaying_ = keepPlaying;
        for (const auto& player : players_) {
            if (player->GetState() == psPlaying) {
                player->FadeOut();
            }
        }
        liquidator_->FadeAll();
        changeDetails_ |= pcdAutomationPlaying;
    }
    update.End();
}

void TBasePlaybackControl::AutomationStop() {
    FadeOutPlaying(false);
}

void TBasePlaybackControl::AutomationNext() {
    FadeOutPlaying(true);
}

void TBasePlaybackControl::AutomationBreak() {
    // Under the lock, but no update: the playing item plays to its end and nothing follows.
    BeginWriteLock();
    automationPlaying_ = false;
    EndWriteLock();
}

} // namespace ondavera
