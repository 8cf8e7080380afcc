/*
 * Backs the settings page of the ASIO outputs. The constructor copies each device's name, sample
 * rate and options from the ASIO module into the base class, which then holds the working values.
 * Applying hands these to the module, while saving writes them to the configuration, and neither
 * does the other's work. The information box and the control panel open the selected device just
 * for the call.
 */
#include "audio/config/asio_page.h"

#include "audio/devices/bass_types.h"
#include "core/instance/instance_data.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"

namespace ondavera {

namespace {

// Returns the first module that offers the interface. It throws instead of returning null, so the
// rest of the class uses module_ unchecked.
Ref<IBassASIOModule> FindASIOModule(IInstanceData& instance) {
    if (Ref<IModuleList> modules = instance.GetModules()) {
        for (int i = 0; i < modules->GetCount(); ++i) {
            if (Ref<IBassASIOModule> module = Query<IBassASIOModule>(modules->GetItem(i))) {
                return module;
            }
        }
    }
    throw EOndavera("Module not found");
}

} // namespace

TBassASIOConfigPageModel::TBassASIOConfigPageModel(IInstanceData& instance, TSampleRateCheck check)
    : TDevicePageModel(0, std::move(check)), instance_(instance), module_(FindASIOModule(instance)) {
    std::vector<std::string> entries;
    std::vector<int> rates;
    std::vector<std::uint32_t> options;
    // GetMaxDevice is the highest index, not a count, hence the <=: a value of 1 gives devices 0
    // and 1, and -1 gives an empty page.
    for (int d = 0; d <= module_->GetMaxDevice(); ++d) {
        entries.push_back(module_->GetDeviceName(d));
        rates.push_back(module_->GetSampleRate(d));
        options.push_back(module_->GetDeviceOptions(d));
    }
    std::vector<std::string> texts;
    // The texts follow the enum order, which is also the order of the bits in each device's option
    // set.
    for (int o = 0; o < BassASIODeviceOptionCount; ++o) {
        texts.push_back(ASIODeviceOptionToText(static_cast<TBassASIODeviceOption>(o)));
    }
    Fill(std::move(entries), std::move(texts), std::move(rates), std::move(options));
}

std::string TBassASIOConfigPageModel::GetPagePath() {
    return Translate("Modules") + "\\" + Translate("JACK Audio");
}

std::string TBassASIOConfigPageModel::GetVersionText() {
    int major = 0, minor = 0, micro = 0, protocol = 0;
    oa::JackHost::version(major, minor, micro, protocol);
    return Format("JACK Version %d.%d.%d.%d", major, minor, micro, protocol);
}

template <class F> auto TBassASIOConfigPageModel::WithDevice(F f) {
    // The selection counts from the top of the list; adding the first device gives the number the
    // module expects.
    const int device = GetSelected() + FirstDevice();
    // Stays outside the try block, so a device that fails to open is not released.
    module_->InitDevice(device);
    // Given back on failure too, so the box never leaves the device open.
    try {
        auto result = f(device);
        module_->ReleaseDevice(device);
        return result;
    } catch (...) {
        module_->ReleaseDevice(device);
        throw;
    }
}

std::vector<std::string> TBassASIOConfigPageModel::DeviceInfo() {
    if (!GetControlsEnabled()) {
        return {};
    }
    const TBassASIODeviceInfo info =
        WithDevice([this](int device) { return module_->GetDeviceInfo(device); });
    return {
        Format(Translate("Device name: %s"), info.name),
        Format(Translate("Version: %d"), info.version),
        Format(Translate("Outputs: %d"), info.outputs),
        Format(Translate("Minimum buffer length: %d samples"), info.minBufferLength),
        Format(Translate("Maximum buffer length: %d samples"), info.maxBufferLength),
        Format(Translate("Default buffer length: %d samples"), info.preferredBufferLength),
    };
}

std::string TBassASIOConfigPageModel::ControlPanel() {
    if (!GetControlsEnabled()) {
        return {};
    }
    // Once the device has opened, the answer is always the "not available" error text. An empty
    // string means that the controls are disabled.
    return WithDevice([](int) {
        return Format(Translate("Error opening control panel: %s"),
                      BassErrorText(static_cast<int>(oa::Err::NotAvail)));
    });
}

void TBassASIOConfigPageModel::ApplySettings() {
    // Comes before the loop, so that if it throws, no device has been changed yet.
    Validate();
    for (int d = FirstDevice(); d < FirstDevice() + Count(); ++d) {
        module_->SetSampleRate(d, Rate(d));
        module_->SetDeviceOptions(d, static_cast<TBassASIODeviceOptions>(Options(d)));
    }
}

void TBassASIOConfigPageModel::SaveSettings() {
    Ref<IConfiguration> config = instance_.GetConfig();
    if (!config) {
        return;
    }
    UpdateScope update(*module_);
    for (int d = FirstDevice(); d < FirstDevice() + Count(); ++d) {
        const std::string section = Format("ASIO Device %d", d);
        config->WriteInteger(ccBASS, section, "Samplerate", Rate(d));
        const auto set = static_cast<TBassASIODeviceOptions>(Options(d));
        for (int o = 0; o < BassASIODeviceOptionCount; ++o) {
            const auto option = static_cast<TBassASIODeviceOption>(o);
            // Options that are off are written too, so clearing one replaces an earlier "on". A
            // set of 2 writes StreamPrescan as off and Pitching as on.
            config->WriteOnOff(ccBASS, section, ASIODeviceOptionToStr(option), HasASIOOption(set, option));
        }
    }
    update.End();
}

} // namespace ondavera
