// The rules of assist mode: players unload, reset and load by their options, linked items
// play as one chain in one player, and items that cannot be played leave the way.

#include "playout/playback_control.h"

#include <algorithm>

namespace ondavera {

namespace {

bool In(TPlayerState state, std::initializer_list<TPlayerState> states) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

// Looks for the same object by SameObject, not for an item with equal contents.
bool Contains(const std::vector<Ref<IPlaylistItem>>& list, const Ref<IPlaylistItem>& item) {
    return std::any_of(list.begin(), list.end(), [&](const Ref<IPlaylistItem>& p) { return SameObject(p, item); });
}

} // namespace

// Played and unplayable items in between are passed over, so a link reaches across them. Null
// means that nothing playable follows.
Ref<IPlaylistItem> TBasePlaybackControl::NextPlayableAfter(int index) {
    const int count = GetCount();
    for (int i = index + 1; i < count; ++i) {
        Ref<IPlaylistItem> item = GetItem(i);
        if (item && !item->GetHistoryFlag() && item->IsPlayable()) {
            return item;
        }
    }
    return nullptr;
}

// Process runs this first in each round outside automation. It reports nothing back, so its
// changes alone cause no further round; the link and load rules that follow in the same round
// already see the players it emptied.
void TBasePlaybackControl::AssistRule() {
    for (const auto& p : players_) {
        TPlayerControl& player = *p;
        const TPlayerControlOptions options = player.GetOptions();
        switch (player.GetState()) {
        case psPlaying:
            // Before its start-next point a playing item is left alone; from then on a linked one
            // hands over to its follower.
            if (player.IsAfterStartNext()) {
                LinkStep(player);
            }
            break;
        case psFading:
            LinkStep(player);
            break;
        case psEOF:
            // The link goes first: after a successful step the player already holds the next item,
            // and the options below would unload that one. Unloading wins over stopping when both
            // are set, and with neither the player stays at its end.
            if (!LinkStep(player)) {
                if (options.Contains(poAutoUnloadEOF)) {
                    if (Ref<IPlaylistItem> item = player.GetItem()) {
                        // Flagged as played, the item is no longer found by NextPlayableAfter.
                        item->SetHistoryFlag(true);
                    }
                    player.DoClose();
                } else if (options.Contains(poAutoStopOnEOF)) {
                    player.DoReset();
                }
            }
            break;
        case psPaused:
            // A paused player keeps its item unless playing is locked and its options release the
            // pause; then it is treated as a stopped one.
            if (!IsPlayingLocked() || !options.Contains(poAutoReleasePause)) {
                break;
            }
            [[fallthrough]];
        case psStopped:
            if (options.Contains(poAutoUnloadSTOP)) {
                if (Ref<IPlaylistItem> item = player.GetItem()) {
                    item->SetHistoryFlag(true);
                }
                player.DoClose();
            } else {
                // Without the unload option the item stays unplayed in the list and its player is
                // only reset.
                player.DoReset();
            }
            break;
        default:
            // An erroneous player keeps its item until it is closed.
            break;
        }
    }
}

// Moves a player from its linked item to the next playable one. False means that nothing was
// changed, since every refusal comes before the first close. True means that the hand-over was
// made; whether the next item really started is not checked.
bool TBasePlaybackControl::LinkStep(TPlayerControl& player) {
    Ref<IPlaylistItem> item = player.GetItem();
    if (!item || !item->GetOptions().Contains(pioLinked)) {
        return false;
    }
    const int index = ItemIndex(item);
    if (index < 0) {
        return false;
    }
    Ref<IPlaylistItem> next = NextPlayableAfter(index);
    if (!next) {
        return false;
    }
    const int holder = PlayerIndexOf(next);
    if (holder >= 0) {
        TPlayerControl& other = *players_[static_cast<std::size_t>(holder)];
        // The follower may sit in another player. Loaded, ended or failed there, it is taken away;
        // in another state, such as playing or paused, it is left and the chain does not step.
        if (!In(other.GetState(), {psLoaded, psEOF, psError})) {
            return false;
        }
        other.DoClose();
    }
    item->SetHistoryFlag(true);
    // This must come before the close, while the player still has its sound to hand over. At the
    // end of an item there is nothing left to sound on.
    if (In(player.GetState(), {psPlaying, psFading})) {
        // Sounds on in the liquidator while the player goes on with the next item.
        liquidator_->AddFromPlayer(player);
    }
    player.DoClose();
    player.DoOpen(next, false);
    player.DoStart();
    return true;
}

// Compares the links of unplayed items with those remembered in linkedItems_. True is returned for
// a new link only, which gives AssistRule another round before players load; by then the link is
// known, so it does not fire again.
bool TBasePlaybackControl::LinkRule() {
    // What it acts on are edits of the list and changes of its items' links and played flags:
    // with none since it last ran, it would find each link known and each chain marked.
    if (linkedState_ == ListState()) {
        return false;
    }
    bool fired = false;
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<IPlaylistItem> item = GetItem(i);
        if (!item || item->GetHistoryFlag()) {
            continue;
        }
        const bool linked = item->GetOptions().Contains(pioLinked);
        const bool known = Contains(linkedItems_, item);
        if (linked && !known) {
            // Its follower is played by the chain, not from a player of its own.
            Ref<IPlaylistItem> next = NextPlayableAfter(i);
            const int holder = PlayerIndexOf(next);
            if (holder >= 0 && players_[static_cast<std::size_t>(holder)]->GetState() == psLoaded) {
                players_[static_cast<std::size_t>(holder)]->DoClose();
            }
            // An unlinking leaves this false, so that Process can go on to the automatic loading
            // in the same round.
            fired = true;
        } else if (!linked && known) {
            // The players reload in list order.
            for (const auto& player : players_) {
                // Unlinking item 2 while players hold items 1, 5 and 6 closes the last two, so
                // that the released follower can be loaded ahead of them. Players without
                // automatic loading keep their items, as no rule would refill them.
                if (player->GetState() == psLoaded && player->GetOptions().Contains(poAutoLoad) &&
                    ItemIndex(player->GetItem()) > i) {
                    player->DoClose();
                }
            }
        }
    }
    // Rebuilt only now, because the comparison above needs the old set. Played items are
    // remembered too.
    linkedItems_.clear();
    for (int i = 0; i < count; ++i) {
        Ref<IPlaylistItem> item = GetItem(i);
        if (item && item->GetOptions().Contains(pioLinked)) {
            linkedItems_.push_back(item);
        }
    }
    bool previousLinked = false;
    for (int i = 0; i < count; ++i) {
        Ref<IPlaylistItem> item = GetItem(i);
        if (!item || item->GetHistoryFlag()) {
            continue;
        }
        TPlaylistItemStatus status = item->GetStatus();
        // An item is in a chain when the unplayed item before it is linked. With A and B linked
        // and C and D not, B and C are marked. The status is written only where it differs.
        if (status.Contains(pisInLinkChain) != previousLinked) {
            if (previousLinked) {
                status.Include(pisInLinkChain);
            } else {
                status.Exclude(pisInLinkChain);
            }
            item->SetStatus(status);
        }
        previousLinked = item->GetOptions().Contains(pioLinked);
    }
    // Taken last, so that the status changes made here do not count as new edits on the next call.
    linkedState_ = ListState();
    return fired;
}

bool TBasePlaybackControl::AssistAutoLoadRule() {
    for (std::size_t i = 0; i < players_.size(); ++i) {
        TPlayerControl& player = *players_[i];
        const TPlayerControlOptions options = player.GetOptions();
        if (player.GetState() != psEmpty || !options.Contains(poAutoLoad)) {
            continue;
        }
        // With this option a player waits while an automatically loading player, itself or
        // another, is loading or loaded. Players without the option still fill up side by side.
        if (options.Contains(poAutoLoadSingle) &&
            std::any_of(players_.begin(), players_.end(), [](const auto& p) {
                return p->GetOptions().Contains(poAutoLoad) && In(p->GetState(), {psLoading, psLoaded});
            })) {
            continue;
        }
        if (PlayerAutoLoad(static_cast<int>(i), true)) {
            // One player per pass; the next pass loads the next one.
            return true;
        }
    }
    return false;
}

// Flags unplayable items as played from the first unplayed one up to the first playable one. With
// item 0 played, 1 and 2 missing, 3 playable and 4 missing, it flags 1 and 2; item 4 waits until
// it comes to the front. A repeated call then finds nothing, which lets the loop in Process end.
bool TBasePlaybackControl::NonPlayableCleanUp() {
    bool fired = false;
    const int count = GetCount();
    int i = 0;
    while (i < count && GetItem(i)->GetHistoryFlag()) {
        ++i;
    }
    for (; i < count; ++i) {
        Ref<IPlaylistItem> item = GetItem(i);
        if (item->IsPlayable()) {
            break;
        }
        // An item that must not move to history stays unplayed but does not stop the search behind
        // it.
        if (item->GetOptions().Contains(pioDontMoveToHistory) || item->GetHistoryFlag()) {
            continue;
        }
        item->SetHistoryFlag(true);
        fired = true;
    }
    return fired;
}

// Acts outside automation only. When no player is loaded it does nothing, so what is playing is
// not faded out into silence.
void TBasePlaybackControl::AssistNext() {
    UpdateScope update(*this);
    if (!automation_) {
        int best = -1;
        int bestIndex = 0;
        for (std::size_t i = 0; i < players_.size(); ++i) {
            if (players_[i]->GetState() != psLoaded) {
                continue;
            }
            const int index = ItemIndex(players_[i]->GetItem());
            // The earliest place in the list wins, not the player's number: of players holding
            // items 7 and 4, the one with 4 starts. An item no longer in the list has a negative
            // index and is ignored.
            if (index >= 0 && (best < 0 || index < bestIndex)) {
                best = static_cast<int>(i);
                bestIndex = index;
            }
        }
        if (best >= 0) {
            TPlayerControl& next = *players_[static_cast<std::size_t>(best)];
            // Started before the others fade, so that the two overlap; the loop then has to leave
            // out the player just started.
            next.Start();
            for (const auto& player : players_) {
                if (player.get() != &next && player->GetState() == psPlaying) {
                    player->FadeOut();
                }
            }
        }
    }
    update.End();
}

} // namespace ondavera
