#pragma once

#include "playlist/playlists/playlist.h"

namespace ondavera {

// A playlist with players under automation or assist; the playout engine implements it.
// What actions call of it: list changes (Insert, InsertList, Append, Assign), updates that
// publish several changes as one, and the automation switches.
class IPlaybackControl : public virtual IPlaylist {
public:
    // True while one of its players plays.
    virtual bool IsPlaying() = 0;
    // Where an inserted item becomes the next one to play.
    virtual int GetNextIndex() = 0;
    virtual void AutomationPlay() = 0;
    virtual void AutomationNext() = 0;
    virtual void AutomationStop() = 0;
    virtual void SetAutomation(bool iValue) = 0;
};
ONDAVERA_INTERFACE(IPlaybackControl, "{6A3C5E12-0F4B-4D8E-9B71-2C5D8E4F1A90}")

} // namespace ondavera
