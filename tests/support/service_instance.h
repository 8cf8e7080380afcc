/*
 * Gives code under test an instance whose services the test chooses one by one. Setters store a
 * service and the matching getters hand it out. The dispatcher, the clock values and the on-air
 * state come from an inner fake instance, while the factory is a member built on this object.
 * Services that cannot be set answer null, and the life-cycle calls do nothing. Nothing here
 * locks, so set the services before other threads use the instance.
 */
#pragma once

#include "core/settings/configuration.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/instance/instance_data.h"
#include "core/instance/module.h"
#include "core/services/remote_intf.h"
#include "core/services/serial_port_intf.h"
#include "support/fake_instance.h"

#include <array>

namespace ondavera::test {

// The fake instance with the services that tests hand it: a settings store, a factory of
// its own, a logger, a file manager and global options. Owned by the test; the services it is given must
// not outlive it.
class TServiceInstance : public TSemiInterfacedObject, public virtual IInstanceData {
public:
    // The factory receives this object while later members are not yet built, so nothing may ask
    // for services through it during construction.
    TServiceInstance() : factory_(this) {}

    // Like the other setters for references, takes its argument by value and moves it in. Setting
    // again replaces the earlier service, and passing null takes it away.
    void SetConfig(Ref<IConfiguration> config) { config_ = std::move(config); }
    void SetLogger(Ref<ILogger> logger) { logger_ = std::move(logger); }
    void SetFileManager(Ref<IFileManager> fileManager) { fileManager_ = std::move(fileManager); }
    void SetOptions(TGlobalOptions options) { options_ = options; }
    void SetFileImportOptions(TFileImportOptions options) { importOptions_ = options; }
    void SetModules(Ref<IModuleList> modules) { modules_ = std::move(modules); }
    void SetRegions(Ref<IStrings> regions) { regions_ = std::move(regions); }
    void SetSupportedFileExtensions(Ref<IStrings> extensions) { extensions_ = std::move(extensions); }
    void SetAudioDevices(Ref<IAudioDeviceList> devices) { audioDevices_ = std::move(devices); }
    void SetDeviceConfig(Ref<IAudioDeviceConfig> config) { deviceConfig_ = std::move(config); }
    void SetClients(Ref<IClientList> clients) { clients_ = std::move(clients); }
    void SetSerialPortManager(Ref<ISerialPortManager> ports) { serialPorts_ = std::move(ports); }
    void SetRemoteController(Ref<IRemoteController> controller) { remoteController_ = std::move(controller); }
    void SetRepositoryItem(TRepositoryItem item, Ref<IPlaylistItem> value) {
        // The enum value is the index into the array of three, unchecked, so only items with the
        // values 0 to 2 may be passed. The getter relies on the same rule.
        repository_[static_cast<std::size_t>(item)] = std::move(value);
    }
    // Direct access to the concrete factory, the same object that GetFactory() hands out as an
    // interface.
    TFactory& Factory() { return factory_; }
    // Waits on the inner fake instance, which is also the one that supplies the message
    // dispatcher.
    void WaitUntilIdle() { base_.WaitUntilIdle(); }

    Ref<IConfiguration> GetConfig() override { return config_; }
    // Points at a member, so the reference must be gone before this instance is destroyed.
    Ref<IFactory> GetFactory() override { return Ref<IFactory>(&factory_); }
    Ref<ILogger> GetLogger() override { return logger_; }
    Ref<IFileManager> GetFileManager() override { return fileManager_; }
    // Time correction, fake time and on-air state are forwarded like the dispatcher, so a value
    // set here and one read later meet in the same inner object.
    Ref<IMessageDispatcher> GetMessageDispatcher() override { return base_.GetMessageDispatcher(); }
    TDateTime GetTimeCorrection() override { return base_.GetTimeCorrection(); }
    void SetTimeCorrection(TDateTime iValue) override { base_.SetTimeCorrection(iValue); }
    TDateTime FakeNow() override { return base_.FakeNow(); }

    TFileImportOptions GetFileImportOptions() override { return importOptions_; }
    std::string GetVQMFolder() override { return {}; }
    TGlobalOptions GetOptions() override { return options_; }
    Ref<IPlaylistItem> GetRepositoryItem(TRepositoryItem iItem) override {
        return repository_[static_cast<std::size_t>(iItem)];
    }
    // The extensions the modules add, kept for the tests to read.
    Ref<IStrings> GetSupportedFileExtensions() override { return extensions_; }
    Ref<ISerialPortManager> GetSerialPortManager() override { return serialPorts_; }
    Ref<IClientList> GetClients() override { return clients_; }
    Ref<IModuleList> GetModules() override { return modules_; }
    Ref<IRemoteController> GetRemoteController() override { return remoteController_; }
    // This and the other fixed nulls have no setter. Code under test that needs a recycle bin, an
    // engine or a command list calls for a derived class.
    Ref<IDatabaseList> GetDatabases() override { return nullptr; }
    Ref<IStrings> GetRegions() override { return regions_; }
    Ref<IPlaylist> GetRecycleBin() override { return nullptr; }
    Ref<IEngine> GetEngine() override { return nullptr; }
    Ref<IEngineInfo> GetEngineInfo() override { return nullptr; }
    Ref<IStrings> GetCommandList() override { return nullptr; }
    Ref<IAudioDeviceList> GetAudioDevices() override { return audioDevices_; }
    Ref<IAudioDeviceConfig> GetDeviceConfig() override { return deviceConfig_; }
    bool GetOnAir() override { return base_.GetOnAir(); }
    void SetOnAir(bool iValue) override { base_.SetOnAir(iValue); }
    // The module is dropped: GetModules() shows only the list given to SetModules().
    void AddModule(const Ref<IModule>&) override {}
    void Initialize() override {}
    void Finalize() override {}

private:
    // First in, last out: the dispatcher outlives every service.
    TFakeInstance base_;
    // Declared after the inner instance and before the services, so it is destroyed after the
    // services and before the dispatcher.
    TFactory factory_;
    // Null until the test sets it, as are the other references below without an initializer.
    Ref<IConfiguration> config_;
    Ref<ILogger> logger_;
    // Starts as an empty list rather than null, so modules can add extensions without any set-up.
    Ref<IStrings> extensions_ = TStringsAdapter::Create();
    Ref<IFileManager> fileManager_;
    TGlobalOptions options_ = DefaultGlobalOptions;
    TFileImportOptions importOptions_ = DefaultFileImportOptions;
    Ref<IModuleList> modules_;
    Ref<IStrings> regions_;
    Ref<IAudioDeviceList> audioDevices_;
    Ref<IAudioDeviceConfig> deviceConfig_;
    Ref<IClientList> clients_;
    Ref<ISerialPortManager> serialPorts_;
    Ref<IRemoteController> remoteController_;
    // One slot for each repository item; a slot that was not set gives null.
    std::array<Ref<IPlaylistItem>, 3> repository_;
};

} // namespace ondavera::test
