/*
 * Keeps a table of the JACK servers found at start-up and shares each one among its users by two
 * counts: openCount for those holding the client open, activeCount for the mixers in use.
 * Initialize scans the servers, opens each briefly to list its port pairs as audio devices, and
 * then starts a watcher that calls CheckServers. StartChannels and StopChannels build on
 * InitDevice and ReleaseDevice: the first start takes one open reference and the last stop returns
 * it. The table is shared with the watcher, so its entries are changed under lock_, which those
 * nested calls re-enter.
 */
#include "audio/asio/asio_module.h"

#include "audio/asio/asio_device.h"
#include "audio/devices/bass_module.h"
#include "core/instance/instance_data.h"
#include "core/instance/module_registry.h"
#include "core/log/logger.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"

#include <mutex>
#include <sstream>

namespace ondavera {

namespace {

// Further JACK servers to use besides the default one, by name, separated by commas.
oa::JackConfig JackConfigFromSettings(IConfiguration* config) {
    oa::JackConfig jack;
    if (!config) {
        return jack;
    }
    std::stringstream names(config->ReadString(ccBASS, "ASIO", "JackServers", ""));
    std::string name;
    // Only spaces around a name are trimmed and blank entries are skipped: "studio, , rack 2 "
    // gives "studio" and "rack 2".
    while (std::getline(names, name, ',')) {
        const auto first = name.find_first_not_of(' ');
        const auto last = name.find_last_not_of(' ');
        if (first != std::string::npos) {
            jack.servers.push_back(name.substr(first, last - first + 1));
        }
    }
    return jack;
}

int Code(oa::Err err) {
    return static_cast<int>(err);
}

} // namespace

TBassASIOModule::TBassASIOModule(IInstanceData* instance, std::optional<oa::JackConfig> jack)
    : TBaseModule(instance), jackConfig_(std::move(jack)) {}

TBassASIOModule::~TBassASIOModule() {
    // The watcher's callback uses `this`, so it must be stopped before the members it reads are
    // destroyed.
    watcher_.Stop();
}

// Drops the old client before opening a new one. On failure the client is left closed and `lost`
// is not touched, so each caller has to see that the flag ends up true.
bool TBassASIOModule::Rejoin(int iDevice, TDevice& device) {
    host_->close(iDevice);
    if (host_->open(iDevice) != oa::Err::Ok) {
        return false;
    }
    // The server gets the same mixer objects as before, so sources holding their handles need not
    // be rebuilt. A device that is merely held open, with activeCount 0, is opened but not
    // started.
    if (device.activeCount > 0 && host_->start(iDevice, device.mixers) != oa::Err::Ok) {
        host_->close(iDevice);
        return false;
    }
    device.lost = false;
    return true;
}

// Works in two passes: under lock_ it updates the table and copies the names concerned, then it
// informs the manager and the logger with the lock released, so their code never runs inside it.
void TBassASIOModule::CheckServers() {
    std::vector<std::pair<int, std::string>> lost;
    std::vector<std::string> back;
    {
        std::lock_guard lock(lock_);
        if (!host_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        for (int d = 0; d <= maxDevice_; ++d) {
            TDevice& device = devices_[static_cast<std::size_t>(d)];
            // A device nobody holds has no client that could be lost; the next InitDevice opens it
            // afresh.
            if (device.openCount <= 0) {
                continue;
            }
            // The host is asked only while `lost` is false, since afterwards the client is already
            // closed. With a period of 500 ms, a loss seen at 0 ms is not retried by the passes at
            // 100 to 400 ms, and each failed retry puts off the next by another 500 ms.
            if (!device.lost && host_->lost(d)) {
                // The dead client is let go at once; the mixers stay for when the server is back.
                host_->close(d);
                device.lost = true;
                device.retryAt = now + RetryPeriod;
                lost.emplace_back(d, device.name);
            } else if (device.lost && now >= device.retryAt) {
                if (Rejoin(d, device)) {
                    back.push_back(device.name);
                } else {
                    device.retryAt = now + RetryPeriod;
                }
            }
        }
    }
    for (const auto& [d, name] : lost) {
        if (manager_) {
            manager_->DeviceLost(AsioDeviceKey(d), Format("JACK device %d (server \"%s\")", d, name));
        }
    }
    IInstanceData* instance = ModuleInstance();
    for (const std::string& name : back) {
        if (Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr) {
            logger->SystemLog(lcInfo, Format("Sound device back: %s", name));
        }
    }
}

std::string TBassASIOModule::GetClassDescription() {
    return Translate("JACK Audio");
}

// Runs in a fixed order: find the bass module, scan the servers, fill the table, list the outputs,
// start the watcher. A missing bass module throws, while a server that fails to open or answer
// only changes how its output is listed.
void TBassASIOModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    if (Ref<IModuleList> modules = instance ? instance->GetModules() : nullptr) {
        for (int i = 0; i < modules->GetCount() && !bass_; ++i) {
            bass_ = Query<IBassAudioModule>(modules->GetItem(i));
        }
    }
    // The manager is a second interface of the same module object, so both must be present before
    // anything goes on.
    manager_ = Query<IBassManager>(bass_);
    if (!bass_ || !manager_) {
        throw EOndavera("BassAudio module not found");
    }
    // `instance` cannot be null here: without one there is no module list, bass_ stays empty and
    // the throw above is taken.
    Ref<IConfiguration> config = instance->GetConfig();
    // A configuration given to the constructor replaces the settings altogether; JackServers is
    // then not read.
    host_ = std::make_unique<oa::JackHost>(jackConfig_ ? *jackConfig_ : JackConfigFromSettings(config.get()));
    const std::vector<oa::JackServerInfo> servers = host_->scan();
    {
        std::lock_guard lock(lock_);
        // With no server found this is -1, so the loops over the devices do not run and every
        // index fails the range check.
        maxDevice_ = static_cast<int>(servers.size()) - 1;
        devices_.assign(servers.size(), TDevice{});
        for (int i = 0; i <= maxDevice_; ++i) {
            TDevice& device = devices_[static_cast<std::size_t>(i)];
            device.name = servers[static_cast<std::size_t>(i)].name;
            const std::string section = Format("ASIO Device %d", i);
            if (config) {
                device.sampleRate = config->ReadInteger(ccBASS, section, "Samplerate", 44100);
                for (int o = 0; o < BassASIODeviceOptionCount; ++o) {
                    const auto option = static_cast<TBassASIODeviceOption>(o);
                    if (config->ReadOnOff(ccBASS, section, ASIODeviceOptionToStr(option), false)) {
                        device.options |= ASIOOption(option);
                    }
                }
            }
        }
    }

    Ref<IAudioDeviceList> list = instance->GetAudioDevices();
    Ref<IBassASIOModule> self(static_cast<IBassASIOModule*>(this));
    for (int i = 0; i <= maxDevice_; ++i) {
        const std::string deviceName = GetDeviceName(i);
        std::vector<std::pair<std::string, int>> outputs;
        std::string rateNote;
        // Records whether InitDevice succeeded, so the reference is returned below even when a
        // later step throws, and is not returned when it was never taken.
        bool opened = false;
        try {
            InitDevice(i);
            opened = true;
            oa::Result<oa::JackServerInfo> info = host_->info(i);
            if (!info) {
                throw EBassAudio(
                    Format("Cannot read JACK device %d: %s", i, BassErrorText(Code(info.error()))));
            }
            // Integer division leaves an odd last port out: five outputs give pairs 0 (ports 0 and
            // 1) and 1 (ports 2 and 3).
            const int pairs = static_cast<int>(info->outputs.size()) / 2;
            for (int p = 0; p < pairs; ++p) {
                outputs.emplace_back(Format("%s - %s + %s", deviceName,
                                            info->outputs[static_cast<std::size_t>(2 * p)],
                                            info->outputs[static_cast<std::size_t>(2 * p + 1)]),
                                     p);
            }
            std::lock_guard lock(lock_);
            TDevice& device = devices_[static_cast<std::size_t>(i)];
            device.channelPairs = pairs;
            rateNote = NoteRate(i, info->rate);
        } catch (const std::exception& e) {
            // Listed anyway, named after the failure; building on it fails when it opens.
            outputs.assign(1, {Format("%s - %s", deviceName, std::string(e.what())), 0});
            std::lock_guard lock(lock_);
            // One pair is needed so that pair 0 of the entry listed above passes the check in
            // StartChannels, where the device is then tried again.
            devices_[static_cast<std::size_t>(i)].channelPairs = 1;
        }
        if (opened) {
            ReleaseDevice(i);
        }
        if (!rateNote.empty()) {
            LogWarning(rateNote);
        }
        for (const auto& [name, pair] : outputs) {
            if (list) {
                // Each listed device gets a reference to this module through `self`, which it
                // needs later to read options and start mixers.
                list->Add(Ref<IInterface>(static_cast<IAudioDevice*>(
                    MakeRef<TBassASIOAudioDevice>(instance, name, pair, i, self, manager_).get())));
            }
        }
    }
    // Started last, when the host, the manager and the table that CheckServers reads are all in
    // place.
    watcher_.Start("ov-jackwatch", WatchPeriod, [this] { CheckServers(); });
}

void TBassASIOModule::Finalize() {
    // Stopped before lock_ is taken, because the callback needs that lock itself.
    watcher_.Stop();
    // No device stays open past the end of the program.
    if (host_) {
        std::lock_guard lock(lock_);
        for (int i = 0; i <= maxDevice_; ++i) {
            host_->close(i);
        }
    }
    TBaseModule::Finalize();
}

// The caller holds lock_ and keeps it while using the returned reference. `invalidText` must
// contain one %d for the index.
TBassASIOModule::TDevice& TBassASIOModule::Device(int iDevice, const char* invalidText) {
    if (iDevice < 0 || iDevice > maxDevice_ || iDevice >= static_cast<int>(devices_.size())) {
        throw EOndavera(Format(invalidText, iDevice));
    }
    return devices_[static_cast<std::size_t>(iDevice)];
}

// This is the highest index, not a count: two devices give 1, none gives -1.
int TBassASIOModule::GetMaxDevice() {
    return maxDevice_;
}

int TBassASIOModule::GetSampleRate(int iDevice) {
    std::lock_guard lock(lock_);
    return Device(iDevice, "Invalid ASIO device: %d").sampleRate;
}

// The stored rate never sets the speed of the mixers, which run at the server's rate; it is only
// what NoteRate compares. With a server at 48000 Hz, changing 44100 to 96000 allows one more
// warning, while changing it to 48000 leaves nothing to warn about.
void TBassASIOModule::SetSampleRate(int iDevice, int iValue) {
    std::lock_guard lock(lock_);
    TDevice& device = Device(iDevice, "Invalid ASIO device: %d");
    if (device.sampleRate != iValue) {
        // A new value is compared with the server's again when the device next starts.
        device.rateNoted = false;
    }
    device.sampleRate = iValue;
}

TBassASIODeviceOptions TBassASIOModule::GetDeviceOptions(int iDevice) {
    std::lock_guard lock(lock_);
    return Device(iDevice, "Invalid ASIO device: %d").options;
}

void TBassASIOModule::SetDeviceOptions(int iDevice, TBassASIODeviceOptions iValue) {
    std::lock_guard lock(lock_);
    Device(iDevice, "Invalid ASIO device: %d").options = iValue;
}

std::string TBassASIOModule::GetDeviceName(int iDevice) {
    std::lock_guard lock(lock_);
    return Device(iDevice, "Invalid ASIO device: %d").name;
}

TBassASIODeviceInfo TBassASIOModule::GetDeviceInfo(int iDevice) {
    std::lock_guard lock(lock_);
    // Called for its range check alone; the entry itself is not needed.
    Device(iDevice, "Invalid ASIO device: %d");
    oa::Result<oa::JackServerInfo> info = host_->info(iDevice);
    if (!info) {
        throw EBassAudio(
            Format("Cannot read JACK device %d: %s", iDevice, BassErrorText(Code(info.error()))));
    }
    int major = 0, minor = 0, micro = 0, protocol = 0;
    oa::JackHost::version(major, minor, micro, protocol);
    TBassASIODeviceInfo result;
    result.name = info->name;
    // Packs the version as two decimal digits each for minor and micro: 1.9.12 becomes (1 * 100 +
    // 9) * 100 + 12 = 10912.
    result.version = (major * 100 + minor) * 100 + micro;
    result.outputs = static_cast<int>(info->outputs.size());
    // A server runs one period length; it is the least, the most and the preferred at once.
    result.minBufferLength = result.maxBufferLength = result.preferredBufferLength = info->bufferFrames;
    return result;
}

// Only the first user opens the client; later ones just raise the count, after a lost server has
// been rejoined. The count goes up last, so a call that throws has taken nothing and must not be
// matched by a ReleaseDevice.
void TBassASIOModule::InitDevice(int iDevice) {
    std::lock_guard lock(lock_);
    TDevice& device = Device(iDevice, "Invalid ASIO device: %d");
    if (device.openCount == 0) {
        if (const oa::Err err = host_->open(iDevice); err != oa::Err::Ok) {
            throw EBassAudio(Format("Cannot open JACK device %d: %s", iDevice, BassErrorText(Code(err))));
        }
        device.lost = false;
    } else if ((device.lost || host_->lost(iDevice)) && !Rejoin(iDevice, device)) {
        // A new user never joins a server that has gone.
        device.lost = true;
        throw EBassAudio(
            Format("Cannot open JACK device %d: %s", iDevice, BassErrorText(Code(oa::Err::Driver))));
    }
    ++device.openCount;
}

void TBassASIOModule::ReleaseDevice(int iDevice) {
    std::lock_guard lock(lock_);
    TDevice& device = Device(iDevice, "Invalid ASIO device: %d");
    // A release without a matching open must not drive the count below zero.
    if (device.openCount <= 0) {
        return;
    }
    if (--device.openCount == 0) {
        host_->close(iDevice);
        // With no user left the loss no longer matters, and the next InitDevice starts from a
        // plain open.
        device.lost = false;
    }
}

// Returns an empty string when the rates agree or the difference was already noted. The text is
// returned rather than logged so that callers can log it after releasing lock_.
std::string TBassASIOModule::NoteRate(int iDevice, int serverRate) {
    TDevice& device = devices_[static_cast<std::size_t>(iDevice)];
    if (device.rateNoted || device.sampleRate == serverRate) {
        return {};
    }
    device.rateNoted = true;
    return Format(
        Translate("JACK device %d (server \"%s\") runs at %d Hz; its sample rate of %d Hz is not used."),
        iDevice, device.name, serverRate, device.sampleRate);
}

void TBassASIOModule::LogWarning(const std::string& text) {
    IInstanceData* instance = ModuleInstance();
    if (Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr) {
        logger->SystemLog(lcWarning, text);
    }
}

// The device starts as a whole: the first use makes a mixer for each pair, later uses on any pair
// only raise activeCount. Three sources on pairs 0, 0 and 1 give activeCount 3 but add just one to
// openCount, and the two on pair 0 share a mixer.
oa::MixerPtr TBassASIOModule::StartChannels(int iDevice, int iPair) {
    std::string rateNote;
    oa::MixerPtr result;
    {
        std::lock_guard lock(lock_);
        TDevice& device = Device(iDevice, "Invalid ASIO device: %d");
        if (iPair < 0 || iPair >= device.channelPairs) {
            throw EOndavera(Format("Invalid speaker index: %d", iPair));
        }
        if (device.activeCount == 0) {
            // Every reference taken here is given back when a later step fails, so a failed
            // start leaves the device, the no-sound device and the mixers as they were.
            bass_->InitDevice(0, 0);
            // The two try blocks mirror the two references: a failing InitDevice returns only the
            // no-sound device, whereas a failure after it returns the JACK device first and then
            // the no-sound device.
            try {
                InitDevice(iDevice);
                try {
                    oa::Result<oa::JackServerInfo> info = host_->info(iDevice);
                    if (!info) {
                        throw EBassAudio(Format("Cannot read JACK device %d: %s", iDevice,
                                                BassErrorText(Code(info.error()))));
                    }
                    // The server has one rate for everything on it: the mixers run at it.
                    rateNote = NoteRate(iDevice, info->rate);
                    // Collected in a local list and moved into the table only after the server has
                    // started, so a failure part-way frees them and leaves device.mixers alone.
                    std::vector<oa::MixerPtr> mixers;
                    for (int i = 0; i < device.channelPairs; ++i) {
                        auto mixer = manager_->GetEngine().createMixer(oa::Format{info->rate, 2});
                        if (!mixer) {
                            throw EBassAudio(
                                Format("Cannot create the mixer of JACK device %d, speakers %d: %s", iDevice,
                                       i, BassErrorText(Code(mixer.error()))));
                        }
                        mixers.push_back(std::move(*mixer));
                    }
                    if (const oa::Err err = host_->start(iDevice, mixers); err != oa::Err::Ok) {
                        throw EBassAudio(
                            Format("Cannot start JACK device %d: %s", iDevice, BassErrorText(Code(err))));
                    }
                    device.mixers = std::move(mixers);
                } catch (...) {
                    ReleaseDevice(iDevice);
                    throw;
                }
            } catch (...) {
                bass_->ReleaseDevice(0);
                throw;
            }
        } else if (device.lost || host_->lost(iDevice)) {
            // Sources of a server that has gone would play nowhere.
            if (!Rejoin(iDevice, device)) {
                device.lost = true;
                throw EBassAudio(
                    Format("Cannot start JACK device %d: %s", iDevice, BassErrorText(Code(oa::Err::Driver))));
            }
        }
        // Raised only once the device is running, so every throw above leaves the count unchanged.
        ++device.activeCount;
        result = device.mixers[static_cast<std::size_t>(iPair)];
    }
    if (!rateNote.empty()) {
        LogWarning(rateNote);
    }
    return result;
}

// The pair is only range-checked, since uses are counted for the whole device: stopping one pair
// leaves all of them running until the last use is returned.
void TBassASIOModule::StopChannels(int iDevice, int iPair) {
    std::lock_guard lock(lock_);
    TDevice& device = Device(iDevice, "Invalid ASIO device: %d");
    if (iPair < 0 || iPair >= device.channelPairs) {
        throw EOndavera(Format("Invalid speaker index: %d", iPair));
    }
    // A stop without a matching start must not drive the count below zero.
    if (device.activeCount <= 0) {
        return;
    }
    if (device.activeCount == 1) {
        // The server's process callback reads the mixers, so it has to stop before they are
        // released.
        host_->stop(iDevice);
        // Made anew at the next start; nothing else holds them once their sources are gone.
        device.mixers.clear();
        // Returns the one open reference taken by the first start. The client closes here only if
        // nobody else holds it through InitDevice.
        ReleaseDevice(iDevice);
        bass_->ReleaseDevice(0);
    }
    --device.activeCount;
}

int TBassASIOModule::OpenCount(int iDevice) {
    std::lock_guard lock(lock_);
    return Device(iDevice, "Invalid ASIO device: %d").openCount;
}

int TBassASIOModule::ActiveCount(int iDevice) {
    std::lock_guard lock(lock_);
    return Device(iDevice, "Invalid ASIO device: %d").activeCount;
}

std::uint64_t TBassASIOModule::Xruns(int iDevice) {
    std::lock_guard lock(lock_);
    Device(iDevice, "Invalid ASIO device: %d");
    return host_->xruns(iDevice);
}

void RegisterBassASIOModule(TModuleRegistry& registry) {
    // No JackConfig is passed, so a module made through the registry takes its servers from the
    // settings.
    registry.Register(
        "BassASIO", [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TBassASIOModule>(instance)); });
}

} // namespace ondavera
