/*
 * Converts a TVariant strictly: a kind that does not fit raises EConvertError, and text is never
 * parsed as a number.
 */
#include "core/object/variant.h"

#include "core/object/exceptions.h"

namespace ondavera {

std::int64_t TVariant::AsInt64() const {
    return std::visit(
        [](const auto& v) -> std::int64_t {
            using T = std::decay_t<decltype(v)>;
            // bool counts as integral in C++, so it is excluded by name.
            if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
                // An unsigned 64-bit value above the signed maximum turns negative: 2^64 - 1 gives
                // -1.
                return static_cast<std::int64_t>(v);
            } else {
                throw EConvertError("Invalid variant type conversion");
            }
        },
        value_);
}

const std::string& TVariant::AsString() const {
    if (const auto* s = std::get_if<std::string>(&value_)) {
        return *s;
    }
    throw EConvertError("Invalid variant type conversion");
}

} // namespace ondavera
