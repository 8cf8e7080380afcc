/*
 * Maps option sets and a few enumerations to configuration keys, stored text and captions. The
 * static tables are the centre: an entry's index is the enumeration value and, for a set, also the
 * bit number. Reading goes from a typed function to ReadBits, which asks the configuration for one
 * on/off key per entry and assembles the bits; writing goes to WriteBits, where a mask picks the
 * keys to touch. The name and caption functions use the same tables behind a range check. No state
 * is kept between calls, so they need no particular order.
 */
#include "gui/framework/gui_options.h"

#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/text.h"

#include <array>
#include <span>

namespace ondavera {

namespace {

// The name ends up in the stored settings, as part of a key or, for the display mode, as the value
// itself. Renaming an entry therefore cuts it off from settings saved under the old name. The
// caption is display text and is never stored.
struct TOptionText {
    const char* name;
    const char* caption;
};

// Name and caption of each value, in the enumeration's order.
constexpr TOptionText MainFormOptionTexts[] = {
    {"RememberPosition", "Remember window size and position"},
    {"StatusBar", "Show status bar"},
    {"SaveConfirmation", "Show save confirmation"},
    {"MinimizeToTray", "Minimize to tray"},
    {"OpenSavePlaylist", "Open and Save buttons apply to first playlist"},
    {"SmallIcons", "Use small icons"},
};

// The longest table, with 24 entries in bits 0 to 23. ReadBits collects into 32 bits, so a table
// must not grow past 32 entries: the shift would leave the range of the type.
constexpr TOptionText PlaylistGUIOptionTexts[] = {
    {"ColumnHeaders", "Show column headers"},
    {"Extended", "Extended display mode"},
    {"SwapArtistTitle", "Swap artist and title in extended display mode"},
    {"Backtiming", "Backtiming display"},
    {"ShowPosition", "Display remaining time and ramp for playing items"},
    {"RampOverlay", "Show ramp countdown overlay"},
    {"NearestRamp", "Show only nearest ramp"},
    {"EOFWarningOverlay", "Show EOF warning countdown overlay"},
    {"CommentButtons", "Show comment expand/collapse buttons"},
    {"ExpandComments", "Always expand comments"},
    {"Icons", "Use playlist icons"},
    {"IconClickPFL", "Click on playlist icon toggles Extra PFL"},
    {"PlayerColors", "Use player colors"},
    {"PlayerName", "Show player name in any state"},
    {"AlwaysShowDuration", "Always show duration"},
    {"AlwaysShowRamp", "Always show ramp"},
    {"TruncateTime", "Auto-truncate time"},
    {"TruncateTimeTwoDigit", "Display a minimum of two digits when truncating time"},
    {"ScrollIntoView", "Automatically scroll to playing item"},
    {"SpacebarAutomationNext", "Spacebar triggers AUTOMATION NEXT"},
    {"EscapeAutomationBreak", "Escape triggers AUTOMATION BREAK"},
    {"EscapeAutomationStop", "Escape triggers AUTOMATION STOP"},
    {"FixedItemColors", "Item-specific colors have priority over skin.ini"},
    {"BreakDuration", "Show break duration"},
};

// A new entry must go to the same place as in the enumeration. One inserted before Bottom in this
// table alone would move Bottom from bit 1 to bit 2, and the later options would be read and
// written under the wrong names.
constexpr TOptionText ControlBarOptionTexts[] = {
    {"Visible", "Show control bar"},
    {"Bottom", "Position at bottom (default is at top)"},
    {"SeparateAutomationButtons", "Separate ASSIST/AUTO buttons"},
    {"AssistNextButton", "Show NEXT button in assist mode"},
    {"GraphicButtons", "Use graphic buttons"},
    {"AutomationFlash", "AUTO button flashes while playing"},
    {"ShowEvents", "Show next event time box"},
    {"ShowDuration", "Show item count and duration boxes"},
};

constexpr TOptionText CartwallEmbeddedOptionTexts[] = {
    {"VisibleAtStartup", "Visible at startup"},
    {"AlwaysShowButton", "Show Cartwall button in toolbar"},
    {"StandaloneStretch", "Automatically stretch if no playlists are configured"},
};

// RememberPosition is also the name of a main window option, and both sets go through Read with
// the same prefix. They stay separate only if the callers use different categories or sections.
constexpr TOptionText CartwallWindowOptionTexts[] = {
    {"OpenAtStartup", "Visible at startup"},
    {"AlwaysOnTop", "Always on top"},
    {"RememberPosition", "Remember window position and size"},
};

// The three ways to show favorites are independent bits (1, 2 and 3). Nothing here makes them
// exclusive, so a stored configuration may switch on several or none.
constexpr TOptionText CartwallOptionTexts[] = {
    {"Toolbar", "Show toolbar"},
    {"FavoritesDropDown", "Show favorites as a drop-down"},
    {"FavoritesTabs", "Show favorites as tabs"},
    {"FavoritesButtons", "Show favorites as buttons"},
};

// The positions matter for the write mask too: a mask with bits 0 and 6 limits a write to
// TruncateTime and NoButtonsInAutomation.
constexpr TOptionText PlayerOptionTexts[] = {
    {"TruncateTime", "Auto-truncate time"},
    {"AdvancedPFL", "Show PFL cue dialog"},
    {"PFLSaveButtons", "Show save buttons in PFL cue dialog"},
    {"FlashEOFWarning", "Flash during EOF warning"},
    {"ShowRampWhenIdle", "Show ramp when idle"},
    {"NearestRamp", "Show only nearest ramp"},
    {"NoButtonsInAutomation", "Hide buttons in automation mode"},
    {"SwapArtistTitle", "Swap artist and title"},
    {"CueCategoryColors", "Use cue category colors"},
    {"CueAlternatives", "Enable alternative cue points"},
    {"ItemColor", "Use item color when idle"},
    {"CueInSeconds", "Show cue list in seconds (instead of 1/100s)"},
    {"CueMode", "Use \"stutter\" mode while cueing"},
    {"Dragging", "Allow dragging"},
};

// Values run along the rows: Start is 0, Close 3, Loop 6 and Next 10. The names are bare words
// because the key functions add Show and Button around them, while PlayerButtonIconName needs the
// word alone.
constexpr TOptionText PlayerButtonTexts[] = {
    {"Start", "Show Start button"},       {"Stop", "Show Stop button"}, {"Pause", "Show Pause button"},
    {"Close", "Show Close button"},       {"PFL", "Show PFL button"},   {"Jump", "Show Next button"},
    {"Loop", "Show Loop button"},         {"Hook", "Show Hook button"}, {"FadeOut", "Show Fade Out button"},
    {"Previous", "Show Previous button"}, {"Next", "Show Next button"},
};

// NearestRamp is a player option as well. The prefix taken by the progress bar functions lets a
// caller keep both sets in one section without the two sharing a key.
constexpr TOptionText ProgressBarOptionTexts[] = {
    {"Enabled", "Enable progress bar"},          {"Ramp", "Show ramp in progress bar"},
    {"Split", "Split progress bar during ramp"}, {"NearestRamp", "Show only nearest ramp"},
    {"AutoHide", "Auto-hide when inactive"},     {"IgnoreCartwall", "Ignore cartwall"},
};

constexpr TOptionText BrowserOptionTexts[] = {
    {"SaveWithDesktop", "Save within desktop files (.vqd)"},
    {"SaveWithTemplate", "Save within desktop templates (.vqt)"},
    {"KeepOpen", "Keep open when starting a new file"},
    {"AlwaysShowRecycleBin", "Always show Recycle Bin"},
    {"OldStyle", "Show panes as tabs"},
    {"ResizablePanes", "Allow stack of panes to be minimized"},
    {"FileDuration", "Show file durations (may be slow)"},
    {"DirectoryAutoUpdate", "Auto update folder contents"},
};

// A display mode is a single choice, not a set, so the name is stored as the value of one key. The
// position gives the enumeration value when that text is read back.
constexpr TOptionText PlayerDisplayModeTexts[] = {
    {"Elapsed", "Elapsed time"},
    {"Remain", "Remaining time"},
    {"Both", "Elapsed and remaining time"},
    {"Backtime", "Backtiming mode"},
};

// These two arrays have no captions, so they cannot go through NameOf, which takes TOptionText;
// their functions check the range themselves.
constexpr const char* PlayerFontCategoryNames[] = {"Name", "Time", "Title", "Artist", "State"};
constexpr const char* PlaylistFontCategoryNames[] = {"PlayerName", "Backtiming", "Title",  "Artist",
                                                     "Duration",   "Ramp",       "Ending", "Comment"};

// The position is the command index: 0 is FOCUS and 9 is TOGGLE SELECT. Inserting a name in the
// middle renumbers the commands after it.
constexpr const char* BrowserCommandNames[] = {"FOCUS",       "PREVIOUS",     "NEXT",         "CURSOR UP",
                                               "CURSOR DOWN", "CURSOR LEFT",  "CURSOR RIGHT", "SELECT",
                                               "DESELECT",    "TOGGLE SELECT"};

// The test is made on a signed int, so a negative value is caught here, before the callers convert
// the index to size_t, where it would become a huge number.
bool InRange(int v, std::span<const TOptionText> texts) {
    return v >= 0 && v < static_cast<int>(texts.size());
}

std::string NameOf(int v, std::span<const TOptionText> texts) {
    return InRange(v, texts) ? texts[static_cast<std::size_t>(v)].name : "";
}

// The caption is translated at the time of the call, which lets the tables stay constexpr. An
// unknown value gives question marks and never reaches the table or Translate.
std::string CaptionOf(int v, std::span<const TOptionText> texts) {
    return InRange(v, texts) ? Translate(texts[static_cast<std::size_t>(v)].caption) : "???";
}

using TKeyOf = std::string (*)(const std::string& prefix, const char* name);

// With prefix Bar, the name Ramp gives the key BarRamp; no separator is put between them.
std::string PrefixedKey(const std::string& prefix, const char* name) {
    return prefix + name;
}

// Ignores the prefix, which is there to fit TKeyOf. FadeOut gives ShowFadeOutButton.
// PlayerButtonConfigKey builds the same text on its own, so the two must change together.
std::string ButtonKey(const std::string&, const char* name) {
    return std::string("Show") + name + "Button";
}

// Bit i of def is passed as the default for entry i, so each option falls back by itself and not
// the set as a whole. With def 5 (binary 101), the first and third entries have the default on and
// the second off. If the configuration answers on, on, off for a table of three, the result is 3.
std::uint32_t ReadBits(IConfiguration& config, const std::string& category, const std::string& section,
                       std::span<const TOptionText> texts, const std::string& prefix, TKeyOf key,
                       std::uint32_t def) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (config.ReadOnOff(category, section, key(prefix, texts[i].name), ((def >> i) & 1u) != 0)) {
            bits |= 1u << i;
        }
    }
    // Bits of def beyond the table's last entry are dropped, because the loop never looks at them.
    return bits;
}

// Writes the entries whose mask bit is set and leaves the stored keys of the others as they are.
// With value 2 and mask 6, entry 1 is written as on, entry 2 as off, and entry 0 is not touched.
void WriteBits(IConfiguration& config, const std::string& category, const std::string& section,
               std::span<const TOptionText> texts, const std::string& prefix, TKeyOf key, std::uint32_t value,
               std::uint32_t mask) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if ((mask >> i) & 1u) {
            // Off is written out too, not left away: otherwise a later read could find no new
            // answer for an option that was just switched off.
            config.WriteOnOff(category, section, key(prefix, texts[i].name), ((value >> i) & 1u) != 0);
        }
    }
}

// For sets whose keys follow PrefixedKey. The set type S is deduced from def; it needs Bits() and
// a constructor that takes the bits.
template <class S>
S Read(IConfiguration& config, const std::string& category, const std::string& section,
       std::span<const TOptionText> texts, S def) {
    return S(ReadBits(config, category, section, texts, "", PrefixedKey, def.Bits()));
}

// The mask has all 32 bits set, so the whole table is written. Extra mask bits do no harm, since
// the loop in WriteBits ends with the table.
template <class S>
void Write(IConfiguration& config, const std::string& category, const std::string& section,
           std::span<const TOptionText> texts, S value) {
    WriteBits(config, category, section, texts, "", PrefixedKey, value.Bits(), ~0u);
}

} // namespace

// Defines the name and caption functions of one enumeration. The cast to int happens here, so
// NameOf and CaptionOf can serve different enumeration types without being templates.
#define ONDAVERA_OPTION_TEXTS(Prefix, Enum, Table)                                                           \
    std::string Prefix##Name(Enum v) {                                                                       \
        return NameOf(static_cast<int>(v), Table);                                                           \
    }                                                                                                        \
    std::string Prefix##Caption(Enum v) {                                                                    \
        return CaptionOf(static_cast<int>(v), Table);                                                        \
    }

// The enumeration and the table must belong together: the compiler accepts a mismatched pair,
// because the value is cast to int and any of these tables converts to the span.
ONDAVERA_OPTION_TEXTS(MainFormOption, TMainFormOption, MainFormOptionTexts)
ONDAVERA_OPTION_TEXTS(PlaylistGUIOption, TPlaylistGUIOption, PlaylistGUIOptionTexts)
ONDAVERA_OPTION_TEXTS(ControlBarOption, TControlBarOption, ControlBarOptionTexts)
ONDAVERA_OPTION_TEXTS(CartwallEmbeddedOption, TCartwallEmbeddedOption, CartwallEmbeddedOptionTexts)
ONDAVERA_OPTION_TEXTS(CartwallWindowOption, TCartwallWindowOption, CartwallWindowOptionTexts)
ONDAVERA_OPTION_TEXTS(CartwallOption, TCartwallOption, CartwallOptionTexts)
ONDAVERA_OPTION_TEXTS(PlayerOption, TPlayerOption, PlayerOptionTexts)
ONDAVERA_OPTION_TEXTS(PlayerButton, TPlayerButton, PlayerButtonTexts)
ONDAVERA_OPTION_TEXTS(ProgressBarOption, TProgressBarOption, ProgressBarOptionTexts)
ONDAVERA_OPTION_TEXTS(BrowserOption, TBrowserOption, BrowserOptionTexts)
ONDAVERA_OPTION_TEXTS(PlayerDisplayMode, TPlayerDisplayMode, PlayerDisplayModeTexts)

#undef ONDAVERA_OPTION_TEXTS

std::string PlayerFontCategoryName(TPlayerFontCategory v) {
    // The limit comes from the array itself, so adding a name needs no change here. The range is
    // tested before the subscript, as the array has no check of its own.
    const int i = static_cast<int>(v);
    return i >= 0 && i < static_cast<int>(std::size(PlayerFontCategoryNames)) ? PlayerFontCategoryNames[i]
                                                                              : "";
}

std::string PlaylistFontCategoryName(TPlaylistFontCategory v) {
    const int i = static_cast<int>(v);
    return i >= 0 && i < static_cast<int>(std::size(PlaylistFontCategoryNames)) ? PlaylistFontCategoryNames[i]
                                                                                : "";
}

// Gives the key of a single button, the same one that ReadPlayerButtons and WritePlayerButtons
// use: Start becomes ShowStartButton.
std::string PlayerButtonConfigKey(TPlayerButton v) {
    return "Show" + PlayerButtonName(v) + "Button";
}

// The icon name is derived from the table name, so FadeOut becomes fadeout. Renaming a button in
// the table changes its icon name as well as its configuration key.
std::string PlayerButtonIconName(TPlayerButton v) {
    return LowerCase(PlayerButtonName(v));
}

// The typed readers differ in table and set type. Passing the table that matches the set is what
// gives the bits their meaning; Read cannot check it.
TMainFormOptions ReadMainFormOptions(IConfiguration& config, const std::string& category,
                                     const std::string& section, TMainFormOptions def) {
    return Read(config, category, section, MainFormOptionTexts, def);
}
TPlaylistGUIOptions ReadPlaylistGUIOptions(IConfiguration& config, const std::string& category,
                                           const std::string& section, TPlaylistGUIOptions def) {
    return Read(config, category, section, PlaylistGUIOptionTexts, def);
}
TControlBarOptions ReadControlBarOptions(IConfiguration& config, const std::string& category,
                                         const std::string& section, TControlBarOptions def) {
    return Read(config, category, section, ControlBarOptionTexts, def);
}
TCartwallEmbeddedOptions ReadCartwallEmbeddedOptions(IConfiguration& config, const std::string& category,
                                                     const std::string& section,
                                                     TCartwallEmbeddedOptions def) {
    return Read(config, category, section, CartwallEmbeddedOptionTexts, def);
}
TCartwallWindowOptions ReadCartwallWindowOptions(IConfiguration& config, const std::string& category,
                                                 const std::string& section, TCartwallWindowOptions def) {
    return Read(config, category, section, CartwallWindowOptionTexts, def);
}
TCartwallOptions ReadCartwallOptions(IConfiguration& config, const std::string& category,
                                     const std::string& section, TCartwallOptions def) {
    return Read(config, category, section, CartwallOptionTexts, def);
}
TPlayerOptions ReadPlayerOptions(IConfiguration& config, const std::string& category,
                                 const std::string& section, TPlayerOptions def) {
    return Read(config, category, section, PlayerOptionTexts, def);
}
// Goes to ReadBits directly because Read is tied to PrefixedKey, which would look for the bare
// name Start where the stored key is ShowStartButton.
TPlayerButtons ReadPlayerButtons(IConfiguration& config, const std::string& category,
                                 const std::string& section, TPlayerButtons def) {
    return TPlayerButtons(ReadBits(config, category, section, PlayerButtonTexts, "", ButtonKey, def.Bits()));
}
TBrowserOptions ReadBrowserOptions(IConfiguration& config, const std::string& category,
                                   const std::string& section, TBrowserOptions def) {
    return Read(config, category, section, BrowserOptionTexts, def);
}
// The prefix must be the one given to WriteProgressBarOptions, or the read looks at other keys
// than the write filled and the saved choice is not found.
TProgressBarOptions ReadProgressBarOptions(IConfiguration& config, const std::string& category,
                                           const std::string& section, const std::string& prefix,
                                           TProgressBarOptions def) {
    return TProgressBarOptions(
        ReadBits(config, category, section, ProgressBarOptionTexts, prefix, PrefixedKey, def.Bits()));
}

// Replaces the whole set: an option missing from value is stored as off. A caller that wants to
// change one option should start from the set it read.
void WriteMainFormOptions(IConfiguration& config, const std::string& category, const std::string& section,
                          TMainFormOptions value) {
    Write(config, category, section, MainFormOptionTexts, value);
}
void WritePlaylistGUIOptions(IConfiguration& config, const std::string& category, const std::string& section,
                             TPlaylistGUIOptions value) {
    Write(config, category, section, PlaylistGUIOptionTexts, value);
}
void WriteControlBarOptions(IConfiguration& config, const std::string& category, const std::string& section,
                            TControlBarOptions value) {
    Write(config, category, section, ControlBarOptionTexts, value);
}
void WriteCartwallEmbeddedOptions(IConfiguration& config, const std::string& category,
                                  const std::string& section, TCartwallEmbeddedOptions value) {
    Write(config, category, section, CartwallEmbeddedOptionTexts, value);
}
void WriteCartwallWindowOptions(IConfiguration& config, const std::string& category,
                                const std::string& section, TCartwallWindowOptions value) {
    Write(config, category, section, CartwallWindowOptionTexts, value);
}
void WriteCartwallOptions(IConfiguration& config, const std::string& category, const std::string& section,
                          TCartwallOptions value) {
    Write(config, category, section, CartwallOptionTexts, value);
}
void WriteBrowserOptions(IConfiguration& config, const std::string& category, const std::string& section,
                         TBrowserOptions value) {
    Write(config, category, section, BrowserOptionTexts, value);
}
// With a mask, a caller can store some of the options and leave the rest to what the configuration
// already holds. An empty mask writes nothing.
void WritePlayerOptions(IConfiguration& config, const std::string& category, const std::string& section,
                        TPlayerOptions value, TPlayerOptions mask) {
    WriteBits(config, category, section, PlayerOptionTexts, "", PrefixedKey, value.Bits(), mask.Bits());
}
// Uses ButtonKey as the reader does. A bit set in value but not in mask has no effect, so the mask
// must include each button to be stored, whether it is switched on or off.
void WritePlayerButtons(IConfiguration& config, const std::string& category, const std::string& section,
                        TPlayerButtons value, TPlayerButtons mask) {
    WriteBits(config, category, section, PlayerButtonTexts, "", ButtonKey, value.Bits(), mask.Bits());
}
// Combines prefix and mask: with prefix Bar and a mask of bit 2, the one key written is BarSplit.
void WriteProgressBarOptions(IConfiguration& config, const std::string& category, const std::string& section,
                             const std::string& prefix, TProgressBarOptions value, TProgressBarOptions mask) {
    WriteBits(config, category, section, ProgressBarOptionTexts, prefix, PrefixedKey, value.Bits(),
              mask.Bits());
}

// The key is a parameter, so one section can hold several display modes under different keys.
TPlayerDisplayMode ReadPlayerDisplayMode(IConfiguration& config, const std::string& category,
                                         const std::string& section, TPlayerDisplayMode def,
                                         const std::string& key) {
    const std::string text = config.ReadString(category, section, key, "");
    for (std::size_t i = 0; i < std::size(PlayerDisplayModeTexts); ++i) {
        // The comparison is exact and case-sensitive: Remain gives value 1, while remain matches
        // nothing and ends at the default.
        if (text == PlayerDisplayModeTexts[i].name) {
            return static_cast<TPlayerDisplayMode>(i);
        }
    }
    // Text that matches no name is treated like a missing setting and is not reported.
    return def;
}

// Stores the table name and not the number, so Backtime is written as that word and read back as
// value 3. Stored settings thus survive a reordering made in both the enumeration and the table.
void WritePlayerDisplayMode(IConfiguration& config, const std::string& category, const std::string& section,
                            TPlayerDisplayMode value, const std::string& key) {
    config.WriteString(category, section, key, PlayerDisplayModeName(value));
}

// The result tells whether the index exists. On false, text keeps what it held, so the caller must
// test the result before using it. Indices 0 to 9 succeed; 10 is the first to fail, which lets a
// caller count up until false to list the commands.
bool BrowserCommandName(int index, std::string& text) {
    if (index < 0 || index >= static_cast<int>(std::size(BrowserCommandNames))) {
        return false;
    }
    text = BrowserCommandNames[index];
    return true;
}

} // namespace ondavera
