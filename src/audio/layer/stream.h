#pragma once

#include "audio/layer/decoder.h"
#include "audio/layer/error.h"
#include "audio/layer/frame_ring.h"
#include "audio/layer/spsc_ring.h"
#include "audio/layer/types.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace oa {

struct EngineCore;
class Mixer;

// A decoding stream: decoded ahead by the pool into its ring, played as a channel of one mixer.
// Control calls queue commands that the render applies at its next block, so every change lands
// on a known frame and no control call waits for the render. The ring, the command queue and the
// sync table are allocated with the stream, because the render must not allocate.
class Stream : public std::enable_shared_from_this<Stream> {
public:
    static constexpr int kMaxSyncs = 256;

    // Engine (the load path). Destroyed on whichever thread drops the last reference, never the render.
    Stream(std::shared_ptr<EngineCore> core, std::unique_ptr<Decoder> decoder, std::string name);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Any thread.
    StreamInfo info() const { return info_; }
    // Frames; exact once the decoder has reached the end, -1 when unknown.
    Frames length() const { return length_.load(std::memory_order_acquire); }
    // The source frame the render reached (the seek target until it gets there).
    Frames position() const;
    Active active() const;
    double framesToSeconds(Frames f) const { return static_cast<double>(f) / info_.format.rate; }
    Frames secondsToFrames(double s) const;

    // Control threads.
    Err setPosition(Frames pos);
    void setVolume(float v);
    float volume() const;
    void slideVolume(float target, int ms);
    void slideVolumeFrames(float target, Frames frames);
    bool isSliding() const;
    void cancelSlide();
    void setGain(float linear);
    float gain() const;
    void setEnvelope(std::vector<EnvNode> nodes);
    void clearEnvelope();
    // Plays [start, start + length) over and over; a length reaching past the end loops at the end.
    Err setLoop(Frames start, Frames length);
    void clearLoop();
    Err pause();
    Err resume();
    SyncId setSync(const SyncSpec& spec, SyncFn fn);
    void removeSync(SyncId id);

    // Decoder workers: decodes into free room. True when it did any work.
    bool fill();
    // Any thread: the ring has room the decoder could fill.
    bool needsFill() const;
    // Any worker: hands over a prescan's index; the filling worker applies it.
    void setIndex(SeekIndex index);
    // Event thread: a one-time sync has fired.
    void releaseSyncSlot(SyncId id);

    // Mixer, control side.
    Err attach(int firstChannel, bool paused);
    void detached();
    // Render thread of the owning mixer: adds n frames into `mix`. An offline render waits for the
    // decoder (and notes a timeout); a real-time one notes a shortfall and leaves silence.
    void render(float* mix, int mixChannels, Frames n, Frames deviceFrame, bool offline, Mixer& mixer,
                RenderReport& report);

private:
    struct Envelope {
        std::vector<EnvNode> nodes;
        std::uint64_t seq = 0;
    };
    struct Command {
        enum Type : std::uint8_t {
            Volume,
            Slide,
            CancelSlide,
            Gain,
            SetEnvelope,
            Seek,
            Pause,
            Resume,
            Attach
        };
        Type type = Volume;
        float value = 0;
        Frames a = 0;
        Frames b = 0;
        const Envelope* env = nullptr;
    };
    struct SyncSlot {
        std::atomic<SyncId> id{0};
        std::atomic<int> type{0};
        std::atomic<Frames> pos{0};
        std::atomic<bool> oneTime{false};
        std::atomic<bool> mixTime{false};
        std::atomic<bool> fired{false};
    };
    // Owned by the render thread of the mixer that plays the stream.
    struct RenderState {
        bool attached = false;
        int firstChannel = 0;
        bool paused = false;
        bool ended = false;
        bool stalled = false;
        std::uint32_t gen = 0;
        Frames pos = 0;
        float volume = 1.0f;
        float gain = 1.0f;
        bool sliding = false;
        float slideFrom = 0;
        float slideTo = 0;
        Frames slideLen = 0;
        Frames slideDone = 0;
        const Envelope* env = nullptr;
        std::size_t envHint = 0;
    };

    void push(const Command& c); // caller holds control_
    void applyCommands(Frames deviceFrame, Mixer& mixer);
    void followLostSeek();
    void raise(SyncType type, Frames pos, Frames deviceFrame, Mixer& mixer);
    void raiseSlot(SyncSlot& s, SyncId id, SyncType type, Frames pos, Frames deviceFrame, Mixer& mixer);
    float envelopeAt(Frames pos);
    void freeOldEnvelopes(); // caller holds control_
    void publish();

    std::shared_ptr<EngineCore> core_;
    StreamInfo info_;
    std::atomic<Frames> length_;
    bool seekable_;
    FrameRing ring_;
    SpscRing<Command> commands_;
    // Room for every cue item of a long show (a cue sheet gives one track marker per track).
    std::array<SyncSlot, kMaxSyncs> syncs_;
    RenderState rs_;

    mutable std::mutex control_; // serialises control threads
    std::vector<std::unique_ptr<Envelope>> envelopes_;
    std::uint64_t envSeq_ = 0;
    float volumeShadow_ = 1.0f;
    float gainShadow_ = 1.0f;
    bool slidingShadow_ = false;
    bool inMixer_ = false;
    std::atomic<std::uint64_t> pushed_{0};
    std::atomic<std::uint64_t> applied_{0};
    std::atomic<std::uint32_t> seekGen_{0};
    std::atomic<Frames> seekTarget_{0};

    // Published by the render.
    std::atomic<Frames> heardPos_{0};
    std::atomic<std::uint32_t> heardGen_{0};
    std::atomic<float> heardVolume_{1.0f};
    std::atomic<bool> heardSliding_{false};
    std::atomic<int> heardActive_{static_cast<int>(Active::Stopped)};
    std::atomic<std::uint64_t> envApplied_{0};
    std::atomic<bool> consumerWaiting_{false};

    // Decoder side: the worker that holds decodeMutex_.
    std::mutex decodeMutex_;
    std::unique_ptr<Decoder> decoder_;
    std::atomic<bool> attached_{false};
    std::mutex indexMutex_;
    std::unique_ptr<SeekIndex> index_;
    std::atomic<bool> indexReady_{false};
    std::uint32_t producerGen_ = 0;
    Frames nextPos_ = 0;
    std::atomic<bool> producerEnded_{false};
    std::atomic<Frames> loopStart_{-1};
    std::atomic<Frames> loopEnd_{-1};
};

} // namespace oa
