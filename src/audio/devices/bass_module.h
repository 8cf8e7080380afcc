#pragma once

#include "audio/devices/bass_manager.h"
#include "audio/devices/device_watcher.h"
#include "audio/devices/output_host.h"
#include "core/instance/module.h"
#include "core/lists/strings.h"
#include "core/object/mutex.h"
#include "core/object/shared_types.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace ondavera {

class TModuleRegistry;

// The module's own face for its configuration pages. The setters change the tables in memory; a
// changed rate or option reaches a device when it is next opened, or the next source built.
class IBassAudioModule : public virtual IModule {
public:
    virtual int GetDeviceCount() = 0;
    virtual int GetSampleRate(int iDevice) = 0;
    virtual void SetSampleRate(int iDevice, int iValue) = 0;
    virtual TBassDeviceOptions GetDeviceOptions(int iDevice) = 0;
    virtual void SetDeviceOptions(int iDevice, TBassDeviceOptions iValue) = 0;
    // The loaded plug-ins; formats come from the decoder here, so the list is empty.
    virtual Ref<IStrings> GetPlugins() = 0;
    virtual void InitDevice(int iDevice, std::uint32_t iFlags) = 0;
    virtual void ReleaseDevice(int iDevice) = 0;
    // The name the host gives device 1 and up.
    virtual std::string GetDeviceName(int iDevice) = 0;
};
ONDAVERA_INTERFACE(IBassAudioModule, "{C288F77F-5697-49BA-8144-E156E999FCC3}")

// The module "BassAudio": reads the "bass" settings, lists one output per device and speaker
// pair in the instance's device list, and owns the devices and mixers behind them.
class TBassAudioModule final : public TBaseModule, public virtual IBassAudioModule, public virtual IBassManager {
public:
    // Without a host, the environment chooses one.
    explicit TBassAudioModule(IInstanceData* instance, std::unique_ptr<TOutputHost> host = nullptr);
    ~TBassAudioModule() override;

    static std::string GetClassDescription();
    std::string GetID() override { return "BassAudio"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
    void Finalize() override;

    int GetDeviceCount() override;
    void SetSampleRate(int iDevice, int iValue) override;
    void SetDeviceOptions(int iDevice, TBassDeviceOptions iValue) override;
    Ref<IStrings> GetPlugins() override;
    std::string GetDeviceName(int iDevice) override;

    Ref<IStrings> GetDeviceNames() override;
    TBassDeviceOptions GetDeviceOptions(int iDevice) override;
    int GetSampleRate(int iDevice) override;
    void InitDevice(int iDevice, std::uint32_t iFlags) override;
    void ReleaseDevice(int iDevice) override;
    oa::MixerPtr CreateMixer(int iDevice, int iPair) override;
    void ReleaseMixer(int iDevice, int iPair) override;
    oa::Engine& GetEngine() override { return *engine_; }
    oa::MixerPtr GetDeviceMixer(int iDevice) override;
    oa::OutputDevice* GetOutput(int iDevice) override;
    std::vector<std::string> GetRecordDeviceNames() override;
    oa::Result<std::unique_ptr<oa::RecordInput>> OpenRecord(int iDevice, oa::Format iFormat) override;
    int AddDeviceListener(int iDevice, std::function<void()> iLost) override;
    void RemoveDeviceListener(int iListener) override;
    void DeviceLost(int iDevice, const std::string& iName) override;
    bool NoticeNullOutput(int iDevice, const std::string& iUser, const std::string& iAsked) override;

    // Tests: the watcher looks at the outputs now, as it does every `WatchPeriod`.
    void CheckOutputs();
    static constexpr std::chrono::milliseconds WatchPeriod{100};
    // How often a lost device that is still held is tried again.
    static constexpr std::chrono::milliseconds RetryPeriod{500};

    // How many users hold a device or a pair's mixer.
    int DeviceReferences(int iDevice);
    int MixerReferences(int iDevice, int iPair);

private:
    struct TDevice {
        int references = 0;
        int host = 0; // the host's number of the device; 0: not there

        int speakers = 2;
        int sampleRate = 44100;
        TBassDeviceOptions options = 0;
        std::unique_ptr<oa::OutputDevice> output;
        oa::MixerPtr deviceMixer;
        std::vector<oa::MixerPtr> mixers;
        std::vector<int> mixerReferences;
        // The output went away while held; it is opened again when it is back.
        bool lost = false;
        std::chrono::steady_clock::time_point retryAt{};
    };

    void CheckDevice(int iDevice) const;
    void CheckPair(int iDevice, int iPair);
    // Caller holds lock_; the output comes back for the caller to release after unlocking.
    std::unique_ptr<oa::OutputDevice> CloseDevice(TDevice& device);
    // Caller holds lock_: opens the output and attaches the device's mixers to it.
    oa::Err OpenOutput(TDevice& device);
    void SystemLog(TLogCategory category, const std::string& text);
    // Caller holds lock_: "sound device 1 "Name" at 44100 Hz", for the debug log's error lines.
    std::string DeviceAndRate(int iDevice) const;

    std::unique_ptr<TOutputHost> host_;
    std::unique_ptr<oa::Engine> engine_;
    // Guards the device table: counts, outputs and mixers. Re-entered by CreateMixer.
    TRankedMutex lock_{TLockRank::Dispatcher};
    std::vector<TDevice> devices_; // by device number; 0 is the no-sound device
    int deviceCount_ = 0;
    TStringList names_;
    std::vector<std::string> deviceNames_; // by device number; 0 has none, nor has a number no device has
    bool clientAdded_ = false;
    int defaultDevice_ = 1;

    std::mutex listenersMutex_; // held while a listener runs
    std::map<int, std::pair<int, std::function<void()>>> listeners_;
    int nextListener_ = 1;

    std::mutex noticedMutex_;
    std::set<std::string> noticed_; // users told they play on the null output

    TDeviceWatcher watcher_;
};

// Registers the module with `registry`; called from main.
void RegisterBassAudioModule(TModuleRegistry& registry);

} // namespace ondavera
