/*
 * Lists and opens sound outputs and record inputs behind one interface, with a null, a capture and
 * a PortAudio host, and closes outputs without letting a hung driver hold the caller. Callers list
 * the devices first and then open one by its position in that list. The PortAudio host keeps the
 * names of its last listing and looks the name up afresh on each output open. A process-wide
 * counter tracks the outputs whose close is still under way.
 */
#include "audio/devices/output_host.h"

#include "audio/devices/device_names.h"

#include "audio/layer/capture_output.h"
#include "audio/layer/null_output.h"
#include "audio/layer/portaudio_input.h"
#include "audio/layer/portaudio_output.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace ondavera {

oa::Result<std::unique_ptr<oa::RecordSource>> TOutputHost::OpenRecord(int, oa::Format) {
    return {oa::Err::Device};
}

TNullOutputHost::TNullOutputHost(std::shared_ptr<oa::InputFeed> feed)
    : feed_(feed ? std::move(feed) : std::make_shared<oa::InputFeed>()) {}

std::vector<std::string> TNullOutputHost::RecordDevices() {
    return {"Test input"};
}

oa::Result<std::unique_ptr<oa::RecordSource>> TNullOutputHost::OpenRecord(int device, oa::Format format) {
    // Record devices count from 0 and outputs from 1, so the single device here is 0, while in
    // Open it is 1.
    if (device != 0) {
        return {oa::Err::Device};
    }
    return std::unique_ptr<oa::RecordSource>(std::make_unique<oa::TestInput>(feed_, format));
}

std::vector<THostDevice> TNullOutputHost::Devices() {
    return {THostDevice{"Null output", 2}};
}

oa::Result<std::unique_ptr<oa::OutputDevice>> TNullOutputHost::Open(oa::Engine& engine, int device, int rate,
                                                                    int channels) {
    if (device != 1) {
        return {oa::Err::Device};
    }
    oa::NullConfig config;
    config.format = oa::Format{rate, channels};
    auto output = oa::NullOutput::create(engine, config);
    if (!output) {
        return {output.error(), output.detail()};
    }
    // If the start fails, the output is destroyed on return, so no caller gets a device that is
    // not running.
    if (const oa::Err err = (*output)->start(); err != oa::Err::Ok) {
        return {err};
    }
    return std::unique_ptr<oa::OutputDevice>(std::move(*output));
}

std::vector<THostDevice> TCaptureOutputHost::Devices() {
    return {THostDevice{"Capture output", 2}};
}

oa::Result<std::unique_ptr<oa::OutputDevice>> TCaptureOutputHost::Open(oa::Engine& engine, int device, int rate,
                                                                       int channels) {
    if (device != 1) {
        return {oa::Err::Device};
    }
    oa::CaptureConfig config;
    config.format = oa::Format{rate, channels};
    if (!folder_.empty()) {
        config.sink = oa::CaptureConfig::Sink::WavFile;
        config.wavPath = folder_ / ("device" + std::to_string(device) + ".wav");
    }
    auto output = oa::CaptureOutput::create(engine, config);
    if (!output) {
        return {output.error(), output.detail()};
    }
    // Without a folder the output stays unstarted, so that a test can step it:
    // CaptureOutput::render answers Already while its runner is on.
    if (!folder_.empty()) {
        if (const oa::Err err = (*output)->start(); err != oa::Err::Ok) {
            return {err};
        }
    }
    return std::unique_ptr<oa::OutputDevice>(std::move(*output));
}

std::vector<THostDevice> TPortAudioOutputHost::Devices() {
    std::vector<THostDevice> devices;
    // Entry d of both lists and of the returned devices describes device d + 1, so they are
    // cleared and refilled together.
    paIndexes_.clear();
    paNames_.clear();
    for (const auto& info : oa::PortAudioOutput::devices()) {
        // Plug devices report far more channels than any card has: they count as stereo.
        devices.push_back(THostDevice{info.name, info.channels > 10 ? 2 : info.channels});
        paIndexes_.push_back(info.index);
        paNames_.push_back(info.name);
    }
    // The empty paIndexes_ left behind here also sends Open to the null host and makes IsStandIn
    // true for device 1.
    if (devices.empty()) {
        return null_.Devices();
    }
    return devices;
}

oa::Result<std::unique_ptr<oa::OutputDevice>> TPortAudioOutputHost::Open(oa::Engine& engine, int device, int rate,
                                                                        int channels) {
    // The list is empty before the first call of Devices too, so the devices must be listed before
    // a card can be opened.
    if (paIndexes_.empty()) {
        return null_.Open(engine, device, rate, channels);
    }
    if (device < 1 || device > static_cast<int>(paIndexes_.size())) {
        return {oa::Err::Device};
    }
    const auto d = static_cast<std::size_t>(device - 1);
    // One PortAudio session from the look-up to the open, so the index found stays valid.
    if (!oa::acquirePortAudio()) {
        return {oa::Err::Init};
    }
    std::vector<int> indexes;
    std::vector<std::string> names;
    for (const auto& info : oa::PortAudioOutput::devices()) {
        indexes.push_back(info.index);
        names.push_back(info.name);
    }
    // Whatever lists at the old index now is another card: then the device is not there.
    const int found = FindDeviceName(names, paNames_[d]);
    // `found` is a place in the fresh lists, not PortAudio's index. If the kept name ends in
    // "(hw:2,0)" and its only match now ends in "(hw:3,0)" as the third entry, found is 2 and
    // indexes[2] is opened.
    if (found < 0) {
        oa::releasePortAudio();
        return {oa::Err::Device};
    }
    auto output =
        oa::PortAudioOutput::open(engine, indexes[static_cast<std::size_t>(found)], oa::Format{rate, channels});
    // Given back whether or not the open worked, so that each acquire is matched by one release.
    oa::releasePortAudio();
    if (!output) {
        return {output.error(), output.detail()};
    }
    return std::unique_ptr<oa::OutputDevice>(std::move(*output));
}

// Searches the names of the last listing: "default" as the fourth entry gives 4. Without such an
// entry, or with an empty list, device 1 is the answer.
int TPortAudioOutputHost::DefaultDevice() {
    for (std::size_t d = 0; d < paNames_.size(); ++d) {
        if (paNames_[d] == "default") {
            return static_cast<int>(d) + 1;
        }
    }
    return 1;
}

std::vector<std::string> TPortAudioOutputHost::RecordDevices() {
    std::vector<std::string> names;
    paInputs_.clear();
    for (const auto& info : oa::PortAudioInput::devices()) {
        names.push_back(info.name);
        paInputs_.push_back(info.index);
    }
    return names;
}

oa::Result<std::unique_ptr<oa::RecordSource>> TPortAudioOutputHost::OpenRecord(int device, oa::Format format) {
    // Lists the inputs on first use. While none is found the list stays empty, and the next open
    // asks again.
    if (paInputs_.empty()) {
        RecordDevices();
    }
    if (device < 0 || device >= static_cast<int>(paInputs_.size())) {
        return {oa::Err::Device};
    }
    auto input = oa::PortAudioInput::open(paInputs_[static_cast<std::size_t>(device)], format);
    if (!input) {
        return {input.error(), input.detail()};
    }
    return std::unique_ptr<oa::RecordSource>(std::move(*input));
}

namespace {
// Goes up when an output is wrapped in a TClosingOutput and down once its close has returned, on
// whichever thread that happens.
std::atomic<int> outputsClosing{0};
} // namespace

int OutputsClosing() {
    return outputsClosing.load(std::memory_order_acquire);
}

// An empty pointer is not counted, and moving from a TClosingOutput leaves it empty, so an output
// is counted up once and down once.
TClosingOutput::TClosingOutput(std::unique_ptr<oa::OutputDevice> output) : output_(std::move(output)) {
    if (output_) {
        outputsClosing.fetch_add(1, std::memory_order_acq_rel);
    }
}

// An output still held here was not passed on to ReleaseOutput: its close runs on this thread,
// with no time bound.
TClosingOutput::~TClosingOutput() {
    if (output_) {
        // Closed before the count goes down, or OutputsClosing could leave out an output whose
        // driver is still at work.
        output_.reset();
        outputsClosing.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void ReleaseOutput(std::unique_ptr<oa::OutputDevice> output, std::chrono::milliseconds bound) {
    ReleaseOutput(TClosingOutput(std::move(output)), bound);
}

void ReleaseOutput(TClosingOutput closing, std::chrono::milliseconds bound) {
    // Counted already: from here on the closer thread owns the output and its count.
    std::unique_ptr<oa::OutputDevice> output = std::move(closing.output_);
    if (!output) {
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared by both threads, because the waiting side may return at its bound while the closer
    // still has to lock the mutex and signal.
    auto done = std::make_shared<Done>();
    std::thread closer([done, output = std::move(output)]() mutable {
        output.reset();
        // The move emptied the TClosingOutput, so its destructor no longer lowers the count and
        // the closer has to.
        outputsClosing.fetch_sub(1, std::memory_order_acq_rel);
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock lock(done->mutex);
    // The predicate also catches a close that finished before the wait began, whose notification
    // nobody heard.
    if (done->cv.wait_for(lock, bound, [&] { return done->done; })) {
        lock.unlock();
        closer.join();
    } else {
        // Left to its driver; the output is freed if it ever comes back.
        closer.detach();
    }
}

std::unique_ptr<TOutputHost> CreateOutputHostFromEnvironment() {
    const char* value = std::getenv("ONDAVERA_AUDIO");
    // An unset variable gives a null pointer, from which a string_view must not be built. The
    // match is exact: "Null" gives the sound cards.
    const std::string_view setting = value ? value : "";
    if (setting == "capture") {
        return std::make_unique<TCaptureOutputHost>();
    }
    if (setting == "null") {
        return std::make_unique<TNullOutputHost>();
    }
    return std::make_unique<TPortAudioOutputHost>();
}

} // namespace ondavera
