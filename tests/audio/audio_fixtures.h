#pragma once

#include "audio/devices/bass_module.h"
#include "core/services/audio_device_config.h"
#include "core/services/audio_device_list.h"
#include "core/settings/ini_configuration.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ondavera::test {

// An output host with devices of a given shape; opening a device listed as failing fails
// with "can't find a free sound driver", and a device may open with fewer channels than it lists
// (so that the mixers of its upper pairs cannot be attached). Given a feed, it has one record
// device, "Line in", that plays what the test puts there at the pace of the clock.
class TFakeOutputHost final : public TOutputHost {
public:
    struct TSpec {
        std::string name;
        int channels = 2;
        bool fails = false;
        int openChannels = 0; // 0: as listed
    };
    explicit TFakeOutputHost(std::vector<TSpec> specs, std::shared_ptr<oa::InputFeed> feed = nullptr)
        : specs_(std::move(specs)), feed_(std::move(feed)) {}

    std::vector<THostDevice> Devices() override;
    oa::Result<std::unique_ptr<oa::OutputDevice>> Open(oa::Engine& engine, int device, int rate,
                                                       int channels) override;
    std::vector<std::string> RecordDevices() override;
    oa::Result<std::unique_ptr<oa::RecordSource>> OpenRecord(int device, oa::Format format) override;

private:
    std::vector<TSpec> specs_;
    std::shared_ptr<oa::InputFeed> feed_;
};

// A 441 Hz tone at 0.5 as an MP3 of three seconds (128 kbit/s: 16,000 bytes a second), made by
// ffmpeg; empty without it.
std::string ToneMp3(const std::filesystem::path& dir, int rate, int channels, int kbps = 128);

// An instance with a settings folder, a device list and a device assignment.
class TAudioInstance {
public:
    TAudioInstance();
    ~TAudioInstance();

    TServiceInstance& Instance() { return instance_; }
    IConfiguration& Config() { return *config_; }
    Ref<IAudioDeviceList> Devices() { return devices_; }
    Ref<TAudioDeviceConfig> Assignment() { return assignment_; }
    // Loads the module on `host` and runs its Initialize.
    Ref<TBassAudioModule> LoadModule(std::unique_ptr<TOutputHost> host);
    std::vector<std::string> DeviceIDs();

private:
    TTempDir dir_;
    TServiceInstance instance_;
    Ref<IConfiguration> config_;
    Ref<IAudioDeviceList> devices_;
    Ref<TAudioDeviceConfig> assignment_;
    Ref<TBassAudioModule> module_;
};

} // namespace ondavera::test
