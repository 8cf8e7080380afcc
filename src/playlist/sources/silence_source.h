#pragma once

#include "core/object/simple_thread.h"
#include "playlist/sources/audio_source.h"

#include <cstdint>
#include <memory>

namespace ondavera {

// A stretch of silence that keeps time with the clock: a clock thread moves its position
// every 5 ms while it plays, reports the cue items it passes, ends its fades and reaches
// its end as a sounding source would.
//
// The clock thread holds no reference to the source, so the last reference never drops on
// it; it is stopped and joined before anything of the source goes.
class TSilenceAudioSource : public TBaseAudioSource, public virtual ICueableAudioSource {
public:
    TSilenceAudioSource(IInstanceData* instance, Ref<IPlaylistItem> item, TTimeValue duration);
    ~TSilenceAudioSource() override;

    std::uint8_t GetVolume() override { return 100; }
    void SetVolume(std::uint8_t) override {}
    bool CanChangeDevice(const Ref<IAudioDevice>&) override { return true; }
    void ChangeDevice(const Ref<IAudioDevice>&) override {}
    TTimeValue GetDuration() override;
    TTimeValue GetPosition() override;
    // Values outside 0 .. duration are taken as they are.
    void SetPosition(TTimeValue iValue) override;
    void SetCueData(const Ref<ICueData>& iValue) override { TBaseAudioSource::SetCueData(iValue); }

    void AfterConstruction() override;
    void BeforeDestruction() override;

protected:
    void DoStart() override;
    void DoPause() override {}
    void DoStop() override {}
    void DoFadeOut(TTimeValue duration) override;

    // One pass of the clock: the position, then the cue items passed, the end of a fade and
    // the end of the silence, in this order.
    void ClockPass();
    // Clock thread: the passes until the thread is told to end. A failing pass is reported
    // (once while the same failure repeats) and the clock goes on, so the source still
    // reaches its end.
    void ClockLoop(TSimpleThread::TWorker& worker);
    // Stops and joins the clock thread.
    void StopClock();

private:
    const TTimeValue duration_;
    TTimeValue position_{0};
    // −1: no pass since the last start without a position.
    TTimeValue lastPosition_{-1};
    // The tick count (ms) at which position 0 lies.
    std::int64_t startOffset_ = 0;
    // −1: no fade running.
    TTimeValue fadeEnd_{-1};
    std::unique_ptr<TSimpleThread> clock_;
};

} // namespace ondavera
