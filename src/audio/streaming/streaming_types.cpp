/*
 * Maps the encoder options to settings keys and display texts, and reads and writes them as on/off
 * values.
 */
#include "audio/streaming/streaming_types.h"

#include "core/platform/translate.h"
#include "core/settings/configuration.h"

namespace ondavera {

std::string EncoderOptionToStr(TEncoderOption iOption) {
    switch (iOption) {
    case eoLinkOnAir:
        return "LinkOnAir";
    }
    // A value without a case gives an empty key.
    return {};
}

std::string EncoderOptionToText(TEncoderOption iOption) {
    switch (iOption) {
    case eoLinkOnAir:
        return Translate("Link connection to on-air status");
    }
    return "???";
}

// Reading and writing both take the key from EncoderOptionToStr, so the two stay in step. A
// further option needs its own line in both functions.
TEncoderOptions ReadEncoderOptions(IConfiguration& iConfig, const std::string& iCategory, const std::string& iSection) {
    TEncoderOptions options;
    if (iConfig.ReadOnOff(iCategory, iSection, EncoderOptionToStr(eoLinkOnAir), false)) {
        options.Include(eoLinkOnAir);
    }
    return options;
}

void WriteEncoderOptions(IConfiguration& iConfig, const std::string& iCategory, const std::string& iSection,
                         TEncoderOptions iOptions) {
    iConfig.WriteOnOff(iCategory, iSection, EncoderOptionToStr(eoLinkOnAir), iOptions.Contains(eoLinkOnAir));
}

} // namespace ondavera
