#pragma once

#include "audio/asio/asio_module.h"
#include "audio/config/device_page.h"

#include <string>
#include <vector>

namespace ondavera {

class IInstanceData;

// The page of the ASIO outputs ("Modules\JACK Audio") without widgets: a sample rate and two
// options per device 0 and up, the device information box and the driver's control panel.
// Window thread.
class TBassASIOConfigPageModel final : public TDevicePageModel {
public:
    // Finds the ASIO module among the instance's modules ("Module not found" without one).
    // Without a check, the standard rates are the ones a device plays at.
    explicit TBassASIOConfigPageModel(IInstanceData& instance, TSampleRateCheck check = {});

    static std::string GetPagePath();
    // "JACK Version a.b.c.d", from the JACK library.
    static std::string GetVersionText();

    // btnDeviceInfoClick: the lines of the message box for the selected device.
    std::vector<std::string> DeviceInfo();
    // btnControlPanelClick: the text of the message box; a JACK server has no control panel.
    std::string ControlPanel();

    // Into the module's memory, every device at once.
    void ApplySettings() override;
    // The working values as "ASIO Device %d" of category "bass".
    void SaveSettings() override;

private:
    // The selected device held open for the call.
    template <class F> auto WithDevice(F f);

    IInstanceData& instance_;
    Ref<IBassASIOModule> module_;
};

} // namespace ondavera
