#pragma once

#include "audio/asio/asio_types.h"
#include "audio/devices/bass_manager.h"
#include "audio/devices/device_watcher.h"
#include "audio/layer/jack_host.h"
#include "core/instance/module.h"
#include "core/object/mutex.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ondavera {

class IBassAudioModule;
class TModuleRegistry;

// What the device information box shows of an ASIO device (here a JACK server).
struct TBassASIODeviceInfo {
    std::string name;
    int version = 0;
    int outputs = 0;
    int minBufferLength = 0;
    int maxBufferLength = 0;
    int preferredBufferLength = 0;
};

// The ASIO outputs: every JACK server that answers at start-up is a device, and every pair of
// its physical playback ports an output. The setters change the tables in memory; a changed rate
// or option reaches the device the next time its channels start, and the next source built.
class IBassASIOModule : public virtual IModule {
public:
    virtual int GetMaxDevice() = 0;
    virtual int GetSampleRate(int iDevice) = 0;
    virtual void SetSampleRate(int iDevice, int iValue) = 0;
    virtual TBassASIODeviceOptions GetDeviceOptions(int iDevice) = 0;
    virtual void SetDeviceOptions(int iDevice, TBassASIODeviceOptions iValue) = 0;
    // Opens the device, reference counted.
    virtual void InitDevice(int iDevice) = 0;
    virtual void ReleaseDevice(int iDevice) = 0;
    // The mixer of one channel pair; the first use starts every pair of the device.
    virtual oa::MixerPtr StartChannels(int iDevice, int iPair) = 0;
    // Gives one such use back; the last one stops the device and frees its mixers.
    virtual void StopChannels(int iDevice, int iPair) = 0;
    // The device's name as found at start-up.
    virtual std::string GetDeviceName(int iDevice) = 0;
    // The running device's figures; the caller holds the device open.
    virtual TBassASIODeviceInfo GetDeviceInfo(int iDevice) = 0;
};
ONDAVERA_INTERFACE(IBassASIOModule, "{911E150B-CFA9-4843-BEF1-22F7BD916414}")

// The module "BassASIO". Sources on its outputs are mixed sources whose pair mixer is read by the
// server's process callback, so they play at the server's pace and rate.
class TBassASIOModule final : public TBaseModule, public virtual IBassASIOModule {
public:
    // Without a configuration: the default server and the servers named in the settings.
    explicit TBassASIOModule(IInstanceData* instance, std::optional<oa::JackConfig> jack = std::nullopt);
    ~TBassASIOModule() override;

    static std::string GetClassDescription();
    std::string GetID() override { return "BassASIO"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
    void Finalize() override;

    int GetMaxDevice() override;
    int GetSampleRate(int iDevice) override;
    void SetSampleRate(int iDevice, int iValue) override;
    TBassASIODeviceOptions GetDeviceOptions(int iDevice) override;
    void SetDeviceOptions(int iDevice, TBassASIODeviceOptions iValue) override;
    void InitDevice(int iDevice) override;
    void ReleaseDevice(int iDevice) override;
    oa::MixerPtr StartChannels(int iDevice, int iPair) override;
    void StopChannels(int iDevice, int iPair) override;
    std::string GetDeviceName(int iDevice) override;
    TBassASIODeviceInfo GetDeviceInfo(int iDevice) override;

    // How many users hold a device open, and how many mixers use it.
    int OpenCount(int iDevice);
    int ActiveCount(int iDevice);
    // Cycles the server could not wait for since the device was found.
    std::uint64_t Xruns(int iDevice);
    // Tests: the watcher looks at the servers now, as it does every `WatchPeriod`: a server that
    // ended our client is logged and its sources end; it is joined again once it answers.
    void CheckServers();
    static constexpr std::chrono::milliseconds WatchPeriod{100};
    static constexpr std::chrono::milliseconds RetryPeriod{500};

private:
    struct TDevice {
        std::string name;
        int channelPairs = 0;
        int openCount = 0;
        TBassASIODeviceOptions options = 0;
        int sampleRate = 44100;
        std::vector<oa::MixerPtr> mixers;
        int activeCount = 0;
        bool rateNoted = false;
        // The server ended our client while the device was held.
        bool lost = false;
        std::chrono::steady_clock::time_point retryAt{};
    };

    TDevice& Device(int iDevice, const char* invalidText); // range check, then the entry
    // The server's rate, compared once with the stored one; the text to log when they differ.
    std::string NoteRate(int iDevice, int serverRate); // caller holds lock_
    void LogWarning(const std::string& text);
    // Caller holds lock_: a new client on a lost device, started again when it was running.
    bool Rejoin(int iDevice, TDevice& device);

    std::optional<oa::JackConfig> jackConfig_;
    std::unique_ptr<oa::JackHost> host_;
    Ref<IBassAudioModule> bass_;
    Ref<IBassManager> manager_;
    // Guards the device table: counts, rates, options and mixers. Re-entered by StartChannels.
    TRankedMutex lock_{TLockRank::Dispatcher};
    int maxDevice_ = -1;
    std::vector<TDevice> devices_;

    TDeviceWatcher watcher_;
};

// Registers the module with `registry`; called from main.
void RegisterBassASIOModule(TModuleRegistry& registry);

} // namespace ondavera
