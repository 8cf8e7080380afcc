/*
 * Converts floats and times of day to and from the text of stored files. Writing builds a fixed
 * layout and puts in the separators of the format passed in. Reading takes no format at all: it
 * settles the separators from the text itself, so the two directions need not agree on a setting.
 * The checked conversions guard the step from double to single and raise the same kind of error as
 * the readers.
 */
#include "playlist/storage/regional_numbers.h"

#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "playlist/storage/regional_format.h"

#include <cfloat>
#include <cmath>
#include <vector>

namespace ondavera {

namespace {

// Takes the first ":" or "." of the pattern, so "h.nn.ss" gives ".". A pattern with neither falls
// back to ":", because RegionalStrToTime reads no other separator.
char TimeSeparator(const TRegionalFormat& format) {
    for (char c : format.longTimeFormat) {
        if (c == ':' || c == '.') {
            return c;
        }
    }
    return ':';
}

} // namespace

std::string FloatToRegionalStr(double value, const TRegionalFormat& format) {
    std::string text = FloatToStr(value);
    const char separator = format.decimalSeparator;
    for (char& c : text) {
        if (c == '.') {
            c = separator;
        }
    }
    return text;
}

bool TryRegionalStrToFloat(std::string_view text, double& value) {
    std::string s(text);
    // The general format writes no thousands separator, so a single "," is the decimal one.
    const std::size_t comma = s.find(',');
    // "1,5" becomes "1.5", and "1,234" is read as 1.234, not as a thousand. Text with two commas,
    // or with a comma and a point, is passed on unchanged.
    if (comma != std::string::npos && s.find(',', comma + 1) == std::string::npos &&
        s.find('.') == std::string::npos) {
        s[comma] = '.';
    }
    return TryStrToFloat(s, value) && std::isfinite(value);
}

double RegionalStrToFloat(std::string_view text) {
    double value = 0;
    if (!TryRegionalStrToFloat(text, value)) {
        throw EConvertError(Format("'%s' is not a valid floating point value", text));
    }
    return value;
}

float CheckedSingle(double value) {
    // NaN needs its own test, as its comparisons are false. The check must precede the cast, which
    // is undefined for a finite double outside the single range.
    if (std::isnan(value) || value > FLT_MAX || value < -FLT_MAX) {
        throw EConvertError(Format("'%s' is not a valid floating point value", FloatToStr(value)));
    }
    return static_cast<float>(value);
}

float CheckedLevel(double value) {
    // NaN fails this comparison and so reaches the throw in CheckedSingle. A finite -1500 is
    // within the range and is returned as it is.
    if (value < -FLT_MAX) {
        return SilentLevel;
    }
    return CheckedSingle(value);
}

std::string TimeToRegionalStr(TDateTime value, const TRegionalFormat& format) {
    const std::string separator(1, TimeSeparator(format));
    int h = 0;
    int n = 0;
    int s = 0;
    int ms = 0;
    DecodeTime(value, h, n, s, ms);
    return Format("%.2d%s%.2d%s%.2d", h, separator, n, separator, s);
}

TDateTime RegionalStrToTime(std::string_view text) {
    std::string rest = UpperCase(Trim(text));
    bool am = false;
    bool pm = false;
    if (rest.ends_with("AM") || rest.ends_with("PM")) {
        (rest.ends_with("AM") ? am : pm) = true;
        rest = TrimRight(rest.substr(0, rest.size() - 2));
    }
    std::vector<int> parts;
    bool ok = !rest.empty();
    std::size_t i = 0;
    while (ok && i < rest.size()) {
        std::size_t start = i;
        int value = 0;
        // Four digits at most keep the number from overflowing; a fifth is then taken for a
        // separator and fails the text.
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i - start < 4) {
            value = value * 10 + (rest[i] - '0');
            ++i;
        }
        ok = i > start;
        parts.push_back(value);
        if (ok && i < rest.size()) {
            // One separator between the numbers: ":" or "." as regional settings write them.
            ok = (rest[i] == ':' || rest[i] == '.') && i + 1 < rest.size();
            ++i;
        }
    }
    ok = ok && parts.size() >= 2 && parts.size() <= 4;
    if (ok && (am || pm)) {
        // The twelve-hour clock runs from 12 to 11: 12 AM gives 0, 12 PM gives 12 and 1 PM gives
        // 13. "13:00 PM" is refused.
        ok = parts[0] >= 1 && parts[0] <= 12;
        parts[0] = parts[0] % 12 + (pm ? 12 : 0);
    }
    if (ok) {
        // An error from EncodeTime is dropped here so that the one thrown below quotes the
        // caller's whole text.
        try {
            return EncodeTime(parts[0], parts[1], parts.size() > 2 ? parts[2] : 0,
                              parts.size() > 3 ? parts[3] : 0);
        } catch (const EConvertError&) {
        }
    }
    throw EConvertError(Format("'%s' is not a valid time", text));
}

} // namespace ondavera
