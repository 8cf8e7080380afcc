#pragma once

#include "audio/devices/bass_device.h"
#include "audio/layer/stream.h"
#include "audio/sources/bass_source_builder.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/cueable_item.h"
#include "playlist/sources/audio_source.h"

#include <memory>

namespace ondavera {

// Where the syncs of a source post their messages: the source's own queue.
struct TBassCallbackInfo {
    IInstanceData* instance = nullptr;
    TMessageHandle queue{};
};

// The source's cue data: one position sync per cue item that calls for one, set again whenever
// an update moves the item.
class TBassCueData final : public TCueData {
public:
    explicit TBassCueData(IInstanceData* instance);

    // Binds the cue data to the playing stream; until then (and for copies) it sets no syncs.
    void Bind(oa::StreamPtr stream, bool mixTime, TBassCallbackInfo info);
    // Removes every sync; the source calls it before its stream goes.
    void Unbind();
    // The item whose sync fired, if it is still here.
    Ref<ICueDataItem> FindItemBySync(oa::SyncId sync);

protected:
    std::unique_ptr<TBaseListItemMetadata> CreateMetadata() override;
    void BeforeDelete(int index, bool fromClear, bool& allow) override;
    void NotifyChanges() override;

private:
    void UpdateSyncs(); // under the lock

    oa::StreamPtr stream_;
    bool mixTime_ = false;
    TBassCallbackInfo info_;
};

// A source over one stream of the audio layer: volume, amplification, start, pause, stop and
// fade; its end, the end of a fade and its cue items come back as messages on its queue.
class TBaseBassSource : public TBaseAudioSource, public virtual IAmplifyable {
public:
    TBaseBassSource(IInstanceData* instance, Ref<IPlaylistItem> item, Ref<IBassManager> manager);
    ~TBaseBassSource() override;

    std::uint8_t GetVolume() override;
    void SetVolume(std::uint8_t iValue) override;
    float GetAmplification() override;
    void SetAmplification(float iValue) override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

    // The layer's stream; tests look at it.
    const oa::StreamPtr& Stream() const { return stream_; }
    // Ends a running fade at once, as if it had run out: the source stops at full volume and
    // posts its end of fade.
    virtual void FinishFade();

protected:
    // Syncs of mixed sources fire when the frame is mixed; those of direct ones when it is heard.
    virtual bool MixTimeSyncs() const { return false; }
    Ref<TCueData> CreateCueData() override;
    void DoFadeOut(TTimeValue duration) override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    // Ends a running fade without its message, and brings the volume back to full.
    void CancelFade();
    void CheckOpen() const;
    oa::SyncFn Poster(const char* messageType) const;
    oa::Frames ToFrames(TTimeValue t) const;
    TTimeValue ToTime(oa::Frames f) const;
    // Opens the stream at the rate of `mixer`, with tempo and pitch when `pitching`; EBassAudio
    // with the error text on failure.
    void OpenStream(oa::Engine& engine, const TBassSourceInput& input, int rate, bool pitching = false);

    Ref<IBassManager> manager_;
    Ref<IDeviceLocker> deviceHolder_;
    oa::StreamPtr stream_;
    oa::MixerPtr mixer_;
    int firstChannel_ = 0;
    oa::SyncId endSync_ = 0;
    oa::SyncId fadeSync_ = 0;
    TBassCallbackInfo callbackInfo_;
    bool amplificationEnabled_ = true;
    int initialSleep_ = 1;
    // The key of the device whose loss ends the source (set by the constructors; 0: none).
    int outputDevice_ = 0;
    int deviceListener_ = 0;
    void ListenToDevice(int device);
};

// Adds duration, position, cue items, cue mode and the volume envelope.
class TBaseBassCueableSource : public TBaseBassSource,
                               public virtual ICueableAudioSource,
                               public virtual IVolumeEnvelope,
                               public virtual ICueMode,
                               public virtual ILoopableAudioSource {
public:
    using TBaseBassSource::TBaseBassSource;

    TTimeValue GetDuration() override;
    TTimeValue GetPosition() override;
    void SetPosition(TTimeValue iValue) override;
    void SetCueData(const Ref<ICueData>& iValue) override { TBaseAudioSource::SetCueData(iValue); }
    void SetVolumeEnvelope(const Ref<IEnvelope>& iValue) override;
    // Plays the 100 ms from `iPosition` over and over; the position reads `iPosition` meanwhile.
    void CueModeOn(TTimeValue iPosition) override;
    void CueModeOff() override;
    void SetAudioLoop(TTimeValue iStart, TTimeValue iEnd) override;
    void ClearAudioLoop() override;

protected:
    void ApplyAudioLoop();

    bool cueMode_ = false;
    TTimeValue cuePosition_{0};
    // The loop a player asked for; cue mode borrows the stream's loop and gives it back.
    bool audioLoop_ = false;
    TTimeValue audioLoopStart_{0};
    TTimeValue audioLoopEnd_{-1};
    bool envelopeEnabled_ = true;
};

// Plays directly on a device: in the device's own mixer, placed on the output's pair.
class TBassCueableSource : public TBaseBassCueableSource {
public:
    TBassCueableSource(IInstanceData* instance, Ref<IBassManager> manager, int pair, int device,
                       const TBassSourceInput& input, Ref<IPlaylistItem> item);

    bool CanChangeDevice(const Ref<IAudioDevice>& iDevice) override;
    // Moves the stream to another output, at its pair, where it goes on as it was.
    void ChangeDevice(const Ref<IAudioDevice>& iDevice) override;

protected:
    TBassCueableSource(IInstanceData* instance, Ref<IBassManager> manager, int pair, int device,
                       const TBassSourceInput& input, Ref<IPlaylistItem> item, bool pitching);
    void DoStart() override;
    void DoPause() override;
    void DoStop() override;
};

// Tempo and pitch for the sources of both kinds.
template <class TSource> class TBassPitchable : public TSource, public virtual IPitchableAudioSource {
public:
    using TSource::TSource;
    float GetTempo() override { return this->Stream() ? this->Stream()->tempo() : 0.0f; }
    // In percent of change.
    void SetTempo(float iValue) override {
        if (this->Stream()) {
            this->Stream()->setTempo(iValue);
        }
    }
    float GetPitch() override { return this->Stream() ? this->Stream()->pitch() : 0.0f; }
    // In semitones.
    void SetPitch(float iValue) override {
        if (this->Stream()) {
            this->Stream()->setPitch(iValue);
        }
    }
};

// A direct source with tempo and pitch.
class TBassFXCueableSource : public TBassPitchable<TBassCueableSource> {
public:
    TBassFXCueableSource(IInstanceData* instance, Ref<IBassManager> manager, int pair, int device,
                         const TBassSourceInput& input, Ref<IPlaylistItem> item)
        : TBassPitchable(instance, std::move(manager), pair, device, input, std::move(item), true) {}
};

// Plays as a channel of the shared mixer of a device and pair.
class TBassMixCueableSource : public TBaseBassCueableSource {
public:
    TBassMixCueableSource(IInstanceData* instance, Ref<IBassManager> manager, int pair, Ref<IBassMixer> mixer,
                          const TBassSourceInput& input, Ref<IPlaylistItem> item);
    bool GetIsPlaying() override;
    void FinishFade() override;

protected:
    TBassMixCueableSource(IInstanceData* instance, Ref<IBassManager> manager, int pair, Ref<IBassMixer> mixer,
                          const TBassSourceInput& input, Ref<IPlaylistItem> item, bool pitching);
    bool MixTimeSyncs() const override { return true; }
    void DoStart() override;
    void DoPause() override;
    void DoStop() override;

private:
    Ref<IBassMixer> bassMixer_;
    bool inMixer_ = false;
};

// A mixed source with tempo and pitch.
class TBassFxMixCueableSource : public TBassPitchable<TBassMixCueableSource> {
public:
    TBassFxMixCueableSource(IInstanceData* instance, Ref<IBassManager> manager, int pair, Ref<IBassMixer> mixer,
                            const TBassSourceInput& input, Ref<IPlaylistItem> item)
        : TBassPitchable(instance, std::move(manager), pair, std::move(mixer), input, std::move(item), true) {}
};

} // namespace ondavera
