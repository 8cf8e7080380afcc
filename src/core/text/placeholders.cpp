#include "core/text/placeholders.h"

#include <cmath>
#include <filesystem>
#include <optional>

#include "core/text/enum_texts.h"
#include "core/text/regexpr.h"
#include "core/text/text.h"
#include "core/text/utils.h"

namespace ondavera {

namespace {

constexpr std::string_view PlaceholderExpression = "(%(\\S)(\\{(.*?)\\})?)";

std::string Digits(int value, std::size_t count) {
    std::string text = std::to_string(value);
    if (text.size() < count) {
        text.insert(0, count - text.size(), '0');
    }
    return text;
}

std::string AbsoluteFileName(const std::string& fileName) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(fileName, error);
    return error ? fileName : absolute.lexically_normal().string();
}

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TVariant ResolveTimeLetter(char letter, std::string_view param, TDateTime time) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    switch (letter) {
    case 'Y':
    case 'M':
    case 'D':
        DecodeDate(time, year, month, day);
        return letter == 'Y' ? Digits(year, 4) : Digits(letter == 'M' ? month : day, 2);
    case 'h':
    case 'm':
    case 's':
        DecodeTime(time, hour, minute, second, millisecond);
        return Digits(letter == 'h' ? hour : letter == 'm' ? minute : second, 2);
    case 'T':
        return FormatDateTimeIso(param, time);
    default:
        return "\t";
    }
}

TVariant ResolveItemLetter(IPlaceholderItem& item, char letter, std::string_view param, TTimeValue duration) {
    switch (letter) {
    case 'a':
        return item.GetArtistsString();
    case 'b':
        return item.GetTitle();
    case 'd': {
        // Whole seconds of the single-precision seconds, as a time value.
        const float seconds = TimeValueToSeconds(duration);
        return static_cast<std::int64_t>(std::trunc(seconds)) * TimeValuesPerSecond;
    }
    case 'e':
        return TimeValueToSeconds(duration);
    case 'c':
        for (int type = ptCueIn; type <= ptAnchor; ++type) {
            if (CuePositionTypeToStr(static_cast<TCuePositionType>(type)) == param) {
                TTimeValue position(0);
                if (item.GetCuePosition(static_cast<TCuePositionType>(type), position)) {
                    return static_cast<std::int64_t>(position.count());
                }
                return {};
            }
        }
        return {};
    case 'E':
        return item.GetEndType();
    case 'u':
        return item.GetUserAttribute(std::string(param));
    case 'i':
        return item.GetFileTagData(std::string(param));
    case '1':
    case '2':
    case '3': {
        const std::string fileName = item.GetFilename();
        if (fileName.empty()) {
            return {};
        }
        if (letter == '1') {
            return AbsoluteFileName(fileName);
        }
        return letter == '2' ? FileNameOf(fileName) : ExtractFileNameWithoutExt(fileName);
    }
    default:
        return {};
    }
}

std::string ValueText(const TVariant& value) {
    if (value.Is<std::string>()) {
        return value.As<std::string>();
    }
    if (value.Is<std::int64_t>()) {
        return std::to_string(value.As<std::int64_t>());
    }
    if (value.Is<float>()) {
        return FloatToStr(value.As<float>());
    }
    return {};
}

} // namespace

TVariant ResolvePlaceholder(IPlaceholderItem* item, std::string_view letter, std::string_view param,
                            TTimeValue duration, TDateTime time) {
    if (letter.size() != 1) {
        return {};
    }
    const char c = letter[0];
    switch (c) {
    case 'Y':
    case 'M':
    case 'D':
    case 'h':
    case 'm':
    case 's':
    case 'T':
    case 't':
        return ResolveTimeLetter(c, param, time);
    default:
        return item ? ResolveItemLetter(*item, c, param, duration) : TVariant();
    }
}

std::string ExpandPlaceholders(std::string_view format, IPlaceholderItem* item, TDateTime time,
                               TTimeValue duration, const TPlaceholderEncoder& encoder) {
    // Compiled once per thread: expansion runs for every log line and metadata update. An
    // item or encoder that expands placeholders itself gets its own object, so the outer
    // expansion keeps its input and match.
    thread_local TOndaveraRegExpr shared{PlaceholderExpression};
    thread_local bool sharedInUse = false;
    std::optional<TOndaveraRegExpr> own;
    if (sharedInUse) {
        own.emplace(PlaceholderExpression);
    }
    TOndaveraRegExpr& expression = own ? *own : shared;
    struct TRelease {
        bool active;
        ~TRelease() {
            if (active) {
                sharedInUse = false;
            }
        }
    } release{!own};
    sharedInUse = true;
    expression.SetInputString(format);
    std::string result;
    result.reserve(format.size());
    std::size_t position = 0;
    while (expression.ExecPos(position)) {
        const auto start = static_cast<std::size_t>(expression.GetMatchPos(1));
        result.append(format.substr(position, start - position));
        const std::string text = ValueText(
            ResolvePlaceholder(item, expression.GetMatch(2), expression.GetMatch(4), duration, time));
        result += encoder ? encoder(text) : text;
        position = start + static_cast<std::size_t>(expression.GetMatchLen(1));
    }
    result.append(format.substr(position));
    return result;
}

} // namespace ondavera
