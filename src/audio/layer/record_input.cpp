#include "audio/layer/record_input.h"

#include "audio/layer/engine.h"
#include "audio/layer/push_queue.h"
#include "audio/layer/stream.h"

#include <pthread.h>

#include <algorithm>

namespace oa {

namespace {
// How long the input thread sleeps when the source has nothing new; a sound card delivers in
// periods of about this length.
constexpr auto kPoll = std::chrono::milliseconds(5);
// The most the input reads at once, and how far the stream's queue lets it run ahead of the
// render before the oldest frames go.
constexpr int kReadMs = 20;
constexpr int kQueueMs = 1000;
} // namespace

void InputFeed::put(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
}

std::size_t InputFeed::take(float* dst, std::size_t count) {
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(count, samples_.size());
    std::copy_n(samples_.begin(), n, dst);
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::size_t InputFeed::queued() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

TestInput::TestInput(std::shared_ptr<InputFeed> feed, Format format)
    : feed_(feed ? std::move(feed) : std::make_shared<InputFeed>()), format_(format) {}

Result<Frames> TestInput::read(float* dst, Frames n) {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        start_ = now;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    const Frames due = static_cast<Frames>(elapsed) * format_.rate / 1000000 - delivered_;
    const Frames k = std::min(n, due);
    if (k <= 0) {
        return Frames{0};
    }
    const std::size_t want = static_cast<std::size_t>(k) * static_cast<std::size_t>(format_.channels);
    const std::size_t got = feed_->take(dst, want);
    std::fill(dst + got, dst + want, 0.0f);
    delivered_ += k;
    return k;
}

Result<std::unique_ptr<RecordInput>> RecordInput::open(Engine& engine, std::unique_ptr<RecordSource> source,
                                                       Format format) {
    if (!source) {
        return {Err::Device};
    }
    auto stream = engine.createPush(format, static_cast<Frames>(format.rate) * kQueueMs / 1000, "Live input");
    if (!stream) {
        return {stream.error(), stream.detail()};
    }
    return std::unique_ptr<RecordInput>(new RecordInput(std::move(*stream), std::move(source), format));
}

RecordInput::RecordInput(StreamPtr stream, std::unique_ptr<RecordSource> source, Format format)
    : stream_(std::move(stream)), source_(std::move(source)), format_(format) {}

RecordInput::~RecordInput() {
    stop();
}

void RecordInput::start() {
    if (thread_.joinable()) {
        return;
    }
    std::vector<float> silence(static_cast<std::size_t>(prerollFrames() * format_.channels), 0.0f);
    stream_->put(silence);
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "oa-record");
}

void RecordInput::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Nothing more comes: an offline render plays out what is queued and does not wait for more.
    if (const auto& queue = stream_->pushQueue()) {
        queue->close();
    }
}

void RecordInput::run() {
    std::vector<float> buffer(static_cast<std::size_t>(format_.rate) * kReadMs / 1000 *
                              static_cast<std::size_t>(format_.channels));
    const Frames most = static_cast<Frames>(buffer.size()) / format_.channels;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        Result<Frames> got = source_->read(buffer.data(), most);
        if (!got) {
            // A card that went away: the stream plays out and ends rather than wait for it.
            failed_.store(true, std::memory_order_release);
            stream_->pushQueue()->close();
            return;
        }
        if (*got > 0) {
            stream_->put(std::span<const float>(buffer.data(), static_cast<std::size_t>(*got * format_.channels)));
            recorded_.fetch_add(*got, std::memory_order_acq_rel);
            continue;
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kPoll, [&] { return stopping_; });
    }
}

} // namespace oa
