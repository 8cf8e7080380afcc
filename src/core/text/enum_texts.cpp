/*
 * Maps enum values to fixed names and translated texts, and stores sets of enum options, player
 * commands and byte sets as strings. Constant tables indexed by the numeric enum value hold the
 * strings; the helper templates look values up in them, and compile-time assertions tie table
 * sizes to the last enumerator. The public functions mostly just pick a table for a helper. Names
 * double as settings keys or stored values, so changing one cuts the link to settings already
 * saved, while texts go through Translate and can be worded apart from the names. Byte sets have
 * their own parser and writer at the end.
 */
#include "core/text/enum_texts.h"

#include <array>
#include <charconv>

#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"
#include "core/text/text.h"
#include "core/platform/translate.h"

namespace ondavera {

namespace {

// A lookup table in which the entry at position i belongs to the enumerator with value i. The
// views point at string literals, so they stay valid for the whole run.
template <std::size_t N> using TNames = std::array<std::string_view, N>;

// Looks up the untranslated name by position. A value outside the table, for instance one cast
// from a bad number, gives an empty string instead of an out-of-bounds read.
template <class E, std::size_t N> std::string NameOf(const TNames<N>& names, E value) {
    // A negative value wraps to a huge unsigned number here, so the single upper check below
    // covers both ends.
    const auto index = static_cast<std::size_t>(value);
    return index < N ? std::string(names[index]) : std::string();
}

// Same lookup as NameOf, but the entry passes through Translate. The fallback `outside` is
// returned untranslated, and each caller chooses it.
template <class E, std::size_t N>
std::string TextOf(const TNames<N>& texts, E value, std::string_view outside) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? Translate(texts[index]) : std::string(outside);
}

// Builds an option set from one on/off setting per option, with the table's names as keys. The
// loop runs over the table, so an option without an entry could be neither read nor written; the
// Complete assertions rule that out.
template <class E, std::size_t N>
TEnumSet<E> ReadOptions(IConfiguration& config, const std::string& category, const std::string& section,
                        TEnumSet<E> defaultValue, const TNames<N>& names) {
    // Starts empty rather than from defaultValue: an option that is on by default but stored as
    // off must end up missing from the result.
    TEnumSet<E> result;
    for (std::size_t i = 0; i < N; ++i) {
        const auto option = static_cast<E>(i);
        // Each option passes its own default, so settings that lack one key can still take the
        // default for that option alone while the others keep their stored state.
        if (config.ReadOnOff(category, section, std::string(names[i]), defaultValue.Contains(option))) {
            result.Include(option);
        }
    }
    return result;
}

// Counterpart of ReadOptions: same names, same order, one setting per option.
template <class E, std::size_t N>
void WriteOptions(IConfiguration& config, const std::string& category, const std::string& section,
                  TEnumSet<E> value, const TNames<N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        // Options that are off are written too. If they were skipped, a later read could fall back
        // to a default of on and bring back an option the user had switched off.
        config.WriteOnOff(category, section, std::string(names[i]), value.Contains(static_cast<E>(i)));
    }
}

// Shown for an option value that has no text. Several other text functions pass an empty string
// instead, so callers of those get nothing to display.
constexpr std::string_view Outside = "???";

// One non-empty entry per value up to `last`: a short table would leave values without text.
template <std::size_t N> constexpr bool Complete(const TNames<N>& names, std::size_t last) {
    // std::array fills missing initialisers with empty views. A TNames<7> given six strings still
    // has size 7, so only this check notices the gap.
    for (const std::string_view name : names) {
        if (name.empty()) {
            return false;
        }
    }
    // Enum values count from 0, so a last value of 6 needs 7 entries. Adding an enumerator at the
    // end and naming it in the assertion stops the build until the table has grown as well.
    return N == last + 1;
}

// These strings are the settings keys used by ReadGlobalOptions and WriteGlobalOptions. The order
// must follow the enum: the assertions check count and emptiness, not which name stands where.
constexpr TNames<7> GlobalOptionNames = {"StartNextEffectiveEnd", "FadeOutEffectiveEnd", "FadeOutToCueOut",
                                         "OnlyOneInstance",       "StartOnAir",          "NoLoggingOffAir",
                                         "SplashScreen"};
// Goes with the name table by position, not by wording: entry 0 here describes
// "StartNextEffectiveEnd", entry 6 "SplashScreen".
constexpr TNames<7> GlobalOptionTexts = {"Regard Start Next marker as EOF",
                                         "Regard Fade Out marker as EOF",
                                         "Use Cue Out marker for end of fade",
                                         "Allow only one instance of Ondavera to run at the same time",
                                         "Start in ON AIR mode",
                                         "Disable logging when OFF AIR",
                                         "Show splash screen"};
// Passing the last enumerator makes the table follow the enum: goSplashScreen has to be 6 for
// these 7 entries to compile.
static_assert(Complete(GlobalOptionNames, goSplashScreen));
static_assert(Complete(GlobalOptionTexts, goSplashScreen));

// Three separate options deal with ~ in a filename, one for each marker it can stand for. They are
// independent members of the set, so this table does not make them exclude one another.
constexpr TNames<7> FileImportOptionNames = {"ImportComment",    "ImportTags",   "MP2OutroAsFadeOut",
                                             "TildeAsStartNext", "TildeAsOutro", "TildeAsFadeOut",
                                             "StripWhitespace"};
constexpr TNames<7> FileImportOptionTexts = {"Import description from file tags",
                                             "Import file tags as attributes",
                                             "Import MusiFile Outro markers as Fade Out",
                                             "Import ~ in filename as Start Next",
                                             "Import ~ in filename as Outro",
                                             "Import ~ in filename as Fade Out",
                                             "Strip leading and trailing whitespace from tag data"};
static_assert(Complete(FileImportOptionNames, fioStripWhitespace));
static_assert(Complete(FileImportOptionTexts, fioStripWhitespace));

// A set with a single member, kept in the same form as the others so that the shared read and
// write helpers work on it unchanged.
constexpr TNames<1> EngineOptionNames = {"Dummy"};
constexpr TNames<1> EngineOptionTexts = {"Dummy"};
static_assert(Complete(EngineOptionNames, eoDummy));
static_assert(Complete(EngineOptionTexts, eoDummy));

constexpr TNames<1> FileManagementOptionNames = {"CacheNetworkFiles"};
constexpr TNames<1> FileManagementOptionTexts = {"Cache network files"};
static_assert(Complete(FileManagementOptionNames, fmoCacheNetworkFiles));
static_assert(Complete(FileManagementOptionTexts, fmoCacheNetworkFiles));

// 22 names for values 0 to 21. An option inserted in the middle of the enum needs its name and its
// text at the same position in both tables, or each later option would take its neighbour's key
// and text.
constexpr TNames<22> PlayerControlOptionNames = {"AutoLoad",          "AutoLoadOnDemand",
                                                 "AutoLoadSingle",    "AutoLoadSpecial",
                                                 "AutoUnloadSTOP",    "AutoUnloadEOF",
                                                 "AutoStopOnEOF",     "AutoReleasePause",
                                                 "AutoPFLOff",        "AutoStopPFL",
                                                 "AutoFadeOut",       "UseInAutomation",
                                                 "HistoryOnClose",    "HistoryOnCloseLoaded",
                                                 "Logging",           "IndependentPFL",
                                                 "PFLOutputPlayback", "IndependentPFLEndMon",
                                                 "LoopAudio",         "HookMode",
                                                 "ResetLoop",         "ResetHook"};
constexpr TNames<22> PlayerControlOptionTexts = {"Auto load in assist mode",
                                                 "Auto load on demand",
                                                 "Only auto-load if all other players are empty",
                                                 "Only auto-load items marked as 'special'",
                                                 "Auto close on STOP in assist mode",
                                                 "Auto close at EOF in assist mode",
                                                 "Auto rewind at EOF in assist mode",
                                                 "Auto release PAUSE when other player is playing or started",
                                                 "Auto PFL OFF on START",
                                                 "Auto close PFL at EOF",
                                                 "Auto fadeout at Fade Out point in assist mode",
                                                 "Use in automation mode",
                                                 "Move item to history when closing paused/EOF player",
                                                 "Move item to history when closing loaded player",
                                                 "Include in logging",
                                                 "Allow simultaneous playback and PFL",
                                                 "Only use PFL audio device while player is playing",
                                                 "PFL during playback starts End Mon",
                                                 "Loop audio",
                                                 "Hook mode",
                                                 "Switch off loop mode when player is closed",
                                                 "Switch off hook mode when player is closed"};
static_assert(Complete(PlayerControlOptionNames, poResetHook));
static_assert(Complete(PlayerControlOptionTexts, poResetHook));

// Keys for the playback control set. "SaveEvents" and "AutoSaveEvents" are separate on/off
// settings, so either can be stored without the other.
constexpr TNames<10> PlaybackControlOptionNames = {
    "AllowAutomation", "AutomationSinglePlayer", "CleanUpHistory", "CleanUpHistoryTop", "CleanUpNonPlayables",
    "SaveEvents",      "AutoSaveEvents",         "UseRecycleBin",  "HandleFixedTime",   "LiveBacktiming"};
constexpr TNames<10> PlaybackControlOptionTexts = {
    "Allow automation mode",
    "Use only a single player in automation mode",
    "Auto clean-up history",
    "Auto clean-up history only if item is at top of playlist",
    "Auto move non-playable items to history in assist mode",
    "Save event list within desktop files and templates (.vqd/.vqt)",
    "Automatically save event list at shutdown",
    "Move deleted items into Recycle Bin",
    "Automatically jump to fixed time items in automation mode",
    "Update backtiming with current time when idle"};
static_assert(Complete(PlaybackControlOptionNames, plcoLiveBacktiming));
static_assert(Complete(PlaybackControlOptionTexts, plcoLiveBacktiming));

// Several names, such as "Logging", "IndependentPFL" and "ResetLoop", also occur in the player
// control table. Both sets would use the same keys, so they must be stored under a different
// category or section, or saving one would overwrite the other.
constexpr TNames<10> CartwallControlOptionNames = {
    "SaveWithDesktop",      "SaveWithTemplate", "KeepOpen",    "Logging",   "IndependentPFL",
    "IndependentPFLEndMon", "AutoPFLOff",       "AutoFadeOut", "ResetLoop", "ResetHook"};
constexpr TNames<10> CartwallControlOptionTexts = {"Save within desktop files (.vqd)",
                                                   "Save within desktop templates (.vqt)",
                                                   "Keep open when starting a new file",
                                                   "Include in logging",
                                                   "Allow simultaneous playback and PFL",
                                                   "PFL during playback starts End Mon",
                                                   "Auto PFL OFF on START",
                                                   "Auto fadeout at Fade Out marker",
                                                   "Switch off loop mode when player is closed",
                                                   "Switch off hook mode when player is closed"};
static_assert(Complete(CartwallControlOptionNames, cwcoResetHook));
static_assert(Complete(CartwallControlOptionTexts, cwcoResetHook));

// Used for single values through PlaylistItemOptionToStr and PlaylistItemOptionToText; unlike the
// option sets above, this one has no read and write pair here.
constexpr TNames<10> PlaylistItemOptionNames = {
    "SpecialItem", "NoBacktiming", "NoLogging",  "SoftFixedTime", "SkipInAutomation",
    "FadeOutAll",  "AdjustTime",   "FadeOnStop", "Linked",        "DontMoveToHistory"};
constexpr TNames<10> PlaylistItemOptionTexts = {"Special item",
                                                "Exclude from backtiming",
                                                "Exclude from logging",
                                                "Soft fixed time",
                                                "Skip in automation mode",
                                                "Fade out all other players in automation mode",
                                                "Set internal clock to fixed time when started",
                                                "Always fade out on STOP",
                                                "Linked to next item",
                                                "Don't move to history"};
static_assert(Complete(PlaylistItemOptionNames, pioDontMoveToHistory));
static_assert(Complete(PlaylistItemOptionTexts, pioDontMoveToHistory));

// Serves both as the name of a single category and as the keys of a stored category set. "Unknown"
// is an ordinary member at position 6 and gets its own on/off setting like the rest.
constexpr TNames<7> LogCategoryNames = {"Info", "Error", "Warning", "Status", "Playlist", "Debug", "Unknown"};
constexpr TNames<7> LogCategoryTexts = {"Information", "Error", "Warning", "Status",
                                        "Playlist",    "Debug", "Unknown"};
static_assert(Complete(LogCategoryNames, lcUnknown));
static_assert(Complete(LogCategoryTexts, lcUnknown));

// "Sponsorhip" is misspelt in stored files and must stay so.
constexpr TNames<23> PlaylistItemTypeNames = {
    "Unknown",      "Music",   "Voice", "News",       "Advertising", "Package", "Jingle",    "Sound",
    "Effect",       "Trailer", "Promo", "Sponsorhip", "Sweeper",     "Drop",    "StationID", "Bed",
    "Instrumental", "Show",    "Other", "Custom1",    "Custom2",     "Custom3", "Custom4"};
// Ends at "Other" (position 18) because the four custom types get their text from a number in
// PlaylistItemTypeToText. The first entry is empty on purpose: an unknown type has no text.
constexpr TNames<19> PlaylistItemTypeTexts = {
    "",           "Music",        "Voice Track",  "News",  "Advertising", "Package", "Jingle",
    "Sound",      "Sound Effect", "Trailer",      "Promo", "Sponsorship", "Sweeper", "Drop",
    "Station ID", "Bed",          "Instrumental", "Show",  "Other"};
// The name table, unlike the text table, covers the custom types as well, since they too need a
// distinct stored name.
static_assert(Complete(PlaylistItemTypeNames, pitCustom4));
// Complete cannot be used here because it rejects the empty first entry. The size must equal
// pitCustom1, that is 19, so that the table stops exactly where the numbered custom types begin.
static_assert(PlaylistItemTypeTexts.size() == pitCustom1);

// The order is shared with the text table and the category table below. A new cue type needs an
// entry in all three at the same position.
constexpr TNames<12> CuePositionTypeNames = {"CueIn",   "Ramp1", "Ramp2",     "Ramp3",   "HookIn", "HookFade",
                                             "HookOut", "Outro", "StartNext", "FadeOut", "CueOut", "Anchor"};
constexpr TNames<12> CuePositionTypeTexts = {"Cue In",     "Ramp 1",    "Ramp 2",   "Ramp 3",
                                             "Hook In",    "Hook Fade", "Hook Out", "Outro",
                                             "Start Next", "Fade Out",  "Cue Out",  "Anchor"};
// Groups the cue types: the three ramps share one category, as do the three hook points, and the
// anchor falls under cpcMisc. Position 5, "HookFade", therefore gives cpcHook.
constexpr std::array<TCuePositionCategory, 12> CuePositionTypeCategories = {
    cpcCueIn, cpcRamp,  cpcRamp,      cpcRamp,    cpcHook,   cpcHook,
    cpcHook,  cpcOutro, cpcStartNext, cpcFadeOut, cpcCueOut, cpcMisc};
static_assert(Complete(CuePositionTypeNames, ptAnchor));
static_assert(Complete(CuePositionTypeTexts, ptAnchor));

// 0x00BBGGRR.
constexpr std::array<TColor, 8> CuePositionCategoryColors = {
    0x00FF00, // cue in: green
    0x00FFFF, // ramp: yellow
    0xFF00FF, // hook: magenta
    0x008080, // outro: olive
    0xC0DCC0, // start next: (192, 220, 192)
    0xF0CAA6, // fade out: (166, 202, 240)
    0x0000FF, // cue out: red
    0x008000, // misc: dark green
};
// The colours are indexed by category, not by cue type, so cpcMisc must be the last category, with
// value 7 for these 8 colours.
static_assert(CuePositionCategoryColors.size() == cpcMisc + 1);

// These names are what WritePlayerCommand stores and ReadPlayerCommand compares against, so
// respelling one makes commands saved under the old name read as the default.
constexpr TNames<17> PlayerCommandNames = {
    "None",      "Start",          "Pause",     "Stop",         "FadeOut", "StartPause",
    "PauseStop", "StartPauseStop", "StartStop", "StartFadeOut", "PFLOn",   "PFLOff",
    "PFLOnOff",  "Reset",          "Close",     "Next",         "Previous"};
// Display words for the commands. Only the first one, "(none)", is translated; PlayerCommandToText
// returns the others as they stand here.
constexpr TNames<17> PlayerCommandWords = {"(none)",     "START",         "PAUSE",      "STOP",
                                           "FADEOUT",    "START/PAUSE",   "PAUSE/STOP", "START/PAUSE/STOP",
                                           "START/STOP", "START/FADEOUT", "PFL ON",     "PFL OFF",
                                           "PFL ON/OFF", "RESET",         "CLOSE",      "NEXT",
                                           "PREVIOUS"};
static_assert(Complete(PlayerCommandNames, pcPrevious));
static_assert(Complete(PlayerCommandWords, pcPrevious));

// Names only: there is no table of translated texts for player states, so PlayerStateToStr is the
// one lookup that uses it.
constexpr TNames<12> PlayerStateNames = {"Empty", "Loading", "Loaded",  "Playing", "Fading",   "EOF",
                                         "Error", "Paused",  "Stopped", "PFL",     "FlashEOF", "Next"};
static_assert(Complete(PlayerStateNames, psNext));

constexpr TNames<7> PlaylistItemCategoryNames = {"File",      "Stream", "Break", "Command",
                                                 "Container", "Dummy",  "Other"};
static_assert(Complete(PlaylistItemCategoryNames, picOther));

// The texts differ from the names only by a space, but they are kept apart because the names must
// stay fixed while the texts are translated.
constexpr TNames<3> RepositoryItemNames = {"HookOpener", "HookSweeper", "HookCloser"};
constexpr TNames<3> RepositoryItemTexts = {"Hook Opener", "Hook Sweeper", "Hook Closer"};
static_assert(Complete(RepositoryItemNames, riHookCloser));
static_assert(Complete(RepositoryItemTexts, riHookCloser));

// The names identify the lists and the texts label them, with quite different wording: "Startup"
// is shown as "After Startup", "Shutdown" as "Before Shutdown".
constexpr TNames<3> StandardActionListNames = {"Menu", "Startup", "Shutdown"};
constexpr TNames<3> StandardActionListTexts = {"Action Menu", "After Startup", "Before Shutdown"};
static_assert(Complete(StandardActionListNames, salShutdown));
static_assert(Complete(StandardActionListTexts, salShutdown));

// Indexed by TPlayerType. Its enumerators share the prefix pt with the cue position types, so take
// care to name the right one in the assertion.
constexpr TNames<4> PlayerTypeDeviceNames = {"Player", "Cartwall", "PFL", "ErrorCheck"};
static_assert(Complete(PlayerTypeDeviceNames, ptErrorCheck));

// One place for the format error, so that each malformed item gives the same message. Being
// noreturn, it lets ParseByteSet carry on after a failed check without a return of its own.
[[noreturn]] void InvalidByteSet() {
    throw EConvertError("Invalid ByteSet Format");
}

// Decides whether an item is a plain number. Signs, dashes and other characters make it false,
// which sends the item on to the range branch of ParseByteSet.
bool AllDigits(std::string_view text) {
    if (text.empty()) {
        // Without this, an empty string would count as a number, and items such as "-5" or "5-"
        // would get past the check on their two halves.
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// A run of digits as a number; anything beyond 255 reads as 256 so callers can tell it apart
// without overflowing.
int ByteNumber(std::string_view digits) {
    unsigned value = 0;
    const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Three cases give 256: a number too large for unsigned, characters left over after the
    // digits, and a value above the byte range. Leading zeros do no harm: "007" reads as 7.
    if (error != std::errc() || ptr != digits.data() + digits.size() || value > 255) {
        return 256;
    }
    return static_cast<int>(value);
}

} // namespace

// The ToStr functions return the fixed, untranslated name, or an empty string for a value outside
// the enum. Use them for storing and comparing, and the ToText functions for display.
std::string GlobalOptionToStr(TGlobalOption value) {
    return NameOf(GlobalOptionNames, value);
}
std::string GlobalOptionToText(TGlobalOption value) {
    return TextOf(GlobalOptionTexts, value, Outside);
}
std::string FileImportOptionToStr(TFileImportOption value) {
    return NameOf(FileImportOptionNames, value);
}
std::string FileImportOptionToText(TFileImportOption value) {
    return TextOf(FileImportOptionTexts, value, Outside);
}
std::string EngineOptionToStr(TEngineOption value) {
    return NameOf(EngineOptionNames, value);
}
std::string EngineOptionToText(TEngineOption value) {
    return TextOf(EngineOptionTexts, value, Outside);
}
std::string FileManagementOptionToStr(TFileManagementOption value) {
    return NameOf(FileManagementOptionNames, value);
}
std::string FileManagementOptionToText(TFileManagementOption value) {
    return TextOf(FileManagementOptionTexts, value, Outside);
}
std::string PlayerControlOptionToStr(TPlayerControlOption value) {
    return NameOf(PlayerControlOptionNames, value);
}
std::string PlayerControlOptionToText(TPlayerControlOption value) {
    return TextOf(PlayerControlOptionTexts, value, Outside);
}
std::string PlaybackControlOptionToStr(TPlaybackControlOption value) {
    return NameOf(PlaybackControlOptionNames, value);
}
std::string PlaybackControlOptionToText(TPlaybackControlOption value) {
    return TextOf(PlaybackControlOptionTexts, value, Outside);
}
std::string CartwallControlOptionToStr(TCartwallControlOption value) {
    return NameOf(CartwallControlOptionNames, value);
}
std::string CartwallControlOptionToText(TCartwallControlOption value) {
    return TextOf(CartwallControlOptionTexts, value, Outside);
}
std::string PlaylistItemOptionToStr(TPlaylistItemOption value) {
    return NameOf(PlaylistItemOptionNames, value);
}
std::string PlaylistItemOptionToText(TPlaylistItemOption value) {
    return TextOf(PlaylistItemOptionTexts, value, Outside);
}
std::string LogCategoryToStr(TLogCategory value) {
    return NameOf(LogCategoryNames, value);
}
std::string LogCategoryToText(TLogCategory value) {
    return TextOf(LogCategoryTexts, value, "");
}

// Goes through ReadOptions with the name table, never the text table: keys taken from translated
// or reworded texts would not find the stored settings again. The same holds for the other set
// readers and writers below.
TGlobalOptions ReadGlobalOptions(IConfiguration& config, const std::string& category,
                                 const std::string& section, TGlobalOptions defaultValue) {
    return ReadOptions(config, category, section, defaultValue, GlobalOptionNames);
}
// Must use the same table as ReadGlobalOptions, since the keys written here are the ones looked up
// there.
void WriteGlobalOptions(IConfiguration& config, const std::string& category, const std::string& section,
                        TGlobalOptions value) {
    WriteOptions(config, category, section, value, GlobalOptionNames);
}
TFileImportOptions ReadFileImportOptions(IConfiguration& config, const std::string& category,
                                         const std::string& section, TFileImportOptions defaultValue) {
    return ReadOptions(config, category, section, defaultValue, FileImportOptionNames);
}
void WriteFileImportOptions(IConfiguration& config, const std::string& category, const std::string& section,
                            TFileImportOptions value) {
    WriteOptions(config, category, section, value, FileImportOptionNames);
}
TEngineOptions ReadEngineOptions(IConfiguration& config, const std::string& category,
                                 const std::string& section, TEngineOptions defaultValue) {
    return ReadOptions(config, category, section, defaultValue, EngineOptionNames);
}
void WriteEngineOptions(IConfiguration& config, const std::string& category, const std::string& section,
                        TEngineOptions value) {
    WriteOptions(config, category, section, value, EngineOptionNames);
}
TFileManagementOptions ReadFileManagementOptions(IConfiguration& config, const std::string& category,
                                                 const std::string& section,
                                                 TFileManagementOptions defaultValue) {
    return ReadOptions(config, category, section, defaultValue, FileManagementOptionNames);
}
void WriteFileManagementOptions(IConfiguration& config, const std::string& category,
                                const std::string& section, TFileManagementOptions value) {
    WriteOptions(config, category, section, value, FileManagementOptionNames);
}
TPlayerControlOptions ReadPlayerControlOptions(IConfiguration& config, const std::string& category,
                                               const std::string& section,
                                               TPlayerControlOptions defaultValue) {
    return ReadOptions(config, category, section, defaultValue, PlayerControlOptionNames);
}
void WritePlayerControlOptions(IConfiguration& config, const std::string& category,
                               const std::string& section, TPlayerControlOptions value) {
    WriteOptions(config, category, section, value, PlayerControlOptionNames);
}
TPlaybackControlOptions ReadPlaybackControlOptions(IConfiguration& config, const std::string& category,
                                                   const std::string& section,
                                                   TPlaybackControlOptions defaultValue) {
    return ReadOptions(config, category, section, defaultValue, PlaybackControlOptionNames);
}
void WritePlaybackControlOptions(IConfiguration& config, const std::string& category,
                                 const std::string& section, TPlaybackControlOptions value) {
    WriteOptions(config, category, section, value, PlaybackControlOptionNames);
}
TCartwallControlOptions ReadCartwallControlOptions(IConfiguration& config, const std::string& category,
                                                   const std::string& section,
                                                   TCartwallControlOptions defaultValue) {
    return ReadOptions(config, category, section, defaultValue, CartwallControlOptionNames);
}
void WriteCartwallControlOptions(IConfiguration& config, const std::string& category,
                                 const std::string& section, TCartwallControlOptions value) {
    WriteOptions(config, category, section, value, CartwallControlOptionNames);
}
// Each log category is one on/off setting under its name, so the keys are "Info", "Error" and so
// on, not the longer text "Information".
TLogCategories ReadLogCategories(IConfiguration& config, const std::string& category,
                                 const std::string& section, TLogCategories defaultValue) {
    return ReadOptions(config, category, section, defaultValue, LogCategoryNames);
}
void WriteLogCategories(IConfiguration& config, const std::string& category, const std::string& section,
                        TLogCategories value) {
    WriteOptions(config, category, section, value, LogCategoryNames);
}

// Gives the stored spelling, including "Sponsorhip", which StrToPlaylistItemType expects back.
std::string PlaylistItemTypeToStr(TPlaylistItemType value) {
    return NameOf(PlaylistItemTypeNames, value);
}

// Splits the types into three groups: custom types are numbered, unknown or out-of-range values
// give an empty string, and the rest come translated from the table.
std::string PlaylistItemTypeToText(TPlaylistItemType value) {
    if (value >= pitCustom1 && value <= pitCustom4) {
        // The number counts from 1: for pitCustom3, with value 21, 21 - 19 + 1 gives "Custom 3".
        // This branch has to come before the table lookup, because the text table has no entries
        // for these values.
        return FormatTr("Custom %d", static_cast<int>(value - pitCustom1) + 1);
    }
    const auto index = static_cast<std::size_t>(value);
    // The unknown type is caught here so that its empty table entry is never handed to Translate.
    if (index >= PlaylistItemTypeTexts.size() || value == pitUnknown) {
        return {};
    }
    return Translate(PlaylistItemTypeTexts[index]);
}

// Inverse of PlaylistItemTypeToStr. The comparison is exact, including case: "Music" is found,
// "music" is not, and text that matches no name gives pitUnknown. A caller thus cannot tell a
// stored "Unknown" from an unrecognised name.
TPlaylistItemType StrToPlaylistItemType(std::string_view text) {
    for (std::size_t i = 0; i < PlaylistItemTypeNames.size(); ++i) {
        if (PlaylistItemTypeNames[i] == text) {
            return static_cast<TPlaylistItemType>(i);
        }
    }
    return pitUnknown;
}

std::string CuePositionTypeToStr(TCuePositionType value) {
    return NameOf(CuePositionTypeNames, value);
}
// Works on the untranslated name, not on the display text, so the result does not depend on the
// language.
std::string CuePositionTypeToUpperStr(TCuePositionType value) {
    return UpperCase(CuePositionTypeToStr(value));
}
std::string CuePositionTypeToText(TCuePositionType value) {
    return TextOf(CuePositionTypeTexts, value, "");
}

// A value outside the table counts as cpcMisc, so GetCuePositionCategoryColor still finds a colour
// for the result.
TCuePositionCategory GetCuePositionCategory(TCuePositionType value) {
    const auto index = static_cast<std::size_t>(value);
    return index < CuePositionTypeCategories.size() ? CuePositionTypeCategories[index] : cpcMisc;
}

// Colours hold blue in the high byte and red in the low one: 0x0000FF is red, not blue. A category
// outside the table gives 0, which is black.
TColor GetCuePositionCategoryColor(TCuePositionCategory value) {
    const auto index = static_cast<std::size_t>(value);
    return index < CuePositionCategoryColors.size() ? CuePositionCategoryColors[index] : 0;
}

std::string PlayerCommandToStr(TPlayerCommand value) {
    return NameOf(PlayerCommandNames, value);
}

std::string PlayerCommandToText(TPlayerCommand value) {
    if (value == pcNone) {
        // Only the placeholder for no command is translated. The real command words are returned
        // below just as they stand in the table, the same in each language.
        return Translate(PlayerCommandWords[pcNone]);
    }
    return NameOf(PlayerCommandWords, value);
}

// Reads a command stored by name. The default goes in as a name and is also the result when the
// stored string matches no known name, so a misspelt or outdated entry does not fail.
TPlayerCommand ReadPlayerCommand(IConfiguration& config, const std::string& category,
                                 const std::string& section, TPlayerCommand defaultValue,
                                 const std::string& key) {
    const std::string stored = config.ReadString(category, section, key, PlayerCommandToStr(defaultValue));
    for (std::size_t i = 0; i < PlayerCommandNames.size(); ++i) {
        // Exact match against the names, not the display words: "StartPause" is found,
        // "START/PAUSE" is not.
        if (PlayerCommandNames[i] == stored) {
            return static_cast<TPlayerCommand>(i);
        }
    }
    return defaultValue;
}

void WritePlayerCommand(IConfiguration& config, const std::string& category, const std::string& section,
                        TPlayerCommand value, const std::string& key) {
    // Stores the name rather than the number, so that inserting a command into the enum later does
    // not change the meaning of saved settings.
    config.WriteString(category, section, key, PlayerCommandToStr(value));
}

std::string PlayerStateToStr(TPlayerState value) {
    return NameOf(PlayerStateNames, value);
}
std::string PlaylistItemCategoryToStr(TPlaylistItemCategory value) {
    return NameOf(PlaylistItemCategoryNames, value);
}
std::string RepositoryItemToStr(TRepositoryItem value) {
    return NameOf(RepositoryItemNames, value);
}
std::string RepositoryItemToText(TRepositoryItem value) {
    return TextOf(RepositoryItemTexts, value, "");
}
std::string StandardActionListToStr(TStandardActionList value) {
    return NameOf(StandardActionListNames, value);
}
std::string StandardActionListToText(TStandardActionList value) {
    return TextOf(StandardActionListTexts, value, "");
}
// Gives a fixed, untranslated name per player type, or an empty string for a value outside the
// table.
std::string PlayerTypeToDeviceName(TPlayerType value) {
    return NameOf(PlayerTypeDeviceNames, value);
}

std::string OnOffToStr(bool value) {
    return value ? "on" : "off";
}

// Reads a list of numbers and ranges from 0 to 255, such as "1-3, 7", into a set. Empty or blank
// text gives an empty set, and overlapping or repeated items simply merge. A single number above
// 255 throws ERangeError; other malformed items throw EConvertError. The result is returned only
// once the whole text has been read, so a failure yields no partial set.
TSetOfByte ParseByteSet(std::string_view text) {
    std::string compact;
    for (const char c : text) {
        // Only the space character is dropped, wherever it stands, so "1 - 3" reads like "1-3". A
        // tab stays in and makes its item invalid.
        if (c != ' ') {
            compact += c;
        }
    }
    TSetOfByte result;
    // This view and the items cut from it point into `compact`, which must not change while the
    // loop runs.
    std::string_view rest = compact;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // Cutting off the item also ends the loop: without a comma nothing is left. After "1," the
        // rest is empty too, so a trailing comma is accepted, whereas "1,,2" produces an empty
        // item and fails.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (AllDigits(item)) {
            const int number = ByteNumber(item);
            // ByteNumber reports anything too large as 256, so "300" and a number with fifty
            // digits both end here.
            if (number > 255) {
                throw ERangeError();
            }
            result.set(static_cast<std::size_t>(number));
            continue;
        }
        // Splits at the first dash. In "1-2-3" the second half becomes "2-3", which is not all
        // digits, so the item is rejected.
        const std::size_t dash = item.find('-');
        if (dash == std::string_view::npos) {
            InvalidByteSet();
        }
        const std::string_view first = item.substr(0, dash);
        const std::string_view last = item.substr(dash + 1);
        if (!AllDigits(first) || !AllDigits(last)) {
            InvalidByteSet();
        }
        const int from = ByteNumber(first);
        const int to = ByteNumber(last);
        // A range must rise: "5-5" and "7-3" are both refused. Checking `to` is enough for the
        // upper limit, because a `from` of 256 cannot be below a `to` that is at most 255.
        if (from >= to || to > 255) {
            InvalidByteSet();
        }
        // The counter is an int, so a range ending at 255 can step to 256 and stop; a byte-sized
        // counter would wrap to 0 and never leave the loop.
        for (int i = from; i <= to; ++i) {
            result.set(static_cast<std::size_t>(i));
        }
    }
    return result;
}

// Writes the set in ascending order, with neighbouring numbers joined into ranges, in a form
// ParseByteSet reads back. The set {1, 2, 3, 7} gives "1-3, 7", and an empty set gives an empty
// string.
std::string ByteSetToStr(const TSetOfByte& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value.test(i)) {
            continue;
        }
        // True when the number continues a run whose start is already written. For {1, 2, 3}, 1 is
        // written below, 2 is skipped because 3 follows, and 3 adds "-3". The test for i > 0 keeps
        // i - 1 from wrapping around.
        if (i > 0 && value.test(i - 1)) {
            // Inside a run only its last number is written.
            if (i + 1 == value.size() || !value.test(i + 1)) {
                text += '-';
                text += std::to_string(i);
            }
            continue;
        }
        // Reached only for the first number of a run or a lone number, so the separator stands
        // between items and never inside a range.
        if (!text.empty()) {
            text += ", ";
        }
        text += std::to_string(i);
    }
    return text;
}

} // namespace ondavera
