/*
 * Decides how dates, times and decimals are written, and turns date-times into text and back. A
 * format comes from the instance's configuration when there is one, otherwise from a process-wide
 * copy; either is filled from the locale the first time it is found unset. Reading splits the text
 * into numbers and separators, assigns the first three numbers by the order of the date pattern,
 * and tries a year-first reading when that fails. Build does the range checks for both attempts.
 */
#include "playlist/storage/regional_format.h"

#include "core/instance/instance_data.h"
#include "core/platform/clock.h"
#include "core/settings/configuration.h"
#include "core/text/text.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <optional>
#include <vector>

namespace ondavera {

namespace {

constexpr const char* kSettingsSection = "RegionalFormat";

// Guards processFormat. It is not recursive, so code that runs under it must not call the
// process-wide getter or setter.
std::mutex formatMutex;
std::optional<TRegionalFormat> processFormat;

void StoreFormat(IConfiguration& config, const TRegionalFormat& f) {
    config.WriteString(ccMain, kSettingsSection, "ShortDateFormat", f.shortDateFormat);
    config.WriteString(ccMain, kSettingsSection, "LongTimeFormat", f.longTimeFormat);
    config.WriteString(ccMain, kSettingsSection, "DecimalSeparator", std::string(1, f.decimalSeparator));
}

// A year written with one or two digits: the one within 50 years of the current year, as
// the platform's date reader took it.
int WindowedYear(int year) {
    int current = 0;
    int month = 0;
    int day = 0;
    DecodeDate(GetClock().Now(), current, month, day);
    const int base = current - 50;
    // The year is first put in the century of base, then moved up if it falls before base. With
    // 2025 as the current year, base is 1975: 80 gives 1980, while 30 gives 1930 and then 2030.
    year += base / 100 * 100;
    if (year < base) {
        year += 100;
    }
    return year;
}

// strftime pattern of the locale to the FormatDateTime letters; two-digit years become four,
// so that no century is lost in stored files.
std::string FromStrftime(std::string_view p) {
    std::string out;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // A lone percent sign at the very end is copied like any literal character, so the read of
        // the next character stays in range.
        if (p[i] != '%' || i + 1 >= p.size()) {
            out += p[i];
            continue;
        }
        char c = p[++i];
        // E and O only ask for alternative forms of the conversion that follows, so "%Ey" is
        // handled as "%y".
        if ((c == 'E' || c == 'O') && i + 1 < p.size()) {
            c = p[++i];
        }
        switch (c) {
        case 'd':
            out += "dd";
            break;
        case 'e':
            out += "d";
            break;
        case 'm':
            out += "mm";
            break;
        case 'y':
        case 'Y':
            out += "yyyy";
            break;
        case 'H':
            out += "hh";
            break;
        case 'k':
            out += "h";
            break;
        case 'I':
            out += "hh";
            break;
        case 'l':
            out += "h";
            break;
        case 'M':
            // Minutes are "nn" because "mm" already stands for the month: "%H:%M" becomes "hh:nn".
            out += "nn";
            break;
        case 'S':
            out += "ss";
            break;
        case 'p':
            out += "AM/PM";
            break;
        case 'T':
            out += "hh:nn:ss";
            break;
        case 'R':
            out += "hh:nn";
            break;
        case 'D':
            out += "mm/dd/yyyy";
            break;
        case 'F':
            out += "yyyy-mm-dd";
            break;
        case 'r':
            out += "hh:nn:ss AM/PM";
            break;
        default:
            // One conversion with no counterpart here, such as a month name, rejects the whole
            // pattern; the empty result tells FromLocale to keep its defaults.
            return {};
        }
    }
    return out;
}

TRegionalFormat FromLocale() {
    TRegionalFormat f;
    // A separate locale object is queried, so the locale of the process stays as it is.
    locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!loc) {
        return f;
    }
    // The variables are tried in the order the C library uses for the time category; an empty one
    // counts as unset.
    const char* lcTime = std::getenv("LC_ALL");
    if (!lcTime || !*lcTime) {
        lcTime = std::getenv("LC_TIME");
    }
    if (!lcTime || !*lcTime) {
        lcTime = std::getenv("LANG");
    }
    const std::string localeName = lcTime ? lcTime : "";
    // The C locale's two-digit US date is no form anybody configured: keep ISO.
    if (!localeName.empty() && localeName != "C" && localeName != "POSIX" && localeName.rfind("C.", 0) != 0) {
        const std::string date = FromStrftime(nl_langinfo_l(D_FMT, loc));
        const std::string time = FromStrftime(nl_langinfo_l(T_FMT, loc));
        // Date and time are replaced together or not at all, so a locale pattern is not mixed with
        // a default one. The decimal separator below is taken independently of this.
        if (!date.empty() && !time.empty()) {
            f.shortDateFormat = date;
            f.longTimeFormat = time;
        }
        const char* radix = nl_langinfo_l(RADIXCHAR, loc);
        if (radix && (radix[0] == ',' || radix[0] == '.')) {
            f.decimalSeparator = radix[0];
        }
    }
    // The nl_langinfo_l strings belong to the locale object, so everything needed from them must
    // be copied before this call.
    freelocale(loc);
    return f;
}

// Numbers and AM/PM markers of a text; everything else separates them.
struct TTokens {
    std::vector<std::pair<int, int>> numbers; // value, digit count
    std::vector<char> separators;             // the separator before each number after the first
    int ampm = 0;                             // 1 AM, 2 PM
    bool bad = false;
};

TTokens Tokenize(std::string_view t) {
    TTokens r;
    std::size_t i = 0;
    char sep = 0;
    while (i < t.size()) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (std::isdigit(c)) {
            int v = 0;
            int digits = 0;
            while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
                // Nine digits fit an int; further ones are only counted, which avoids overflow,
                // and the text is then marked bad.
                if (digits < 9) {
                    v = v * 10 + (t[i] - '0');
                }
                ++digits;
                ++i;
            }
            if (digits > 9) {
                r.bad = true;
            }
            // Separators start with the second number, so there is one fewer of them than numbers,
            // and entry 0 stands between the first two.
            if (!r.numbers.empty()) {
                r.separators.push_back(sep);
            }
            r.numbers.emplace_back(v, digits);
            sep = 0;
        } else if (std::isalpha(c)) {
            std::size_t j = i;
            while (j < t.size() && std::isalpha(static_cast<unsigned char>(t[j]))) {
                ++j;
            }
            const std::string word = UpperCase(t.substr(i, j - i));
            if (word == "AM" || word == "A") {
                r.ampm = 1;
            } else if (word == "PM" || word == "P") {
                r.ampm = 2;
            } else if (word == "T" && r.numbers.size() == 3) {
                // The T of "2024-05-06T10:30" is accepted only right after three numbers, where it
                // counts as a space between date and time.
                sep = ' ';
            } else {
                r.bad = true;
            }
            i = j;
        } else {
            // White space wins over punctuation: in "5, 6" the separator is a space, not the
            // comma. Otherwise the last punctuation character stays.
            if (c > ' ' && sep != ' ') {
                sep = static_cast<char>(c);
            } else if (c <= ' ') {
                sep = ' ';
            }
            ++i;
        }
    }
    return r;
}

bool Build(int y, int m, int d, const TTokens& tk, std::size_t timeStart, TDateTime& value) {
    int h = 0;
    int n = 0;
    int s = 0;
    int ms = 0;
    // The subtraction is unsigned, so callers must have at least timeStart numbers.
    const std::size_t count = tk.numbers.size() - timeStart;
    // No time numbers at all means midnight, but an hour alone is refused.
    if (count == 1 || count > 4) {
        return false;
    }
    if (count >= 2) {
        h = tk.numbers[timeStart].first;
        n = tk.numbers[timeStart + 1].first;
    }
    if (count >= 3) {
        s = tk.numbers[timeStart + 2].first;
    }
    if (count == 4) {
        // Fractions of a second: the digits as written, scaled to milliseconds.
        int v = tk.numbers[timeStart + 3].first;
        int digits = tk.numbers[timeStart + 3].second;
        // The digit count matters, not just the value: ".5" becomes 500 and ".05" becomes 50,
        // while ".123456" is cut to 123.
        while (digits > 3) {
            v /= 10;
            --digits;
        }
        while (digits < 3) {
            v *= 10;
            ++digits;
        }
        ms = v;
    }
    if (tk.ampm != 0) {
        if (count < 2 || h < 1 || h > 12) {
            return false;
        }
        // The remainder turns 12 into 0 first, so 12 AM is hour 0, 12 PM is hour 12 and 10 PM is
        // hour 22.
        h = h % 12 + (tk.ampm == 2 ? 12 : 0);
    }
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31 || h > 23 || n > 59 || s > 59) {
        return false;
    }
    try {
        // The check above lets day 31 pass in every month; an exception raised while encoding
        // becomes a plain false, with value left untouched.
        value = EncodeDateTime(y, m, d, h, n, s, ms);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

TRegionalFormat GetRegionalFormat() {
    std::lock_guard lock(formatMutex);
    if (!processFormat) {
        processFormat = FromLocale();
    }
    return *processFormat;
}

void SetRegionalFormat(IInstanceData* instance, const TRegionalFormat& format) {
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
    if (!config) {
        // Without a configuration the format goes to the process-wide copy, the same place the
        // getter falls back to.
        SetRegionalFormat(format);
        return;
    }
    StoreFormat(*config, format);
}

TRegionalFormat RegionalFormatFromLocale() {
    return FromLocale();
}

TRegionalFormat GetRegionalFormat(IInstanceData* instance) {
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
    if (!config) {
        return GetRegionalFormat();
    }
    TRegionalFormat f;
    f.shortDateFormat = config->ReadString(ccMain, kSettingsSection, "ShortDateFormat", "");
    // An empty date pattern marks the settings as unset, and all three entries are then rewritten
    // from the locale.
    if (f.shortDateFormat.empty()) {
        // First run: the locale in force now decides once, for this and every later run.
        f = FromLocale();
        StoreFormat(*config, f);
        return f;
    }
    f.longTimeFormat = config->ReadString(ccMain, kSettingsSection, "LongTimeFormat", f.longTimeFormat);
    if (f.longTimeFormat.empty()) {
        f.longTimeFormat = TRegionalFormat{}.longTimeFormat;
    }
    const std::string separator = config->ReadString(ccMain, kSettingsSection, "DecimalSeparator", ".");
    // Anything but a comma, including an empty or longer entry, is read as a point.
    f.decimalSeparator = separator == "," ? ',' : '.';
    return f;
}

void SetRegionalFormat(const TRegionalFormat& format) {
    std::lock_guard lock(formatMutex);
    processFormat = format;
}

std::string DateTimeToRegionalStr(TDateTime value, const TRegionalFormat& format) {
    int h = 0;
    int n = 0;
    int s = 0;
    int ms = 0;
    DecodeTime(value, h, n, s, ms);
    std::string text = FormatDateTime(format.shortDateFormat, value);
    // Midnight is written as a date alone, which reads back as midnight. Milliseconds do not count
    // here, so half a second past midnight also gives only the date.
    if (h != 0 || n != 0 || s != 0) {
        text += ' ';
        text += FormatDateTime(format.longTimeFormat, value);
    }
    return text;
}

bool TryRegionalStrToDateTime(std::string_view text, TDateTime& value, const TRegionalFormat& format) {
    const TTokens tk = Tokenize(Trim(text));
    // Three numbers are the least a date needs; this also makes the first two separators and the
    // time offset of 3 valid below.
    if (tk.bad || tk.numbers.size() < 3) {
        return false;
    }
    // The order of day, month and year in the configured pattern.
    std::string order;
    for (char c : LowerCase(format.shortDateFormat)) {
        // The first appearance of each letter fixes the order: "dd/mm/yyyy" gives "dmy".
        if ((c == 'd' || c == 'm' || c == 'y') && order.find(c) == std::string::npos) {
            order += c;
        }
    }
    if (order.size() == 3) {
        int y = 0;
        int m = 0;
        int d = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const int v = tk.numbers[i].first;
            if (order[i] == 'y') {
                // The digit count decides, not the value: "24" is windowed, but "0024" stays year
                // 24.
                y = tk.numbers[i].second <= 2 ? WindowedYear(v) : v;
            } else {
                (order[i] == 'm' ? m : d) = v;
            }
        }
        // A date separated from its time by ":" is no date.
        const bool dateSeparatorsOk = tk.separators[0] != ':' && tk.separators[1] != ':';
        // With "dmy", "05/06/2024 10:30 PM" gives 5 June 2024, 22:30. "2024-05-06" fails here
        // because 2024 is no day, and goes on to the year-first attempt.
        if (dateSeparatorsOk && Build(y, m, d, tk, 3, value)) {
            return true;
        }
    }
    // ISO 8601: a four-digit year first.
    if (tk.numbers[0].second == 4 &&
        Build(tk.numbers[0].first, tk.numbers[1].first, tk.numbers[2].first, tk, 3, value)) {
        return true;
    }
    return false;
}

} // namespace ondavera
