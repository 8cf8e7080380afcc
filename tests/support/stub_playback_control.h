/*
 * Supplies a playback control for tests that need a working playlist but no playback. Item
 * handling comes from the inherited playlist, while the player, automation and history calls are
 * cut off with fixed answers. Setters discard their value, so the getters keep their defaults.
 */
#pragma once

#include "playlist/actions/event_list.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playlist/playlists/playlist.h"
#include "core/text/range_errors.h"

namespace ondavera::test {

// A base for fake playback controls: a real playlist without players, whose automation
// does nothing.
class TStubPlaybackControl : public TPlaylist, public virtual IPlaybackControl {
public:
    // The instance goes straight to the playlist base; this class stores nothing of its own.
    explicit TStubPlaybackControl(IInstanceData* instance) : TPlaylist(instance) {}

    int GetIndex() override { return 0; }
    int GetPlayerCount() override { return 0; }
    // With a player count of 0 no index is valid, so each one raises the range error instead of
    // returning null.
    IPlayerControl* GetPlayer(int) override { throw ERangeError(); }
    int GetPlayerOfItem(const Ref<IPlaylistItem>&) override { return -1; }
    // Stays false after SetAutomation(true); a fake that follows the mode must override both.
    bool GetAutomation() override { return false; }
    void SetAutomation(bool) override {}
    bool IsPlaying() override { return false; }
    // Reports that nothing was loaded, which fits the absence of players.
    bool PlayerAutoLoad(int, bool) override { return false; }
    void AutomationPlay() override {}
    void AutomationStop() override {}
    void AutomationNext() override {}
    void AssistNext() override {}
    void AutomationJump(const Ref<IPlaylistItem>&) override {}
    void AutomationJumpSoft(const Ref<IPlaylistItem>&) override {}
    void AutomationBreak() override {}
    void SwapPlayers(int, int) override {}
    void PlayItemDetached(const Ref<IPlaylistItem>&, const Ref<IAudioDevice>&) override {}
    Ref<IEventList> GetEventList() override { return nullptr; }
    bool GetAutomationPlaying() override { return false; }
    int GetMaxHistoryCount() override { return 0; }
    void SetMaxHistoryCount(int) override {}
    TTimeValue GetDefaultFadeDuration() override { return TTimeValue(0); }
    void SetDefaultFadeDuration(TTimeValue) override {}
    TTimeValue GetRemainingDuration() override { return TTimeValue(0); }
    TPlaybackControlOptions GetOptions() override { return {}; }
    void SetOptions(TPlaybackControlOptions) override {}
    // Fixed at 0 even when the playlist is empty, so check the item count before using it as an
    // index.
    int GetNextIndex() override { return 0; }
    // The item stays where it is: nothing is removed from the playlist or kept as history.
    void MoveToHistory(const Ref<IPlaylistItem>&) override {}
    void RecycleFromHistory(const Ref<IPlaylistItem>&) override {}
    void LoadFromXMLEx(const Ref<IXMLNode>&) override {}
    Ref<IXMLNode> SaveAsXMLEx(const Ref<IXMLDocument>&) override { return nullptr; }
};

} // namespace ondavera::test
