#pragma once

#include "audio/layer/error.h"
#include "audio/layer/types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace oa {

class Engine;

// Where a record input's frames come from: a sound card's capture side, or a test's signal.
// It is read on the input's own thread, which is no render thread: it may lock and allocate.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    // Input thread: up to n frames that have arrived since the last call, interleaved in the
    // format the source was opened with; 0 when none have yet. An error ends the recording.
    virtual Result<Frames> read(float* dst, Frames n) = 0;
};

// Samples a test hands to a TestInput. Any thread.
class InputFeed {
public:
    // Interleaved samples in the format of the input that plays them.
    void put(std::span<const float> samples);
    // Up to `count` samples into `dst`; the number taken.
    std::size_t take(float* dst, std::size_t count);
    std::size_t queued() const;

private:
    mutable std::mutex mutex_;
    std::deque<float> samples_;
};

// A record device with no hardware: it delivers what is fed to it at the pace of the monotonic
// clock, as a sound card would, and silence while nothing is fed.
class TestInput final : public RecordSource {
public:
    // Any thread.
    TestInput(std::shared_ptr<InputFeed> feed, Format format);
    Result<Frames> read(float* dst, Frames n) override;

private:
    std::shared_ptr<InputFeed> feed_;
    Format format_;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_;
    Frames delivered_ = 0;
};

// A live input played as a stream: a thread reads the source and feeds a push stream, which a
// mixer plays like any channel. The render only ever sees the stream's ring, so it neither waits
// for the device nor locks. A little silence goes first, so a real-time render that pulls just
// before the next delivery still finds frames.
class RecordInput {
public:
    static constexpr int kPrerollMs = 50;

    // Control thread: the stream is ready, the thread not started (join a mixer first, so that
    // nothing recorded waits in the stream before it can play).
    static Result<std::unique_ptr<RecordInput>> open(Engine& engine, std::unique_ptr<RecordSource> source,
                                                     Format format);
    // Control thread: stops.
    ~RecordInput();
    RecordInput(const RecordInput&) = delete;
    RecordInput& operator=(const RecordInput&) = delete;

    // Any thread.
    const StreamPtr& stream() const { return stream_; }
    Format format() const { return format_; }
    Frames prerollFrames() const { return static_cast<Frames>(format_.rate) * kPrerollMs / 1000; }
    // Any thread: frames read from the source so far.
    Frames framesRecorded() const { return recorded_.load(std::memory_order_acquire); }
    // Any thread: the source failed and recording ended.
    bool failed() const { return failed_.load(std::memory_order_acquire); }

    // Control thread, once.
    void start();
    // Control thread: the thread ends within one poll; the stream plays out what it has and ends.
    void stop();

private:
    RecordInput(StreamPtr stream, std::unique_ptr<RecordSource> source, Format format);
    void run();

    StreamPtr stream_;
    std::unique_ptr<RecordSource> source_;
    Format format_;
    std::atomic<Frames> recorded_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false; // under mutex_
    std::thread thread_;
};

} // namespace oa
