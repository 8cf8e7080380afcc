#pragma once

#include "playout/player_control.h"

namespace ondavera {

// A player of a playlist. It shares the playback control's lock, so the playlist, its items
// and its players are guarded by one lock, and every option may be changed by a command text.
class TBaseOrdinaryPlayerControl : public TPlayerControl {
public:
    TBaseOrdinaryPlayerControl(IInstanceData* instance, const Ref<IMutex>& lock, int index);
    // The player `index` of playlist `playlistIndex` (both from 0): command ID
    // "PLAYER <playlist + 1>-<index + 1>", settings from section "Player<playlist>_<index>".
    TBaseOrdinaryPlayerControl(IInstanceData* instance, const Ref<IMutex>& lock, int index, int playlistIndex);
    // A player of a playback control: its messages are handled on the thread of `host`, the
    // control's queue, in one order with the control's own.
    TBaseOrdinaryPlayerControl(IInstanceData* instance, const Ref<IMutex>& lock, int index, int playlistIndex,
                               TMessageQueue& host);

    int GetPlaybackControlIndex() override;

protected:
    Ref<IAudioDevice> GetDevice(bool pfl) override;
    Ref<IAudioDeviceList> GetRegionDevices(bool pfl) override;
};

class TOrdinaryPlayerControl final : public TBaseOrdinaryPlayerControl {
public:
    using TBaseOrdinaryPlayerControl::TBaseOrdinaryPlayerControl;
};

// Runs a player command on the caller's thread, for players whose commands nothing queues:
// start, pause, stop, reset, fade out, pre-listen on and off, close; the rest is ignored.
void ObeyPlayerCommandAtOnce(TPlayerControl* player, TPlayerCommand command);

// The extra pre-listen player of the item editor: opens synchronously and closes at once,
// without owner events; its commands (start, pause, pre-listen on and off ...) run at once; no
// command text addresses it.
class TPFLPlayerControl final : public TPlayerControl {
public:
    explicit TPFLPlayerControl(IInstanceData* instance);

    int GetPlaybackControlIndex() override { return -1; }
    void Open(const Ref<IPlaylistItem>& iItem) override;
    void Close() override;

protected:
    Ref<IAudioDevice> GetDevice(bool pfl) override;
    Ref<IAudioDeviceList> GetRegionDevices(bool pfl) override;
};

} // namespace ondavera
