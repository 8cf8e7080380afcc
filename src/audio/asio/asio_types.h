#pragma once

#include <cstdint>
#include <string>

namespace ondavera {

enum TBassASIODeviceOption {
    badoStreamPrescan,
    badoPitching,
};
inline constexpr int BassASIODeviceOptionCount = 2;

// A set of TBassASIODeviceOption, one bit per value.
using TBassASIODeviceOptions = std::uint8_t;
inline constexpr TBassASIODeviceOptions ASIOOption(TBassASIODeviceOption o) {
    return static_cast<TBassASIODeviceOptions>(1u << o);
}
inline constexpr bool HasASIOOption(TBassASIODeviceOptions set, TBassASIODeviceOption o) {
    return (set & ASIOOption(o)) != 0;
}

// The settings key of an option ("StreamPrescan").
std::string ASIODeviceOptionToStr(TBassASIODeviceOption iOption);
// The translated description of an option.
std::string ASIODeviceOptionToText(TBassASIODeviceOption iOption);
std::uint32_t ASIODeviceOptionsToStreamFlags(TBassASIODeviceOptions iOptions);

} // namespace ondavera
