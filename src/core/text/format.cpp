/*
 * Expands Pascal-style format texts: one pass over the text copies the literal stretches and
 * replaces each specifier with a converted argument. Floating-point values are first turned into a
 * string of decimal digits, rounded there, and only then laid out in fixed, exponent or general
 * notation. The parse position and the index of the next argument are shared by the parsing steps,
 * which must therefore run in the order in which the parts of a specifier are written. A mismatch
 * raises EConvertError, which the two lenient entry points catch to fall back to a simpler result.
 */
#include "core/text/format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/object/exceptions.h"
#include "core/platform/translate.h"

namespace ondavera {

namespace {

// A double reproduces any decimal number of up to 15 significant digits; more digits would bring
// out its binary error, as 2.675 is stored slightly below that value.
constexpr int MaxSignificantDigits = 15;

// A finite value as significant digits: value = 0.<digits> * 10^exponent.
// Numbers are first taken to 15 significant digits and then rounded half away from zero
// on those decimal digits, so 2.675 shows as "2.68" with two decimals.
struct TDecimal {
    std::string digits; // no leading zeros; "" for zero
    // 1234.5 is "12345" with exponent 4 and 0.05 is "5" with exponent -1. Rounding to zero leaves
    // the old exponent here, so test digits for emptiness before using it.
    int exponent = 0;
    // Also set for -0.0, and kept when rounding removes all digits, so a sign is written only if
    // digits remain.
    bool negative = false;
};

// The value must be finite, since the printed form of NaN or infinity has no digits to pick apart;
// the Format functions below return early for those.
TDecimal ToDecimal(double value) {
    TDecimal d;
    d.negative = std::signbit(value);
    if (value == 0) {
        return d;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*e", MaxSignificantDigits - 1, std::fabs(value));
    // "d.dddddddddddddde+XX"
    d.digits += buf[0];
    d.digits.append(buf + 2, MaxSignificantDigits - 1);
    // The exponent's sign follows 15 digits, the point and the "e", at index 17. One is added
    // because the point moves in front of the first digit: 1234.5 prints as 1.23450000000000e+03
    // and gets exponent 4.
    d.exponent = std::atoi(buf + MaxSignificantDigits + 2) + 1;
    return d;
}

// Keeps the first `count` digits, rounding half away from zero on the next one.
void RoundTo(TDecimal& d, int count) {
    // A negative count means the value is below a tenth of the last place shown: 0.0005 with two
    // decimals gives -3 + 2 = -1 and becomes zero. A count of 0 must go on, because 0.005 still
    // rounds up to 0.01.
    if (count < 0 || d.digits.empty()) {
        d.digits.clear();
        return;
    }
    if (static_cast<std::size_t>(count) >= d.digits.size()) {
        count = static_cast<int>(d.digits.size());
    }
    const bool up =
        static_cast<std::size_t>(count) < d.digits.size() && d.digits[static_cast<std::size_t>(count)] >= '5';
    d.digits.resize(static_cast<std::size_t>(count));
    if (up) {
        // The carry turns trailing nines into zeros until a smaller digit can take it. If there is
        // none, a new leading 1 moves the exponent up: 9.996 cut to three digits becomes "1000"
        // with exponent 2, shown as 10.00.
        int i = count - 1;
        while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
            d.digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i >= 0) {
            ++d.digits[static_cast<std::size_t>(i)];
        } else {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        }
    }
    // General notation relies on this trimming to show no trailing zeros; the other notations get
    // them back through DigitAt.
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
    }
}

// Positions on either side of the stored digits read as zero, which supplies both the zeros after
// the point in 0.05 and the padding at the end.
char DigitAt(const TDecimal& d, int position) {
    return position >= 0 && static_cast<std::size_t>(position) < d.digits.size()
               ? d.digits[static_cast<std::size_t>(position)]
               : '0';
}

std::string NonFinite(double value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    return value < 0 ? "-INF" : "INF";
}

// Fixed notation with `decimals` decimals; `separators` groups the integer part by thousands.
std::string FormatFixed(double value, int decimals, bool separators) {
    if (!std::isfinite(value)) {
        return NonFinite(value);
    }
    TDecimal d = ToDecimal(value);
    // The exponent is the number of integer digits, so adding the decimals gives the digits to
    // keep: 2.675 with two decimals keeps 1 + 2 = 3.
    RoundTo(d, d.exponent + decimals);
    std::string integer;
    if (d.digits.empty() || d.exponent <= 0) {
        integer = "0";
    } else {
        for (int i = 0; i < d.exponent; ++i) {
            // exponent - i digits are still to come, and a comma belongs where that is a multiple
            // of three: 1234567 gets them at i = 1 and i = 4.
            if (separators && i > 0 && (d.exponent - i) % 3 == 0) {
                integer += ',';
            }
            integer += DigitAt(d, i);
        }
    }
    // A negative value that rounds to zero loses its sign, so -0.001 with two decimals is "0.00".
    std::string text = (d.negative && !d.digits.empty() ? "-" : "") + integer;
    if (decimals > 0) {
        text += '.';
        for (int i = 0; i < decimals; ++i) {
            text += DigitAt(d, d.exponent + i);
        }
    }
    return text;
}

// "-d.dddE+ddd" with `precision` significant digits.
std::string FormatExponent(double value, int precision) {
    if (!std::isfinite(value)) {
        return NonFinite(value);
    }
    TDecimal d = ToDecimal(value);
    RoundTo(d, precision);
    // Here the point stands after the first digit, hence one less than the stored exponent: 1234.5
    // with precision 3 gives "1.23E+003".
    const int exponent = d.digits.empty() ? 0 : d.exponent - 1;
    std::string text = d.negative && !d.digits.empty() ? "-" : "";
    text += DigitAt(d, 0);
    if (precision > 1) {
        text += '.';
        for (int i = 1; i < precision; ++i) {
            text += DigitAt(d, i);
        }
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return text + buf;
}

// The shorter of fixed and scientific notation, without trailing zeros ("1.5", "1E20", "1E-5").
std::string FormatGeneral(double value, int precision) {
    if (!std::isfinite(value)) {
        return NonFinite(value);
    }
    TDecimal d = ToDecimal(value);
    RoundTo(d, precision);
    if (d.digits.empty()) {
        return "0";
    }
    std::string text = d.negative ? "-" : "";
    const int count = static_cast<int>(d.digits.size());
    // Fixed notation is kept while the integer part fits the precision and at most three zeros
    // follow the point: 0.0001 has exponent -3 and stays fixed, 0.00001 has -4 and becomes "1E-5".
    if (d.exponent > precision || d.exponent < -3) {
        text += d.digits[0];
        if (count > 1) {
            text += '.';
            text.append(d.digits, 1);
        }
        text += 'E' + std::to_string(d.exponent - 1);
    } else if (d.exponent <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-d.exponent), '0');
        text += d.digits;
    } else {
        for (int i = 0; i < d.exponent; ++i) {
            text += DigitAt(d, i);
        }
        if (count > d.exponent) {
            text += '.';
            text.append(d.digits, static_cast<std::size_t>(d.exponent));
        }
    }
    return text;
}

std::string ToHex(std::uint64_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // The body runs before the test so that zero yields "0" and not an empty text.
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

std::size_t CodePointCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx; counting the other bytes counts
        // characters.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// The first `count` characters of UTF-8 text (a character is never cut in half).
std::string_view FirstCodePoints(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut is made where the next character starts, so all continuation bytes of the
            // last kept one are included.
            if (seen == count) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

// Holds views of the text and the arguments, so both must outlive it. Run does not reset next_, so
// an object serves for one run.
class TFormatter {
public:
    TFormatter(std::string_view fmt, std::span<const TFormatArg> args) : fmt_(fmt), args_(args) {}

    std::string Run() {
        std::string out;
        std::size_t i = 0;
        while (i < fmt_.size()) {
            const std::size_t percent = fmt_.find('%', i);
            if (percent == std::string_view::npos) {
                out += fmt_.substr(i);
                break;
            }
            out += fmt_.substr(i, percent - i);
            pos_ = percent + 1;
            if (pos_ < fmt_.size() && fmt_[pos_] == '%') {
                out += '%';
                i = pos_ + 1;
                continue;
            }
            out += Specifier(percent);
            i = pos_;
        }
        return out;
    }

private:
    [[noreturn]] void Invalid(std::size_t start) const {
        throw EConvertError("Format '" + std::string(fmt_.substr(start, pos_ - start)) +
                            "' invalid or incompatible with argument");
    }

    // An explicit index is checked here too, since it merely sets next_ beforehand.
    const TFormatArg& NextArg(std::size_t start) {
        if (next_ >= args_.size()) {
            throw EConvertError("No argument for format '" + std::string(fmt_.substr(start, pos_ - start)) +
                                "'");
        }
        return args_[next_++];
    }

    char Peek() const { return pos_ < fmt_.size() ? fmt_[pos_] : '\0'; }

    // Digits or "*" (the value taken from the next argument); false when neither is there.
    bool ReadNumber(std::size_t start, int& value) {
        if (Peek() == '*') {
            ++pos_;
            const TFormatArg& arg = NextArg(start);
            if (arg.Kind() == TFormatArg::TKind::Int) {
                // A negative "*" value counts as 0, and large ones are capped at 1048576 to bound
                // the padding.
                value =
                    static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(arg.Int(), 1 << 20)));
            } else if (arg.Kind() == TFormatArg::TKind::UInt) {
                value = static_cast<int>(std::min<std::uint64_t>(arg.UInt(), 1 << 20));
            } else {
                Invalid(start);
            }
            return true;
        }
        if (Peek() < '0' || Peek() > '9') {
            return false;
        }
        value = 0;
        while (Peek() >= '0' && Peek() <= '9') {
            // Capping at every digit also keeps value * 10 from overflowing an int.
            value = std::min(value * 10 + (fmt_[pos_] - '0'), 1 << 20);
            ++pos_;
        }
        return true;
    }

    std::string Specifier(std::size_t start) {
        bool left = false;
        int width = 0;
        int precision = -1;
        int number = 0;
        bool haveWidth = false;
        // A leading number is an index only if ":" follows, otherwise it is already the width.
        // After an index, later specifiers continue from there: "%1:s %0:s" with "a" and "b" gives
        // "b a".
        if (ReadNumber(start, number)) {
            if (Peek() == ':') {
                ++pos_;
                next_ = static_cast<std::size_t>(number);
            } else {
                width = number;
                haveWidth = true;
            }
        }
        if (!haveWidth) {
            if (Peek() == '-') {
                left = true;
                ++pos_;
            }
            if (ReadNumber(start, number)) {
                width = number;
            }
        }
        if (Peek() == '.') {
            ++pos_;
            precision = 0;
            // With no number after the point the precision stays 0, so "%.f" shows no decimals; -1
            // means that no point was given.
            ReadNumber(start, precision);
        }
        if (pos_ >= fmt_.size()) {
            Invalid(start);
        }
        char type = fmt_[pos_++];
        if (type >= 'A' && type <= 'Z') {
            type = static_cast<char>(type + 32);
        }
        // Taken after any "*" values, so "%*d" expects the width first and the number second.
        const TFormatArg& arg = NextArg(start);
        std::string text = Convert(type, arg, precision, start);
        const std::size_t length = CodePointCount(text);
        // Width is measured in characters, not bytes, so accented text lines up; longer text is
        // never cut.
        if (static_cast<std::size_t>(width) > length) {
            const std::string pad(static_cast<std::size_t>(width) - length, ' ');
            text = left ? text + pad : pad + text;
        }
        return text;
    }

    std::string Convert(char type, const TFormatArg& arg, int precision, std::size_t start) {
        using K = TFormatArg::TKind;
        const bool integer = arg.Kind() == K::Int || arg.Kind() == K::UInt;
        switch (type) {
        case 'd':
        case 'u':
        case 'x': {
            if (!integer) {
                Invalid(start);
            }
            bool negative = false;
            std::uint64_t magnitude =
                arg.Kind() == K::UInt ? arg.UInt() : static_cast<std::uint64_t>(arg.Int());
            // Only %d shows a sign; %u and %x show the 64-bit two's complement, so -1 in hex is
            // sixteen F's. Negating the unsigned magnitude also works for the smallest 64-bit
            // integer, which has no positive counterpart.
            if (type == 'd' && arg.Kind() == K::Int && arg.Int() < 0) {
                negative = true;
                magnitude = 0 - magnitude;
            }
            std::string digits = type == 'x' ? ToHex(magnitude) : std::to_string(magnitude);
            // For integers the precision is a minimum digit count, with the sign not counted:
            // "%.3d" of -5 gives "-005".
            if (precision > 0 && digits.size() < static_cast<std::size_t>(precision)) {
                digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
            }
            return negative ? "-" + digits : digits;
        }
        case 'e':
        case 'f':
        case 'g':
        case 'n':
        case 'm': {
            double value = 0;
            if (arg.Kind() == K::Float) {
                value = arg.Float();
            } else if (arg.Kind() == K::Int) {
                value = static_cast<double>(arg.Int());
            } else if (arg.Kind() == K::UInt) {
                value = static_cast<double>(arg.UInt());
            } else {
                Invalid(start);
            }
            switch (type) {
            case 'e':
                // Precision 0 means the default here. Digits past the fifteenth come out as zeros.
                return FormatExponent(value, precision < 1 ? MaxSignificantDigits : std::min(precision, 18));
            case 'g':
                return FormatGeneral(value, precision < 1 ? MaxSignificantDigits
                                                          : std::min(precision, MaxSignificantDigits));
            case 'f':
                return FormatFixed(value, precision < 0 ? 2 : std::min(precision, 18), false);
            default:
                return FormatFixed(value, precision < 0 ? 2 : std::min(precision, 18), true);
            }
        }
        case 's':
            if (arg.Kind() != K::String) {
                Invalid(start);
            }
            if (precision >= 0) {
                return std::string(FirstCodePoints(arg.String(), static_cast<std::size_t>(precision)));
            }
            return std::string(arg.String());
        case 'p': {
            if (arg.Kind() != K::Pointer) {
                Invalid(start);
            }
            std::string digits = ToHex(reinterpret_cast<std::uintptr_t>(arg.Pointer()));
            // Padded to the full pointer size, two hex digits per byte.
            digits.insert(0, sizeof(void*) * 2 - digits.size(), '0');
            return digits;
        }
        default:
            Invalid(start);
        }
    }

    std::string_view fmt_;
    std::span<const TFormatArg> args_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0;
};

} // namespace

std::string FormatArgs(std::string_view fmt, std::span<const TFormatArg> args) {
    return TFormatter(fmt, args).Run();
}

std::string FormatSafe(std::string_view fmt, std::span<const TFormatArg> args) {
    try {
        return FormatArgs(fmt, args);
    } catch (const EConvertError&) {
        return std::string(fmt);
    }
}

std::string FormatTrArgs(std::string_view fmt, std::span<const TFormatArg> args) {
    const std::string translated = Translate(fmt);
    try {
        return FormatArgs(translated, args);
    } catch (const EConvertError&) {
    }
    try {
        return FormatArgs(fmt, args);
    } catch (const EConvertError&) {
        return std::string(fmt);
    }
}

} // namespace ondavera
