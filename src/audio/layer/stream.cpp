#include "audio/layer/stream.h"

#include "audio/layer/engine_core.h"
#include "audio/layer/futex_wait.h"
#include "audio/layer/mixer.h"
#include "audio/layer/output_device.h"
#include "audio/layer/push_queue.h"
#include "audio/layer/render_guard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace oa {

namespace {

constexpr int kChunkFrames = 1024;
constexpr int kMinBufferMs = 250;
// Chunks one fill call decodes at most, so each worker call is short and streams take turns.
constexpr int kFillBudget = 8;
// Bounds the search for the real end of a truncated file.
constexpr int kMaxProbes = 48;

// Adds `frames` frames of `src` (`ch` channels: a mono frame goes to both) times `v` into `out`
// (`outChannels` wide). A stereo channel of a stereo mixer is one run of samples, taken eight at
// a time so that it runs on vectors.
void addScaled(float* __restrict out, int outChannels, const float* __restrict src, int ch, Frames frames,
               float v) {
    if (ch == 2 && outChannels == 2) {
        const Frames count = 2 * frames;
        Frames i = 0;
        for (; i + 8 <= count; i += 8) {
            for (int k = 0; k < 8; ++k) {
                out[i + k] += src[i + k] * v;
            }
        }
        for (; i < count; ++i) {
            out[i] += src[i] * v;
        }
        return;
    }
    for (Frames k = 0; k < frames; ++k) {
        if (ch == 1) {
            const float s = src[k] * v;
            out[0] += s;
            out[1] += s;
        } else {
            out[0] += src[2 * k] * v;
            out[1] += src[2 * k + 1] * v;
        }
        out += outChannels;
    }
}

int chunkCountFor(int bufferMs, int rate) {
    const Frames frames = static_cast<Frames>(std::max(bufferMs, kMinBufferMs)) * rate / 1000;
    // Plus a margin of two chunks, and at least four so refills overlap the render.
    return static_cast<int>(std::max<Frames>(4, (frames + kChunkFrames - 1) / kChunkFrames + 2));
}

} // namespace

Stream::Stream(std::shared_ptr<EngineCore> core, std::unique_ptr<Decoder> decoder, std::string name, bool tempo)
    : core_(std::move(core)), push_(decoder->pushQueue()), info_{decoder->format(), decoder->codec(), std::move(name)},
      length_(decoder->length()), seekable_(decoder->seekable()),
      ring_(decoder->format().channels, kChunkFrames,
            chunkCountFor(core_->bufferMs.load(std::memory_order_relaxed), decoder->format().rate)),
      decoder_(std::move(decoder)) {
    if (tempo) {
        tempo_ = std::make_unique<TempoProcessor>(info_.format.channels, info_.format.rate);
        tempo_->reset(0.0f, 0.0f);
        tempoIn_.resize(static_cast<std::size_t>(kChunkFrames) * info_.format.channels);
    }
}

std::unique_ptr<Decoder> Stream::releaseDecoder() {
    // A worker holds the lock for a few chunks at most, or through a read that hangs: then so
    // does the load that wraps this stream, as it would when opening it.
    std::lock_guard lock(decodeMutex_);
    released_.store(true, std::memory_order_release);
    return std::move(decoder_);
}

Stream::~Stream() {
    free(); // a stream that was never handed out
}

namespace {
// The owner's share of a stream: whoever drops its last copy frees the stream.
struct OwnerHold {
    explicit OwnerHold(std::shared_ptr<Stream> s) : stream(std::move(s)) {}
    OwnerHold(const OwnerHold&) = delete;
    OwnerHold& operator=(const OwnerHold&) = delete;
    ~OwnerHold() { stream->free(); }
    std::shared_ptr<Stream> stream;
};
} // namespace

StreamPtr Stream::handOut(std::shared_ptr<Stream> stream) {
    Stream* raw = stream.get();
    return StreamPtr(std::make_shared<OwnerHold>(std::move(stream)), raw);
}

void Stream::free() {
    // A freed stream's callbacks must not run any more, not even for events already rendered;
    // a render in flight may still raise some, which then find no callback.
    freed_.store(true, std::memory_order_release);
    std::array<SyncId, kMaxSyncs> ids{};
    std::size_t count = 0;
    {
        std::lock_guard lock(control_);
        for (SyncSlot& s : syncs_) {
            if (const SyncId id = s.id.exchange(0, std::memory_order_acq_rel); id != 0) {
                ids[count++] = id;
            }
        }
    }
    // Outside control_: the event thread takes the callbacks' lock first, then control_. All at
    // once, so a callback queued behind a running one cannot start in between.
    core_->events.unregisterSyncs(std::span<const SyncId>(ids.data(), count));
}

Frames Stream::secondsToFrames(double s) const {
    return static_cast<Frames>(std::llround(s * info_.format.rate));
}

Frames Stream::position() const {
    const std::uint64_t seek = seek_.load(std::memory_order_acquire);
    if (heardGen_.load(std::memory_order_acquire) != ringGenOf(seek)) {
        return seekTarget_.load(std::memory_order_acquire);
    }
    return heardPos_.load(std::memory_order_acquire);
}

Frames Stream::heardPosition() const {
    std::shared_ptr<const DeviceClock> clock;
    {
        std::lock_guard lock(control_);
        clock = clock_;
    }
    const Frames rendered = position();
    if (!clock || heardJoin_.load(std::memory_order_acquire) != joins_.load(std::memory_order_acquire)) {
        return rendered;
    }
    const Frames heard = heard_.at(clock->audible.load(std::memory_order_acquire));
    return heard < 0 ? rendered : heard;
}

Active Stream::active() const {
    std::lock_guard lock(control_);
    if (!inMixer_) {
        return Active::Stopped;
    }
    return static_cast<Active>(heardActive_.load(std::memory_order_acquire));
}

template <class F> void Stream::change(F&& f) {
    const std::uint64_t seq = ++changeSeq_;
    const std::uint32_t gen = playGen_.load(std::memory_order_relaxed);
    changes_.update([&](Changes& c) {
        f(c);
        c.seq = seq;
        c.playGen = gen;
    });
    pushed_.store(seq, std::memory_order_release);
}

void Stream::requestSeek(Frames pos, bool newPlay) {
    std::uint32_t play = playGen_.load(std::memory_order_relaxed);
    if (newPlay) {
        playGen_.store(++play, std::memory_order_release);
    }
    const std::uint32_t ring = ringGenOf(seek_.load(std::memory_order_relaxed)) + 1;
    seekTarget_.store(pos, std::memory_order_release);
    seek_.store(packSeek(ring, play), std::memory_order_release);
    core_->pool.wake();
}

Err Stream::setPosition(Frames pos) {
    const Frames len = length();
    if (pos < 0 || (len >= 0 && pos > len)) {
        return Err::Position;
    }
    if (!seekable_) {
        return Err::NotAvail;
    }
    std::lock_guard lock(control_);
    requestSeek(pos, true);
    return Err::Ok;
}

void Stream::setVolume(float v) {
    std::lock_guard lock(control_);
    volumeShadow_ = v;
    slidingShadow_ = false;
    change([&](Changes& c) {
        c.volumeSet = true;
        c.volume = v;
        c.slide = false;
        c.slideCancel = false;
    });
}

float Stream::volume() const {
    std::lock_guard lock(control_);
    if (pushed_.load(std::memory_order_acquire) != applied_.load(std::memory_order_acquire)) {
        return volumeShadow_;
    }
    return heardVolume_.load(std::memory_order_acquire);
}

void Stream::slideVolume(float target, int ms) {
    slideVolumeFrames(target, static_cast<Frames>(ms) * info_.format.rate / 1000);
}

void Stream::slideVolumeFrames(float target, Frames frames) {
    std::lock_guard lock(control_);
    volumeShadow_ = target;
    slidingShadow_ = frames > 0;
    if (target <= 0.0f) {
        // A fade-out: what the stream raised before it belongs to the play that is ending.
        playGen_.store(playGen_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    change([&](Changes& c) {
        c.slide = true;
        c.slideTarget = target;
        c.slideFrames = frames;
        c.slideCancel = false;
    });
}

bool Stream::isSliding() const {
    std::lock_guard lock(control_);
    if (pushed_.load(std::memory_order_acquire) != applied_.load(std::memory_order_acquire)) {
        return slidingShadow_;
    }
    return heardSliding_.load(std::memory_order_acquire);
}

void Stream::cancelSlide() {
    std::lock_guard lock(control_);
    slidingShadow_ = false;
    change([&](Changes& c) {
        c.slide = false;
        c.slideCancel = true;
    });
}

void Stream::setGain(float linear) {
    std::lock_guard lock(control_);
    gainShadow_ = linear;
    change([&](Changes& c) {
        c.gainSet = true;
        c.gain = linear;
    });
}

float Stream::gain() const {
    std::lock_guard lock(control_);
    return gainShadow_;
}

void Stream::setEnvelope(std::vector<EnvNode> nodes) {
    std::sort(nodes.begin(), nodes.end(), [](const EnvNode& a, const EnvNode& b) { return a.pos < b.pos; });
    std::lock_guard lock(control_);
    auto env = std::make_unique<Envelope>();
    env->nodes = std::move(nodes);
    env->seq = ++envSeq_;
    const Envelope* raw = env->nodes.empty() ? nullptr : env.get();
    const std::uint64_t seq = env->seq;
    envelopes_.push_back(std::move(env));
    std::uint64_t unseen = 0;
    change([&](Changes& c) {
        if (c.envSet) {
            unseen = c.envSeq; // replaced before the render took it
        }
        c.envSet = true;
        c.env = raw;
        c.envSeq = seq;
    });
    freeOldEnvelopes(unseen);
}

void Stream::clearEnvelope() {
    setEnvelope({});
}

void Stream::freeOldEnvelopes(std::uint64_t unseen) {
    // The render no longer reads an envelope older than the one it applied last.
    const std::uint64_t applied = envApplied_.load(std::memory_order_acquire);
    std::erase_if(envelopes_,
                  [&](const std::unique_ptr<Envelope>& e) { return e->seq < applied || e->seq == unseen; });
}

Err Stream::setLoop(Frames start, Frames length) {
    const Frames len = length_.load(std::memory_order_acquire);
    if (start < 0 || length <= 0 || (len >= 0 && start >= len)) {
        return Err::IllegalParam;
    }
    const Frames end = start + length;
    std::lock_guard lock(control_);
    const bool wasLooping = loopEnd_.load(std::memory_order_relaxed) >= 0;
    loopStart_.store(start, std::memory_order_seq_cst);
    loopEnd_.store(end, std::memory_order_seq_cst);
    loopSeq_.fetch_add(1, std::memory_order_seq_cst);
    // What is already decoded past the loop's end must not be played, and a decoder that already
    // reached the end of the file must wrap instead: decode again from the render's position. A
    // chunk being decoded right now is either seen here or decoded again by its worker.
    const Frames at = position();
    if (at < end && (wasLooping || producerEnded_.load(std::memory_order_seq_cst) ||
                     producerPos_.load(std::memory_order_seq_cst) > end)) {
        requestSeek(at, false);
    } else {
        core_->pool.wake();
    }
    return Err::Ok;
}

void Stream::clearLoop() {
    std::lock_guard lock(control_);
    const bool wasLooping = loopEnd_.load(std::memory_order_relaxed) >= 0;
    loopStart_.store(-1, std::memory_order_seq_cst);
    loopEnd_.store(-1, std::memory_order_seq_cst);
    loopSeq_.fetch_add(1, std::memory_order_seq_cst);
    if (wasLooping) {
        // The ring may hold further rounds of the loop: decode again from the render's position.
        requestSeek(position(), false);
    }
}

Err Stream::pause() {
    std::lock_guard lock(control_);
    change([](Changes& c) {
        c.pausedSet = true;
        c.paused = true;
    });
    return Err::Ok;
}

Err Stream::resume() {
    std::lock_guard lock(control_);
    change([](Changes& c) {
        c.pausedSet = true;
        c.paused = false;
    });
    return Err::Ok;
}

SyncId Stream::setSync(const SyncSpec& spec, SyncFn fn) {
    const SyncId id = core_->events.registerSync(std::move(fn), spec.oneTime, weak_from_this());
    {
        std::lock_guard lock(control_);
        for (std::size_t i = 0; i < syncs_.size(); ++i) {
            SyncSlot& s = syncs_[i];
            if (s.id.load(std::memory_order_acquire) == 0) {
                if (i >= syncSlotsUsed_.load(std::memory_order_relaxed)) {
                    syncSlotsUsed_.store(i + 1, std::memory_order_release);
                }
                s.type.store(static_cast<int>(spec.type), std::memory_order_release);
                s.pos.store(spec.pos, std::memory_order_release);
                s.oneTime.store(spec.oneTime, std::memory_order_release);
                s.mixTime.store(spec.mixTime, std::memory_order_release);
                s.fired.store(false, std::memory_order_release);
                s.id.store(id, std::memory_order_release);
                return id;
            }
        }
    }
    // Outside control_: the event thread takes the callbacks' lock first, then control_.
    core_->events.unregisterSync(id);
    return 0;
}

void Stream::removeSync(SyncId id) {
    if (id == 0) {
        return;
    }
    // Waits out a callback already running, so none runs after this returns.
    core_->events.unregisterSync(id);
    releaseSyncSlot(id);
}

void Stream::releaseSyncSlot(SyncId id) {
    std::lock_guard lock(control_);
    for (SyncSlot& s : syncs_) {
        if (s.id.load(std::memory_order_acquire) == id) {
            s.id.store(0, std::memory_order_release);
        }
    }
}

Err Stream::attach(Mixer* mixer, int firstChannel, bool paused) {
    std::lock_guard lock(control_);
    if (inMixer_) {
        return Err::Already;
    }
    inMixer_ = true;
    mixer_ = mixer;
    // Where the stream played before is no longer what the output is about to play.
    joins_.fetch_add(1, std::memory_order_acq_rel);
    change([&](Changes& c) {
        c.placeSet = true;
        c.firstChannel = firstChannel;
        c.pausedSet = true;
        c.paused = paused;
    });
    return Err::Ok;
}

void Stream::leave(const Mixer* mixer) {
    std::lock_guard lock(control_);
    if (mixer_ == mixer) {
        inMixer_ = false;
        mixer_ = nullptr;
    }
}

void Stream::setClock(std::shared_ptr<const DeviceClock> clock) {
    std::lock_guard lock(control_);
    clock_ = std::move(clock);
}

void Stream::setIndex(SeekIndex index) {
    {
        std::lock_guard lock(indexMutex_);
        index_ = std::make_unique<SeekIndex>(std::move(index));
    }
    indexReady_.store(true, std::memory_order_release);
    core_->pool.wake();
}

void Stream::put(std::span<const float> samples) {
    if (!push_) {
        return;
    }
    push_->put(samples);
    core_->pool.wake();
}

bool Stream::needsFill() const {
    if (released_.load(std::memory_order_acquire)) {
        return false;
    }
    if (servedGen_.load(std::memory_order_acquire) != ringGenOf(seek_.load(std::memory_order_acquire))) {
        return true;
    }
    if (producerEnded_.load(std::memory_order_acquire)) {
        return false;
    }
    if (push_ && !push_->closed() && push_->queued() == 0) {
        return false; // waits for its feeder
    }
    return ring_.filled() < ring_.chunkCount();
}

bool Stream::claimReader(bool offline, RenderReport& report) {
    if (reading_.exchange(1, std::memory_order_acquire) == 0) {
        return true;
    }
    // A worker drops frames of an old generation, or another output still finishes a block of
    // the mixer the stream just left.
    if (!offline) {
        if (heardActive_.load(std::memory_order_relaxed) == static_cast<int>(Active::Playing)) {
            ++report.starved;
        }
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + core_->config.offlineTimeout;
    for (;;) {
        futexWait(reading_, 1, std::chrono::milliseconds(1));
        if (reading_.exchange(1, std::memory_order_acquire) == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            report.timedOut = true;
            return false;
        }
    }
}

bool Stream::dropStale(std::uint32_t gen) {
    if (ring_.filled() == 0) {
        return true;
    }
    // Frames of an older generation never play; without a render reading (a loaded or paused
    // stream) nobody else makes room for the new position.
    if (reading_.exchange(1, std::memory_order_acquire) != 0) {
        return false;
    }
    while (FrameRing::Chunk* c = ring_.front()) {
        if (c->gen == gen) {
            break;
        }
        ring_.pop();
    }
    reading_.store(0, std::memory_order_release);
    futexWake(reading_);
    return true;
}

void Stream::writeEnd(FrameRing::Chunk* c, std::uint32_t gen) {
    if (!reached_ && seekable_) {
        const Frames len = length_.load(std::memory_order_acquire);
        if (len < 0 || nextPos_ < len) {
            findTrueLength();
        }
    }
    *c = FrameRing::Chunk{gen, nextPos_, 0, true, c->data, 0};
    ring_.commitWrite();
    endDue_ = false;
    if (reached_) {
        // Headers only estimate some lengths; the decoder has now counted it.
        length_.store(nextPos_, std::memory_order_release);
    }
    producerEnded_.store(true, std::memory_order_release);
    wakeReader(true);
}

void Stream::findTrueLength() {
    // Nothing decodes at a position short of the length the headers claim: the file is cut
    // short. Narrow down where its frames end, then decode the last stretch to the exact frame.
    std::vector<float> buf(static_cast<std::size_t>(ring_.chunkFrames()) * ring_.channels());
    Frames lo = decodedEnd_;
    Frames hi = nextPos_;
    Frames pos = 0;
    for (int i = 0; i < kMaxProbes && hi - lo > ring_.chunkFrames(); ++i) {
        const Frames mid = lo + (hi - lo) / 2;
        const Frames n = decoder_->seek(mid) == Err::Ok ? decoder_->read(buf.data(), 1, pos) : 0;
        if (n > 0 && pos + n > lo) {
            lo = pos + n;
        } else {
            hi = mid;
        }
    }
    if (decoder_->seek(lo) != Err::Ok) {
        return;
    }
    Frames end = lo;
    for (Frames n; (n = decoder_->read(buf.data(), ring_.chunkFrames(), pos)) > 0;) {
        end = pos + n;
    }
    decodedEnd_ = std::max(decodedEnd_, end);
    length_.store(end, std::memory_order_release);
}

bool Stream::fill() {
    std::unique_lock lock(decodeMutex_, std::try_to_lock);
    if (!lock.owns_lock() || !decoder_) {
        return false;
    }
    filling_.store(true, std::memory_order_seq_cst);
    FillStop stop = FillStop::Blocked;
    bool worked = false;
    try {
        worked = fillChunks(stop);
    } catch (...) {
        stopFilling();
        throw;
    }
    if (stop != FillStop::Budget) {
        stopFilling();
        // Pairs with the render's low-water check: a render that took chunks while the flag was
        // still set woke nobody, so look again.
        if (stop == FillStop::Full && ring_.filled() <= ring_.chunkCount() / 2) {
            worked = true;
        }
    }
    return worked;
}

void Stream::stopFilling() {
    filling_.store(false, std::memory_order_seq_cst);
    // A waiting render takes what there is: no more comes for now.
    wakeReader(true);
}

bool Stream::fillChunks(FillStop& stop) {
    bool worked = false;
    if (indexReady_.exchange(false, std::memory_order_acq_rel)) {
        std::lock_guard index(indexMutex_);
        decoder_->useIndex(*index_);
        index_.reset();
    }
    for (int chunks = 0; chunks < kFillBudget; ++chunks) {
        const std::uint32_t gen = ringGenOf(seek_.load(std::memory_order_acquire));
        if (gen != producerGen_) {
            if (!dropStale(gen)) {
                // A render reads the ring right now; the next wake-up tries again.
                stop = FillStop::Blocked;
                return worked;
            }
            const Frames target = seekTarget_.load(std::memory_order_acquire);
            producerGen_ = gen;
            nextPos_ = target;
            reached_ = false;
            producerEnded_.store(false, std::memory_order_release);
            // An unreachable position ends the stream there.
            endDue_ = decoder_->seek(target) != Err::Ok;
            if (tempo_) {
                tempoApplied_ = tempoSeq_.load(std::memory_order_acquire);
                const float t = tempoPercent_.load(std::memory_order_acquire);
                const float p = pitchSemitones_.load(std::memory_order_acquire);
                tempo_->reset(t, p);
                // At neutral settings the frames pass as they are: exact, and no work.
                tempoBypass_ = t == 0.0f && p == 0.0f;
            }
            producerPos_.store(target, std::memory_order_seq_cst);
            servedGen_.store(gen, std::memory_order_release);
            worked = true;
        }
        if (producerEnded_.load(std::memory_order_relaxed)) {
            stop = FillStop::Ended;
            return worked;
        }
        FrameRing::Chunk* c = ring_.beginWrite();
        if (c == nullptr) {
            stop = FillStop::Full;
            return worked;
        }
        if (endDue_) {
            writeEnd(c, gen);
            stop = FillStop::Ended;
            return true;
        }
        if (tempo_ && tempoBypass_ && tempoSeq_.load(std::memory_order_acquire) != tempoApplied_) {
            // A change without a seek (unseekable input): the processor, still empty, takes over
            // from the next frame.
            tempoBypass_ = false;
        }
        if (tempo_ && !tempoBypass_) {
            worked = true;
            if (!fillTempoChunk(c, gen)) {
                stop = FillStop::Ended;
                return worked;
            }
            continue;
        }
        const std::uint32_t loopSeq = loopSeq_.load(std::memory_order_seq_cst);
        const Frames ls = loopStart_.load(std::memory_order_acquire);
        const Frames le = loopEnd_.load(std::memory_order_acquire);
        const bool looping = ls >= 0 && le > ls;
        Frames cap = ring_.chunkFrames();
        if (looping && nextPos_ < le) {
            cap = std::min(cap, le - nextPos_);
        }
        Frames pos = 0;
        const Frames n = decoder_->read(c->data, cap, pos);
        if (n == 0 && push_ && !push_->closed()) {
            // Nothing fed yet: not the end. The feeder's next put wakes the pool.
            stop = FillStop::Blocked;
            return worked;
        }
        worked = true;
        // Published before the loop is looked at again: a loop set meanwhile either sees how far
        // the decoder got (and has it decoded again), or is seen here.
        producerPos_.store(n > 0 ? pos + n : std::numeric_limits<Frames>::max(), std::memory_order_seq_cst);
        if (loopSeq_.load(std::memory_order_seq_cst) != loopSeq) {
            endDue_ = decoder_->seek(nextPos_) != Err::Ok;
            producerPos_.store(nextPos_, std::memory_order_seq_cst);
            continue;
        }
        if (n == 0) {
            if (looping && nextPos_ > ls && nextPos_ <= le && decoder_->seek(ls) == Err::Ok) {
                nextPos_ = ls;
                reached_ = false;
                producerPos_.store(ls, std::memory_order_seq_cst);
                continue;
            }
            producerPos_.store(nextPos_, std::memory_order_seq_cst);
            writeEnd(c, gen);
            stop = FillStop::Ended;
            return worked;
        }
        const Frames before = nextPos_;
        *c = FrameRing::Chunk{gen, pos, n, false, c->data, n};
        ring_.commitWrite();
        nextPos_ = pos + n;
        reached_ = true;
        decodedEnd_ = std::max(decodedEnd_, nextPos_);
        if (looping && before < le && nextPos_ >= le && decoder_->seek(ls) == Err::Ok) {
            nextPos_ = ls;
            producerPos_.store(ls, std::memory_order_seq_cst);
        }
        wakeReader(false);
    }
    stop = FillStop::Budget;
    return worked;
}

void Stream::wakeReader(bool always) {
    int want = readerWants_.load(std::memory_order_seq_cst);
    if (want == 0 || (!always && ring_.filled() < want)) {
        return;
    }
    // Whoever clears the wish wakes the render, once.
    if (readerWants_.compare_exchange_strong(want, 0, std::memory_order_seq_cst)) {
        dataSignal_.fetch_add(1, std::memory_order_seq_cst);
        futexWakeOne(dataSignal_);
    }
}

void Stream::waitForData(Frames needed) {
    // Enough for the rest of the block, and at least half a ring, so that a render of small
    // blocks does not wake for every chunk; short of a full ring, so the worker keeps decoding
    // while the render takes what is there.
    const int count = ring_.chunkCount();
    const Frames chunks = (needed + ring_.chunkFrames() - 1) / ring_.chunkFrames();
    const int want = static_cast<int>(std::max<Frames>(1, std::min<Frames>(count - 2, std::max<Frames>(chunks, count / 2))));
    readerWants_.store(want, std::memory_order_seq_cst);
    const std::uint32_t seen = dataSignal_.load(std::memory_order_seq_cst);
    // Pairs with wakeReader(): a worker that cleared the wish has signalled, or will.
    if (readerWants_.load(std::memory_order_seq_cst) != 0 && ring_.filled() < want) {
        // The time-out only bounds a wait whose worker stopped without a word (it died in a
        // read, or the pool ended); the render then takes what there is.
        futexWait(dataSignal_, seen, std::chrono::milliseconds(20));
    }
    readerWants_.store(0, std::memory_order_seq_cst);
}

void Stream::requestFill() {
    // Pairs with fill(): a worker that stops filling clears the flag, then looks at the ring.
    if (!filling_.load(std::memory_order_seq_cst)) {
        core_->pool.wake();
    }
}

// End and slide-end events: every sync of the type.
void Stream::raise(SyncType type, Frames pos, Frames deviceFrame, Mixer& mixer) {
    for (SyncSlot& s : usedSyncSlots()) {
        const SyncId id = s.id.load(std::memory_order_acquire);
        if (id != 0 && s.type.load(std::memory_order_acquire) == static_cast<int>(type)) {
            raiseSlot(s, id, type, pos, deviceFrame, mixer);
        }
    }
}

void Stream::raiseSlot(SyncSlot& s, SyncId id, SyncType type, Frames pos, Frames deviceFrame, Mixer& mixer) {
    const bool oneTime = s.oneTime.load(std::memory_order_acquire);
    if (oneTime && s.fired.load(std::memory_order_acquire) &&
        s.firedGen.load(std::memory_order_relaxed) == rs_.playGen) {
        return;
    }
    const bool mixTime = s.mixTime.load(std::memory_order_acquire);
    if (s.id.load(std::memory_order_acquire) != id) {
        return; // replaced while we looked
    }
    if (oneTime) {
        s.firedGen.store(rs_.playGen, std::memory_order_relaxed);
        s.fired.store(true, std::memory_order_release);
    }
    mixer.pushEvent({SyncEvent{id, type, pos, deviceFrame, rs_.playGen}, mixTime});
}

void Stream::adoptPlayGen(std::uint32_t gen) {
    // Seeks and other changes reach the render on two paths; the generation only moves forward.
    if (static_cast<std::int32_t>(gen - rs_.playGen) > 0) {
        rs_.playGen = gen;
    }
}

void Stream::applyChanges(Frames deviceFrame, Mixer& mixer) {
    const Changes* c = changes_.take();
    if (c == nullptr) {
        return;
    }
    adoptPlayGen(c->playGen);
    if (c->placeSet) {
        rs_.firstChannel = c->firstChannel;
    }
    if (c->pausedSet) {
        rs_.paused = c->paused;
    }
    if (c->volumeSet) {
        rs_.volume = c->volume;
        rs_.sliding = false;
    }
    if (c->slideCancel) {
        rs_.sliding = false;
    }
    if (c->slide) {
        if (c->slideFrames <= 0) {
            rs_.volume = c->slideTarget;
            rs_.sliding = false;
            raise(SyncType::SlideEnd, rs_.pos, deviceFrame, mixer);
        } else {
            rs_.sliding = true;
            rs_.slideFrom = rs_.volume;
            rs_.slideTo = c->slideTarget;
            rs_.slideLen = c->slideFrames;
            rs_.slideDone = 0;
        }
    }
    if (c->gainSet) {
        rs_.gain = c->gain;
    }
    if (c->envSet) {
        rs_.env = c->env;
        rs_.envHint = 0;
        envApplied_.store(c->envSeq, std::memory_order_release);
    }
    applied_.store(c->seq, std::memory_order_release);
}

void Stream::followSeek() {
    const std::uint64_t seek = seek_.load(std::memory_order_acquire);
    const std::uint32_t gen = ringGenOf(seek);
    if (gen != rs_.gen) {
        rs_.gen = gen;
        rs_.pos = seekTarget_.load(std::memory_order_acquire);
        rs_.ended = false;
    }
    adoptPlayGen(playGenOf(seek));
}

float Stream::envelopeAt(Frames pos) {
    const std::vector<EnvNode>& n = rs_.env->nodes;
    if (pos <= n.front().pos) {
        return n.front().volume;
    }
    if (pos >= n.back().pos) {
        return n.back().volume;
    }
    std::size_t i = rs_.envHint < n.size() - 1 && n[rs_.envHint].pos <= pos ? rs_.envHint : 0;
    while (n[i + 1].pos <= pos) {
        ++i;
    }
    rs_.envHint = i;
    const double t = static_cast<double>(pos - n[i].pos) / static_cast<double>(n[i + 1].pos - n[i].pos);
    return static_cast<float>(n[i].volume + (n[i + 1].volume - n[i].volume) * t);
}

void Stream::publish() {
    heardPos_.store(rs_.pos, std::memory_order_release);
    heardGen_.store(rs_.gen, std::memory_order_release);
    heardVolume_.store(rs_.volume, std::memory_order_release);
    heardSliding_.store(rs_.sliding, std::memory_order_release);
    Active a = Active::Playing;
    if (rs_.ended) {
        a = Active::Stopped;
    } else if (rs_.paused) {
        a = Active::Paused;
    } else if (rs_.stalled) {
        a = Active::Stalled;
    }
    heardActive_.store(static_cast<int>(a), std::memory_order_release);
}

void Stream::render(float* mix, int mixChannels, Frames n, Frames deviceFrame, bool offline, Mixer& mixer,
                    RenderReport& report) {
    if (!claimReader(offline, report)) {
        return;
    }
    if (const std::uint32_t join = joins_.load(std::memory_order_acquire); join != rs_.join) {
        rs_.join = join;
        heard_.reset();
        heardJoin_.store(join, std::memory_order_release);
    }
    applyChanges(deviceFrame, mixer);
    followSeek();
    if (rs_.ended && rs_.sliding && rs_.endGen != rs_.playGen) {
        // A fade ordered after the end was rendered: the End it made stale is never delivered,
        // and an ended stream plays no frame that would carry the slide on, so it ends here.
        rs_.volume = rs_.slideTo;
        rs_.sliding = false;
        raise(SyncType::SlideEnd, rs_.pos, deviceFrame, mixer);
    }
    rs_.stalled = false;
    Frames i = 0;
    const int ch = ring_.channels();
    auto deadline = std::chrono::steady_clock::time_point::max();
    while (i < n && !rs_.paused && !rs_.ended) {
        FrameRing::Chunk* c = ring_.front();
        if (c != nullptr && c->gen != rs_.gen) {
            if (static_cast<std::int32_t>(c->gen - rs_.gen) < 0) {
                ring_.pop();
                continue;
            }
            // The decoder already serves a seek this render has not followed yet.
            applyChanges(deviceFrame + i, mixer);
            followSeek();
            if (c->gen == rs_.gen) {
                continue;
            }
            c = nullptr;
        }
        if (c == nullptr) {
            requestFill();
            if (!offline) {
                rs_.stalled = true;
                ++report.starved;
                break;
            }
            // Offline renders wait for the decoder so their result is exact.
            if (deadline == std::chrono::steady_clock::time_point::max()) {
                deadline = std::chrono::steady_clock::now() + core_->config.offlineTimeout;
            } else if (std::chrono::steady_clock::now() > deadline) {
                report.timedOut = true;
                break;
            }
            if (ring_.front() == nullptr) {
                waitForData(n - i);
                if (ring_.front() == nullptr) {
                    core_->pool.wake(); // whatever the flag says
                }
            }
            continue;
        }
        if (c->end) {
            rs_.ended = true;
            rs_.pos = c->pos;
            ring_.pop();
            rs_.endGen = rs_.playGen;
            raise(SyncType::End, rs_.pos, deviceFrame + i, mixer);
            break;
        }
        Frames& off = ring_.frontOffset();
        Frames take = std::min(n - i, c->count - off);
        if (rs_.sliding) {
            take = std::min(take, rs_.slideLen - rs_.slideDone);
        }
        // Source frames [a, b) play now; a stretched chunk spreads its span over its frames.
        const bool stretched = c->span != c->count;
        const Frames a = stretched ? c->pos + off * c->span / c->count : c->pos + off;
        const Frames b = stretched ? c->pos + (off + take) * c->span / c->count : a + take;
        for (SyncSlot& s : usedSyncSlots()) {
            const SyncId id = s.id.load(std::memory_order_acquire);
            if (id != 0 && s.type.load(std::memory_order_acquire) == static_cast<int>(SyncType::Pos)) {
                const Frames p = s.pos.load(std::memory_order_acquire);
                if (p >= a && p < b) {
                    const Frames at = stretched ? (p - a) * take / (b - a) : p - a;
                    raiseSlot(s, id, SyncType::Pos, p, deviceFrame + i + at, mixer);
                }
            }
        }
        const float* src = c->data + off * ch;
        float* out = mix + i * mixChannels + rs_.firstChannel;
        const float step =
            rs_.sliding ? (rs_.slideTo - rs_.slideFrom) / static_cast<float>(rs_.slideLen) : 0.0f;
        if (!rs_.sliding && rs_.env == nullptr) {
            addScaled(out, mixChannels, src, ch, take, rs_.gain * rs_.volume);
        } else {
            for (Frames k = 0; k < take; ++k) {
                float v = rs_.gain;
                if (rs_.sliding) {
                    v *= rs_.slideFrom + step * static_cast<float>(rs_.slideDone + k);
                } else {
                    v *= rs_.volume;
                }
                if (rs_.env != nullptr) {
                    v *= envelopeAt(stretched ? c->pos + (off + k) * c->span / c->count : a + k);
                }
                if (ch == 1) {
                    const float s = src[k] * v;
                    out[0] += s;
                    out[1] += s;
                } else {
                    out[0] += src[2 * k] * v;
                    out[1] += src[2 * k + 1] * v;
                }
                out += mixChannels;
            }
        }
        heard_.note(deviceFrame + i, a, take, b - a);
        i += take;
        rs_.pos = b;
        off += take;
        if (rs_.sliding) {
            rs_.slideDone += take;
            rs_.volume = rs_.slideFrom + step * static_cast<float>(rs_.slideDone);
            if (rs_.slideDone >= rs_.slideLen) {
                rs_.volume = rs_.slideTo;
                rs_.sliding = false;
                raise(SyncType::SlideEnd, rs_.pos, deviceFrame + i, mixer);
            }
        }
        if (off >= c->count) {
            ring_.pop();
            if (ring_.filled() == ring_.chunkCount() / 2) {
                requestFill();
            }
        }
    }
    publish();
    reading_.store(0, std::memory_order_release);
}

} // namespace oa
