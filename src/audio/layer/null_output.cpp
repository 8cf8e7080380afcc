#include "audio/layer/null_output.h"

#include "audio/layer/render_guard.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace oa {

namespace {

constexpr long kNanosPerSecond = 1000000000L;
// A usual priority for audio threads: above ordinary work, below the kernel's own.
constexpr int kRealtimePriority = 70;

void addNanos(timespec& t, long long ns) {
    const long long total = static_cast<long long>(t.tv_nsec) + ns;
    t.tv_sec += static_cast<time_t>(total / kNanosPerSecond);
    t.tv_nsec = static_cast<long>(total % kNanosPerSecond);
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

NullOutput::NullOutput(NullConfig config)
    : OutputDevice(config.format, config.periodFrames), config_(config),
      period_(new float[static_cast<std::size_t>(config.periodFrames) * config.format.channels]()),
      peaks_(new std::atomic<float>[static_cast<std::size_t>(config.format.channels)]) {
    for (int c = 0; c < config_.format.channels; ++c) {
        peaks_[c].store(0.0f, std::memory_order_relaxed);
    }
}

Result<std::unique_ptr<NullOutput>> NullOutput::create(Engine&, NullConfig config) {
    if (config.format.rate <= 0) {
        return {Err::Freq};
    }
    if (config.format.channels < 2 || config.periodFrames <= 0) {
        return {Err::IllegalParam};
    }
    return std::unique_ptr<NullOutput>(new NullOutput(config));
}

NullOutput::~NullOutput() {
    stop();
}

Err NullOutput::start() {
    if (running_.exchange(true, std::memory_order_acq_rel)) {
        return Err::Already;
    }
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "oa-null-out");
    return Err::Ok;
}

void NullOutput::stop() {
    running_.store(false, std::memory_order_release);
    if (thread_.joinable()) {
        thread_.join();
    }
}

float NullOutput::peak() const {
    float p = 0.0f;
    for (int c = 0; c < config_.format.channels; ++c) {
        p = std::max(p, peaks_[c].load(std::memory_order_relaxed));
    }
    return p;
}

float NullOutput::channelPeak(int channel) const {
    if (channel < 0 || channel >= config_.format.channels) {
        return 0.0f;
    }
    return peaks_[channel].load(std::memory_order_relaxed);
}

void NullOutput::run() {
    // Paced like a sound card, it should be scheduled like one: without real-time priority a
    // busy machine wakes it late. Said once per process, not per start.
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    realtime_.store(rc == 0, std::memory_order_release);
    static std::atomic<bool> told{false};
    if (rc != 0 && !told.exchange(true)) {
        std::fprintf(stderr, "audio layer: the null output runs without real-time priority (%s)\n",
                     std::strerror(rc));
    }
    const int channels = config_.format.channels;
    const Frames n = config_.periodFrames;
    const long long periodNs = static_cast<long long>(n) * kNanosPerSecond / config_.format.rate;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    while (running_.load(std::memory_order_acquire)) {
        {
            RenderGuard guard;
            const RenderReport report = renderBlock(period_.get(), n, false);
            if (report.starved > 0) {
                underruns_.fetch_add(1, std::memory_order_relaxed);
            }
            for (int c = 0; c < channels; ++c) {
                float p = peaks_[c].load(std::memory_order_relaxed);
                for (Frames i = 0; i < n; ++i) {
                    p = std::max(p, std::fabs(period_[i * channels + c]));
                }
                peaks_[c].store(p, std::memory_order_relaxed);
            }
            advanceClock(n, false);
            periods_.fetch_add(1, std::memory_order_release);
        }
        // This period plays once the one before it has, one period from now.
        addNanos(deadline, periodNs);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (before(deadline, now)) {
            // Rendered after the card needed it: the card played silence meanwhile and goes on at
            // its own pace, so the next period is due at its next boundary, not in a burst.
            late_.fetch_add(1, std::memory_order_relaxed);
            const long long behind =
                (static_cast<long long>(now.tv_sec) - deadline.tv_sec) * kNanosPerSecond +
                (now.tv_nsec - deadline.tv_nsec);
            addNanos(deadline, (behind / periodNs + 1) * periodNs);
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
        // The period rendered before the last one has now been heard in full.
        clock_->audible.store(std::max<Frames>(0, clock_->rendered.load(std::memory_order_relaxed) - n),
                              std::memory_order_release);
    }
}

} // namespace oa
