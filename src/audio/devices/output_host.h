#pragma once

#include "audio/layer/engine.h"
#include "audio/layer/output_device.h"
#include "audio/layer/record_input.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ondavera {

// One sound device as the host lists it.
struct THostDevice {
    std::string name;
    int channels = 2;
};

// Where the sound outputs come from: the null output, the capture output for end-to-end tests,
// and later the sound cards. Devices are numbered from 1; device 0 is the no-sound device, which
// only decodes and has no output here.
class TOutputHost {
public:
    virtual ~TOutputHost() = default;
    virtual std::vector<THostDevice> Devices() = 0;
    // Opens device `device` (1 and up) at `rate` with `channels` channels and starts it.
    virtual oa::Result<std::unique_ptr<oa::OutputDevice>> Open(oa::Engine& engine, int device, int rate,
                                                               int channels) = 0;
    // The device that plays what no assignment places elsewhere.
    virtual int DefaultDevice() { return 1; }
    // Whether device `device` is the null output standing in for sound devices that are not
    // there (and not one that was asked for).
    virtual bool IsStandIn(int) { return false; }
    // The record devices, numbered from 0 as the record device setting counts them.
    virtual std::vector<std::string> RecordDevices() { return {}; }
    // Opens record device `device` (0 and up) at `format`; Device when there is no such device.
    virtual oa::Result<std::unique_ptr<oa::RecordSource>> OpenRecord(int device, oa::Format format);
};

// The null output, paced by the clock like a sound card: device 1 on a machine without one. Its
// record device 0, "Test input", plays what is put into `feed` at the pace of the clock, and
// silence while nothing is.
class TNullOutputHost final : public TOutputHost {
public:
    explicit TNullOutputHost(std::shared_ptr<oa::InputFeed> feed = nullptr);
    std::vector<THostDevice> Devices() override;
    oa::Result<std::unique_ptr<oa::OutputDevice>> Open(oa::Engine& engine, int device, int rate,
                                                       int channels) override;
    std::vector<std::string> RecordDevices() override;
    oa::Result<std::unique_ptr<oa::RecordSource>> OpenRecord(int device, oa::Format format) override;

private:
    std::shared_ptr<oa::InputFeed> feed_;
};

// The capture output as device 1: stepped and kept in memory, or free-running into a WAV file
// per device in `folder` ("device1.wav"). Record device 0 is the null host's "Test input".
class TCaptureOutputHost final : public TOutputHost {
public:
    explicit TCaptureOutputHost(std::filesystem::path folder = {}, std::shared_ptr<oa::InputFeed> feed = nullptr)
        : folder_(std::move(folder)), null_(std::move(feed)) {}
    std::vector<THostDevice> Devices() override;
    oa::Result<std::unique_ptr<oa::OutputDevice>> Open(oa::Engine& engine, int device, int rate,
                                                       int channels) override;
    std::vector<std::string> RecordDevices() override { return null_.RecordDevices(); }
    oa::Result<std::unique_ptr<oa::RecordSource>> OpenRecord(int device, oa::Format format) override {
        return null_.OpenRecord(device, format);
    }

private:
    std::filesystem::path folder_;
    TNullOutputHost null_;
};

// The sound cards of PortAudio's ALSA host API; without any (a machine with no sound card) the
// null output is device 1, so an unassigned player still has an output. PortAudio numbers its
// devices again whenever it starts, so a device is found again by its name; a device no longer
// listed under it is not there. ALSA's "default" (where a desktop's sound server routes) is the
// default device.
class TPortAudioOutputHost final : public TOutputHost {
public:
    std::vector<THostDevice> Devices() override;
    int DefaultDevice() override;
    bool IsStandIn(int device) override { return paIndexes_.empty() && device == 1; }
    oa::Result<std::unique_ptr<oa::OutputDevice>> Open(oa::Engine& engine, int device, int rate,
                                                       int channels) override;
    std::vector<std::string> RecordDevices() override;
    oa::Result<std::unique_ptr<oa::RecordSource>> OpenRecord(int device, oa::Format format) override;

private:
    std::vector<int> paIndexes_;          // PortAudio's index of each device; empty: the null output
    std::vector<std::string> paNames_;    // and its name
    std::vector<int> paInputs_;  // PortAudio's index of each record device
    TNullOutputHost null_;
};

// An output taken off its device and counted among the closing ones from that moment on: the
// sound libraries keep one state per process, and a client opened before a lost one is closed
// makes the library free the lost one under its owner.
class TClosingOutput {
public:
    TClosingOutput() = default;
    explicit TClosingOutput(std::unique_ptr<oa::OutputDevice> output);
    TClosingOutput(TClosingOutput&& other) noexcept = default;
    TClosingOutput& operator=(TClosingOutput&&) = delete;
    ~TClosingOutput();

private:
    friend void ReleaseOutput(TClosingOutput, std::chrono::milliseconds);
    std::unique_ptr<oa::OutputDevice> output_;
};

// Closes an output on a thread of its own and waits at most `bound` for it: closing a device
// that went away can hang inside its driver, and nobody waits longer than that for it.
void ReleaseOutput(TClosingOutput output, std::chrono::milliseconds bound = std::chrono::milliseconds(1000));
void ReleaseOutput(std::unique_ptr<oa::OutputDevice> output,
                   std::chrono::milliseconds bound = std::chrono::milliseconds(1000));

// Outputs whose close has not returned yet.
int OutputsClosing();

// The host the environment asks for: ONDAVERA_AUDIO=null or "capture" (stepped by the test that
// drives it); anything else, or nothing, gives the sound cards.
std::unique_ptr<TOutputHost> CreateOutputHostFromEnvironment();

} // namespace ondavera
