#pragma once

#include "core/object/shared_types.h"
#include "core/text/datetime.h"
#include "core/text/time_value.h"

namespace ondavera {

// A player of the playout engine, as far as the playlist model asks it about the item it
// holds; the playout subsystem implements it. Each answer is read under the player's lock.
class IPlayerControl : public virtual IInterface {
public:
    virtual TPlayerState GetState() = 0;
    // The position of the player's source; 0 for a source without positions.
    virtual TTimeValue GetPosition() = 0;
    // The instance's current time when the player last started playing.
    virtual TDateTime GetPlaybackStartTime() = 0;
    // The source position it last started from.
    virtual TTimeValue GetPlaybackStartPos() = 0;
};

} // namespace ondavera
