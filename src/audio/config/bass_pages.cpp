/*
 * Carries the audio engine's and the sound outputs' settings between the configuration, the
 * running engine and two dialog pages. TEngineLibraryConfig starts from the stored values and
 * stands between the performance page and the engine, where only the playback buffer is passed on
 * directly. The performance page pushes its positions through that interface, while the device
 * page edits the working copies of its base class and hands them to the module. Both pages save
 * what they read back from the library or the module, so ApplySettings has to come before
 * SaveSettings for an edit to be stored.
 */
#include "audio/config/bass_pages.h"

#include "audio/devices/bass_device.h"
#include "audio/devices/bass_manager.h"
#include "audio/layer/output_device.h"
#include "audio/layer/engine.h"
#include "core/instance/instance_data.h"
#include "core/instance/instance_routines.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"

#include <algorithm>

namespace ondavera {

namespace {

Ref<IBassAudioModule> FindBassModule(IInstanceData& instance) {
    (void)InterfaceTraits<IBassAudioModule>::registered;
    return Query<IBassAudioModule>(FindModuleByID(instance, InterfaceTraits<IBassAudioModule>::iid));
}

std::string VersionText(std::uint32_t v) {
    return Format("%d.%d.%d.%d", static_cast<int>(v >> 24 & 0xFF), static_cast<int>(v >> 16 & 0xFF),
                  static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF));
}

std::string YesNo(bool value) {
    return value ? Translate("yes") : Translate("no");
}

} // namespace

// The defaults are set first because each also serves as the fallback of its own read below.
// Without a configuration they stay as they are.
TEngineLibraryConfig::TEngineLibraryConfig(IInstanceData& instance) : module_(FindBassModule(instance)) {
    values_[bcvPlaybackBuffer] = 500;
    values_[bcvUpdatePeriod] = 100;
    values_[bcvNetworkBuffer] = 5000;
    values_[bcvNetworkPreBuffer] = 75;
    if (Ref<IConfiguration> config = instance.GetConfig()) {
        for (int v = 0; v < BassConfigValueCount; ++v) {
            const auto value = static_cast<TBassConfigValue>(v);
            values_[v] = config->ReadInteger(ccBASS, "General", TBassAudioConfigPageModel::Key(value), values_[v]);
        }
    }
}

// The playback buffer is read from the engine, so a change made there elsewhere is seen too. If
// the module offers no IBassManager, the value kept here answers instead.
int TEngineLibraryConfig::GetConfig(TBassConfigValue iValue) {
    if (iValue == bcvPlaybackBuffer) {
        if (Ref<IBassManager> manager = Query<IBassManager>(module_)) {
            return manager->GetEngine().core()->bufferMs.load(std::memory_order_relaxed);
        }
    }
    return values_[iValue];
}

void TEngineLibraryConfig::SetConfig(TBassConfigValue iValue, int iSetting) {
    // Checked before anything is stored, so a refused value leaves both the kept copy and the
    // engine unchanged.
    if (iSetting < 0) {
        throw ERangeError();
    }
    // Kept for the playback buffer as well, since GetConfig falls back on it when there is no
    // manager.
    values_[iValue] = iSetting;
    if (iValue == bcvPlaybackBuffer) {
        if (Ref<IBassManager> manager = Query<IBassManager>(module_)) {
            manager->GetEngine().core()->bufferMs.store(iSetting, std::memory_order_relaxed);
        }
    }
}

std::vector<std::string> BassInfoLines(const std::vector<TLibraryVersion>& iLibraries,
                                       const std::vector<TPluginInfo>& iPlugins) {
    std::vector<std::string> lines;
    for (const TLibraryVersion& library : iLibraries) {
        lines.push_back(library.file + " Version " + VersionText(library.version));
    }
    // Added even when no plug-ins follow, so the list then ends with an empty line.
    lines.emplace_back();
    if (!iPlugins.empty()) {
        lines.push_back(Translate("Plugins:"));
        lines.emplace_back();
        for (const TPluginInfo& plugin : iPlugins) {
            lines.push_back("* " + plugin.file + ", Version " + VersionText(plugin.version));
            for (const TPluginFormat& format : plugin.formats) {
                lines.push_back(Format("  - %s (%s)", format.name, format.extensions));
            }
            // Closes each plug-in's block, after its format lines if it has any.
            lines.emplace_back();
        }
    }
    return lines;
}

TBassAudioConfigPageModel::TBassAudioConfigPageModel(IInstanceData& instance, IBassLibraryConfig& library)
    : instance_(instance), library_(library), module_(FindBassModule(instance)) {
    for (int v = 0; v < BassConfigValueCount; ++v) {
        // Goes through SetPosition so that a stored value outside the up-down's range is clamped:
        // an update period of 1000 shows as 500. The library keeps its own value until the
        // positions are applied.
        SetPosition(static_cast<TBassConfigValue>(v), library_.GetConfig(static_cast<TBassConfigValue>(v)));
    }
}

std::string TBassAudioConfigPageModel::GetPagePath() {
    return Translate("Modules") + "\\" + Translate("Audio Engine");
}

TUpDownRange TBassAudioConfigPageModel::Range(TBassConfigValue iValue) {
    switch (iValue) {
    case bcvPlaybackBuffer:
        return {0, 32767, 100};
    case bcvUpdatePeriod:
        return {5, 500, 1};
    case bcvNetworkBuffer:
        return {0, 32767, 100};
    case bcvNetworkPreBuffer:
        break;
    }
    return {0, 32767, 1};
}

std::string TBassAudioConfigPageModel::Key(TBassConfigValue iValue) {
    // Indexed by the enum's value, so the order here must follow TBassConfigValue.
    // TEngineLibraryConfig reads with the same keys that SaveSettings writes.
    static const char* const keys[BassConfigValueCount] = {"PlaybackBuffer", "UpdatePeriod", "NetworkBuffer",
                                                           "NetworkPreBuffer"};
    return keys[iValue];
}

void TBassAudioConfigPageModel::SetPosition(TBassConfigValue iValue, int iPosition) {
    // An up-down never holds a value outside its range, so no negative value reaches the library.
    const TUpDownRange range = Range(iValue);
    positions_[iValue] = std::clamp(iPosition, range.min, range.max);
}

void TBassAudioConfigPageModel::Click(TBassConfigValue iValue, bool iUp) {
    const TUpDownRange range = Range(iValue);
    // The clamp in SetPosition shortens the last step: a playback buffer of 32700 goes up by 100
    // to 32767, and the next click down gives 32667, not 32700.
    SetPosition(iValue, positions_[iValue] + (iUp ? range.step : -range.step));
    ApplySettings();
}

void TBassAudioConfigPageModel::ApplySettings() {
    // Every range starts at 0 or above, so the clamped positions cannot set off the range error
    // that TEngineLibraryConfig raises for negative values.
    for (TBassConfigValue v : {bcvPlaybackBuffer, bcvNetworkBuffer, bcvNetworkPreBuffer, bcvUpdatePeriod}) {
        library_.SetConfig(v, positions_[v]);
    }
}

void TBassAudioConfigPageModel::SaveSettings() {
    Ref<IConfiguration> config = instance_.GetConfig();
    if (!config) {
        return;
    }
    for (TBassConfigValue v : {bcvPlaybackBuffer, bcvNetworkBuffer, bcvNetworkPreBuffer, bcvUpdatePeriod}) {
        // Read from the library rather than from positions_, so a number typed but not yet applied
        // is not written.
        config->WriteInteger(ccBASS, "General", Key(v), library_.GetConfig(v));
    }
}

std::vector<std::string> WDMDeviceInfoLines(const TWDMDeviceInfo& iInfo) {
    return {
        Format(Translate("Speakers: %d"), iInfo.speakers),
        Format(Translate("Minimum sample rate: %d"), iInfo.minRate),
        Format(Translate("Maximum sample rate: %d"), iInfo.maxRate),
        Format(Translate("Continuous sample rate: %s"), YesNo(iInfo.continuousRate)),
        Format(Translate("Minimum recommended buffer size: %d ms"), iInfo.minBufferMs),
        Format(Translate("Latency: %d ms"), iInfo.latencyMs),
    };
}

// The 1 makes device 1 the first entry, which leaves device 0 off the page. An empty check is
// passed on as it is, and the base class puts the standard rates in its place.
TBassWDMConfigPageModel::TBassWDMConfigPageModel(IInstanceData& instance, TSampleRateCheck check)
    : TDevicePageModel(1, std::move(check)), instance_(instance), module_(FindBassModule(instance)) {
    std::vector<std::string> entries;
    std::vector<int> rates;
    std::vector<std::uint32_t> options;
    // Device numbers run up to and including the count. The three lists grow together, so index d
    // - 1 means the same device in each of them.
    for (int d = 1; d <= module_->GetDeviceCount(); ++d) {
        entries.push_back(module_->GetDeviceName(d));
        rates.push_back(module_->GetSampleRate(d));
        options.push_back(module_->GetDeviceOptions(d));
    }
    std::vector<std::string> texts;
    // The texts follow the options' numeric order because the base class matches text o with bit o
    // of a device's set.
    for (int o = 0; o < BassDeviceOptionCount; ++o) {
        texts.push_back(DeviceOptionToText(static_cast<TBassDeviceOption>(o)));
    }
    Fill(std::move(entries), std::move(texts), std::move(rates), std::move(options));
}

std::string TBassWDMConfigPageModel::GetPagePath() {
    return Translate("Modules") + "\\" + Translate("ALSA Audio");
}

std::vector<std::string> TBassWDMConfigPageModel::DeviceInfo() {
    // Turns the entry index into a device number, entry 0 being device 1. Without a selection this
    // gives 0, which the test below stops before it is used.
    const int device = GetSelected() + 1;
    Ref<IBassManager> manager = Query<IBassManager>(module_);
    if (GetSelected() < 0 || !manager) {
        return {};
    }
    // What the output in use tells: its speakers and its rate; the engine decodes the
    // playback buffer ahead. A sound server hides the rest (no emulation, no version).
    TWDMDeviceInfo info;
    // The locker is created before the output is looked up and lives until the function returns,
    // so it covers every use of the output pointer.
    TBassDeviceLocker locker(manager, device, 0x100);
    // Without an output the speakers and rates keep their initial 0, and the lines are still
    // returned.
    if (oa::OutputDevice* output = manager->GetOutput(device)) {
        info.speakers = output->channels();
        // Only the current rate is known here, so it is shown as both the minimum and the maximum.
        info.minRate = info.maxRate = output->rate();
    }
    info.minBufferMs = manager->GetEngine().core()->bufferMs.load(std::memory_order_relaxed);
    return WDMDeviceInfoLines(info);
}

void TBassWDMConfigPageModel::ApplySettings() {
    // Must stay ahead of the loop: it throws on a rate that a device does not play at, and at that
    // point no device has been given a new value.
    Validate();
    for (int d = FirstDevice(); d < FirstDevice() + Count(); ++d) {
        module_->SetSampleRate(d, Rate(d));
        module_->SetDeviceOptions(d, static_cast<TBassDeviceOptions>(Options(d)));
    }
}

void TBassWDMConfigPageModel::SaveSettings() {
    Ref<IConfiguration> config = instance_.GetConfig();
    if (!config) {
        return;
    }
    UpdateScope update(*module_);
    // Runs over the module's devices and values, not the working copies, so changes that were not
    // applied are not stored.
    for (int d = 1; d <= module_->GetDeviceCount(); ++d) {
        const std::string section = Format("Device %d", d);
        config->WriteInteger(ccBASS, section, "Samplerate", module_->GetSampleRate(d));
        const TBassDeviceOptions set = module_->GetDeviceOptions(d);
        for (int o = 0; o < BassDeviceOptionCount; ++o) {
            const auto option = static_cast<TBassDeviceOption>(o);
            // Options that are off are written too, so a value stored earlier as on is replaced.
            config->WriteOnOff(ccBASS, section, DeviceOptionToStr(option), HasBassOption(set, option));
        }
    }
    update.End();
}

} // namespace ondavera
