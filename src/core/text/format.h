#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace ondavera {

// One argument of a Pascal-style format text.
class TFormatArg {
public:
    enum class TKind { Int, UInt, Float, String, Pointer };

    template <class T>
        requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>)
    TFormatArg(T v) : kind_(TKind::Int), int_(v) {}
    template <class T>
        requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
    TFormatArg(T v) : kind_(TKind::UInt), uint_(v) {}
    TFormatArg(bool v) : kind_(TKind::Int), int_(v ? 1 : 0) {}
    TFormatArg(double v) : kind_(TKind::Float), float_(v) {}
    TFormatArg(float v) : kind_(TKind::Float), float_(v) {}
    TFormatArg(long double v) : kind_(TKind::Float), float_(static_cast<double>(v)) {}
    TFormatArg(std::string_view v) : kind_(TKind::String), string_(v) {}
    TFormatArg(const std::string& v) : kind_(TKind::String), string_(v) {}
    TFormatArg(const char* v) : kind_(TKind::String), string_(v ? v : "") {}
    TFormatArg(const void* v) : kind_(TKind::Pointer), pointer_(v) {}

    TKind Kind() const { return kind_; }
    std::int64_t Int() const { return int_; }
    std::uint64_t UInt() const { return uint_; }
    double Float() const { return float_; }
    std::string_view String() const { return string_; }
    const void* Pointer() const { return pointer_; }

private:
    TKind kind_;
    std::int64_t int_ = 0;
    std::uint64_t uint_ = 0;
    double float_ = 0;
    std::string_view string_;
    const void* pointer_ = nullptr;
};

// Formats `fmt` (%s %d %u %x %f %g %n %m %p, with index, width, precision and `*`).
// Raises EConvertError when the text does not fit the arguments.
std::string FormatArgs(std::string_view fmt, std::span<const TFormatArg> args);

// Formats without raising: a text that does not fit its arguments is returned as it stands.
std::string FormatSafe(std::string_view fmt, std::span<const TFormatArg> args);

// Translates `fmt`, then formats; a translation that does not fit the arguments falls back
// to the original text.
std::string FormatTrArgs(std::string_view fmt, std::span<const TFormatArg> args);

template <class... A> std::string Format(std::string_view fmt, const A&... args) {
    const TFormatArg list[] = {TFormatArg(args)..., TFormatArg(0)};
    return FormatSafe(fmt, std::span<const TFormatArg>(list, sizeof...(A)));
}

template <class... A> std::string FormatTr(std::string_view fmt, const A&... args) {
    const TFormatArg list[] = {TFormatArg(args)..., TFormatArg(0)};
    return FormatTrArgs(fmt, std::span<const TFormatArg>(list, sizeof...(A)));
}

} // namespace ondavera
