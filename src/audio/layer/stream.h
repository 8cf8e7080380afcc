#pragma once

#include "audio/layer/decoder.h"
#include "audio/layer/error.h"
#include "audio/layer/frame_ring.h"
#include "audio/layer/heard_map.h"
#include "audio/layer/mailbox.h"
#include "audio/layer/tempo.h"
#include "audio/layer/types.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace oa {

struct EngineCore;
struct DeviceClock;
class Mixer;
class PushQueue;

// A decoding stream: decoded ahead by the pool into its ring, played as a channel of one mixer.
// Control calls leave their changes in a mailbox that the render takes at its next block, so every
// change lands on a known frame, no control call waits for the render, and the last value of every
// setting wins even while no render looks (a loaded or paused source). The ring, the mailbox, the
// sync table and the heard map are allocated with the stream, because the render must not allocate.
class Stream : public std::enable_shared_from_this<Stream> {
public:
    static constexpr int kMaxSyncs = 256;

    // Engine (the load path). Destroyed on whichever thread drops the last reference, never the render.
    // A tempo stream runs its decoded frames through a tempo and pitch processor on the worker.
    Stream(std::shared_ptr<EngineCore> core, std::unique_ptr<Decoder> decoder, std::string name,
           bool tempo = false);
    ~Stream();
    // Engine (the load path): the handle its owner gets. The layer's own threads (decoder
    // workers, a render in flight, the event thread) hold the stream itself, not a handle, so
    // dropping the last copy of the handle frees the stream then and there (see free()) while its
    // memory goes with the last of those.
    static StreamPtr handOut(std::shared_ptr<Stream> stream);
    // The owner's release, on the thread that drops the last handle: no callback of the stream
    // runs or starts once it returns. It waits for one running on the event thread, unless called
    // from that callback itself. Never waits for the render.
    void free();
    // Any thread.
    bool freed() const { return freed_.load(std::memory_order_acquire); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Any thread.
    StreamInfo info() const { return info_; }
    // Any thread. Frames; exact once measured or once the decoder has reached the end, -1 when
    // unknown.
    Frames length() const { return length_.load(std::memory_order_acquire); }
    // Any worker: the length a measurement of the whole file found.
    void setLength(Frames frames) { length_.store(frames, std::memory_order_release); }
    // Any thread. The source frame the render reached (the seek target until it gets there).
    Frames position() const;
    // Any thread but the render. The source frame heard now: position() less what the output
    // still has queued.
    Frames heardPosition() const;
    // Any thread but the render.
    Active active() const;
    // Any thread. The play generation: seeks and fade-outs start a new one.
    std::uint32_t generation() const { return playGen_.load(std::memory_order_acquire); }
    // Any thread.
    double framesToSeconds(Frames f) const { return static_cast<double>(f) / info_.format.rate; }
    // Any thread.
    Frames secondsToFrames(double s) const;

    // Control thread. Starts a new play generation.
    Err setPosition(Frames pos);
    // Control thread.
    void setVolume(float v);
    // Any thread but the render.
    float volume() const;
    // Control thread. A slide to silence is a fade-out and starts a new play generation.
    void slideVolume(float target, int ms);
    // Control thread. As slideVolume.
    void slideVolumeFrames(float target, Frames frames);
    // Any thread but the render.
    bool isSliding() const;
    // Control thread.
    void cancelSlide();
    // Control thread.
    void setGain(float linear);
    // Any thread but the render.
    float gain() const;
    // Control thread.
    void setEnvelope(std::vector<EnvNode> nodes);
    // Control thread.
    void clearEnvelope();
    // Control thread. Plays [start, start + length) over and over; a length reaching past the end
    // loops at the end.
    Err setLoop(Frames start, Frames length);
    // Control thread.
    void clearLoop();
    // Control thread.
    Err pause();
    // Control thread.
    Err resume();
    // Any thread.
    bool isTempo() const { return tempo_ != nullptr; }
    // Control thread, tempo streams (IllegalType otherwise): tempo as a change in percent, pitch
    // in semitones. What is decoded ahead is decoded again from the render's position, so the
    // change is heard at once.
    Err setTempo(float percent);
    Err setPitch(float semitones);
    // Any thread.
    float tempo() const { return tempoPercent_.load(std::memory_order_acquire); }
    float pitch() const { return pitchSemitones_.load(std::memory_order_acquire); }
    // Engine (the load path): hands the decoder to a tempo stream that wraps this one; this
    // stream plays nothing from then on. Null while a worker still holds it or it is gone.
    std::unique_ptr<Decoder> releaseDecoder();

    // Control thread.
    SyncId setSync(const SyncSpec& spec, SyncFn fn);
    // Control thread, or a callback on the event thread.
    void removeSync(SyncId id);

    // Push streams, the feeder's thread: queues decoded frames for the stream (see PushQueue);
    // does nothing on other streams.
    void put(std::span<const float> samples);
    // Any thread: the queue of a push stream, else null.
    const std::shared_ptr<PushQueue>& pushQueue() const { return push_; }

    // Decoder workers: decodes into free room. True when it did any work.
    bool fill();
    // Any thread: the decoder has work to do (a seek to serve, room to fill).
    bool needsFill() const;
    // Any worker: hands over a prescan's index; the filling worker applies it.
    void setIndex(SeekIndex index);
    // Event thread: a one-time sync has fired.
    void releaseSyncSlot(SyncId id);

    // Mixer, control side: joins `mixer` (Already while in one); leaving takes effect at once, so
    // the stream may join again straight away.
    Err attach(Mixer* mixer, int firstChannel, bool paused);
    // Mixer, control side.
    void leave(const Mixer* mixer);
    // Mixer, control side: the output clock of the stream's mixer, for the heard position.
    void setClock(std::shared_ptr<const DeviceClock> clock);
    // Render thread of a mixer that holds the stream: adds n frames into `mix`. An offline render
    // waits for the decoder (and notes a timeout); a real-time one notes a shortfall and leaves
    // silence.
    void render(float* mix, int mixChannels, Frames n, Frames deviceFrame, bool offline, Mixer& mixer,
                RenderReport& report);

private:
    struct Envelope {
        std::vector<EnvNode> nodes;
        std::uint64_t seq = 0;
    };
    // What control calls changed since the render last looked. Settings carry their last value;
    // volume changes are merged in order (a set, then a slide from it, or a cancel).
    struct Changes {
        std::uint64_t seq = 0; // of the newest change merged in
        std::uint32_t playGen = 0;
        bool volumeSet = false;
        float volume = 1.0f;
        bool slideCancel = false;
        bool slide = false;
        float slideTarget = 0.0f;
        Frames slideFrames = 0;
        bool gainSet = false;
        float gain = 1.0f;
        bool envSet = false;
        const Envelope* env = nullptr;
        std::uint64_t envSeq = 0;
        bool pausedSet = false;
        bool paused = false;
        bool placeSet = false;
        int firstChannel = 0;
    };
    struct SyncSlot {
        std::atomic<SyncId> id{0};
        std::atomic<int> type{0};
        std::atomic<Frames> pos{0};
        std::atomic<bool> oneTime{false};
        std::atomic<bool> mixTime{false};
        std::atomic<bool> fired{false};
        // A one-time sync whose event was dropped as stale may fire again in a later generation;
        // the event thread delivers it once.
        std::atomic<std::uint32_t> firedGen{0};
    };
    // Owned by the render thread that holds the reader claim.
    struct RenderState {
        std::uint32_t join = 0;
        int firstChannel = 0;
        bool paused = false;
        bool ended = false;
        bool stalled = false;
        std::uint32_t gen = 0;
        std::uint32_t playGen = 0;
        std::uint32_t endGen = 0; // the play generation of the last End raised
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

    // Seek requests: the ring generation the decoder serves and the play generation of the request,
    // in one word so the render takes both at once.
    static std::uint64_t packSeek(std::uint32_t ringGen, std::uint32_t playGen) {
        return (static_cast<std::uint64_t>(ringGen) << 32) | playGen;
    }
    static std::uint32_t ringGenOf(std::uint64_t s) { return static_cast<std::uint32_t>(s >> 32); }
    static std::uint32_t playGenOf(std::uint64_t s) { return static_cast<std::uint32_t>(s); }

    // Why a fill call stopped: only one that ran out of budget comes back on its own.
    enum class FillStop { Budget, Full, Ended, Blocked };

    template <class F> void change(F&& f);      // caller holds control_
    void requestSeek(Frames pos, bool newPlay); // caller holds control_
    bool claimReader(bool offline, RenderReport& report);
    bool fillChunks(FillStop& stop); // caller holds decodeMutex_
    // Caller holds decodeMutex_: one stretched chunk into `c`; false once the end mark is written.
    bool fillTempoChunk(FrameRing::Chunk* c, std::uint32_t gen);
    Err retune();
    void stopFilling();
    void wakeReader(bool always);
    void waitForData(Frames needed);
    void requestFill();
    bool dropStale(std::uint32_t gen);
    void writeEnd(FrameRing::Chunk* c, std::uint32_t gen);
    void findTrueLength();
    void applyChanges(Frames deviceFrame, Mixer& mixer);
    void followSeek();
    void adoptPlayGen(std::uint32_t gen);
    void raise(SyncType type, Frames pos, Frames deviceFrame, Mixer& mixer);
    void raiseSlot(SyncSlot& s, SyncId id, SyncType type, Frames pos, Frames deviceFrame, Mixer& mixer);
    float envelopeAt(Frames pos);
    // The render looks at the slots ever used only, not at all of them for every chunk.
    std::span<SyncSlot> usedSyncSlots() {
        return {syncs_.data(), syncSlotsUsed_.load(std::memory_order_acquire)};
    }
    void freeOldEnvelopes(std::uint64_t unseen); // caller holds control_
    void publish();

    std::shared_ptr<EngineCore> core_;
    std::shared_ptr<PushQueue> push_;
    StreamInfo info_;
    std::atomic<Frames> length_;
    bool seekable_;
    FrameRing ring_;
    Mailbox<Changes> changes_;
    // Room for every cue item of a long show (a cue sheet gives one track marker per track).
    std::array<SyncSlot, kMaxSyncs> syncs_;
    std::atomic<std::size_t> syncSlotsUsed_{0}; // slots below it have been used; only grows
    HeardMap heard_;
    RenderState rs_;
    // 1 while a render or a worker reads the ring's consumer side and the render state.
    std::atomic<std::uint32_t> reading_{0};

    mutable std::mutex control_; // serialises control threads; never held while waiting
    std::vector<std::unique_ptr<Envelope>> envelopes_;
    std::uint64_t envSeq_ = 0;
    std::uint64_t changeSeq_ = 0;
    float volumeShadow_ = 1.0f;
    float gainShadow_ = 1.0f;
    bool slidingShadow_ = false;
    bool inMixer_ = false;
    const Mixer* mixer_ = nullptr;
    std::shared_ptr<const DeviceClock> clock_;
    std::atomic<std::uint64_t> pushed_{0};
    std::atomic<std::uint64_t> applied_{0};
    std::atomic<std::uint32_t> playGen_{0};
    std::atomic<std::uint64_t> seek_{0};
    std::atomic<Frames> seekTarget_{0};
    std::atomic<std::uint32_t> joins_{0};

    // Published by the render.
    std::atomic<Frames> heardPos_{0};
    std::atomic<std::uint32_t> heardGen_{0};
    std::atomic<std::uint32_t> heardJoin_{0};
    std::atomic<float> heardVolume_{1.0f};
    std::atomic<bool> heardSliding_{false};
    std::atomic<int> heardActive_{static_cast<int>(Active::Stopped)};
    std::atomic<std::uint64_t> envApplied_{0};
    // An offline render waiting for decoded chunks: how many it waits for (0: none waits), and
    // the word it sleeps on. A worker wakes it once that many are there or it stops filling, not
    // for every chunk: each wake-up is a thread switch.
    std::atomic<int> readerWants_{0};
    std::atomic<std::uint32_t> dataSignal_{0};
    // A worker fills the ring and comes back to it on its own: the render need not wake the pool.
    std::atomic<bool> filling_{false};

    // Decoder side: the worker that holds decodeMutex_. No control call takes it, because a worker
    // holds it through reads that may block for long (a hung network share).
    std::mutex decodeMutex_;
    std::unique_ptr<Decoder> decoder_;
    std::mutex indexMutex_;
    std::unique_ptr<SeekIndex> index_;
    std::atomic<bool> indexReady_{false};
    std::uint32_t producerGen_ = 0;
    Frames nextPos_ = 0;
    Frames decodedEnd_ = 0; // every frame before it decoded once
    bool reached_ = true;   // nextPos_ was reached by decoding, not only by a seek
    bool endDue_ = false;   // an end mark waits for room
    std::atomic<std::uint32_t> servedGen_{0};
    std::atomic<Frames> producerPos_{0};
    std::atomic<bool> producerEnded_{false};
    std::atomic<Frames> loopStart_{-1};
    std::atomic<Frames> loopEnd_{-1};
    std::atomic<std::uint32_t> loopSeq_{0};

    // Tempo streams: the processor and its input buffer belong to the worker that holds
    // decodeMutex_; control calls leave the settings here.
    std::unique_ptr<TempoProcessor> tempo_;
    std::vector<float> tempoIn_;
    std::atomic<float> tempoPercent_{0.0f};
    std::atomic<float> pitchSemitones_{0.0f};
    std::atomic<std::uint32_t> tempoSeq_{0};
    std::uint32_t tempoApplied_ = 0;
    bool tempoBypass_ = true;
    std::atomic<bool> released_{false}; // the decoder went to a tempo stream
    std::atomic<bool> freed_{false};
};

} // namespace oa
