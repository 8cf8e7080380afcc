#pragma once

#include "core/instance/instance_data.h"
#include "core/instance/module_registry.h"
#include "core/object/observe_adapter.h"
#include "core/lists/strings.h"

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace ondavera {

class IFileManager;
class ILogger;
class IRemoteController;
class IDatabaseList;
class TFactory;
class TMessageDispatcher;
class TSyncMessageQueue;

// The storage form of a runtime feature: its name without the "rf" prefix.
std::string OndaveraFeatureToStr(TOndaveraFeature value);
// One on/off key per feature; a missing key takes its value from `defaultValue`.
TOndaveraFeatures ReadOndaveraFeatures(IConfiguration& config, const std::string& category,
                                       const std::string& section, TOndaveraFeatures defaultValue);

// The root of the running program: owns every service of the core, builds them in a fixed
// order, keeps the on-air state and ends everything in a fixed order in Finalize.
//
// The instance lock is taken as writer by SetOnAir, AddModule,
// Initialize and the release step of Finalize, and as reader by GetOnAir. The services
// and options, fixed at start-up, are read without it: a module's Initialize runs under
// it and may wait for a thread that asks for the settings. After Finalize the getters
// answer empty (services) or the defaults (counts, repository items); AddModule and
// Initialize raise. Services of subsystems that are not part of the program (serial ports
// and the recycle bin while no creator is registered) answer empty.
class TInstanceData : public TInterfacedObject,
                      public virtual IInstanceData,
                      public virtual IEngineInfo,
                      public virtual IObservable {
public:
    ~TInstanceData() override;
    // A delivery still running on the dispatcher may reach objects of this instance, and
    // through them the instance: it returns before the instance starts to go.
    void BeforeDestruction() override;

    Ref<IConfiguration> GetConfig() override;
    Ref<IFactory> GetFactory() override;
    TFileImportOptions GetFileImportOptions() override;
    std::string GetVQMFolder() override;
    TGlobalOptions GetOptions() override;
    // Raises until playlist items can be made from files.
    Ref<IPlaylistItem> GetRepositoryItem(TRepositoryItem iItem) override;
    Ref<IStrings> GetSupportedFileExtensions() override;
    Ref<ISerialPortManager> GetSerialPortManager() override;
    Ref<IClientList> GetClients() override;
    Ref<IModuleList> GetModules() override;
    Ref<IRemoteController> GetRemoteController() override;
    Ref<IDatabaseList> GetDatabases() override;
    Ref<IFileManager> GetFileManager() override;
    Ref<IStrings> GetRegions() override;
    TOndaveraFeatures GetFeatures() override;
    Ref<IPlaylist> GetRecycleBin() override;
    TDateTime GetTimeCorrection() override;
    void SetTimeCorrection(TDateTime iValue) override;
    TDateTime FakeNow() override;
    Ref<IEngine> GetEngine() override;
    Ref<IEngineInfo> GetEngineInfo() override;
    Ref<IStrings> GetCommandList() override;
    Ref<IAudioDeviceList> GetAudioDevices() override;
    Ref<IAudioDeviceConfig> GetDeviceConfig() override;
    Ref<ILogger> GetLogger() override;
    Ref<IMessageDispatcher> GetMessageDispatcher() override;
    bool GetOnAir() override;
    void SetOnAir(bool iValue) override;
    void AddModule(const Ref<IModule>& iModule) override;
    void Initialize() override;
    void Finalize() override;

    // The answers from the settings, used while no engine is a client.
    int GetPlaybackControlCount() override;
    int GetPlayerCount(int iPlaybackControl) override;
    int GetCartPlayerCount() override;

    // Through the observer adapter: the queues registered here receive
    // "INSTANCE_ONAIRCHANGE".
    void AddObserver(TMessageHandle iHandle) override;
    void RemoveObserver(TMessageHandle iHandle) override;

    // Runs on the dispatcher's thread: "EXECUTE" with exactly "ON AIR", "OFF AIR" or
    // "ON/OFF AIR" sets, clears or toggles on-air.
    void HandleMessage(const Ref<IBaseMessage>& message);

protected:
    // Only once the settings store exists (the descendant creates it).
    TInstanceData() = default;
    // The construction steps; they run from the descendant's AfterConstruction, because
    // every service is created with the instance.
    void Construct(Ref<IConfiguration> config);
    // After a failed construction: ends what was started, best effort, never raises.
    void FinalizeAfterFailure() noexcept;

private:
    // Releases what Finalize releases, in its order.
    void ReleaseServices();
    // A service, read under the services lock.
    template <class T> T Service(const T& field) const;
    // EOndavera once Finalize has begun.
    void CheckNotFinalized() const;

    // First, so that it goes last: every queue unregisters from it as its owner ends.
    std::unique_ptr<TMessageDispatcher> dispatcher_;
    std::unique_ptr<TSyncMessageQueue> queue_;
    Ref<IMutex> lock_;
    // Guards the services below against Finalize, which takes them out; innermost, held
    // only to copy a reference.
    mutable std::shared_mutex servicesMutex_;
    std::unique_ptr<TFactory> factory_;
    Ref<IConfiguration> config_;
    // Each list and every wrapper handed out over it share one lock.
    TStringList extensions_;
    Ref<IMutex> extensionsLock_;
    TGlobalOptions options_;
    TFileImportOptions fileImportOptions_;
    TOndaveraFeatures features_;
    std::string vqmFolder_;
    bool onAir_ = false;
    Ref<IClientList> clients_;
    Ref<IModuleList> modules_;
    Ref<IRemoteController> remoteController_;
    Ref<ISerialPortManager> serialPorts_;
    Ref<IDatabaseList> databases_;
    Ref<IFileManager> fileManager_;
    TStringList regions_;
    Ref<IMutex> regionsLock_;
    Ref<IPlaylist> recycleBin_;
    Ref<IAudioDeviceList> audioDevices_;
    Ref<IAudioDeviceConfig> deviceConfig_;
    // Days. Atomic so that FakeNow takes no lock: the logger asks for the time under its
    // own lock, while AddModule logs under the instance lock.
    std::atomic<double> timeCorrection_{0};
    Ref<ILogger> logger_;
    Ref<TObserveAdapter> observers_;
    bool finalized_ = false;
};

// The instance of the program on its configuration folder. Creating it (MakeRef) builds
// every service and loads the registered modules in their canonical order; a failure on
// the way ends what was started and passes to the creator.
class TOndaveraInstance final : public TInstanceData, public virtual IOndaveraInstance {
public:
    explicit TOndaveraInstance(std::string configDir);
    // The modules come from `modules` instead of the program's registry.
    TOndaveraInstance(std::string configDir, const TModuleRegistry& modules);

    std::string GetConfigDir() override { return configDir_; }

    void AfterConstruction() override;

private:
    const std::string configDir_;
    // Taken from the registry at creation, in canonical order.
    std::vector<std::pair<std::string, TModuleCreator>> moduleCreators_;
};

} // namespace ondavera
