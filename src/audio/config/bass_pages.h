#pragma once

#include "audio/config/device_page.h"
#include "audio/config/up_down.h"
#include "audio/devices/bass_module.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ondavera {

class IInstanceData;

// The library-wide settings the performance page edits, in its up-downs' order.
enum TBassConfigValue { bcvPlaybackBuffer, bcvUpdatePeriod, bcvNetworkBuffer, bcvNetworkPreBuffer };
inline constexpr int BassConfigValueCount = 4;

// The running audio library's side of those settings: a value set takes effect at once.
class IBassLibraryConfig {
public:
    virtual ~IBassLibraryConfig() = default;
    virtual int GetConfig(TBassConfigValue iValue) = 0;
    virtual void SetConfig(TBassConfigValue iValue, int iSetting) = 0;
};

// The running engine's side: the playback buffer is the decode-ahead of the streams opened
// from now on; the update period and the network values are kept here, read from the settings
// at start, and reach the network streams once the page has saved them.
class TEngineLibraryConfig final : public IBassLibraryConfig {
public:
    explicit TEngineLibraryConfig(IInstanceData& instance);
    int GetConfig(TBassConfigValue iValue) override;
    void SetConfig(TBassConfigValue iValue, int iSetting) override;

private:
    Ref<IInterface> module_;
    std::array<int, BassConfigValueCount> values_{};
};

// A library file and its version, four bytes, highest first.
struct TLibraryVersion {
    std::string file;
    std::uint32_t version = 0;
};
struct TPluginFormat {
    std::string name;
    std::string extensions;
};
struct TPluginInfo {
    std::string file;
    std::uint32_t version = 0;
    std::vector<TPluginFormat> formats;
};

// The lines of the information list: one per library, an empty line, then the plug-ins when
// there are any.
std::vector<std::string> BassInfoLines(const std::vector<TLibraryVersion>& iLibraries,
                                       const std::vector<TPluginInfo>& iPlugins);

// The performance page ("Modules\Audio Engine") without widgets. Window thread.
class TBassAudioConfigPageModel {
public:
    // Finds the BASS module ("Module not found" without one) and sets the up-downs from the
    // running library.
    TBassAudioConfigPageModel(IInstanceData& instance, IBassLibraryConfig& library);

    static std::string GetPagePath();
    static TUpDownRange Range(TBassConfigValue iValue);
    // The settings key of a value ("PlaybackBuffer").
    static std::string Key(TBassConfigValue iValue);

    int GetPosition(TBassConfigValue iValue) const { return positions_[iValue]; }
    // Typed into an edit: its up-down keeps the value in range; applied when the dialog saves.
    void SetPosition(TBassConfigValue iValue, int iPosition);
    // An arrow of an up-down: one step up or down, then all four values are applied at once.
    void Click(TBassConfigValue iValue, bool iUp);

    void ApplySettings();
    // Writes what the library runs with, read back from it.
    void SaveSettings();

    Ref<IBassAudioModule> Module() const { return module_; }

private:
    IInstanceData& instance_;
    IBassLibraryConfig& library_;
    Ref<IBassAudioModule> module_;
    std::array<int, BassConfigValueCount> positions_{};
};

// What the device information box of the WDM page shows.
struct TWDMDeviceInfo {
    bool emulated = false;
    int dsVersion = 0;
    int speakers = 0;
    int minRate = 0;
    int maxRate = 0;
    bool continuousRate = false;
    int minBufferMs = 0;
    int latencyMs = 0;
};
std::vector<std::string> WDMDeviceInfoLines(const TWDMDeviceInfo& iInfo);

// The page of the sound outputs ("Modules\ALSA Audio") without widgets: a sample rate and the
// nine options per device 1 and up. Window thread.
class TBassWDMConfigPageModel final : public TDevicePageModel {
public:
    // Finds the BASS module ("Module not found" without one). Without a check, the standard
    // rates are the ones a device plays at.
    explicit TBassWDMConfigPageModel(IInstanceData& instance, TSampleRateCheck check = {});

    static std::string GetPagePath();
    // btnDeviceInfoClick: the lines of the message box for the selected device, opened for
    // the query and released again.
    std::vector<std::string> DeviceInfo();
    // Into the module's memory, every device at once.
    void ApplySettings() override;
    // What the module holds, device 1 and up, as "Device %d" of category "bass".
    void SaveSettings() override;

private:
    IInstanceData& instance_;
    Ref<IBassAudioModule> module_;
};

} // namespace ondavera
