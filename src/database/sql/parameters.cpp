/*
 * Holds the bound values of a prepared statement and converts between column text and numbers or
 * timestamps. Set turns a variant into a tagged TZParam in the slot that At provides, growing the
 * store as needed, so CheckCount can only find surplus values once the statement's placeholder
 * count is known. The text functions keep no state. ParseTimestamp walks its input with two small
 * cursor helpers, and ParseLong falls back on ParseFloat for what is not a plain integer.
 */
#include "database/sql/parameters.h"

#include "core/text/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ondavera::sql {

// Slots skipped by growth stay Null: At(3) on an empty store makes three, and 1 and 2 bind as Null
// until set. The reference is into the vector, so a later call that grows or clears the store can
// invalidate it.
TZParam& TZParameters::At(int index) {
    if (index < 1) {
        throw EZSQLException(Format("Parameter index out of range: %d", index));
    }
    if (static_cast<std::size_t>(index) > params_.size()) {
        params_.resize(static_cast<std::size_t>(index));
    }
    return params_[static_cast<std::size_t>(index - 1)];
}

void TZParameters::Set(int index, const TVariant& value) {
    // No driver keeps such a text whole everywhere: the server's client library ends it at the
    // NUL, and what it would store is not what was given.
    if (const std::string* text = std::get_if<std::string>(&value.Value());
        text && text->find('\0') != std::string::npos) {
        throw EZSQLException(Format("Parameter %d: a text with a NUL character cannot be stored", index));
    }
    // Reached only after the NUL check, so a refused text neither grows the store nor disturbs the
    // value already bound. The reset then drops what an earlier value of another kind left in the
    // slot.
    TZParam& p = At(index);
    p = TZParam{};
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // bool and std::uint64_t are integral types too, so their branches must stay ahead of
            // the general integral one, which would store a bool as Long and skip the range check.
            if constexpr (std::is_same_v<T, std::monostate>) {
                p.Kind = TZParam::TKind::Null;
            } else if constexpr (std::is_same_v<T, bool>) {
                p.Kind = TZParam::TKind::Boolean;
                p.Long = v ? 1 : 0;
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                if (v > static_cast<std::uint64_t>(INT64_MAX)) {
                    throw EZSQLException("Parameter value out of range");
                }
                p.Kind = TZParam::TKind::Long;
                p.Long = static_cast<std::int64_t>(v);
            } else if constexpr (std::is_integral_v<T>) {
                p.Kind = TZParam::TKind::Long;
                p.Long = static_cast<std::int64_t>(v);
            } else if constexpr (std::is_floating_point_v<T>) {
                p.Kind = TZParam::TKind::Float;
                p.Float = static_cast<double>(v);
            } else if constexpr (std::is_same_v<T, TDateTime>) {
                p.Kind = TZParam::TKind::Timestamp;
                p.Timestamp = v;
            } else if constexpr (std::is_same_v<T, std::string>) {
                p.Kind = TZParam::TKind::String;
                p.String = v;
            } else {
                throw EZSQLException("Unsupported parameter type");
            }
        },
        value.Value());
}

// Fewer values than placeholders pass here. With three values and a count of 2, the third is
// dropped and the error reports index 3 and carries 2. The size is read before the resize because
// the message needs it.
void TZParameters::CheckCount(int count) {
    if (static_cast<int>(params_.size()) > count) {
        const std::int64_t past = static_cast<std::int64_t>(params_.size());
        params_.resize(static_cast<std::size_t>(std::max(count, 0)));
        throw EZSQLParameterPastLast(Format("Parameter index %d is past the statement's last placeholder (%d)",
                                            past, static_cast<std::int64_t>(count)),
                                     count);
    }
}

std::string TimestampText(TDateTime value) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value);
}

namespace {

// Reads exactly `count` digits; `pos` and `out` change only on success.
bool Digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
    if (pos + count > text.size()) {
        return false;
    }
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    pos += count;
    out = v;
    return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

TDateTime ParseTimestamp(std::string_view text) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
        !Expect(text, pos, '-') || !Digits(text, pos, 2, day)) {
        throw EZSQLException(Format("Invalid timestamp: %s", std::string(text)));
    }
    if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) {
        ++pos;
        if (!Digits(text, pos, 2, hour) || !Expect(text, pos, ':') || !Digits(text, pos, 2, minute)) {
            throw EZSQLException(Format("Invalid timestamp: %s", std::string(text)));
        }
        // Seconds are optional, so "12:30" is accepted, but a second colon must be followed by two
        // digits.
        if (Expect(text, pos, ':') && !Digits(text, pos, 2, second)) {
            throw EZSQLException(Format("Invalid timestamp: %s", std::string(text)));
        }
        if (Expect(text, pos, '.')) {
            // Fractions of any length, rounded to milliseconds.
            double scale = 100;
            // ".1235" adds 100, 20, 3 and 0.5 and rounds to 124. ".9996" rounds to 1000, which
            // carries into the next second in the sum below.
            double fraction = 0;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                fraction += (text[pos] - '0') * scale;
                scale /= 10;
                ++pos;
            }
            ms = static_cast<int>(std::lround(fraction));
        }
    }
    const TDateTime date = EncodeDate(year, month, day);
    const double time = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + ms) / MSecsPerDay;
    // Before day zero the time of day still counts as a magnitude, so it is subtracted: day -1 at
    // 06:00 is -1.25, not -0.75.
    return TDateTime(date.Value >= 0 ? date.Value + time : date.Value - time);
}

// to_chars writes no terminating NUL, so the string is built up to the returned end.
std::string FloatText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::int64_t ParseLong(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    std::int64_t v = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
    // The integer must use up the whole text. "1e3" stops after the 1 and goes on to ParseFloat,
    // which gives 1000.
    if (result.ec == std::errc() && result.ptr == text.data() + text.size()) {
        return v;
    }
    if (text == "t" || text == "true") {
        return 1;
    }
    if (text == "f" || text == "false") {
        return 0;
    }
    return static_cast<std::int64_t>(ParseFloat(text));
}

double ParseFloat(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    double v = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
    // Only a missing or out-of-range number raises; text after a valid number is ignored, so
    // "12abc" gives 12.
    if (result.ec != std::errc()) {
        throw EZSQLException(Format("Invalid number: %s", std::string(text)));
    }
    return v;
}

} // namespace ondavera::sql
