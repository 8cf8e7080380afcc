#include "audio/layer/mixer.h"

#include "audio/layer/engine_core.h"
#include "audio/layer/output_device.h"
#include "audio/layer/render_guard.h"
#include "audio/layer/stream.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace oa {

namespace {
constexpr std::size_t kEventCapacity = 4096;

// Nothing past full scale and nothing that is not a number reaches an output: a damaged file or a
// wild gain must not blast the speakers. Written without branches so that it runs on vectors.
inline float outputSample(float v) {
    return std::fabs(v) <= FLT_MAX ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
}

// Eight at a time, so that the compiler uses vectors.
void addToOutput(float* __restrict dst, const float* __restrict src, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int k = 0; k < 8; ++k) {
            dst[i + k] = outputSample(dst[i + k] + src[i + k]);
        }
    }
    for (; i < count; ++i) {
        dst[i] = outputSample(dst[i] + src[i]);
    }
}
} // namespace

Mixer::Mixer(std::shared_ptr<EngineCore> core, Format format, int maxBlockFrames)
    : core_(std::move(core)), format_(format), maxBlock_(maxBlockFrames),
      scratch_(static_cast<std::size_t>(maxBlockFrames) * format.channels), events_(kEventCapacity),
      current_(std::make_unique<List>()) {
    live_.store(current_.get(), std::memory_order_seq_cst);
    core_->events.addMixer(this);
}

Mixer::~Mixer() {
    core_->events.removeMixer(this);
    std::lock_guard lock(mutex_);
    for (const auto& s : owned_) {
        s->leave(this);
    }
}

Err Mixer::add(const StreamPtr& stream, Placement place, bool paused) {
    if (!stream) {
        return Err::Handle;
    }
    if (place.firstChannel < 0 || place.firstChannel + 2 > format_.channels) {
        return Err::Speaker;
    }
    if (stream->info().format.rate != format_.rate) {
        return Err::Freq;
    }
    const Err e = stream->attach(this, place.firstChannel, paused);
    if (e != Err::Ok) {
        return e;
    }
    std::vector<StreamPtr> release; // dropped after the lock
    std::lock_guard lock(mutex_);
    auto next = std::make_unique<List>(*current_);
    next->streams.push_back(stream.get());
    owned_.push_back(stream);
    stream->setClock(clock_);
    publish(std::move(next), nullptr, release);
    return Err::Ok;
}

Err Mixer::remove(const StreamPtr& stream) {
    std::vector<StreamPtr> release; // dropped after the lock
    std::lock_guard lock(mutex_);
    auto it = std::find(owned_.begin(), owned_.end(), stream);
    if (it == owned_.end()) {
        return Err::Handle;
    }
    auto next = std::make_unique<List>(*current_);
    std::erase(next->streams, stream.get());
    StreamPtr dropped = std::move(*it);
    owned_.erase(it);
    // Free to join again at once; a render still under way may finish its block with it, and the
    // stream lets only one render at a time read it.
    dropped->leave(this);
    // The render's hold is on the stream itself: the handle goes here, on this thread, so that
    // when it is the last one the stream is freed before remove returns.
    publish(std::move(next), dropped->shared_from_this(), release);
    release.push_back(std::move(dropped));
    return Err::Ok;
}

void Mixer::publish(std::unique_ptr<List> next, std::shared_ptr<Stream> dropped,
                    std::vector<StreamPtr>& release) {
    live_.store(next.get(), std::memory_order_seq_cst);
    // A render that began before this point may still read the old list and the dropped stream.
    const std::uint64_t epoch = started_.load(std::memory_order_seq_cst);
    retired_.push_back({epoch, std::move(current_), std::move(dropped)});
    current_ = std::move(next);
    retire(release);
}

void Mixer::retire(std::vector<StreamPtr>& release) {
    const std::uint64_t done = finished_.load(std::memory_order_acquire);
    std::erase_if(retired_, [&](Retired& r) {
        if (r.epoch > done) {
            return false;
        }
        if (r.stream) {
            release.push_back(std::move(r.stream));
        }
        return true;
    });
}

void Mixer::collect() {
    std::vector<StreamPtr> release; // dropped outside the lock: a stream may close here
    std::lock_guard lock(mutex_);
    retire(release);
}

std::shared_ptr<const DeviceClock> Mixer::clock() const {
    std::lock_guard lock(mutex_);
    return clock_;
}

void Mixer::setOutput(std::shared_ptr<const DeviceClock> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
    for (const auto& s : owned_) {
        s->setClock(clock_);
    }
}

TapRing& Mixer::tap(Frames capacityFrames) {
    std::lock_guard lock(mutex_);
    if (!tapOwner_) {
        tapOwner_ = std::make_unique<TapRing>(format_.channels, capacityFrames);
        tap_.store(tapOwner_.get(), std::memory_order_release);
    }
    return *tapOwner_;
}

bool Mixer::anyPlaying() const {
    // The streams themselves, not handles: a stream removed meanwhile is not freed here.
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(mutex_);
        for (const auto& s : owned_) {
            streams.push_back(s->shared_from_this());
        }
    }
    return std::any_of(streams.begin(), streams.end(), [](const std::shared_ptr<Stream>& s) {
        const Active a = s->active();
        return a == Active::Playing || a == Active::Stalled;
    });
}

void Mixer::pushEvent(const RawEvent& e) {
    raised_.store(raised_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (!events_.push(e)) {
        lostEvents_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    core_->events.wake();
}

void Mixer::render(float* out, int outChannels, int firstChannel, Frames n, Frames deviceFrame, bool offline,
                   RenderReport& report) {
    RenderGuard guard;
    const std::uint64_t raised = raised_.load(std::memory_order_relaxed);
    started_.fetch_add(1, std::memory_order_seq_cst);
    const List* list = live_.load(std::memory_order_seq_cst);
    for (Frames done = 0; done < n;) {
        const Frames block = std::min<Frames>(n - done, maxBlock_);
        std::fill_n(scratch_.data(), static_cast<std::size_t>(block) * format_.channels, 0.0f);
        for (Stream* s : list->streams) {
            s->render(scratch_.data(), format_.channels, block, deviceFrame + done, offline, *this, report);
        }
        const std::size_t samples = static_cast<std::size_t>(block) * format_.channels;
        if (TapRing* tap = tap_.load(std::memory_order_acquire)) {
            tap->write(scratch_.data(), block);
        }
        if (const float v = outVolume_.load(std::memory_order_relaxed); v != 1.0f) {
            for (std::size_t i = 0; i < samples; ++i) {
                scratch_[i] *= v;
            }
        }
        const float* src = scratch_.data();
        float* dst = out + done * outChannels + firstChannel;
        if (outChannels == format_.channels) {
            addToOutput(dst, src, static_cast<std::size_t>(block) * outChannels);
        } else {
            for (Frames f = 0; f < block; ++f) {
                for (int c = 0; c < format_.channels; ++c) {
                    dst[c] = outputSample(dst[c] + src[c]);
                }
                src += format_.channels;
                dst += outChannels;
            }
        }
        done += block;
    }
    report.events += static_cast<int>(raised_.load(std::memory_order_relaxed) - raised);
    finished_.fetch_add(1, std::memory_order_release);
}

} // namespace oa
