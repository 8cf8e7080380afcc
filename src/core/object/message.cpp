/*
 * Builds immutable messages and turns them into one-line descriptions. The constructor without
 * parameters delegates to the full one, which stamps the message with both a calendar and a
 * monotonic time. GetInfo joins the type, the sender and the text of each parameter, which
 * VariantInfoText picks by the type the variant holds.
 */
#include "core/object/message.h"

#include "core/platform/clock.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/text/secrets.h"
#include "core/text/text.h"

#include <cstdio>

namespace ondavera {

TBaseMessage::TBaseMessage(std::string messageType, TObjectID sender)
    : TBaseMessage(std::move(messageType), {}, sender) {}

TBaseMessage::TBaseMessage(std::string messageType, TVariantArray params, TObjectID sender)
    : sender_(sender), type_(std::move(messageType)), params_(std::move(params)), created_(GetClock().Now()),
      createdTick_(GetClock().Monotonic()) {}

const TVariant& TBaseMessage::GetData(int iIndex) const {
    if (iIndex < 0 || iIndex >= GetDataCount()) {
        throw EListError(Format("List index out of bounds (%d)", iIndex));
    }
    // The reference points into this message's own array, so it is valid only while the message
    // lives.
    return params_[static_cast<std::size_t>(iIndex)];
}

std::string VariantInfoText(const TVariant& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                return FloatToStr(static_cast<double>(v));
            } else if constexpr (std::is_same_v<T, TDateTime>) {
                // A value outside the calendar must not keep the message from its handler.
                try {
                    return FormatDateTime("dd/mm/yyyy", v);
                } catch (const EConvertError&) {
                    return FloatToStr(v.Value);
                }
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "T" : "F";
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Descriptions go to the debug log; stream addresses may carry credentials.
                std::string s = MaskSecrets(v);
                for (char& c : s) {
                    // Without the cast, bytes from 128 up would be negative where char is signed
                    // and would become underscores too, breaking UTF-8 text.
                    if (static_cast<unsigned char>(c) < 32) {
                        c = '_';
                    }
                }
                return s;
            } else {
                // Other kinds give no text, so GetInfo adds just the separating space for them.
                return {};
            }
        },
        value.Value());
}

std::string TBaseMessage::GetInfo() const {
    char sender[32];
    // At least eight digits, padded with zeros: 255 gives 000000FF. A negative sender becomes
    // sixteen digits through the unsigned cast, which still fits the buffer.
    std::snprintf(sender, sizeof sender, "%.8llX", static_cast<unsigned long long>(sender_));
    std::string info = type_ + " " + sender;
    for (const auto& p : params_) {
        info += ' ';
        info += VariantInfoText(p);
    }
    return info;
}

} // namespace ondavera
