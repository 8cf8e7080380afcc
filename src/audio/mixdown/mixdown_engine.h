#pragma once

#include "audio/devices/bass_device.h"
#include "audio/layer/decode_output.h"
#include "audio/layer/encoder_process.h"
#include "audio/layer/wav_writer.h"
#include "audio/sources/bass_source.h"
#include "core/object/instance_object.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {

// Renders an item into a file, faster than real time, with the same cue points, fades and
// overlaps as on air.
class IMixdownEngine : public virtual IInterface {
public:
    // Once, before any source is built. `iEncoder` is the profile's command line as stored, with
    // "$FILENAME" where the target goes; the engine fills it in word by word and starts the
    // program without a shell. Empty: the internal WAV writer writes `iFilename`.
    virtual void PrepareMixdown(const std::string& iFilename, const std::string& iEncoder) = 0;
    // Once the item has ended: stops rendering, ends the encoder's input and waits for it, and
    // closes the file. Raises when the encoder failed or the file could not be written, so a
    // failed mixdown never reads as done. Not from a message handler of the dispatcher: the
    // render waits for the dispatcher between blocks.
    virtual void FinishMixdown() = 0;
};
ONDAVERA_INTERFACE(IMixdownEngine, "{18D0FF75-142E-4D96-AB97-644313C5E103}")

class TBassMixdownCueableSource;

// What the engine's sources use of it.
class IBassMixdownEngine : public virtual IInterface {
public:
    // The engine's sources, in the order their streams were opened.
    virtual std::vector<TBassMixdownCueableSource*> GetSources() = 0;
    virtual void AddSource(TBassMixdownCueableSource* iSource) = 0;
    virtual void RemoveSource(TBassMixdownCueableSource* iSource) = 0;
    // A source has joined the mix: rendering goes on.
    virtual void SourceStarted() = 0;
};
ONDAVERA_INTERFACE(IBassMixdownEngine, "{C439292F-68D0-4192-B810-B0A42D3F23DA}")

// The output with no sound card that a mixdown plays on: one mixer at 44100 Hz stereo, rendered
// block by block (10 ms) on a thread of its own into a 16-bit stream for an encoder program or a
// WAV file. After a block in which a cue point, an end or a fade end fired, the render waits until
// the dispatcher has handled what they set off (the next item starts, a fade begins), so every
// overlap lands on the block it belongs to, the same on every run.
class TBassMixDownEngine final : public TInstanceObject,
                                 public virtual IMixdownEngine,
                                 public virtual IBassMixdownEngine,
                                 public virtual IBassMixer,
                                 public virtual IAudioDevice {
public:
    static constexpr int SampleRate = 44100;
    static constexpr int BlockFrames = 441;
    static constexpr std::size_t BlocksPerWrite = 32;

    explicit TBassMixDownEngine(IInstanceData* instance);
    ~TBassMixDownEngine() override;
    ONDAVERA_CLASS_ID("BassMixdown")
    static std::string GetClassDescription() { return "Audio Engine Mixdown"; }

    void PrepareMixdown(const std::string& iFilename, const std::string& iEncoder) override;
    void FinishMixdown() override;

    std::vector<TBassMixdownCueableSource*> GetSources() override;
    void AddSource(TBassMixdownCueableSource* iSource) override;
    void RemoveSource(TBassMixdownCueableSource* iSource) override;
    void SourceStarted() override;

    oa::MixerPtr GetHandle() override { return mixer_; }

    std::string GetID() override { return "BassMixdown"; }
    std::string GetDisplayName() override { return GetClassDescription(); }
    Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iFilename) override;
    Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) override;
    Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) override;
    Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& iItem,
                                        const Ref<IOndaveraStream>& iStream) override;

    // Frames written to the file or the encoder so far.
    oa::Frames FramesRendered() const { return rendered_.load(std::memory_order_acquire); }

private:
    Ref<IAudioSource> Build(const Ref<IPlaylistItem>& item, const TBassSourceInput& input);
    void RenderLoop();
    void StopRendering();
    void CheckPrepared() const;

    Ref<IBassManager> manager_;
    Ref<IDeviceLocker> deviceLock_;
    oa::MixerPtr mixer_;
    std::unique_ptr<oa::DecodeOutput> output_;
    std::unique_ptr<oa::EncoderProcess> process_;
    std::unique_ptr<oa::WavWriter> wav_;
    std::string program_;

    std::mutex sourcesLock_;
    std::vector<TBassMixdownCueableSource*> sources_;

    std::thread thread_;
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool started_ = false;  // under wakeLock_
    bool stopping_ = false; // under wakeLock_
    std::atomic<bool> writeFailed_{false};
    std::atomic<oa::Frames> rendered_{0};
    bool finished_ = false;
};

// A mixed source of the mixdown engine: it tells the engine when it joins the mix, and keeps its
// fade in 64-bit frames, so fades and cue points far into a long show work. The fade itself is
// the layer's linear slide, which advances with every rendered frame.
class TBassMixdownCueableSource final : public TBassMixCueableSource {
public:
    TBassMixdownCueableSource(IInstanceData* instance, Ref<IBassManager> manager, Ref<IBassMixdownEngine> engine,
                              const TBassSourceInput& input, Ref<IPlaylistItem> item);
    ~TBassMixdownCueableSource() override;

    void AfterConstruction() override;
    bool Fading() const { return fading_.load(std::memory_order_acquire); }
    oa::Frames FadeStart() const { return fadeStart_.load(std::memory_order_acquire); }
    oa::Frames FadeLength() const { return fadeLength_.load(std::memory_order_acquire); }

protected:
    void DoStart() override;
    void DoFadeOut(TTimeValue duration) override;
    void SignalEndOfFade() override;

private:
    Ref<IBassMixdownEngine> engine_;
    std::atomic<bool> fading_{false};
    std::atomic<oa::Frames> fadeStart_{0};
    std::atomic<oa::Frames> fadeLength_{0};
    bool registered_ = false;
};

} // namespace ondavera
