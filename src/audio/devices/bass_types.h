#pragma once

#include "core/object/exceptions.h"
#include "core/text/time_value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ondavera {

// Failures of the sound outputs and of the sources that play on them.
class EBassAudio : public EOndavera {
public:
    using EOndavera::EOndavera;
};

enum TBassDeviceOption {
    bdoForceMultichannel,
    bdoIgnoreSpeakers,
    bdoSampleSoftware,
    bdoSoftwareMixing,
    bdoMultichannelSoftwareMixing,
    bdoSampleFloat,
    bdoStreamPrescan,
    bdoPitching,
    bdoKeepOpen,
};
inline constexpr int BassDeviceOptionCount = 9;

// A set of TBassDeviceOption, one bit per value.
using TBassDeviceOptions = std::uint16_t;
inline constexpr TBassDeviceOptions BassOption(TBassDeviceOption o) {
    return static_cast<TBassDeviceOptions>(1u << o);
}
inline constexpr bool HasBassOption(TBassDeviceOptions set, TBassDeviceOption o) {
    return (set & BassOption(o)) != 0;
}

// Stream and mixer flags, by the values stored files and messages know.
inline constexpr std::uint32_t BASS_SAMPLE_SOFTWARE = 0x10;
inline constexpr std::uint32_t BASS_SAMPLE_FLOAT = 0x100;
inline constexpr std::uint32_t BASS_STREAM_PRESCAN = 0x20000;

// The pre-listen loop of cue mode: 100 ms.
inline constexpr TTimeValue CueModeLoopLength{1000000};

// The text of an error code: "can't open the file (BASS error 2)", "BASS error 99". The debug
// log gets the code with `iWhere` (the device and rate, say).
std::string BassErrorText(int iCode, std::string_view iWhere = {});
// The settings key of an option ("SampleFloat").
std::string DeviceOptionToStr(TBassDeviceOption iOption);
// The translated description of an option.
std::string DeviceOptionToText(TBassDeviceOption iOption);
std::uint32_t DeviceOptionsToStreamFlags(TBassDeviceOptions iOptions);

// Pairs above 5 have no speaker flag: their outputs are never listed.
inline constexpr int MaxSpeakerPair = 5;
// Translated: "default", "front (1/2)", "rear (3/4)", "sub/center (5/6)", then "7/8" and on.
std::string SpeakerPairName(int iPair);
// The first channel of a pair in its device: pair 0 is the device as a whole.
inline int SpeakerPairFirstChannel(int iPair) {
    return iPair <= 0 ? 0 : 2 * iPair - 2;
}

} // namespace ondavera
