/*
 * Mixes the attached mixers into one output block and lets control threads change the set of
 * mixers while a render runs. Attach and detach copy the current list, edit the copy and publish
 * it with one atomic store. Two counters, renders started and renders finished, tell publish when
 * a replaced list and its mixer are out of use. A derived output calls renderBlock, then
 * advanceClock, since the block's start frame is read from the clock.
 */
#include "audio/layer/output_device.h"

#include "audio/layer/mixer.h"

#include <algorithm>
#include <cstring>

namespace oa {

OutputDevice::OutputDevice(Format format, int maxBlockFrames)
    : clock_(std::make_shared<DeviceClock>()), format_(format), maxBlock_(maxBlockFrames),
      current_(std::make_unique<List>()) {
    live_.store(current_.get(), std::memory_order_seq_cst);
}

OutputDevice::~OutputDevice() {
    std::lock_guard lock(mutex_);
    for (const auto& m : owned_) {
        m->setOutput(nullptr);
    }
}

Err OutputDevice::attach(const MixerPtr& mixer, int firstChannel) {
    // A 2-channel mixer fits a 6-channel output from channel 4 on; from channel 5 it would need 7
    // and is refused.
    if (!mixer || firstChannel < 0 || firstChannel + mixer->format().channels > format_.channels) {
        return Err::Speaker;
    }
    if (mixer->format().rate != format_.rate) {
        return Err::Freq;
    }
    std::vector<MixerPtr> release; // dropped after the lock
    std::lock_guard lock(mutex_);
    if (std::find(owned_.begin(), owned_.end(), mixer) != owned_.end()) {
        return Err::Already;
    }
    auto next = std::make_unique<List>(*current_);
    next->items.push_back({mixer.get(), firstChannel});
    owned_.push_back(mixer);
    // Takes the mixer's mutex while this one is held, so the lock order is output, then mixer. The
    // clock is set before a render can reach the mixer through the new list.
    mixer->setOutput(clock_);
    publish(std::move(next), nullptr, release);
    return Err::Ok;
}

void OutputDevice::detach(const MixerPtr& mixer) {
    std::vector<MixerPtr> release; // dropped after the lock
    std::lock_guard lock(mutex_);
    auto it = std::find(owned_.begin(), owned_.end(), mixer);
    if (it == owned_.end()) {
        return;
    }
    auto next = std::make_unique<List>(*current_);
    std::erase_if(next->items, [&](const Attached& a) { return a.mixer == mixer.get(); });
    // This reference outlives the erase and moves into retired_, because a render under way may
    // still call the mixer.
    MixerPtr dropped = *it;
    owned_.erase(it);
    dropped->setOutput(nullptr);
    publish(std::move(next), std::move(dropped), release);
}

void OutputDevice::publish(std::unique_ptr<List> next, MixerPtr dropped, std::vector<MixerPtr>& release) {
    live_.store(next.get(), std::memory_order_seq_cst);
    // A render that began before this point may still read the old list.
    const std::uint64_t epoch = started_.load(std::memory_order_seq_cst);
    retired_.push_back({epoch, std::move(current_), std::move(dropped)});
    current_ = std::move(next);
    const std::uint64_t done = finished_.load(std::memory_order_acquire);
    // With 5 renders started and 4 finished the epoch is 5, so the entry stays until a publish
    // that sees 5 finished. A render not counted in the epoch started after the new list was
    // stored and cannot hold the old one.
    std::erase_if(retired_, [&](Retired& r) {
        if (r.epoch > done) {
            return false;
        }
        if (r.mixer) {
            release.push_back(std::move(r.mixer));
        }
        return true;
    });
}

RenderReport OutputDevice::renderBlock(float* out, Frames n, bool offline) {
    started_.fetch_add(1, std::memory_order_seq_cst);
    const List* list = live_.load(std::memory_order_seq_cst);
    // Mixers add to what is there, so the block must start as silence; with no mixer attached it
    // stays so.
    std::memset(out, 0, static_cast<std::size_t>(n) * format_.channels * sizeof(float));
    const Frames deviceFrame = clock_->rendered.load(std::memory_order_relaxed);
    RenderReport report;
    for (const Attached& a : list->items) {
        a.mixer->render(out, format_.channels, a.firstChannel, n, deviceFrame, offline, report);
    }
    finished_.fetch_add(1, std::memory_order_release);
    return report;
}

void OutputDevice::advanceClock(Frames n, bool heardAtOnce) {
    const Frames now = clock_->rendered.fetch_add(n, std::memory_order_acq_rel) + n;
    if (heardAtOnce) {
        clock_->audible.store(now, std::memory_order_release);
    }
}

} // namespace oa
