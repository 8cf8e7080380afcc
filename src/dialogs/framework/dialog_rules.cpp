/*
 * Holds the calculations and text rules behind the dialogs as free functions that work on plain
 * values and keep no state. Time values are split into picker fields and joined again, each pair
 * sharing one set of limits. Other functions arrange menu and choice lists, translate file
 * filters, and work out the layout and copied text of a message box. The dialogs pass in what they
 * read from objects or controls and show or store the result.
 */
#include "dialogs/framework/dialog_rules.h"

#include "core/platform/translate.h"
#include "core/text/format.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace ondavera {

// Works in two passes so that the groups precede the loose classes. Classes (A, x), (none, y), (B,
// z), (A, w) give group A with x tagged 0 and w tagged 3, group B with z tagged 2, then y tagged
// 1.
std::vector<TAddMenuEntry> BuildAddMenu(const std::vector<TAddMenuClass>& classes) {
    std::vector<TAddMenuEntry> menu;
    for (const TAddMenuClass& cls : classes) {
        if (cls.category.empty()) {
            continue;
        }
        bool known = false;
        for (const TAddMenuEntry& entry : menu) {
            known = known || entry.caption == cls.category;
        }
        if (!known) {
            menu.push_back({cls.category, -1, {}});
        }
    }
    for (std::size_t i = 0; i < classes.size(); ++i) {
        TAddMenuEntry entry{classes[i].description, static_cast<int>(i), {}};
        if (classes[i].category.empty()) {
            menu.push_back(std::move(entry));
            continue;
        }
        for (TAddMenuEntry& group : menu) {
            // The first pass made a group for each non-empty category, so one is found here. The
            // loop must stop there, because the entry has been moved away.
            if (group.tag == -1 && group.caption == classes[i].category) {
                group.children.push_back(std::move(entry));
                break;
            }
        }
    }
    return menu;
}

TOffsetPicker OffsetToPicker(int offset) {
    TOffsetPicker picker;
    picker.backward = offset < 0;
    // Widened before taking the magnitude, as the lowest int has no positive counterpart. An
    // offset of -3725 becomes 1:02:05 backward, and 90000 wraps to 1:00:00.
    const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(offset)) % 86400;
    picker.hours = static_cast<int>(magnitude / 3600);
    picker.minutes = static_cast<int>(magnitude / 60 % 60);
    picker.seconds = static_cast<int>(magnitude % 60);
    return picker;
}

// Days lost to the wrap do not come back: 90000 returns as 3600. Backward with a zero time gives
// 0.
int PickerToOffset(const TOffsetPicker& picker) {
    const int seconds = picker.hours * 3600 + picker.minutes * 60 + picker.seconds;
    return picker.backward ? -seconds : seconds;
}

TCuePositionParts SplitCuePosition(TTimeValue position) {
    constexpr std::int64_t unitsPerMs = TimeValuesPerSecond / 1000;
    constexpr std::int64_t msPerDay = 86'400'000;
    std::int64_t units = position.count();
    // Nearest millisecond, halves away from zero.
    std::int64_t ms =
        units >= 0 ? (units + unitsPerMs / 2) / unitsPerMs : -((-units + unitsPerMs / 2) / unitsPerMs);
    // Wrapping follows rounding, so a position less than half a millisecond before midnight
    // becomes 0:00:00.000 and not an hour of 24.
    ms %= msPerDay;
    // The remainder keeps the sign of a negative position; adding a day turns -1 ms into
    // 23:59:59.999.
    if (ms < 0) {
        ms += msPerDay;
    }
    TCuePositionParts parts;
    parts.milliseconds = static_cast<int>(ms % 1000);
    parts.seconds = static_cast<int>(ms / 1000 % 60);
    parts.minutes = static_cast<int>(ms / 60'000 % 60);
    parts.hours = static_cast<int>(ms / 3'600'000);
    return parts;
}

TTimeValue JoinCuePosition(const TCuePositionParts& parts) {
    // The cast makes the whole sum 64-bit before it is scaled to the finer time units.
    const std::int64_t ms =
        ((static_cast<std::int64_t>(parts.hours) * 60 + parts.minutes) * 60 + parts.seconds) * 1000 +
        parts.milliseconds;
    return TTimeValue(ms * (TimeValuesPerSecond / 1000));
}

std::string MillisecondsText(int milliseconds) {
    return Format("%.3d", milliseconds);
}

std::optional<TTimeValue> ParseStreamDuration(const std::string& text) {
    int parts = 1;
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // A colon is accepted after at least one digit and at most twice. "1:30" passes, while
            // ":30", "1::30" and "1:2:3:4" fail here.
            digit = true;
        } else if (c == ':' && digit && parts < 3) {
            ++parts;
            digit = false;
        } else {
            return std::nullopt;
        }
    }
    // Catches an empty text and one ending in a colon, such as "1:".
    if (!digit) {
        return std::nullopt;
    }
    try {
        return ParseDuration(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string StreamDurationText(TTimeValue duration) {
    return TimeValueToHMS(duration);
}

TChoiceList BuildChoices(std::vector<TChoice> entries, const std::string& current,
                         const std::string& missingCaption) {
    TChoiceList list;
    list.entries = std::move(entries);
    if (!list.entries.empty()) {
        list.selected = 0;
    }
    if (current.empty()) {
        return list;
    }
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        // With duplicate values the first match wins.
        if (list.entries[i].value == current) {
            list.selected = static_cast<int>(i);
            return list;
        }
    }
    // With values "a" and "b" and a current "c", the list grows to three entries and index 2 is
    // selected.
    list.entries.push_back({missingCaption, current});
    list.selected = static_cast<int>(list.entries.size()) - 1;
    return list;
}

std::string NotPresentCaption(const std::string& name) {
    // The pattern is translated before the name goes in, so a translation has to keep the %s.
    return Format(Translate("%s (not present)"), name);
}

// Cuts the text at the bars and reads the pieces in pairs. "Lists (*.vqa)|*.vqa|All|*.*" becomes
// "Lists (*.vqa);;All (*)".
std::string QtFileFilter(const std::string& filter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = filter.find('|', start);
        // At the last piece bar is npos; the huge count is cut off at the end of the string.
        parts.push_back(filter.substr(start, bar - start));
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    std::string result;
    // A trailing label without a mask is dropped.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string label = parts[i];
        // Labels that already show their masks keep only the name.
        if (const std::size_t paren = label.find(" ("); paren != std::string::npos) {
            label.erase(paren);
        }
        std::string masks;
        std::size_t from = 0;
        const std::string& mask = parts[i + 1];
        // The comparison admits the end position, which yields an empty piece that is skipped; the
        // next step then passes the end and stops the loop.
        while (from <= mask.size()) {
            std::size_t semi = mask.find(';', from);
            if (semi == std::string::npos) {
                semi = mask.size();
            }
            std::string one = mask.substr(from, semi - from);
            if (one == "*.*") {
                one = "*";
            }
            if (!one.empty()) {
                masks += (masks.empty() ? "" : " ") + one;
            }
            from = semi + 1;
        }
        result += (result.empty() ? "" : ";;") + label + " (" + masks + ")";
    }
    return result;
}

std::string WithDefaultExtension(const std::string& path, const std::string& extension) {
    // The test looks at the file name alone, so a dot in a folder does not count: "a.b/list" still
    // gets the extension.
    if (path.empty() || std::filesystem::path(path).has_extension()) {
        return path;
    }
    return path + "." + extension;
}

// The denominator must be positive, since the rounding direction follows the product's sign alone.
// 10 * 7 / 4 is 17.5 and gives 18; with -10 it gives -18.
int MulDiv(int number, int numerator, int denominator) {
    const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    const std::int64_t half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : -((-product + half) / denominator));
}

// Horizontal sizes count quarters of the character width, vertical ones eighths of its height. For
// cx 6 and cy 13 the margins are 12 and 13, and a button is at least 75 wide and 23 high.
TMessageMetrics MessageMetrics(int cx, int cy, int widestCaption) {
    TMessageMetrics m;
    m.horzMargin = MulDiv(8, cx, 4);
    m.vertMargin = MulDiv(8, cy, 8);
    m.horzSpacing = MulDiv(10, cx, 4);
    m.vertSpacing = MulDiv(10, cy, 8);
    m.buttonWidth = std::max(MulDiv(50, cx, 4), widestCaption + 8);
    m.buttonHeight = MulDiv(14, cy, 8);
    m.buttonSpacing = MulDiv(4, cx, 4);
    return m;
}

std::string MessageCopyText(const std::string& caption, const std::string& message,
                            const std::vector<std::string>& buttons) {
    const std::string dashes(27, '-');
    std::string buttonLine;
    for (const std::string& button : buttons) {
        for (char c : button) {
            if (c != '&') {
                buttonLine += c;
            }
        }
        buttonLine += "   ";
    }
    std::string text;
    // Buttons "&Yes" and "&No" make the line "Yes   No   ", trailing blanks included.
    for (const std::string& line : {dashes, caption, dashes, message, dashes, buttonLine, dashes}) {
        text += line + "\r\n";
    }
    return text;
}

} // namespace ondavera
