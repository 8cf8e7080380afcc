#pragma once

#include "core/text/datetime.h"
#include "core/object/interface.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ondavera {

// A typed value as messages and creation parameters carry them. Each integer width is its
// own kind because message descriptions show some of them and not others.
class TVariant {
public:
    using TValue = std::variant<std::monostate, bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t,
                                std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, float, double,
                                TDateTime, std::string, Ref<IInterface>>;

    TVariant() = default;
    TVariant(bool v) : value_(v) {}
    TVariant(std::int8_t v) : value_(v) {}
    TVariant(std::uint8_t v) : value_(v) {}
    TVariant(std::int16_t v) : value_(v) {}
    TVariant(std::uint16_t v) : value_(v) {}
    TVariant(std::int32_t v) : value_(v) {}
    TVariant(std::uint32_t v) : value_(v) {}
    TVariant(long v) : value_(static_cast<std::int64_t>(v)) {}
    TVariant(long long v) : value_(static_cast<std::int64_t>(v)) {}
    TVariant(unsigned long v) : value_(static_cast<std::uint64_t>(v)) {}
    TVariant(unsigned long long v) : value_(static_cast<std::uint64_t>(v)) {}
    TVariant(float v) : value_(v) {}
    TVariant(double v) : value_(v) {}
    TVariant(TDateTime v) : value_(v) {}
    TVariant(std::string v) : value_(std::move(v)) {}
    TVariant(const char* v) : value_(std::string(v ? v : "")) {}
    TVariant(Ref<IInterface> v) : value_(std::move(v)) {}

    const TValue& Value() const { return value_; }
    bool IsEmpty() const { return std::holds_alternative<std::monostate>(value_); }
    template <class T> bool Is() const { return std::holds_alternative<T>(value_); }
    // The stored value of exactly that kind; std::bad_variant_access otherwise.
    template <class T> const T& As() const { return std::get<T>(value_); }

    // Any integer kind as a 64-bit number; EConvertError for other kinds.
    std::int64_t AsInt64() const;
    // Any string kind; EConvertError for other kinds.
    const std::string& AsString() const;

private:
    TValue value_;
};

using TVariantArray = std::vector<TVariant>;

} // namespace ondavera
