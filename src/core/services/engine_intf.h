#pragma once

#include "core/instance/instance_data.h"

namespace ondavera {

class IPlaybackControl;

// The running playout engine, as the core and the playlist model see it; the playout
// subsystem implements it. While it runs it is a weak client of the instance, where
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
};

} // namespace ondavera
