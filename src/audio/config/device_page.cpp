/*
 * Keeps the working rates and options of a list of devices and applies edits to the selected one.
 * A derived page calls Fill once it has read its devices, and the edits then change one entry and
 * call that page's ApplySettings, which covers all devices. The text, rate and option lists are
 * matched by position, and a selection of -1 guards every access to a single device.
 */
#include "audio/config/device_page.h"

#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "core/text/text.h"

#include <algorithm>
#include <array>

namespace ondavera {

bool IsStandardSampleRate(int iRate) {
    static constexpr std::array<int, 12> rates = {8000,  11025, 16000, 22050, 24000,  32000,
                                                  44100, 48000, 88200, 96000, 176400, 192000};
    return std::find(rates.begin(), rates.end(), iRate) != rates.end();
}

TDevicePageModel::TDevicePageModel(int firstDevice, TSampleRateCheck check)
    : firstDevice_(firstDevice),
      check_(check ? std::move(check) : [](int, int iRate) { return IsStandardSampleRate(iRate); }) {}

void TDevicePageModel::Fill(std::vector<std::string> entries, std::vector<std::string> optionTexts,
                            std::vector<int> rates, std::vector<std::uint32_t> options) {
    // The rates and options must have one element per entry, since one index is used for all
    // three. Nothing is applied here.
    entries_ = std::move(entries);
    optionTexts_ = std::move(optionTexts);
    rates_ = std::move(rates);
    options_ = std::move(options);
    selected_ = entries_.empty() ? -1 : 0;
}

void TDevicePageModel::Select(int iEntry) {
    // The index must also be below the number of rates, because the selection is used to index
    // them; otherwise nothing is selected.
    selected_ = iEntry >= 0 && iEntry < static_cast<int>(entries_.size()) && iEntry < Count() ? iEntry : -1;
}

std::string TDevicePageModel::GetSampleRateText() const {
    return selected_ < 0 ? std::string() : std::to_string(rates_[static_cast<std::size_t>(selected_)]);
}

std::vector<bool> TDevicePageModel::GetOptionChecks() const {
    std::vector<bool> checks(optionTexts_.size(), false);
    if (selected_ >= 0) {
        for (std::size_t o = 0; o < checks.size(); ++o) {
            // Bit o belongs to option text o: a set of 5 ticks the first and the third.
            checks[o] = (options_[static_cast<std::size_t>(selected_)] >> o & 1u) != 0;
        }
    }
    return checks;
}

bool TDevicePageModel::SampleRateChanged(const std::string& iText) {
    std::int32_t rate = 0;
    // The order matters: the device number is valid only with a selection, and the rate only after
    // the text was parsed. With the standard rates, "4410" is refused while typing and "44100" is
    // taken.
    if (selected_ < 0 || !TryStrToInt(iText, rate) || !check_(selected_ + firstDevice_, rate)) {
        return false;
    }
    // Stored before ApplySettings, which reads the working copies.
    rates_[static_cast<std::size_t>(selected_)] = rate;
    ApplySettings();
    return true;
}

void TDevicePageModel::OptionsChecked(const std::vector<bool>& iChecks) {
    if (selected_ < 0) {
        return;
    }
    // The set is rebuilt from nothing, so an option without a tick is cleared. Ticks for the first
    // and third option give 1 + 4 = 5, and ticks beyond the known options are ignored.
    std::uint32_t set = 0;
    for (std::size_t o = 0; o < iChecks.size() && o < optionTexts_.size(); ++o) {
        if (iChecks[o]) {
            set |= 1u << o;
        }
    }
    options_[static_cast<std::size_t>(selected_)] = set;
    ApplySettings();
}

void TDevicePageModel::Validate() const {
    for (int i = 0; i < Count(); ++i) {
        const int device = i + firstDevice_;
        if (!check_(device, Rate(device))) {
            throw EOndavera(Format(Translate("Device %d does not play at a sample rate of %d Hz."), device,
                                   Rate(device)));
        }
    }
}

} // namespace ondavera
