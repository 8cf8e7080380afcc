/*
 * Turns the text lines of a playlist skin into conditional rules and works out row colours and
 * item fonts from them, along with state texts, column lists and the place of an overlay.
 * ParseSkinRules splits a key into a prefix and a kind, and ParseSkinRulePrefix reads the prefix
 * as conditions. SkinRowColor and SkinItemFont start from built-in defaults and apply the matching
 * rules in file order, so the last match wins. Nothing is kept between calls; the rules live with
 * the caller.
 */
#include "gui/playlist/playlist_skin.h"

#include "core/text/text.h"

#include <array>
#include <sstream>

namespace ondavera {

namespace {

// The index found in each of these lists is cast straight to its enum, so the order here has to
// follow the enum's order.
constexpr std::array<const char*, 12> StateNames = {"Empty", "Loading", "Loaded", "Playing", "Fading",  "EOF",
                                                    "Error", "Paused",  "Stopped", "PFL",    "FlashEOF", "Next"};
constexpr std::array<const char*, 23> ItemTypeNames = {
    "Unknown", "Music",   "Voice",   "News",         "Advertising", "Package", "Jingle",  "Sound",
    "Effect",  "Trailer", "Promo",   "Sponsorhip",   "Sweeper",     "Drop",    "StationID", "Bed",
    "Instrumental", "Show", "Other", "Custom1",      "Custom2",     "Custom3", "Custom4"};
constexpr std::array<const char*, 7> CategoryNames = {"File", "Stream", "Break", "Command", "Container", "Dummy",
                                                      "Other"};
constexpr std::array<const char*, 8> FontCategoryNames = {"PlayerName", "Backtiming", "Title",  "Artist",
                                                          "Duration",   "Ramp",       "Ending", "Comment"};

bool TakeFront(std::string& text, const std::string& part) {
    if (text.compare(0, part.size(), part) == 0) {
        text.erase(0, part.size());
        return true;
    }
    return false;
}

// The first name of the list that the text begins with, taken off; -1 when none.
template <std::size_t N> int TakeName(std::string& text, const std::array<const char*, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (TakeFront(text, names[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An empty entry in the middle is kept, so later entries hold their positions: "a,,b" gives three
// parts. Empty text gives none, and a trailing comma adds none.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) {
        parts.push_back(Trim(part));
    }
    return parts;
}

// The text must be longer than the suffix, so a bare "RowColor" with no prefix is not a rule. The
// prefix is meaningful only when the result is true.
bool EndsWith(const std::string& text, const std::string& suffix, std::string& prefix) {
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    prefix = text.substr(0, text.size() - suffix.size());
    // The key's prefix is one word: no blanks.
    return prefix.find_first_of(" \t") == std::string::npos;
}

} // namespace

// Takes the conditions off the front in one fixed order, each at most once, and refuses the prefix
// if anything is left over. "AlternatePlayingMusicTitle" gives the alternate flag, state 3, item
// type 1 and font category 2; "PlayingAlternate" fails because "Alternate" is looked for only at
// the start. Without font categories a trailing "Title" fails too.
std::optional<TPlaylistSkinRule> ParseSkinRulePrefix(const std::string& prefix, bool withFontCategory) {
    TPlaylistSkinRule rule;
    std::string text = prefix;
    if (TakeFront(text, "Alternate")) {
        rule.Conditions.Include(pscAlternate);
    }
    if (TakeFront(text, "History")) {
        rule.Conditions.Include(pscHistory);
    }
    if (const int state = TakeName(text, StateNames); state >= 0) {
        rule.Conditions.Include(pscState);
        rule.State = static_cast<TPlayerState>(state);
    }
    // "Other" is in both this list and the categories; since types are tried first, "Other" alone
    // means the item type, and "MusicOther" means type Music with category Other.
    if (const int type = TakeName(text, ItemTypeNames); type >= 0) {
        rule.Conditions.Include(pscItemType);
        rule.ItemType = static_cast<TPlaylistItemType>(type);
    }
    if (const int category = TakeName(text, CategoryNames); category >= 0) {
        rule.Conditions.Include(pscCategory);
        rule.Category = static_cast<TPlaylistItemCategory>(category);
    }
    if (withFontCategory) {
        if (const int font = TakeName(text, FontCategoryNames); font >= 0) {
            rule.Conditions.Include(pscFontCategory);
            rule.FontCategory = static_cast<TPlaylistFontCategory>(font);
        }
    }
    if (!text.empty()) {
        return std::nullopt;
    }
    return rule;
}

// A condition that the rule does not name is left open, except history, which has to agree both
// ways: a rule without it never applies to a history row. A rule with a font category needs one
// from the caller, so it cannot match when font is empty.
bool SkinRuleMatches(const TPlaylistSkinRule& rule, const TSkinRowFacts& row,
                     std::optional<TPlaylistFontCategory> font) {
    const TPlaylistSkinConditions c = rule.Conditions;
    if (c.Contains(pscHistory) != row.history) {
        return false;
    }
    if (c.Contains(pscAlternate) && !row.odd) {
        return false;
    }
    if (c.Contains(pscState) && rule.State != row.state) {
        return false;
    }
    if (c.Contains(pscItemType) && rule.ItemType != row.itemType) {
        return false;
    }
    if (c.Contains(pscCategory) && rule.Category != row.category) {
        return false;
    }
    if (c.Contains(pscFontCategory) && (!font || rule.FontCategory != *font)) {
        return false;
    }
    return true;
}

void ParseSkinRules(const std::vector<std::string>& lines, TPlaylistSkinRules& rules,
                    const std::function<TColor(const std::string&)>& colorOf,
                    const std::function<void(const std::string& key)>& ignored) {
    for (const std::string& line : lines) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, eq);
        // Only the first '=' splits the line, so the value may contain more of them.
        const std::string value = line.substr(eq + 1);
        std::string prefix;
        // A prefix that does not parse drops the line silently, whereas a good prefix with a bad
        // number is reported through ignored. Either way no rule is added.
        auto numberRule = [&](std::vector<TPlaylistSkinRule>& list) {
            auto rule = ParseSkinRulePrefix(prefix, true);
            if (!rule) {
                return;
            }
            std::int32_t number = 0;
            if (!TryStrToInt(Trim(value), number)) {
                ignored(name);
                return;
            }
            rule->Number = static_cast<int>(number);
            list.push_back(*rule);
        };
        auto colorRule = [&](std::vector<TPlaylistSkinRule>& list, bool withFont) {
            if (auto rule = ParseSkinRulePrefix(prefix, withFont)) {
                // colorOf signals a bad colour by throwing; catching it here costs only this line,
                // and the rest are still read.
                try {
                    rule->Color = colorOf(value);
                } catch (const std::exception&) {
                    ignored(name);
                    return;
                }
                list.push_back(*rule);
            }
        };
        if (EndsWith(name, "RowColor", prefix)) {
            colorRule(rules.RowColor, false);
        } else if (EndsWith(name, "FontColor", prefix)) {
            colorRule(rules.FontColor, true);
        } else if (EndsWith(name, "FontSize", prefix)) {
            numberRule(rules.FontSize);
        } else if (EndsWith(name, "FontName", prefix)) {
            if (auto rule = ParseSkinRulePrefix(prefix, true)) {
                rule->Text = value;
                rules.FontName.push_back(*rule);
            }
        } else if (EndsWith(name, "FontStyle", prefix)) {
            numberRule(rules.FontStyle);
        }
    }
}

// With "MusicRowColor" followed by "AlternateRowColor", an odd music row gets the second colour.
// Fixed item colours bypass the rules, but only for a row that is coloured; other rows start from
// white and still go through them.
TColor SkinRowColor(const TPlaylistSkinRules& rules, const TSkinRowFacts& row, bool colored, TColor itemColor,
                    bool fixedItemColors) {
    constexpr TColor White = 0xFFFFFF;
    TColor color = colored ? itemColor : White;
    if (colored && fixedItemColors) {
        return color;
    }
    for (const TPlaylistSkinRule& rule : rules.RowColor) {
        if (SkinRuleMatches(rule, row, std::nullopt)) {
            color = rule.Color;
        }
    }
    return color;
}

// Each property is settled by its own pass, so the size may come from one line and the colour from
// another. What no rule touches keeps the default, for instance bold at size 12 for backtiming, or
// grey for a history row.
TFont SkinItemFont(const TPlaylistSkinRules& rules, const TSkinRowFacts& row, TPlaylistFontCategory category) {
    TFont font;
    font.Name = "Arial";
    font.Color = row.history ? TColor{0x808080} : TColor{0};
    font.Size = category == plfcBacktiming || category == plfcComment ? 12 : 16;
    font.Style = category == plfcPlayerName || category == plfcBacktiming ? unsigned{fsBold} : 0u;
    for (const auto& rule : rules.FontName) {
        if (SkinRuleMatches(rule, row, category)) {
            font.Name = rule.Text;
        }
    }
    for (const auto& rule : rules.FontSize) {
        if (SkinRuleMatches(rule, row, category)) {
            font.Size = rule.Number;
        }
    }
    for (const auto& rule : rules.FontColor) {
        if (SkinRuleMatches(rule, row, category)) {
            font.Color = rule.Color;
        }
    }
    for (const auto& rule : rules.FontStyle) {
        if (SkinRuleMatches(rule, row, category)) {
            // The number comes from the skin text, so bits that are not font styles are masked
            // off.
            font.Style = static_cast<unsigned>(rule.Number) & AllFontStyles;
        }
    }
    return font;
}

// The tests rank the facts: a playing row with pfl set gives psPFL, and isNext counts only when
// pfl is not set.
TPlayerState RowState(bool onPlayer, bool pfl, bool isNext, TPlayerState playerState) {
    if (!onPlayer) {
        return psEmpty;
    }
    if (pfl) {
        return psPFL;
    }
    return isNext ? psNext : playerState;
}

// Breaks and commands come first because they have a word even without a player; other items off a
// player give an empty text. With playerName set, the caption is added to the word, as in "ON AIR
// - 1" for a playing item with caption "1".
std::string PlaylistStateText(const TStateTextFacts& f) {
    std::string word;
    if (f.isBreak) {
        word = "BREAK";
    } else if (f.isCommand) {
        word = "COMMAND";
    } else if (!f.onPlayer) {
        return {};
    } else {
        switch (f.playerState) {
        case psEmpty: word = "EMPTY"; break;
        case psLoading: word = "LOAD"; break;
        case psLoaded:
            if (f.pfl) {
                word = "PFL";
            } else if (f.isNext) {
                word = "NEXT";
            } else if (f.automation) {
                word = "AUTO";
            } else {
                // Here the caption is the whole text, so it returns at once and is not appended a
                // second time below.
                return f.caption;
            }
            break;
        case psPlaying: word = "ON AIR"; break;
        case psFading: word = "FADE"; break;
        case psEOF: word = "EOF"; break;
        case psError: word = "ERROR"; break;
        case psPaused: word = "PAUSE"; break;
        case psStopped: word = "STOP"; break;
        // States without a case land here, among them psPFL and psNext, which RowState can return;
        // no caption is added.
        default: return "???";
        }
    }
    if (f.playerName) {
        word += " - " + f.caption;
    }
    return word;
}

// Each entry read yields exactly one width, so positions match columns even after a bad entry. For
// four columns, "50,*,0,x" gives a width of 50, auto size, hidden, and a default width with "x"
// reported. Negative numbers keep the default unreported, entries beyond the columns are dropped,
// and a short list gives a short result.
std::vector<TColumnWidth> ParseColumnWidths(const std::string& text, int columns,
                                            const std::function<void(const std::string&)>& ignored) {
    std::vector<TColumnWidth> widths;
    for (const std::string& entry : SplitCommas(text)) {
        if (static_cast<int>(widths.size()) >= columns) {
            break;
        }
        TColumnWidth width;
        std::int32_t number = 0;
        if (entry == "*") {
            width.kind = TColumnWidth::AutoSize;
        } else if (!TryStrToInt(entry, number)) {
            ignored(entry);
        } else if (number == 0) {
            width.kind = TColumnWidth::Hide;
        } else if (number > 0) {
            width.kind = TColumnWidth::Width;
            width.width = number;
        }
        widths.push_back(width);
    }
    return widths;
}

std::vector<int> ParseColumnIndices(const std::string& text, int columns,
                                    const std::function<void(const std::string&)>& ignored) {
    std::vector<int> indices;
    // Text of blanks alone would otherwise split into one empty entry and be taken for a column.
    if (Trim(text).empty()) {
        return indices;
    }
    for (const std::string& entry : SplitCommas(text)) {
        std::int32_t number = 0;
        if (!TryStrToInt(entry, number)) {
            ignored(entry);
            // The -1 keeps the place of an entry that names no column. With five columns "0,9,x"
            // gives 0, -1, -1, and only "x" is reported.
            indices.push_back(-1);
        } else {
            indices.push_back(number >= 0 && number < columns ? number : -1);
        }
    }
    return indices;
}

// Looks for compass letters anywhere in the text; W wins over E, N over S, and an axis with no
// letter is centred without padding. "SE" with a view of 200 by 100, a text of 50 by 20 and
// paddings of 5 gives x = 145 and y = 75. A text larger than the view gives a negative origin when
// centred.
void OverlayOrigin(const std::string& position, int viewWidth, int viewHeight, int textWidth, int textHeight,
                   int paddingX, int paddingY, int& x, int& y) {
    if (position.find('W') != std::string::npos) {
        x = paddingX;
    } else if (position.find('E') != std::string::npos) {
        x = viewWidth - textWidth - paddingX;
    } else {
        x = (viewWidth - textWidth) / 2;
    }
    if (position.find('N') != std::string::npos) {
        y = paddingY;
    } else if (position.find('S') != std::string::npos) {
        y = viewHeight - textHeight - paddingY;
    } else {
        y = (viewHeight - textHeight) / 2;
    }
}

} // namespace ondavera
