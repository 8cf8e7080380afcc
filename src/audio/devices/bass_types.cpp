/*
 * Turns option bits, speaker pair numbers and error codes into the strings and stream flags used
 * elsewhere. One table, indexed by the option's enum value, supplies both the settings key and the
 * description. Keys come back untranslated, while descriptions and pair names pass through
 * Translate on each call.
 */
#include "audio/devices/bass_types.h"

#include "audio/layer/error.h"
#include "core/platform/translate.h"
#include "core/text/format.h"

namespace ondavera {

namespace {

struct TOptionText {
    const char* key;
    const char* text;
};

// Entries must stand in the order of TBassDeviceOption, because the enum value is the index:
// bdoSampleFloat is 5 and picks "SampleFloat".
constexpr TOptionText OptionTexts[BassDeviceOptionCount] = {
    {"ForceMultichannel", "Force multichannel output (requires restart)"},
    {"IgnoreSpeakers", "Ignore speaker assignment (requires restart)"},
    {"SampleSoftware", "Disable hardware mixing"},
    {"SoftwareMixing", "Use application-level software mixing"},
    {"MultichannelSoftwareMixing", "Use single multichannel link for software mixing"},
    {"SampleFloat", "Use floating point data"},
    {"StreamPrescan", "High precision cueing for VBR files"},
    {"Pitching", "Pitch and tempo adjustment using SoundTouch"},
    {"KeepOpen", "Keep device open"},
};

} // namespace

std::string BassErrorText(int iCode, std::string_view iWhere) {
    return oa::errorText(iCode, iWhere);
}

std::string DeviceOptionToStr(TBassDeviceOption iOption) {
    return OptionTexts[iOption].key;
}

std::string DeviceOptionToText(TBassDeviceOption iOption) {
    return Translate(OptionTexts[iOption].text);
}

// Options other than these three add no bits. SampleFloat with StreamPrescan gives 0x100 | 0x20000
// = 0x20100.
std::uint32_t DeviceOptionsToStreamFlags(TBassDeviceOptions iOptions) {
    std::uint32_t flags = 0;
    if (HasBassOption(iOptions, bdoSampleSoftware)) {
        flags |= BASS_SAMPLE_SOFTWARE;
    }
    if (HasBassOption(iOptions, bdoSampleFloat)) {
        flags |= BASS_SAMPLE_FLOAT;
    }
    if (HasBassOption(iOptions, bdoStreamPrescan)) {
        flags |= BASS_STREAM_PRESCAN;
    }
    return flags;
}

std::string SpeakerPairName(int iPair) {
    switch (iPair) {
    case 0:
        return Translate("default");
    case 1:
        return Translate("front (1/2)");
    case 2:
        return Translate("rear (3/4)");
    case 3:
        return Translate("sub/center (5/6)");
    default:
        // Pairs count from 1, so pair 4 gives 2 * 4 - 1 and 2 * 4, "7/8".
        return Format(Translate("%d/%d"), 2 * iPair - 1, 2 * iPair);
    }
}

} // namespace ondavera
