/*
 * Looks up the settings key and the translated description of an ASIO device option in one table,
 * and turns a set of options into BASS stream flags.
 */
#include "audio/asio/asio_types.h"

#include "audio/devices/bass_types.h"
#include "core/platform/translate.h"

namespace ondavera {

namespace {

struct TOptionText {
    const char* key;
    const char* text;
};

// Indexed directly by the enum value, so the rows must keep the order of the enumerators.
constexpr TOptionText OptionTexts[BassASIODeviceOptionCount] = {
    {"StreamPrescan", "High precision cueing for VBR files"},
    {"Pitching", "Pitch and tempo adjustment using SoundTouch"},
};

} // namespace

std::string ASIODeviceOptionToStr(TBassASIODeviceOption iOption) {
    return OptionTexts[iOption].key;
}

std::string ASIODeviceOptionToText(TBassASIODeviceOption iOption) {
    return Translate(OptionTexts[iOption].text);
}

std::uint32_t ASIODeviceOptionsToStreamFlags(TBassASIODeviceOptions iOptions) {
    return HasASIOOption(iOptions, badoStreamPrescan) ? BASS_STREAM_PRESCAN : 0;
}

} // namespace ondavera
