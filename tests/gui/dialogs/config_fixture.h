#pragma once

#include "core/instance/module.h"
#include "core/log/logger.h"
#include "core/lists/strings.h"
#include "core/services/audio_device_config.h"
#include "core/services/audio_device_list.h"
#include "core/settings/ini_configuration.h"
#include "gui/support/gui_test.h"
#include "support/fake_engine_info.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QObject>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ondavera::test {

// The named child of a window; a failure when it is missing.
template <class T> T* Find(QObject& window, const char* name) {
    T* widget = window.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// An output that only has a name: the dialogs list and assign devices, never play on them.
class TNamedDevice final : public TInterfacedObject, public virtual IAudioDevice {
public:
    explicit TNamedDevice(std::string id) : id_(std::move(id)) {}
    std::string GetID() override { return id_; }
    std::string GetDisplayName() override { return "Output " + id_; }
    Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>&, const std::string&) override { return nullptr; }
    Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>&, const std::string&) override {
        return nullptr;
    }
    Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>&, const std::string&) override { return nullptr; }
    Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>&, const Ref<IOndaveraStream>&) override {
        return nullptr;
    }

private:
    std::string id_;
};

// The instance's engine information as the running program finds it: the first client that
// offers it, else the counts of the settings (here: a fixed answer).
class TConfigInstance final : public TServiceInstance {
public:
    Ref<IEngineInfo> GetEngineInfo() override {
        if (Ref<IClientList> clients = GetClients()) {
            for (const Ref<IInterface>& client : clients->CloneStrong()) {
                if (Ref<IEngineInfo> info = Query<IEngineInfo>(client)) {
                    return info;
                }
            }
        }
        return fallback;
    }
    Ref<IEngineInfo> fallback{MakeRef<TFakeEngineInfo>(std::vector<int>{1}, 0)};
};

// A configuration folder with real settings files, a logger, two outputs, their assignment and
// the client list.
class TConfigFixture {
public:
    TConfigFixture() {
        config = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder()));
        instance.SetConfig(config);
        instance.SetClients(Ref<IClientList>(MakeRef<TClientList>()));
        logger = Ref<ILogger>(MakeRef<TLogger>(&instance));
        instance.SetLogger(logger);
        auto list = MakeRef<TAudioDeviceList>(&instance);
        devices = Ref<IAudioDeviceList>(list);
        for (const char* id : {"A", "B"}) {
            devices->Add(Ref<IInterface>(MakeRef<TNamedDevice>(id)));
        }
        instance.SetAudioDevices(devices);
        assignment = Ref<IAudioDeviceConfig>(MakeRef<TAudioDeviceConfig>(&instance));
        instance.SetDeviceConfig(assignment);
    }
    ~TConfigFixture() { Close(); }

    // Writes the settings files (the store writes them when it goes) and lets go of every
    // service.
    void Close() {
        if (!config) {
            return;
        }
        DrainEvents(instance);
        instance.SetDeviceConfig(nullptr);
        assignment = nullptr;
        instance.SetAudioDevices(nullptr);
        if (devices) {
            devices->Clear();
        }
        devices = nullptr;
        instance.SetLogger(nullptr);
        logger = nullptr;
        instance.SetConfig(nullptr);
        config = nullptr;
        DrainEvents(instance);
    }

    // The bytes of the two settings files, by name.
    std::map<std::string, std::string> SettingsFiles() const {
        std::map<std::string, std::string> files;
        for (const char* name : {"Ondavera.ini", "gui.ini"}) {
            std::ifstream in(dir.Path() / name, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[name] = bytes.str();
        }
        return files;
    }

    // Starts over on the given settings files, as the program does at its next start.
    void LoadSettingsFiles(const std::map<std::string, std::string>& files) {
        for (const auto& [name, bytes] : files) {
            std::ofstream(dir.Path() / name, std::ios::binary) << bytes;
        }
        config = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder()));
        instance.SetConfig(config);
    }

    void SetRegions(std::initializer_list<const char*> names) {
        Ref<IStrings> regions = TStringsAdapter::Create();
        for (const char* name : names) {
            regions->Add(name);
        }
        instance.SetRegions(regions);
    }

    TTempDir dir;
    TConfigInstance instance;
    Ref<IConfiguration> config;
    Ref<ILogger> logger;
    Ref<IAudioDeviceList> devices;
    Ref<IAudioDeviceConfig> assignment;
};

} // namespace ondavera::test
