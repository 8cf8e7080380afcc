/*
 * Supplies audio tests with a generated tone, a configurable set of outputs and a service instance
 * wired for audio. Opening a listed output yields an oa::CaptureOutput or a driver error, as its
 * spec says. TAudioInstance sets configuration, clients, device list and assignment on the
 * instance first; LoadModule then starts a module on a given host, and the destructor takes all of
 * it down again.
 */
#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ondavera::test {

// The gain brings the tone to 0.5: mono is 1/8 * 4, stereo 1/8 * 5.657 = 0.707, which the spread
// over two channels divides by the square root of 2.
std::string ToneMp3(const std::filesystem::path& dir, int rate, int channels, int kbps) {
    const std::filesystem::path out =
        dir / ("tone-" + std::to_string(rate) + "-" + std::to_string(kbps) + ".mp3");
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=441:sample_rate=" +
                            std::to_string(rate) + ":duration=3 -af volume=" +
                            // ffmpeg's sine is at 1/8, and spreading mono over two channels halves its power.
                            std::string(channels == 2 ? "5.657" : "4") + " -ac " + std::to_string(channels) +
                            " -c:a libmp3lame -b:a " + std::to_string(kbps) + "k '" + out.string() + "'";
    // A missing ffmpeg also gives a non-zero status, so callers recognise failure by the empty
    // string.
    if (std::system(cmd.c_str()) != 0) {
        return {};
    }
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<THostDevice> TFakeOutputHost::Devices() {
    std::vector<THostDevice> devices;
    for (const TSpec& spec : specs_) {
        devices.push_back(THostDevice{spec.name, spec.channels});
    }
    return devices;
}

oa::Result<std::unique_ptr<oa::OutputDevice>> TFakeOutputHost::Open(oa::Engine& engine, int device, int rate,
                                                                    int channels) {
    // Output numbers start at 1: device 1 is specs_[0]. Device 0 or one past the list makes at()
    // throw std::out_of_range.
    const TSpec& spec = specs_.at(static_cast<std::size_t>(device - 1));
    if (spec.fails) {
        return {oa::Err::Driver};
    }
    oa::CaptureConfig config;
    // A spec listing 8 channels with openChannels 2 opens with 2, whatever the caller asked for.
    config.format = oa::Format{rate, spec.openChannels > 0 ? spec.openChannels : channels};
    auto output = oa::CaptureOutput::create(engine, config);
    if (!output) {
        return {output.error()};
    }
    return std::unique_ptr<oa::OutputDevice>(std::move(*output));
}

std::vector<std::string> TFakeOutputHost::RecordDevices() {
    return feed_ ? std::vector<std::string>{"Line in"} : std::vector<std::string>{};
}

oa::Result<std::unique_ptr<oa::RecordSource>> TFakeOutputHost::OpenRecord(int device, oa::Format format) {
    // Record devices count from 0, unlike outputs, so "Line in" is device 0.
    if (!feed_ || device != 0) {
        return {oa::Err::Device};
    }
    return std::unique_ptr<oa::RecordSource>(std::make_unique<oa::TestInput>(feed_, format));
}

TAudioInstance::TAudioInstance() {
    config_ = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir_.Folder()));
    instance_.SetConfig(config_);
    // Where the audio module makes itself known as the device manager.
    instance_.SetClients(Ref<IClientList>(MakeRef<TClientList>().get()));
    devices_ = Ref<IAudioDeviceList>(MakeRef<TAudioDeviceList>(&instance_));
    assignment_ = MakeRef<TAudioDeviceConfig>(&instance_);
    instance_.SetAudioDevices(devices_);
    instance_.SetDeviceConfig(Ref<IAudioDeviceConfig>(assignment_.get()));
}

// The module is finalized only after the instance has dropped the device list and assignment, and
// the client list stays until the instance is idle.
TAudioInstance::~TAudioInstance() {
    instance_.SetDeviceConfig(nullptr);
    instance_.SetAudioDevices(nullptr);
    assignment_ = nullptr;
    devices_ = nullptr;
    // Null when the test never called LoadModule.
    if (module_) {
        module_->Finalize();
        module_ = nullptr;
    }
    instance_.WaitUntilIdle();
    instance_.SetClients(nullptr);
}

Ref<TBassAudioModule> TAudioInstance::LoadModule(std::unique_ptr<TOutputHost> host) {
    module_ = MakeRef<TBassAudioModule>(&instance_, std::move(host));
    module_->Initialize();
    return module_;
}

std::vector<std::string> TAudioInstance::DeviceIDs() {
    std::vector<std::string> ids;
    for (int i = 0; i < devices_->GetCount(); ++i) {
        // Joins ID and display name with a space, in list order, so one comparison checks both.
        ids.push_back(devices_->GetItem(i)->GetID() + " " + devices_->GetItem(i)->GetDisplayName());
    }
    return ids;
}

} // namespace ondavera::test
