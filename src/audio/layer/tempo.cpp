/*
 * Runs frames through SoundTouch and keeps a map from stretched frames back to source frames
 * beside it. put() notes each contiguous run of source frames under its index among all frames
 * fed. take() turns the count of frames taken into such an index by way of factor_, then looks the
 * index up in the runs. change() moves the base of that sum, while reset() starts both counts
 * again from zero.
 */
#include "audio/layer/tempo.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace oa {

namespace {
// A tempo change of -100 % or less would stand still; the stretcher takes no factor near it.
constexpr float kMinTempo = -95.0f;
constexpr float kMaxTempo = 5000.0f;
constexpr float kMaxPitch = 60.0f;
} // namespace

TempoProcessor::TempoProcessor(int channels, int rate)
    : st_(std::make_unique<soundtouch::SoundTouch>()), channels_(channels) {
    st_->setChannels(static_cast<unsigned>(channels));
    st_->setSampleRate(static_cast<unsigned>(rate));
}

TempoProcessor::~TempoProcessor() = default;

void TempoProcessor::apply(float tempoPercent, float pitchSemitones) {
    // Outside the stretcher's range (or not a number) a value would stall or break the stream.
    const float t = std::isfinite(tempoPercent) ? std::clamp(tempoPercent, kMinTempo, kMaxTempo) : 0.0f;
    const float p = std::isfinite(pitchSemitones) ? std::clamp(pitchSemitones, -kMaxPitch, kMaxPitch) : 0.0f;
    st_->setTempoChange(t);
    st_->setPitchSemiTones(p);
    // +50 % gives 1.5 and the lowest tempo, -95 %, gives 0.05, so take() can divide by it. Pitch
    // is absent because it leaves the length alone.
    factor_ = 1.0 + t / 100.0;
}

void TempoProcessor::reset(float tempoPercent, float pitchSemitones) {
    st_->clear();
    apply(tempoPercent, pitchSemitones);
    segments_.clear();
    fed_ = 0;
    baseIn_ = 0;
    baseOut_ = 0;
    taken_ = 0;
    finished_ = false;
}

void TempoProcessor::change(float tempoPercent, float pitchSemitones) {
    // Must come before apply() replaces factor_, as frames already taken were made at the old one.
    // After 1000 frames at 1.5 the base is 1500; at a new factor of 2, frame 1100 maps to 1500 +
    // 200 = 1700.
    baseIn_ += (taken_ - baseOut_) * factor_;
    baseOut_ = taken_;
    apply(tempoPercent, pitchSemitones);
}

void TempoProcessor::put(const float* src, Frames n, Frames pos) {
    if (n <= 0) {
        return;
    }
    if (!segments_.empty()) {
        Segment& last = segments_.back();
        if (last.pos + last.count == pos) {
            last.count += n;
        } else {
            segments_.push_back({fed_, pos, n});
        }
    } else {
        segments_.push_back({fed_, pos, n});
    }
    fed_ += static_cast<double>(n);
    st_->putSamples(src, static_cast<unsigned>(n));
}

void TempoProcessor::finish() {
    if (!finished_) {
        st_->flush();
        finished_ = true;
    }
}

Frames TempoProcessor::ready() const {
    return static_cast<Frames>(st_->numSamples());
}

Frames TempoProcessor::map(double in) const {
    // With runs of 100 frames from source 5000 and 50 from source 2000, index 120 lies 20 into the
    // second and gives 2020. An index past all runs gives the end of the last.
    for (const Segment& s : segments_) {
        if (in < s.in + static_cast<double>(s.count)) {
            return s.pos + static_cast<Frames>(std::max(0.0, in - s.in));
        }
    }
    if (segments_.empty()) {
        return 0;
    }
    return segments_.back().pos + segments_.back().count;
}

Frames TempoProcessor::take(float* dst, Frames cap, Frames& pos, Frames& span) {
    const double start = baseIn_ + (taken_ - baseOut_) * factor_;
    // Segments wholly before the first frame still to take are done with.
    while (segments_.size() > 1 && segments_.front().in + static_cast<double>(segments_.front().count) <= start) {
        segments_.pop_front();
    }
    Frames n = std::min(cap, ready());
    if (n <= 0) {
        return 0;
    }
    double runEnd = fed_;
    if (!segments_.empty() && start < segments_.front().in + static_cast<double>(segments_.front().count)) {
        runEnd = segments_.front().in + static_cast<double>(segments_.front().count);
    }
    if (segments_.size() > 1 && start < runEnd) {
        // Stop where the source jumps (a loop's wrap), so a chunk stands for one run.
        const Frames fit = static_cast<Frames>(std::ceil((runEnd - start) / factor_));
        // With 100 fed frames left in the run and a factor of 1.5, 67 stretched frames fit. At
        // least one is taken, since a result of 0 tells the caller that nothing was ready.
        n = std::max<Frames>(1, std::min(n, fit));
    }
    n = static_cast<Frames>(st_->receiveSamples(dst, static_cast<unsigned>(n)));
    pos = map(start);
    const double end = start + static_cast<double>(n) * factor_;
    // The index runEnd already belongs to the next run, so the end is found as the run's last
    // frame plus one. Otherwise a wrap from 5100 to 2000 would give a negative span.
    const Frames endPos = end >= runEnd ? map(runEnd - 1) + 1 : map(end);
    span = std::max<Frames>(0, endPos - pos);
    taken_ += static_cast<double>(n);
    return n;
}

} // namespace oa
