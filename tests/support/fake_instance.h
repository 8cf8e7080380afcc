#pragma once

#include "core/instance/instance_data.h"
#include "core/object/instance_object.h"
#include "core/object/message_dispatcher.h"

#include <memory>

namespace ondavera::test {

// An instance for tests: the real message dispatcher, and no other service (getters of
// services that later issues build answer empty). Owned by the test.
class TFakeInstance final : public TSemiInterfacedObject, public virtual IInstanceData {
public:
    TFakeInstance();
    ~TFakeInstance() override;

    TMessageDispatcher& Dispatcher() { return *dispatcher_; }

    // The dispatcher's wait until idle; fails the test after a minute without getting there.
    void WaitUntilIdle();

    Ref<IConfiguration> GetConfig() override { return nullptr; }
    Ref<IFactory> GetFactory() override { return nullptr; }
    TFileImportOptions GetFileImportOptions() override { return DefaultFileImportOptions; }
    std::string GetVQMFolder() override { return {}; }
    TGlobalOptions GetOptions() override { return DefaultGlobalOptions; }
    Ref<IPlaylistItem> GetRepositoryItem(TRepositoryItem) override { return nullptr; }
    Ref<IStrings> GetSupportedFileExtensions() override { return nullptr; }
    Ref<ISerialPortManager> GetSerialPortManager() override { return nullptr; }
    Ref<IClientList> GetClients() override { return nullptr; }
    Ref<IModuleList> GetModules() override { return nullptr; }
    Ref<IRemoteController> GetRemoteController() override { return nullptr; }
    Ref<IDatabaseList> GetDatabases() override { return nullptr; }
    Ref<IFileManager> GetFileManager() override { return nullptr; }
    Ref<IStrings> GetRegions() override { return nullptr; }
    Ref<IPlaylist> GetRecycleBin() override { return nullptr; }
    TDateTime GetTimeCorrection() override { return timeCorrection_; }
    void SetTimeCorrection(TDateTime iValue) override { timeCorrection_ = iValue; }
    TDateTime FakeNow() override;
    Ref<IEngine> GetEngine() override { return nullptr; }
    Ref<IEngineInfo> GetEngineInfo() override { return nullptr; }
    Ref<IStrings> GetCommandList() override { return nullptr; }
    Ref<IAudioDeviceList> GetAudioDevices() override { return nullptr; }
    Ref<IAudioDeviceConfig> GetDeviceConfig() override { return nullptr; }
    Ref<ILogger> GetLogger() override { return nullptr; }
    Ref<IMessageDispatcher> GetMessageDispatcher() override;
    bool GetOnAir() override { return onAir_; }
    void SetOnAir(bool iValue) override { onAir_ = iValue; }
    void AddModule(const Ref<IModule>&) override {}
    void Initialize() override {}
    void Finalize() override {}

private:
    std::unique_ptr<TMessageDispatcher> dispatcher_;
    TDateTime timeCorrection_{};
    bool onAir_ = false;
};

} // namespace ondavera::test
