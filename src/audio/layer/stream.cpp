#include "audio/layer/stream.h"

#include "audio/layer/engine_core.h"
#include "audio/layer/futex_wait.h"
#include "audio/layer/mixer.h"
#include "audio/layer/render_guard.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace oa {

namespace {

constexpr int kChunkFrames = 1024;
constexpr int kMinBufferMs = 250;
constexpr int kCommandCapacity = 1024;

int chunkCountFor(int bufferMs, int rate) {
    const Frames frames = static_cast<Frames>(std::max(bufferMs, kMinBufferMs)) * rate / 1000;
    // Plus a margin of two chunks, and at least four so refills overlap the render.
    return static_cast<int>(std::max<Frames>(4, (frames + kChunkFrames - 1) / kChunkFrames + 2));
}

} // namespace

Stream::Stream(std::shared_ptr<EngineCore> core, std::unique_ptr<Decoder> decoder, std::string name)
    : core_(std::move(core)), info_{decoder->format(), decoder->codec(), std::move(name)},
      length_(decoder->length()), seekable_(decoder->seekable()),
      ring_(decoder->format().channels, kChunkFrames,
            chunkCountFor(core_->config.bufferMs, decoder->format().rate)),
      commands_(kCommandCapacity), decoder_(std::move(decoder)) {}

Stream::~Stream() {
    // A freed stream's callbacks must not run any more, not even for events already rendered.
    for (SyncSlot& s : syncs_) {
        if (const SyncId id = s.id.load(std::memory_order_acquire); id != 0) {
            core_->events.unregisterSync(id);
        }
    }
}

Frames Stream::secondsToFrames(double s) const {
    return static_cast<Frames>(std::llround(s * info_.format.rate));
}

Frames Stream::position() const {
    if (heardGen_.load(std::memory_order_acquire) != seekGen_.load(std::memory_order_acquire)) {
        return seekTarget_.load(std::memory_order_acquire);
    }
    return heardPos_.load(std::memory_order_acquire);
}

Active Stream::active() const {
    std::lock_guard lock(control_);
    if (!inMixer_) {
        return Active::Stopped;
    }
    return static_cast<Active>(heardActive_.load(std::memory_order_acquire));
}

void Stream::push(const Command& c) {
    if (!commands_.push(c)) {
        // Only a stream whose mixer is never rendered fills the queue; a control call must not
        // wait, so the change is dropped.
        return;
    }
    pushed_.fetch_add(1, std::memory_order_release);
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
    seekTarget_.store(pos, std::memory_order_release);
    const std::uint32_t gen = seekGen_.fetch_add(1, std::memory_order_acq_rel) + 1;
    push({Command::Seek, 0, static_cast<Frames>(gen), pos, nullptr});
    core_->pool.wake();
    return Err::Ok;
}

void Stream::setVolume(float v) {
    std::lock_guard lock(control_);
    volumeShadow_ = v;
    slidingShadow_ = false;
    push({Command::Volume, v, 0, 0, nullptr});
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
    push({Command::Slide, target, frames, 0, nullptr});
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
    push({Command::CancelSlide, 0, 0, 0, nullptr});
}

void Stream::setGain(float linear) {
    std::lock_guard lock(control_);
    gainShadow_ = linear;
    push({Command::Gain, linear, 0, 0, nullptr});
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
    envelopes_.push_back(std::move(env));
    push({Command::SetEnvelope, 0, static_cast<Frames>(envSeq_), 0, raw});
    freeOldEnvelopes();
}

void Stream::clearEnvelope() {
    setEnvelope({});
}

void Stream::freeOldEnvelopes() {
    // The render no longer reads an envelope older than the one it applied last.
    const std::uint64_t applied = envApplied_.load(std::memory_order_acquire);
    std::erase_if(envelopes_, [&](const std::unique_ptr<Envelope>& e) { return e->seq < applied; });
}

Err Stream::setLoop(Frames start, Frames length) {
    const Frames len = length_.load(std::memory_order_acquire);
    if (start < 0 || length <= 0 || (len >= 0 && start >= len)) {
        return Err::IllegalParam;
    }
    std::unique_lock lock(control_);
    loopStart_.store(start, std::memory_order_release);
    loopEnd_.store(start + length, std::memory_order_release);
    lock.unlock();
    // What is already decoded past the loop's end must not be played, and a decoder that
    // already reached the end of the file must wrap instead: decode again from the heard
    // position.
    const Frames heard = position();
    bool flush = false;
    {
        std::lock_guard decode(decodeMutex_);
        flush = heard < start + length &&
                (nextPos_ > start + length || producerEnded_.load(std::memory_order_acquire));
    }
    if (flush) {
        return setPosition(heard);
    }
    core_->pool.wake();
    return Err::Ok;
}

void Stream::clearLoop() {
    std::unique_lock lock(control_);
    const bool wasLooping = loopEnd_.load(std::memory_order_acquire) >= 0;
    loopStart_.store(-1, std::memory_order_release);
    loopEnd_.store(-1, std::memory_order_release);
    lock.unlock();
    if (wasLooping) {
        // The ring may hold further rounds of the loop: decode again from the heard position.
        setPosition(position());
    }
}

Err Stream::pause() {
    std::lock_guard lock(control_);
    push({Command::Pause, 0, 0, 0, nullptr});
    return Err::Ok;
}

Err Stream::resume() {
    std::lock_guard lock(control_);
    push({Command::Resume, 0, 0, 0, nullptr});
    return Err::Ok;
}

SyncId Stream::setSync(const SyncSpec& spec, SyncFn fn) {
    const SyncId id = core_->events.registerSync(std::move(fn), spec.oneTime, weak_from_this());
    {
        std::lock_guard lock(control_);
        for (SyncSlot& s : syncs_) {
            if (s.id.load(std::memory_order_acquire) == 0) {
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

Err Stream::attach(int firstChannel, bool paused) {
    std::lock_guard lock(control_);
    if (inMixer_) {
        return Err::Already;
    }
    inMixer_ = true;
    {
        // From here on the render consumes the ring; the worker must not drop chunks any more.
        std::lock_guard decode(decodeMutex_);
        attached_.store(true, std::memory_order_release);
    }
    push({Command::Attach, paused ? 1.0f : 0.0f, firstChannel, 0, nullptr});
    return Err::Ok;
}

void Stream::detached() {
    std::lock_guard lock(control_);
    inMixer_ = false;
    // No render reads the ring any more, so the worker may take over at once. No decodeMutex_
    // here: a worker can hold it through a slow read, and the event thread calls this.
    attached_.store(false, std::memory_order_release);
}

void Stream::setIndex(SeekIndex index) {
    {
        std::lock_guard lock(indexMutex_);
        index_ = std::make_unique<SeekIndex>(std::move(index));
    }
    indexReady_.store(true, std::memory_order_release);
    core_->pool.wake();
}

bool Stream::needsFill() const {
    if (producerEnded_.load(std::memory_order_acquire) &&
        seekGen_.load(std::memory_order_acquire) == heardGen_.load(std::memory_order_acquire)) {
        return false;
    }
    return ring_.filled() < ring_.chunkCount();
}

bool Stream::fill() {
    std::unique_lock lock(decodeMutex_, std::try_to_lock);
    if (!lock.owns_lock() || !decoder_) {
        return false;
    }
    bool worked = false;
    if (indexReady_.exchange(false, std::memory_order_acq_rel)) {
        std::lock_guard index(indexMutex_);
        decoder_->useIndex(*index_);
        index_.reset();
    }
    for (int chunks = 0; chunks < ring_.chunkCount(); ++chunks) {
        const std::uint32_t gen = seekGen_.load(std::memory_order_acquire);
        if (gen != producerGen_) {
            if (!attached_.load(std::memory_order_acquire)) {
                // Nobody renders this stream: make room for the new position ourselves.
                while (ring_.front() != nullptr) {
                    ring_.pop();
                }
            }
            const Frames target = seekTarget_.load(std::memory_order_acquire);
            producerGen_ = gen;
            nextPos_ = target;
            producerEnded_.store(decoder_->seek(target) != Err::Ok, std::memory_order_release);
            worked = true;
            if (producerEnded_.load(std::memory_order_relaxed)) {
                // An unreachable position ends the stream there.
                producerEnded_.store(false, std::memory_order_relaxed);
                FrameRing::Chunk* c = ring_.beginWrite();
                if (c == nullptr) {
                    producerGen_ = gen - 1; // retry once there is room
                    return worked;
                }
                *c = FrameRing::Chunk{gen, target, 0, true, c->data};
                ring_.commitWrite();
                producerEnded_.store(true, std::memory_order_release);
            }
        }
        if (producerEnded_.load(std::memory_order_relaxed)) {
            break;
        }
        FrameRing::Chunk* c = ring_.beginWrite();
        if (c == nullptr) {
            break;
        }
        const Frames ls = loopStart_.load(std::memory_order_acquire);
        const Frames le = loopEnd_.load(std::memory_order_acquire);
        const bool looping = ls >= 0 && le > ls;
        Frames cap = ring_.chunkFrames();
        if (looping && nextPos_ < le) {
            cap = std::min(cap, le - nextPos_);
        }
        Frames pos = 0;
        const Frames n = decoder_->read(c->data, cap, pos);
        worked = true;
        if (n == 0) {
            if (looping && nextPos_ > ls && nextPos_ <= le && decoder_->seek(ls) == Err::Ok) {
                nextPos_ = ls;
                continue;
            }
            *c = FrameRing::Chunk{gen, nextPos_, 0, true, c->data};
            ring_.commitWrite();
            producerEnded_.store(true, std::memory_order_release);
            if (nextPos_ > 0) {
                // Headers only estimate some lengths; the decoder has now counted it.
                length_.store(nextPos_, std::memory_order_release);
            }
        } else {
            const Frames before = nextPos_;
            *c = FrameRing::Chunk{gen, pos, n, false, c->data};
            ring_.commitWrite();
            nextPos_ = pos + n;
            if (looping && before < le && nextPos_ >= le && decoder_->seek(ls) == Err::Ok) {
                nextPos_ = ls;
            }
        }
        if (consumerWaiting_.load(std::memory_order_acquire)) {
            futexWake(ring_.written());
        }
    }
    return worked;
}

// End and slide-end events: every sync of the type.
void Stream::raise(SyncType type, Frames pos, Frames deviceFrame, Mixer& mixer) {
    for (SyncSlot& s : syncs_) {
        const SyncId id = s.id.load(std::memory_order_acquire);
        if (id != 0 && s.type.load(std::memory_order_acquire) == static_cast<int>(type)) {
            raiseSlot(s, id, type, pos, deviceFrame, mixer);
        }
    }
}

void Stream::raiseSlot(SyncSlot& s, SyncId id, SyncType type, Frames pos, Frames deviceFrame, Mixer& mixer) {
    const bool oneTime = s.oneTime.load(std::memory_order_acquire);
    if (oneTime && s.fired.load(std::memory_order_acquire)) {
        return;
    }
    const bool mixTime = s.mixTime.load(std::memory_order_acquire);
    if (s.id.load(std::memory_order_acquire) != id) {
        return; // replaced while we looked
    }
    if (oneTime) {
        s.fired.store(true, std::memory_order_release);
    }
    mixer.pushEvent({SyncEvent{id, type, pos, deviceFrame}, mixTime});
}

void Stream::applyCommands(Frames deviceFrame, Mixer& mixer) {
    Command c;
    while (commands_.pop(c)) {
        switch (c.type) {
        case Command::Volume:
            rs_.volume = c.value;
            rs_.sliding = false;
            break;
        case Command::Slide:
            if (c.a <= 0) {
                rs_.volume = c.value;
                rs_.sliding = false;
                raise(SyncType::SlideEnd, rs_.pos, deviceFrame, mixer);
            } else {
                rs_.sliding = true;
                rs_.slideFrom = rs_.volume;
                rs_.slideTo = c.value;
                rs_.slideLen = c.a;
                rs_.slideDone = 0;
            }
            break;
        case Command::CancelSlide:
            rs_.sliding = false;
            break;
        case Command::Gain:
            rs_.gain = c.value;
            break;
        case Command::SetEnvelope:
            rs_.env = c.env;
            rs_.envHint = 0;
            envApplied_.store(static_cast<std::uint64_t>(c.a), std::memory_order_release);
            break;
        case Command::Seek:
            // Already followed from its generation; applied again it could undo an end reached since.
            if (static_cast<std::uint32_t>(c.a) != rs_.gen) {
                rs_.gen = static_cast<std::uint32_t>(c.a);
                rs_.pos = c.b;
                rs_.ended = false;
            }
            break;
        case Command::Pause:
            rs_.paused = true;
            break;
        case Command::Resume:
            rs_.paused = false;
            break;
        case Command::Attach:
            rs_.attached = true;
            rs_.firstChannel = static_cast<int>(c.a);
            rs_.paused = c.value != 0.0f;
            break;
        }
        applied_.fetch_add(1, std::memory_order_release);
    }
}

void Stream::followLostSeek() {
    // A seek whose command found the queue full still counts: its generation is on record, and the
    // decoder serves it. Without this the render would play stale frames, then stall for good.
    const std::uint32_t wanted = seekGen_.load(std::memory_order_acquire);
    if (wanted != rs_.gen) {
        rs_.gen = wanted;
        rs_.pos = seekTarget_.load(std::memory_order_acquire);
        rs_.ended = false;
    }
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
    if (rs_.ended || !rs_.attached) {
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
    applyCommands(deviceFrame, mixer);
    followLostSeek();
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
            // The decoder already serves a seek whose command we have not seen yet.
            applyCommands(deviceFrame + i, mixer);
            followLostSeek();
            if (c->gen == rs_.gen) {
                continue;
            }
            c = nullptr;
        }
        if (c == nullptr) {
            core_->pool.wake();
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
            consumerWaiting_.store(true, std::memory_order_seq_cst);
            const std::uint32_t seen = ring_.written().load(std::memory_order_seq_cst);
            if (ring_.front() == nullptr) {
                futexWait(ring_.written(), seen, std::chrono::milliseconds(1));
            }
            consumerWaiting_.store(false, std::memory_order_relaxed);
            continue;
        }
        if (c->end) {
            rs_.ended = true;
            rs_.pos = c->pos;
            ring_.pop();
            raise(SyncType::End, rs_.pos, deviceFrame + i, mixer);
            break;
        }
        Frames& off = ring_.frontOffset();
        Frames take = std::min(n - i, c->count - off);
        if (rs_.sliding) {
            take = std::min(take, rs_.slideLen - rs_.slideDone);
        }
        const Frames a = c->pos + off;
        for (SyncSlot& s : syncs_) {
            const SyncId id = s.id.load(std::memory_order_acquire);
            if (id != 0 && s.type.load(std::memory_order_acquire) == static_cast<int>(SyncType::Pos)) {
                const Frames p = s.pos.load(std::memory_order_acquire);
                if (p >= a && p < a + take) {
                    raiseSlot(s, id, SyncType::Pos, p, deviceFrame + i + (p - a), mixer);
                }
            }
        }
        const float* src = c->data + off * ch;
        float* out = mix + i * mixChannels + rs_.firstChannel;
        const float step =
            rs_.sliding ? (rs_.slideTo - rs_.slideFrom) / static_cast<float>(rs_.slideLen) : 0.0f;
        for (Frames k = 0; k < take; ++k) {
            float v = rs_.gain;
            if (rs_.sliding) {
                v *= rs_.slideFrom + step * static_cast<float>(rs_.slideDone + k);
            } else {
                v *= rs_.volume;
            }
            if (rs_.env != nullptr) {
                v *= envelopeAt(a + k);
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
        i += take;
        rs_.pos = a + take;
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
                core_->pool.wake();
            }
        }
    }
    publish();
}

} // namespace oa
