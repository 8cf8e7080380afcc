#pragma once

#include "playlist/sources/silence_source.h"

namespace ondavera {

// A silence source that drives other sources: start, pause, stop, fade and positioning go
// on to them, and when its own clock reaches its length it stops them and ends. It does not
// listen to them: their own ends and cue items do not drive it.
class TSlaveAudioSource : public TSilenceAudioSource {
public:
    // Use Create or CreateSingle: they answer IDynamicTitle exactly when the first source
    // does.
    TSlaveAudioSource(IInstanceData* instance, Ref<IPlaylistItem> item, TTimeValue duration,
                      IAudioSourceArray sources);

    static Ref<TSlaveAudioSource> Create(IInstanceData* instance, Ref<IPlaylistItem> item, TTimeValue duration,
                                         IAudioSourceArray sources);
    static Ref<TSlaveAudioSource> CreateSingle(IInstanceData* instance, Ref<IPlaylistItem> item,
                                               TTimeValue duration, Ref<IAudioSource> source);

    // Its own clock, then every underlying source that has a position, in order.
    void SetPosition(TTimeValue iValue) override;

protected:
    void DoStart() override;
    void DoPause() override;
    void DoStop() override;
    // Fades the underlying sources only: the slave runs on until its length has passed.
    void DoFadeOut(TTimeValue duration) override;
    // Stops the underlying sources first. One that fails to stop does not keep the others
    // from stopping nor the slave from ending; the first failure is raised afterwards.
    void SignalEOF() override;
    void SignalEndOfFade() override;

    const IAudioSourceArray& Sources() const { return sources_; }

private:
    template <class F> void ForEachSource(F&& f);
    void StopSources(std::exception_ptr& failure);

    const IAudioSourceArray sources_;
};

} // namespace ondavera
