#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ondavera {

// Whether device `iDevice` plays at `iRate`.
using TSampleRateCheck = std::function<bool(int iDevice, int iRate)>;

// The rates sound devices commonly run at, 8000 to 192000 Hz.
bool IsStandardSampleRate(int iRate);

// What the device pages of the configuration dialog share, without widgets: a device list, a
// sample rate and a set of options per device kept as working copies, and the selection that
// the rate edit and the option list show. Window thread.
class TDevicePageModel {
public:
    virtual ~TDevicePageModel() = default;

    // The drop-down's entries; entry e is device e + FirstDevice().
    const std::vector<std::string>& GetDeviceEntries() const { return entries_; }
    // The option list's entries, in the options' order.
    const std::vector<std::string>& GetOptionEntries() const { return optionTexts_; }
    int GetSelected() const { return selected_; }
    // cbDeviceChange: -1 selects nothing.
    void Select(int iEntry);
    // The info button, the rate edit and the option list are usable only with a selection.
    bool GetControlsEnabled() const { return selected_ >= 0; }
    // The selected device's working rate in decimal; empty without a selection.
    std::string GetSampleRateText() const;
    // The selected device's working options as ticks; all off without a selection.
    std::vector<bool> GetOptionChecks() const;

    // edDeviceSampleRateChange: an integer the device plays at becomes its working rate and every
    // device's working values are applied; any other text is left alone until it is one. Answers
    // whether the text was taken.
    bool SampleRateChanged(const std::string& iText);
    // clbDeviceOptionsClickCheck: the ticked entries become the selected device's working options,
    // then every device's working values are applied.
    void OptionsChecked(const std::vector<bool>& iChecks);

    // Checks every device's working rate first and raises on the first it does not play at, so
    // the module is either given every value or none.
    virtual void ApplySettings() = 0;
    virtual void SaveSettings() = 0;

protected:
    TDevicePageModel(int firstDevice, TSampleRateCheck check);
    // Fills the working copies; devices FirstDevice() .. FirstDevice() + count - 1.
    void Fill(std::vector<std::string> entries, std::vector<std::string> optionTexts, std::vector<int> rates,
              std::vector<std::uint32_t> options);
    void Validate() const;
    int FirstDevice() const { return firstDevice_; }
    int Count() const { return static_cast<int>(rates_.size()); }
    int Rate(int iDevice) const { return rates_[static_cast<std::size_t>(iDevice - firstDevice_)]; }
    std::uint32_t Options(int iDevice) const {
        return options_[static_cast<std::size_t>(iDevice - firstDevice_)];
    }

private:
    int firstDevice_;
    TSampleRateCheck check_;
    std::vector<std::string> entries_;
    std::vector<std::string> optionTexts_;
    std::vector<int> rates_;
    std::vector<std::uint32_t> options_;
    int selected_ = -1;
};

} // namespace ondavera
