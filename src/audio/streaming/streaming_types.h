#pragma once

#include "core/object/shared_types.h"

#include <string>

namespace ondavera {

class IConfiguration;

enum TEncoderState { esConnected, esConnecting, esDisconnected };

enum TEncoderOption { eoLinkOnAir };
using TEncoderOptions = TEnumSet<TEncoderOption>;

// The settings key of an option ("LinkOnAir").
std::string EncoderOptionToStr(TEncoderOption iOption);
// The translated description; "???" for anything else.
std::string EncoderOptionToText(TEncoderOption iOption);
// One on/off key per option in `iSection`.
TEncoderOptions ReadEncoderOptions(IConfiguration& iConfig, const std::string& iCategory, const std::string& iSection);
void WriteEncoderOptions(IConfiguration& iConfig, const std::string& iCategory, const std::string& iSection,
                         TEncoderOptions iOptions);

} // namespace ondavera
