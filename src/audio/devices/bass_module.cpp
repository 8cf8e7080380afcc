#include "audio/devices/bass_module.h"

#include "audio/devices/bass_device.h"
#include "audio/files/bass_file_type_handler.h"
#include "core/lists/factory.h"
#include "core/instance/instance_data.h"
#include "core/instance/module_registry.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"

#include <algorithm>
#include <mutex>

namespace ondavera {

namespace {

// Plug devices report far more channels than a sound card has; pairs stop at 5.
constexpr int MaxSpeakers = 10;

int Clamped(int value, int low) {
    return std::max(value, low);
}

} // namespace

Ref<IBassManager> GetBassManager(IInstanceData* iInstance) {
    if (iInstance) {
        if (Ref<IClientList> clients = iInstance->GetClients()) {
            for (int i = 0; i < clients->GetCount(); ++i) {
                if (Ref<IBassManager> manager = Query<IBassManager>(clients->GetItem(i))) {
                    return manager;
                }
            }
        }
    }
    throw EOndavera("BassManager module not found");
}

TBassAudioModule::TBassAudioModule(IInstanceData* instance, std::unique_ptr<TOutputHost> host)
    : TBaseModule(instance), host_(host ? std::move(host) : CreateOutputHostFromEnvironment()) {}

TBassAudioModule::~TBassAudioModule() {
    std::lock_guard lock(lock_);
    for (TDevice& device : devices_) {
        CloseDevice(device);
    }
}

std::string TBassAudioModule::GetClassDescription() {
    return Translate("WDM Audio");
}

void TBassAudioModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;

    const std::vector<THostDevice> hostDevices = host_->Devices();
    deviceCount_ = static_cast<int>(hostDevices.size());

    // A negative value would fail the whole instance; it is taken as the smallest sensible one.
    oa::EngineConfig engineConfig;
    if (config) {
        engineConfig.bufferMs = Clamped(config->ReadInteger(ccBASS, "General", "PlaybackBuffer", 500), 0);
        engineConfig.decodeThreads = Clamped(config->ReadInteger(ccBASS, "General", "UpdateThreads", 1), 1);
    }
    engine_ = std::make_unique<oa::Engine>(engineConfig);

    {
        std::lock_guard lock(lock_);
        devices_.clear();
        devices_.resize(static_cast<std::size_t>(deviceCount_) + 1);
        deviceNames_.assign(1, std::string());
        for (const THostDevice& host : hostDevices) {
            deviceNames_.push_back(host.name);
        }
        for (int d = 0; d <= deviceCount_; ++d) {
            TDevice& device = devices_[static_cast<std::size_t>(d)];
            const std::string section = Format("Device %d", d);
            device.sampleRate = config ? config->ReadInteger(ccBASS, section, "Samplerate", 44100) : 44100;
            for (int o = 0; o < BassDeviceOptionCount; ++o) {
                const auto option = static_cast<TBassDeviceOption>(o);
                const bool on = config ? config->ReadOnOff(ccBASS, section, DeviceOptionToStr(option),
                                                           option == bdoSampleFloat)
                                       : option == bdoSampleFloat;
                if (on) {
                    device.options |= BassOption(option);
                }
            }
            if (d >= 1) {
                const int channels = std::min(hostDevices[static_cast<std::size_t>(d - 1)].channels, MaxSpeakers);
                device.speakers = std::max(2, channels - channels % 2);
            }
            device.mixers.resize(static_cast<std::size_t>(device.speakers / 2 + 1));
            device.mixerReferences.assign(device.mixers.size(), 0);
        }
    }

    Ref<IClientList> clients = instance ? instance->GetClients() : nullptr;
    if (clients) {
        clients->Add(Ref<IInterface>(static_cast<IBassManager*>(this)));
        clientAdded_ = true;
    }

    Ref<IAudioDeviceList> list = instance ? instance->GetAudioDevices() : nullptr;
    Ref<IBassManager> manager(static_cast<IBassManager*>(this));
    for (int d = 1; d <= deviceCount_; ++d) {
        const std::string deviceName = hostDevices[static_cast<std::size_t>(d - 1)].name;
        std::vector<std::pair<std::string, int>> outputs;
        try {
            InitDevice(d, 0);
            ReleaseDevice(d);
            for (int p = 0; p <= devices_[static_cast<std::size_t>(d)].speakers / 2; ++p) {
                outputs.emplace_back(Format("%s - %s", deviceName, SpeakerPairName(p)), p);
            }
        } catch (const std::exception& e) {
            // Listed anyway, so the assignment and the user see it; building on it fails.
            outputs.emplace_back(Format("%s - %s", deviceName, std::string(e.what())), 0);
        }
        for (const auto& [name, pair] : outputs) {
            if (list) {
                list->Add(Ref<IInterface>(static_cast<IAudioDevice*>(
                    MakeRef<TBassAudioDevice>(instance, name, pair, d, manager).get())));
            }
            std::lock_guard lock(lock_);
            names_.AddObject(name, static_cast<std::uint32_t>(d) << 16 | static_cast<std::uint32_t>(pair));
        }
    }

    if (Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr) {
        factory->RegisterClass(FactoryCategory::IFileTypeHandler,
                               TBassFileTypeHandler::GetFactoryClass<TBassFileTypeHandler>());
    }
    if (instance) {
        if (Ref<IStrings> extensions = instance->GetSupportedFileExtensions()) {
            // FLAC and Opus play and are read too: a folder of them is inserted like one of MP3s.
            for (const char* ext : {".mp3", ".mp2", ".mus", ".00", ".01", ".02", ".03", ".mpa", ".ogg", ".wav",
                                    ".aif", ".flac", ".opus"}) {
                extensions->Add(ext);
            }
        }
    }

    InitDevice(0, 0);
}

void TBassAudioModule::Finalize() {
    IInstanceData* instance = ModuleInstance();
    if (clientAdded_ && instance) {
        if (Ref<IClientList> clients = instance->GetClients()) {
            clients->Remove(Ref<IInterface>(static_cast<IBassManager*>(this)));
        }
        clientAdded_ = false;
    }
    if (!devices_.empty()) {
        ReleaseDevice(0);
    }
    TBaseModule::Finalize();
}

int TBassAudioModule::GetDeviceCount() {
    return deviceCount_;
}

std::string TBassAudioModule::GetDeviceName(int iDevice) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    return deviceNames_[static_cast<std::size_t>(iDevice)];
}

Ref<IStrings> TBassAudioModule::GetPlugins() {
    return TStringsAdapter::Create();
}

void TBassAudioModule::CheckDevice(int iDevice) const {
    if (iDevice < 0 || iDevice > deviceCount_ || iDevice >= static_cast<int>(devices_.size())) {
        throw EOndavera(Format("Invalid BASS device: %d", iDevice));
    }
}

void TBassAudioModule::CheckPair(int iDevice, int iPair) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    if (iPair < 0 || iPair > devices_[static_cast<std::size_t>(iDevice)].speakers / 2 || iPair > MaxSpeakerPair) {
        throw EOndavera(Format("Invalid speaker index: %d", iPair));
    }
}

Ref<IStrings> TBassAudioModule::GetDeviceNames() {
    std::lock_guard lock(lock_);
    return TStringsAdapter::CreateCopy(names_);
}

TBassDeviceOptions TBassAudioModule::GetDeviceOptions(int iDevice) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    return devices_[static_cast<std::size_t>(iDevice)].options;
}

void TBassAudioModule::SetDeviceOptions(int iDevice, TBassDeviceOptions iValue) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    devices_[static_cast<std::size_t>(iDevice)].options = iValue;
}

int TBassAudioModule::GetSampleRate(int iDevice) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    return devices_[static_cast<std::size_t>(iDevice)].sampleRate;
}

void TBassAudioModule::SetSampleRate(int iDevice, int iValue) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    devices_[static_cast<std::size_t>(iDevice)].sampleRate = iValue;
}

void TBassAudioModule::InitDevice(int iDevice, std::uint32_t) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    TDevice& device = devices_[static_cast<std::size_t>(iDevice)];
    if (device.references == 0 && iDevice >= 1 && !device.output) {
        const int rate = device.sampleRate;
        auto fail = [&](oa::Err err) {
            throw EBassAudio(Format("BASS_Init(%d,%d): %s", iDevice, rate, BassErrorText(static_cast<int>(err))));
        };
        if (rate <= 0) {
            fail(oa::Err::Freq);
        }
        auto output = host_->Open(*engine_, iDevice, rate, device.speakers);
        if (!output) {
            fail(output.error());
        }
        auto mixer = engine_->createMixer(oa::Format{rate, (*output)->channels()});
        if (!mixer) {
            fail(mixer.error());
        }
        if (const oa::Err err = (*output)->attach(*mixer, 0); err != oa::Err::Ok) {
            fail(err);
        }
        device.output = std::move(*output);
        device.deviceMixer = std::move(*mixer);
    }
    ++device.references;
}

void TBassAudioModule::CloseDevice(TDevice& device) {
    if (device.output && device.deviceMixer) {
        device.output->detach(device.deviceMixer);
    }
    device.deviceMixer.reset();
    device.output.reset();
}

void TBassAudioModule::ReleaseDevice(int iDevice) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    TDevice& device = devices_[static_cast<std::size_t>(iDevice)];
    // A release without a matching open must not drive the count below zero.
    if (device.references <= 0) {
        return;
    }
    if (--device.references == 0 && !HasBassOption(device.options, bdoKeepOpen)) {
        CloseDevice(device);
    }
}

oa::MixerPtr TBassAudioModule::CreateMixer(int iDevice, int iPair) {
    CheckPair(iDevice, iPair);
    std::lock_guard lock(lock_);
    TDevice& device = devices_[static_cast<std::size_t>(iDevice)];
    const auto p = static_cast<std::size_t>(iPair);
    if (device.mixerReferences[p] == 0) {
        InitDevice(iDevice, 0);
        // The device reference taken above is given back when the mixer cannot be made.
        try {
            auto fail = [&](oa::Err err) {
                throw EOndavera(Format("Error creating BASS mixer channel %d/%d: %s", iDevice, iPair,
                                       BassErrorText(static_cast<int>(err))));
            };
            if (!device.output) {
                fail(oa::Err::Device);
            }
            auto mixer = engine_->createMixer(oa::Format{device.sampleRate, 2});
            if (!mixer) {
                fail(mixer.error());
            }
            if (const oa::Err err = device.output->attach(*mixer, SpeakerPairFirstChannel(iPair)); err != oa::Err::Ok) {
                fail(err);
            }
            device.mixers[p] = std::move(*mixer);
        } catch (...) {
            ReleaseDevice(iDevice);
            throw;
        }
    }
    ++device.mixerReferences[p];
    return device.mixers[p];
}

void TBassAudioModule::ReleaseMixer(int iDevice, int iPair) {
    CheckPair(iDevice, iPair);
    std::lock_guard lock(lock_);
    TDevice& device = devices_[static_cast<std::size_t>(iDevice)];
    const auto p = static_cast<std::size_t>(iPair);
    if (device.mixerReferences[p] <= 0) {
        return;
    }
    if (device.mixerReferences[p] == 1) {
        if (device.output && device.mixers[p]) {
            device.output->detach(device.mixers[p]);
        }
        device.mixers[p].reset();
        ReleaseDevice(iDevice);
    }
    --device.mixerReferences[p];
}

oa::MixerPtr TBassAudioModule::GetDeviceMixer(int iDevice) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    return devices_[static_cast<std::size_t>(iDevice)].deviceMixer;
}

oa::OutputDevice* TBassAudioModule::GetOutput(int iDevice) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    return devices_[static_cast<std::size_t>(iDevice)].output.get();
}

std::vector<std::string> TBassAudioModule::GetRecordDeviceNames() {
    std::lock_guard lock(lock_);
    return host_->RecordDevices();
}

oa::Result<std::unique_ptr<oa::RecordInput>> TBassAudioModule::OpenRecord(int iDevice, oa::Format iFormat) {
    std::unique_ptr<oa::RecordSource> source;
    {
        std::lock_guard lock(lock_);
        if (!engine_) {
            return {oa::Err::Init};
        }
        auto opened = host_->OpenRecord(iDevice, iFormat);
        if (!opened) {
            return {opened.error(), opened.detail()};
        }
        source = std::move(*opened);
    }
    return oa::RecordInput::open(*engine_, std::move(source), iFormat);
}

int TBassAudioModule::DeviceReferences(int iDevice) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    return devices_[static_cast<std::size_t>(iDevice)].references;
}

int TBassAudioModule::MixerReferences(int iDevice, int iPair) {
    CheckPair(iDevice, iPair);
    std::lock_guard lock(lock_);
    return devices_[static_cast<std::size_t>(iDevice)].mixerReferences[static_cast<std::size_t>(iPair)];
}

void RegisterBassAudioModule(TModuleRegistry& registry) {
    registry.Register("BassAudio",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TBassAudioModule>(instance)); });
}

} // namespace ondavera
