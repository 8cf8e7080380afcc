/*
 * Runs the sound outputs by reference count. Initialize matches the host's devices with the stored
 * numbers, fills devices_, probes the devices, lists their speaker pairs and starts a watcher.
 * InitDevice and ReleaseDevice count the users of a device, CreateMixer and ReleaseMixer those of
 * a pair; a pair in use holds one device reference. CheckOutputs takes down outputs that went away
 * and reopens them while they have users. lock_ guards the device table and must let one thread
 * take it twice, because CreateMixer calls InitDevice while holding it.
 */
#include "audio/devices/bass_module.h"

#include "audio/devices/bass_device.h"
#include "audio/devices/device_names.h"
#include "audio/files/bass_file_type_handler.h"
#include "audio/layer/decoder.h"
#include "audio/layer/library_log.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/platform/debug_log.h"
#include "core/instance/instance_data.h"
#include "core/instance/module_registry.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/text.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace ondavera {

namespace {

// Plug devices report far more channels than a sound card has; pairs stop at 5.
constexpr int MaxSpeakers = 10;

int Clamped(int value, int low) {
    return std::max(value, low);
}

// More device numbers than any machine has: a section "Device 99999" names no device.
constexpr int MaxDeviceNumber = 256;

// The names kept with the device numbers of the last start, by number from 1 ("" where none).
std::vector<std::string> StoredDeviceNames(IConfiguration& config) {
    int last = 0;
    if (Ref<IStrings> sections = config.GetSections(ccBASS)) {
        for (int i = 0; i < sections->GetCount(); ++i) {
            const std::string section = sections->GetItem(i);
            const std::string_view prefix = "Device ";
            // Accepts the prefix with one to three characters after it, so std::stoi below cannot
            // overflow. "Device 12" gives 12, "Device 999" is cut to 256, and "Device 0" leaves
            // last at 0.
            if (section.size() <= prefix.size() || section.size() > prefix.size() + 3 ||
                !SameText(std::string_view(section).substr(0, prefix.size()), prefix)) {
                continue;
            }
            const std::string digits = section.substr(prefix.size());
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                last = std::max(last, std::min(std::stoi(digits), MaxDeviceNumber));
            }
        }
    }
    std::vector<std::string> names;
    // Gaps are filled with "", so that index d - 1 stays the name of device d: sections 1 and 3
    // give three names, the second one empty.
    for (int d = 1; d <= last; ++d) {
        names.push_back(config.ReadString(ccBASS, Format("Device %d", d), "Name", ""));
    }
    return names;
}

} // namespace

// Does not return null: a null instance, an instance without a client list and a list without a
// manager all end in the exception. Callers use the result without a check.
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

// Opens nothing yet; devices and engine come with Initialize. Without a host the environment
// decides which one is made.
TBassAudioModule::TBassAudioModule(IInstanceData* instance, std::unique_ptr<TOutputHost> host)
    : TBaseModule(instance), host_(host ? std::move(host) : CreateOutputHostFromEnvironment()) {}

TBassAudioModule::~TBassAudioModule() {
    // The watcher calls CheckOutputs on this object, so it stops before the devices are taken
    // apart.
    watcher_.Stop();
    std::vector<TClosingOutput> closing;
    {
        std::lock_guard lock(lock_);
        for (TDevice& device : devices_) {
            // Closes each device whatever its count or its bdoKeepOpen option. The outputs are
            // only collected under the lock and released after it.
            closing.emplace_back(CloseDevice(device));
        }
    }
    for (auto& output : closing) {
        ReleaseOutput(std::move(output));
    }
}

std::string TBassAudioModule::GetClassDescription() {
    return Translate("ALSA Audio");
}

void TBassAudioModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;

    // The sound libraries speak into the debug file only: probing every device they say a
    // great deal that is no fault of the station's.
    oa::routeLibraryMessages([](std::string_view text) { DebugLogFileOnly(text); });
    const std::vector<THostDevice> hostDevices = host_->Devices();
    std::vector<std::string> hostNames;
    for (const THostDevice& host : hostDevices) {
        hostNames.push_back(host.name);
    }
    // The host numbers its devices anew at every start; the stored "BASS:d:p" of an assignment
    // and the "Device d" settings stay with the device of that name.
    const std::vector<std::string> stored = config ? StoredDeviceNames(*config) : std::vector<std::string>{};
    const std::vector<TNumberedDevice> numbered = NumberDevices(stored, hostNames);
    deviceCount_ = static_cast<int>(numbered.size());
    const int hostDefault = host_->DefaultDevice();
    // Device 1 is the default when no numbered device matches the host's own default.
    defaultDevice_ = 1;
    for (int d = 1; d <= deviceCount_; ++d) {
        if (numbered[static_cast<std::size_t>(d - 1)].host == hostDefault) {
            defaultDevice_ = d;
        }
    }
    for (int d = 1; d <= deviceCount_ && config; ++d) {
        const TNumberedDevice& device = numbered[static_cast<std::size_t>(d - 1)];
        // The name is written only when it is new or has changed. A device that is absent now
        // (host 0) is left alone too, so its stored name keeps the number for its return.
        const bool known =
            static_cast<std::size_t>(d) <= stored.size() && stored[static_cast<std::size_t>(d - 1)] == device.name;
        if (device.host != 0 && !known) {
            // A configuration that cannot be written costs only the kept number, so the start goes
            // on.
            try {
                config->WriteString(ccBASS, Format("Device %d", d), "Name", device.name);
            } catch (const std::exception& e) {
                DebugLog(Format("Device %d: its name is not kept: %s", d, std::string(e.what())));
            }
        }
    }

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
        // Slot 0 is the device that only decodes, so device d sits at index d here, but at d - 1
        // in numbered. deviceNames_ gets an empty first name for the same reason.
        devices_.resize(static_cast<std::size_t>(deviceCount_) + 1);
        deviceNames_.assign(1, std::string());
        for (const TNumberedDevice& numberedDevice : numbered) {
            deviceNames_.push_back(numberedDevice.name);
        }
        for (int d = 0; d <= deviceCount_; ++d) {
            TDevice& device = devices_[static_cast<std::size_t>(d)];
            const std::string section = Format("Device %d", d);
            // Taken as it stands: with a rate of 0 or less the device is still listed, and
            // OpenOutput refuses it with Err::Freq.
            device.sampleRate = config ? config->ReadInteger(ccBASS, section, "Samplerate", 44100) : 44100;
            for (int o = 0; o < BassDeviceOptionCount; ++o) {
                const auto option = static_cast<TBassDeviceOption>(o);
                // Without a setting only bdoSampleFloat is on.
                const bool on = config ? config->ReadOnOff(ccBASS, section, DeviceOptionToStr(option),
                                                           option == bdoSampleFloat)
                                       : option == bdoSampleFloat;
                if (on) {
                    device.options |= BassOption(option);
                }
            }
            if (d >= 1) {
                device.host = numbered[static_cast<std::size_t>(d - 1)].host;
                if (device.host != 0) {
                    const int channels =
                        std::min(hostDevices[static_cast<std::size_t>(device.host - 1)].channels, MaxSpeakers);
                    // Rounded down to whole pairs, with at least one: 7 channels give 6 speakers,
                    // 1 channel gives 2, and 32 channels, already cut to 10, give 10.
                    device.speakers = std::max(2, channels - channels % 2);
                }
            }
            // One slot for each pair and one for pair 0: 6 speakers give slots 0 to 3. The
            // reference counts use the same index.
            device.mixers.resize(static_cast<std::size_t>(device.speakers / 2 + 1));
            device.mixerReferences.assign(device.mixers.size(), 0);
        }
    }

    Ref<IClientList> clients = instance ? instance->GetClients() : nullptr;
    if (clients) {
        // From here on GetBassManager finds this module. clientAdded_ records it, so Finalize
        // removes only what was added.
        clients->Add(Ref<IInterface>(static_cast<IBassManager*>(this)));
        clientAdded_ = true;
    }

    Ref<IAudioDeviceList> list = instance ? instance->GetAudioDevices() : nullptr;
    Ref<IBassManager> manager(static_cast<IBassManager*>(this));
    // The default device is listed first: what no assignment places elsewhere plays there.
    std::vector<int> order;
    // Only the order of the list changes, not the numbers: with three devices and default 2 the
    // order is 2, 1, 3.
    if (deviceCount_ >= 1) {
        order.push_back(defaultDevice_);
    }
    for (int d = 1; d <= deviceCount_; ++d) {
        if (d != defaultDevice_) {
            order.push_back(d);
        }
    }
    for (const int d : order) {
        const std::string deviceName = deviceNames_[static_cast<std::size_t>(d)];
        // A device that is absent but still has a name is not skipped: its probe fails below, and
        // it is listed with the error text.
        if (deviceName.empty() && devices_[static_cast<std::size_t>(d)].host == 0) {
            continue; // a number that no device has any more
        }
        std::vector<std::pair<std::string, int>> outputs;
        try {
            // Opens the device once to learn whether it works. With bdoKeepOpen the output stays
            // open after the release, although nobody uses it yet.
            InitDevice(d, 0);
            ReleaseDevice(d);
            // Pair 0 is listed besides the numbered pairs, so a device with 2 speakers gives two
            // outputs, 0 and 1.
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
            // Device in the high half, pair in the low 16 bits: device 2, pair 1 is 131073. The
            // encoder page finds and splits its playback device by this layout.
            names_.AddObject(name, static_cast<std::uint32_t>(d) << 16 | static_cast<std::uint32_t>(pair));
        }
    }

    if (Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr) {
        factory->RegisterClass(FactoryCategory::IFileTypeHandler,
                               TBassFileTypeHandler::GetFactoryClass<TBassFileTypeHandler>());
    }
    if (instance) {
        if (Ref<IStrings> extensions = instance->GetSupportedFileExtensions()) {
            std::vector<std::string> all = {".mp3", ".mp2", ".mus", ".00", ".01", ".02", ".03", ".mpa", ".ogg",
                                            ".wav", ".aif"};
            // And whatever else the decoder opens (FLAC, Opus, AAC/M4A, AIFF, ...).
            // Containers list their picture and video names too; those are no audio files.
            static const char* const notAudio[] = {"avif", "mj2", "mk3d", "mks", "psp", "ism", "ismv", "wmv"};
            for (const std::string& ext : oa::Decoder::fileExtensions()) {
                if (std::find(std::begin(notAudio), std::end(notAudio), ext) != std::end(notAudio)) {
                    continue;
                }
                // The decoder's names come without a dot: "flac" is added as ".flac", while "ogg"
                // is already there as ".ogg" and is not added twice.
                if (std::find(all.begin(), all.end(), "." + ext) == all.end()) {
                    all.push_back("." + ext);
                }
            }
            for (const std::string& ext : all) {
                extensions->Add(ext);
            }
        }
    }

    // Only counts a user, since InitDevice opens no output for device 0. Finalize gives this
    // reference back.
    InitDevice(0, 0);

    // Started last, because CheckOutputs runs on the watcher's thread and needs the filled device
    // table and the engine.
    watcher_.Start("ov-devwatch", WatchPeriod, [this] { CheckOutputs(); });
}

void TBassAudioModule::Finalize() {
    watcher_.Stop();
    IInstanceData* instance = ModuleInstance();
    if (clientAdded_ && instance) {
        if (Ref<IClientList> clients = instance->GetClients()) {
            clients->Remove(Ref<IInterface>(static_cast<IBassManager*>(this)));
        }
        clientAdded_ = false;
    }
    // ReleaseDevice would throw on an empty table, which is what a module that was not initialized
    // has. Devices that are still open after this are closed by the destructor.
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
    // The last test also refuses numbers while the table is empty, so even device 0 is invalid
    // before Initialize has filled it.
    if (iDevice < 0 || iDevice > deviceCount_ || iDevice >= static_cast<int>(devices_.size())) {
        throw EOndavera(Format("Invalid sound device: %d", iDevice));
    }
}

void TBassAudioModule::CheckPair(int iDevice, int iPair) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    // Pair 0 is valid, so a device with 6 speakers takes 0 to 3. The lock ends with this method;
    // callers take it again for their own work.
    if (iPair < 0 || iPair > devices_[static_cast<std::size_t>(iDevice)].speakers / 2 || iPair > MaxSpeakerPair) {
        throw EOndavera(Format("Invalid speaker index: %d", iPair));
    }
}

Ref<IStrings> TBassAudioModule::GetDeviceNames() {
    std::lock_guard lock(lock_);
    // A copy, so the caller can walk through it without the lock.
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
    // bdoKeepOpen is looked at only when a release brings the count to 0. Clearing it does not
    // close an idle device that is open already; the next use and release does.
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
    // Only stored: an output that is open is not reopened for it.
    devices_[static_cast<std::size_t>(iDevice)].sampleRate = iValue;
}

// The flags are not used. The count goes up only after the device is open, so a call that throws
// leaves nothing to release. Device 0 is counted without an output, and a device kept open by
// bdoKeepOpen is simply counted again.
void TBassAudioModule::InitDevice(int iDevice, std::uint32_t) {
    CheckDevice(iDevice);
    std::lock_guard lock(lock_);
    TDevice& device = devices_[static_cast<std::size_t>(iDevice)];
    // A device that went away while held is tried again here too: a new user never joins a
    // device that plays nowhere.
    if (iDevice >= 1 && !device.output) {
        // The sound libraries keep one state per process: a client opened while a lost one is
        // still being closed can meet it half freed inside the library.
        const oa::Err err = device.lost && OutputsClosing() > 0 ? oa::Err::NotAvail : OpenOutput(device);
        if (err != oa::Err::Ok) {
            throw EBassAudio(Format("Cannot open sound device %d at %d Hz: %s", iDevice, device.sampleRate,
                                    BassErrorText(static_cast<int>(err), DeviceAndRate(iDevice))));
        }
        // The new user has brought the device back, so CheckOutputs has nothing left to retry and
        // logs no return for it.
        device.lost = false;
    }
    ++device.references;
}

// The caller holds lock_. The output is opened, gets the full-width mixer and any pair mixers
// still in use, and is stored only at the end. An error on the way releases it and leaves
// device.output null, which the other methods read as not open.
oa::Err TBassAudioModule::OpenOutput(TDevice& device) {
    const int rate = device.sampleRate;
    if (rate <= 0) {
        return oa::Err::Freq;
    }
    if (device.host == 0) {
        return oa::Err::Device; // not there at the start
    }
    auto output = host_->Open(*engine_, device.host, rate, device.speakers);
    if (!output) {
        return output.error();
    }
    // A mixer that is still there belongs to a device that was lost in use; it is attached again,
    // so the sources on it carry on. Otherwise one is made with as many channels as the output
    // really has.
    if (!device.deviceMixer) {
        auto mixer = engine_->createMixer(oa::Format{rate, (*output)->channels()});
        if (!mixer) {
            ReleaseOutput(std::move(*output));
            return mixer.error();
        }
        device.deviceMixer = std::move(*mixer);
    }
    oa::Err err = (*output)->attach(device.deviceMixer, 0);
    // The pairs' mixers of a device that comes back play on where they were.
    for (std::size_t p = 0; p < device.mixers.size() && err == oa::Err::Ok; ++p) {
        if (device.mixers[p]) {
            err = (*output)->attach(device.mixers[p], SpeakerPairFirstChannel(static_cast<int>(p)));
        }
    }
    if (err != oa::Err::Ok) {
        ReleaseOutput(std::move(*output));
        return err;
    }
    device.output = std::move(*output);
    return oa::Err::Ok;
}

// The caller holds lock_. The output is detached from its mixers but handed back instead of
// destroyed, so the caller can close it later, outside the lock. The pair mixers stay in their
// slots, where their own counts decide about them. The result is null for a device that was not
// open.
std::unique_ptr<oa::OutputDevice> TBassAudioModule::CloseDevice(TDevice& device) {
    if (device.output) {
        if (device.deviceMixer) {
            device.output->detach(device.deviceMixer);
        }
        for (const oa::MixerPtr& mixer : device.mixers) {
            if (mixer) {
                device.output->detach(mixer);
            }
        }
    }
    device.deviceMixer.reset();
    device.lost = false;
    return std::move(device.output);
}

// Decides under the lock and closes after it. When the count falls from 1 to 0 the device is
// closed, unless bdoKeepOpen is set: then the output stays, and the next InitDevice only counts.
void TBassAudioModule::ReleaseDevice(int iDevice) {
    CheckDevice(iDevice);
    std::optional<TClosingOutput> closing;
    {
        std::lock_guard lock(lock_);
        TDevice& device = devices_[static_cast<std::size_t>(iDevice)];
        // A release without a matching open must not drive the count below zero.
        if (device.references <= 0) {
            return;
        }
        if (--device.references == 0 && !HasBassOption(device.options, bdoKeepOpen)) {
            closing.emplace(CloseDevice(device));
        }
    }
    if (closing) {
        ReleaseOutput(std::move(*closing));
    }
}

// The first user of a pair takes one device reference for the whole pair; later ones raise only
// the mixer count. Three calls for one pair add 1 to the device and 3 to the mixer, and the third
// ReleaseMixer gives the device back.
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
                throw EOndavera(Format("Cannot create the mixer of sound device %d, speakers %d: %s", iDevice,
                                       iPair, BassErrorText(static_cast<int>(err), DeviceAndRate(iDevice))));
            };
            // Device 0 gets here: InitDevice accepts it but opens no output, so there is nothing
            // to attach a mixer to.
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
            // Stored only once it is attached. A failure leaves the slot empty and the count at 0,
            // so the next call starts afresh.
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
    {
        std::lock_guard lock(lock_);
        TDevice& device = devices_[static_cast<std::size_t>(iDevice)];
        const auto p = static_cast<std::size_t>(iPair);
        // A release without a matching CreateMixer is ignored. Going on would also give back a
        // device reference that belongs to someone else.
        if (device.mixerReferences[p] <= 0) {
            return;
        }
        if (--device.mixerReferences[p] > 0) {
            return;
        }
        // The output is null while the device is lost; CheckOutputs has detached the mixer then,
        // and only the slot is left to clear.
        if (device.output && device.mixers[p]) {
            device.output->detach(device.mixers[p]);
        }
        device.mixers[p].reset();
    }
    // The device is given back outside the lock: closing it may take a while.
    ReleaseDevice(iDevice);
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
        // There is no engine before Initialize, and the input opened below needs one.
        if (!engine_) {
            return {oa::Err::Init};
        }
        auto opened = host_->OpenRecord(iDevice, iFormat);
        if (!opened) {
            return {opened.error(), opened.detail()};
        }
        source = std::move(*opened);
    }
    // Only the host is asked under lock_; the record input itself is set up after the lock is
    // gone.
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

int TBassAudioModule::AddDeviceListener(int iDevice, std::function<void()> iLost) {
    std::lock_guard lock(listenersMutex_);
    // Numbers only count up, so a listener that was removed does not share its number with a later
    // one.
    const int id = nextListener_++;
    listeners_.emplace(id, std::make_pair(iDevice, std::move(iLost)));
    return id;
}

void TBassAudioModule::RemoveDeviceListener(int iListener) {
    // DeviceLost holds this mutex while it calls the listeners, so a removal from another thread
    // waits for a running call to end. That keeps the promise that none runs after the return.
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(iListener);
}

void TBassAudioModule::DeviceLost(int iDevice, const std::string& iName) {
    SystemLog(lcError, Format("Sound device lost: %s", iName));
    // Runs the listeners with listenersMutex_ held, so a listener must not add or remove listeners
    // itself. The number is only compared, not checked against the device table, because other
    // modules report keys below 0: AsioDeviceKey(0) is -1.
    std::lock_guard lock(listenersMutex_);
    for (const auto& [id, listener] : listeners_) {
        if (listener.first == iDevice) {
            // One listener that throws must not keep the others from hearing of the loss.
            try {
                listener.second();
            } catch (...) {
            }
        }
    }
}

bool TBassAudioModule::NoticeNullOutput(int iDevice, const std::string& iUser, const std::string& iAsked) {
    {
        std::lock_guard lock(lock_);
        // Returns false instead of throwing as CheckDevice would, so keys of other modules and
        // device 0 can be passed in.
        if (iDevice < 1 || iDevice >= static_cast<int>(devices_.size())) {
            return false;
        }
        const int host = devices_[static_cast<std::size_t>(iDevice)].host;
        if (host == 0 || !host_->IsStandIn(host)) {
            return false;
        }
    }
    {
        std::lock_guard lock(noticedMutex_);
        if (!noticed_.insert(iUser).second) {
            return false;
        }
    }
    // The players count down as if on air: whoever looks must learn that nothing is heard.
    SystemLog(lcWarning,
              FormatTr("No sound device was found: %s plays on the null output, not on %s", iUser, iAsked));
    return true;
}

// Takes no lock, as InitDevice and CreateMixer call it with lock_ held. It works inside error
// messages, so an unknown number gives an empty name and rate 0 instead of another exception. With
// a name the text reads: sound device 2 "Line" at 48000 Hz.
std::string TBassAudioModule::DeviceAndRate(int iDevice) const {
    const auto d = static_cast<std::size_t>(iDevice);
    const std::string name = d < deviceNames_.size() ? deviceNames_[d] : std::string();
    const int rate = d < devices_.size() ? devices_[d].sampleRate : 0;
    return name.empty() ? Format("sound device %d at %d Hz", iDevice, rate)
                        : Format("sound device %d \"%s\" at %d Hz", iDevice, name, rate);
}

// Without an instance or a logger, or when logging throws, the text goes to the debug log, so
// callers such as the watcher's check need not handle a failure.
void TBassAudioModule::SystemLog(TLogCategory category, const std::string& text) {
    try {
        if (IInstanceData* instance = ModuleInstance()) {
            if (Ref<ILogger> logger = instance->GetLogger()) {
                logger->SystemLog(category, text);
                return;
            }
        }
    } catch (...) {
    }
    DebugLog(text);
}

// Called by the watcher once per period. Under the lock it takes lost outputs out of the table and
// tries to reopen earlier ones; the listeners, the closing and the log come after the lock,
// because they may take time or call other code.
void TBassAudioModule::CheckOutputs() {
    // Counted as closing before the lock is left: a user told of the loss may open at once.
    std::vector<TClosingOutput> gone;
    std::vector<std::pair<int, std::string>> lost;
    std::vector<std::string> back;
    {
        std::lock_guard lock(lock_);
        const auto now = std::chrono::steady_clock::now();
        for (int d = 1; d <= deviceCount_ && d < static_cast<int>(devices_.size()); ++d) {
            TDevice& device = devices_[static_cast<std::size_t>(d)];
            const std::string& name = deviceNames_[static_cast<std::size_t>(d)];
            if (device.output && device.output->lost()) {
                if (device.references > 0) {
                    // The mixers stay, to play on the device when it is back.
                    if (device.deviceMixer) {
                        device.output->detach(device.deviceMixer);
                    }
                    for (const oa::MixerPtr& mixer : device.mixers) {
                        if (mixer) {
                            device.output->detach(mixer);
                        }
                    }
                    gone.emplace_back(std::move(device.output));
                    // Marks the device for the retry below. The references stay, so its users
                    // still release it as usual.
                    device.lost = true;
                    device.retryAt = now + RetryPeriod;
                } else {
                    // Nobody uses it; it was open only because of bdoKeepOpen. It is closed in
                    // full and not retried, and the next InitDevice opens it anew.
                    gone.emplace_back(CloseDevice(device));
                }
                lost.emplace_back(d, name);
            } else if (device.lost && !device.output && device.references > 0 && now >= device.retryAt &&
                       OutputsClosing() == 0) {
                if (OpenOutput(device) == oa::Err::Ok) {
                    device.lost = false;
                    back.push_back(name);
                } else {
                    device.retryAt = now + RetryPeriod;
                }
            }
        }
    }
    // The listeners hear of the loss before the old outputs are closed, so a slow close does not
    // delay them.
    for (const auto& [d, name] : lost) {
        DeviceLost(d, name);
    }
    for (auto& output : gone) {
        ReleaseOutput(std::move(output));
    }
    for (const std::string& name : back) {
        SystemLog(lcInfo, Format("Sound device back: %s", name));
    }
}

void RegisterBassAudioModule(TModuleRegistry& registry) {
    // No host is passed, so the module makes its own from the environment.
    registry.Register("BassAudio",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TBassAudioModule>(instance)); });
}

} // namespace ondavera
