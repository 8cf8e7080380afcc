#pragma once

#include "core/lists/xml.h"
#include "core/object/shared_types.h"
#include "core/text/time_value.h"
#include "playlist/playlists/playlist.h"

namespace ondavera {

class IAudioDevice;
class IEventList;
class IPlayerControl;

// A playlist with players under automation or assist; the playout engine implements it.
// Actions edit it as a list inside updates and use the automation switches; the windows
// also reach its players, its event list and its settings through it.
class IPlaybackControl : public virtual IPlaylist {
public:
    // The playlist's number, from 0.
    virtual int GetIndex() = 0;
    virtual int GetPlayerCount() = 0;
    // ERangeError outside 0 .. count - 1. The playback control owns its players.
    virtual IPlayerControl* GetPlayer(int iIndex) = 0;
    // The first player holding the item; -1 when none does.
    virtual int GetPlayerOfItem(const Ref<IPlaylistItem>& iItem) = 0;
    virtual bool GetAutomation() = 0;
    virtual void SetAutomation(bool iValue) = 0;
    // True while one of its players plays.
    virtual bool IsPlaying() = 0;
    // Loads the next playable item into an empty player; false when it loaded nothing.
    virtual bool PlayerAutoLoad(int iPlayer, bool iAsync) = 0;
    virtual void AutomationPlay() = 0;
    virtual void AutomationStop() = 0;
    virtual void AutomationNext() = 0;
    virtual void AssistNext() = 0;
    virtual void AutomationJump(const Ref<IPlaylistItem>& iItem) = 0;
    virtual void AutomationJumpSoft(const Ref<IPlaylistItem>& iItem) = 0;
    // Clears the automation playing state only: what plays goes on, nothing more is loaded.
    virtual void AutomationBreak() = 0;
    virtual void SwapPlayers(int iPlayer1, int iPlayer2) = 0;
    virtual void PlayItemDetached(const Ref<IPlaylistItem>& iItem, const Ref<IAudioDevice>& iDevice) = 0;
    virtual Ref<IEventList> GetEventList() = 0;
    virtual bool GetAutomationPlaying() = 0;
    virtual int GetMaxHistoryCount() = 0;
    virtual void SetMaxHistoryCount(int iValue) = 0;
    // Milliseconds, although typed as a time value.
    virtual TTimeValue GetDefaultFadeDuration() = 0;
    virtual void SetDefaultFadeDuration(TTimeValue iValue) = 0;
    virtual TTimeValue GetRemainingDuration() = 0;
    virtual TPlaybackControlOptions GetOptions() = 0;
    virtual void SetOptions(TPlaybackControlOptions iValue) = 0;
    // Where an inserted item becomes the next one to play.
    virtual int GetNextIndex() = 0;
    virtual void MoveToHistory(const Ref<IPlaylistItem>& iItem) = 0;
    virtual void RecycleFromHistory(const Ref<IPlaylistItem>& iItem) = 0;
    // The "PlaybackControl" element of a desktop.
    virtual void LoadFromXMLEx(const Ref<IXMLNode>& iXML) = 0;
    virtual Ref<IXMLNode> SaveAsXMLEx(const Ref<IXMLDocument>& iDocument) = 0;
};
ONDAVERA_INTERFACE(IPlaybackControl, "{6A3C5E12-0F4B-4D8E-9B71-2C5D8E4F1A90}")

} // namespace ondavera
