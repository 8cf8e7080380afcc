#pragma once

#include "core/instance/instance_data.h"

#include <string>

namespace ondavera {

class IConfiguration;

// The display settings of the windows: small option sets stored in category "gui", one on/off
// key per option named after the value without its lower-case prefix. The same names,
// compared without regard to case, are the option words of "GUIOPTION" and "PROGRESSBAR".
// Option changes made at run time are not saved; only the configuration dialog writes them.

enum TMainFormOption {
    mfoRememberPosition,
    mfoStatusBar,
    mfoSaveConfirmation,
    mfoMinimizeToTray,
    mfoOpenSavePlaylist,
    mfoSmallIcons,
};
using TMainFormOptions = TEnumSet<TMainFormOption>;

enum TPlaylistGUIOption {
    plgoColumnHeaders,
    plgoExtended,
    plgoSwapArtistTitle,
    plgoBacktiming,
    plgoShowPosition,
    plgoRampOverlay,
    plgoNearestRamp,
    plgoEOFWarningOverlay,
    plgoCommentButtons,
    plgoExpandComments,
    plgoIcons,
    plgoIconClickPFL,
    plgoPlayerColors,
    plgoPlayerName,
    plgoAlwaysShowDuration,
    plgoAlwaysShowRamp,
    plgoTruncateTime,
    plgoTruncateTimeTwoDigit,
    plgoScrollIntoView,
    plgoSpacebarAutomationNext,
    plgoEscapeAutomationBreak,
    plgoEscapeAutomationStop,
    plgoFixedItemColors,
    plgoBreakDuration,
};
using TPlaylistGUIOptions = TEnumSet<TPlaylistGUIOption>;

enum TControlBarOption {
    cboVisible,
    cboBottom,
    cboSeparateAutomationButtons,
    cboAssistNextButton,
    cboGraphicButtons,
    cboAutomationFlash,
    cboShowEvents,
    cboShowDuration,
};
using TControlBarOptions = TEnumSet<TControlBarOption>;

enum TCartwallEmbeddedOption { cweoVisibleAtStartup, cweoAlwaysShowButton, cweoStandaloneStretch };
using TCartwallEmbeddedOptions = TEnumSet<TCartwallEmbeddedOption>;

enum TCartwallWindowOption { cwwoOpenAtStartup, cwwoAlwaysOnTop, cwwoRememberPosition };
using TCartwallWindowOptions = TEnumSet<TCartwallWindowOption>;

enum TCartwallOption { cwoToolbar, cwoFavoritesDropDown, cwoFavoritesTabs, cwoFavoritesButtons };
using TCartwallOptions = TEnumSet<TCartwallOption>;

enum TPlayerOption {
    poTruncateTime,
    poAdvancedPFL,
    poPFLSaveButtons,
    poFlashEOFWarning,
    poShowRampWhenIdle,
    poNearestRamp,
    poNoButtonsInAutomation,
    poSwapArtistTitle,
    poCueCategoryColors,
    poCueAlternatives,
    poItemColor,
    poCueInSeconds,
    poCueMode,
    poDragging,
};
using TPlayerOptions = TEnumSet<TPlayerOption>;

enum TPlayerButton {
    btnStart,
    btnStop,
    btnPause,
    btnClose,
    btnPFL,
    btnJump,
    btnLoop,
    btnHook,
    btnFadeOut,
    btnPrevious,
    btnNext,
};
using TPlayerButtons = TEnumSet<TPlayerButton>;

enum TProgressBarOption { pboEnabled, pboRamp, pboSplit, pboNearestRamp, pboAutoHide, pboIgnoreCartwall };
using TProgressBarOptions = TEnumSet<TProgressBarOption>;

enum TBrowserOption {
    boSaveWithDesktop,
    boSaveWithTemplate,
    boKeepOpen,
    boAlwaysShowRecycleBin,
    boOldStyle,
    boResizablePanes,
    boFileDuration,
    boDirectoryAutoUpdate,
};
using TBrowserOptions = TEnumSet<TBrowserOption>;

// The time display of a player panel, stored as text.
enum TPlayerDisplayMode { dmElapsed, dmRemain, dmBoth, dmBacktime };

// The fonts of a skin, by identifier.
enum TPlayerFontCategory { pfcName, pfcTime, pfcTitle, pfcArtist, pfcState };
enum TPlaylistFontCategory {
    plfcPlayerName,
    plfcBacktiming,
    plfcTitle,
    plfcArtist,
    plfcDuration,
    plfcRamp,
    plfcEnding,
    plfcComment,
};

// Defaults of the sets, as their readers pass them.
inline constexpr TMainFormOptions DefaultMainFormOptions{0x07};
inline constexpr TPlaylistGUIOptions DefaultPlaylistGUIOptions{0x00853D3B};
inline constexpr TControlBarOptions DefaultControlBarOptions{0xFD};
inline constexpr TCartwallEmbeddedOptions DefaultCartwallEmbeddedOptions{0x01};
inline constexpr TCartwallWindowOptions DefaultCartwallWindowOptions{0x05};
inline constexpr TCartwallOptions DefaultCartwallOptions{0x05};
// The playlist player panel's, the cart player panel's.
inline constexpr TPlayerOptions DefaultPlayerOptions{0x194A};
inline constexpr TPlayerOptions DefaultCartPlayerOptions{0x3D48};
inline constexpr TPlayerButtons DefaultPlayerButtons{0x01DF};
inline constexpr TPlayerButtons DefaultCartPlayerButtons{0x07DF};
// The playlist view's, a player panel's and the main window's; the progress panel's.
inline constexpr TProgressBarOptions DefaultProgressBarOptions{0x07};
inline constexpr TProgressBarOptions DefaultProgressPanelOptions{0x27};
inline constexpr TBrowserOptions DefaultBrowserOptions{0xCE};

// Names: the value without its prefix. Captions: translated, "???" outside the enumeration.
std::string MainFormOptionName(TMainFormOption v);
std::string MainFormOptionCaption(TMainFormOption v);
std::string PlaylistGUIOptionName(TPlaylistGUIOption v);
std::string PlaylistGUIOptionCaption(TPlaylistGUIOption v);
std::string ControlBarOptionName(TControlBarOption v);
std::string ControlBarOptionCaption(TControlBarOption v);
std::string CartwallEmbeddedOptionName(TCartwallEmbeddedOption v);
std::string CartwallEmbeddedOptionCaption(TCartwallEmbeddedOption v);
std::string CartwallWindowOptionName(TCartwallWindowOption v);
std::string CartwallWindowOptionCaption(TCartwallWindowOption v);
std::string CartwallOptionName(TCartwallOption v);
std::string CartwallOptionCaption(TCartwallOption v);
std::string PlayerOptionName(TPlayerOption v);
std::string PlayerOptionCaption(TPlayerOption v);
std::string PlayerButtonName(TPlayerButton v);
std::string PlayerButtonCaption(TPlayerButton v);
std::string ProgressBarOptionName(TProgressBarOption v);
std::string ProgressBarOptionCaption(TProgressBarOption v);
std::string BrowserOptionName(TBrowserOption v);
std::string BrowserOptionCaption(TBrowserOption v);
std::string PlayerDisplayModeName(TPlayerDisplayMode v);
std::string PlayerDisplayModeCaption(TPlayerDisplayMode v);
std::string PlayerFontCategoryName(TPlayerFontCategory v);
std::string PlaylistFontCategoryName(TPlaylistFontCategory v);

// "Show" + name + "Button".
std::string PlayerButtonConfigKey(TPlayerButton v);
// The lower-case name: the glyph is the icon "button_" + this.
std::string PlayerButtonIconName(TPlayerButton v);

// Readers: one ReadOnOff per value in ascending order, default = membership in `def`.
TMainFormOptions ReadMainFormOptions(IConfiguration& config, const std::string& category,
                                     const std::string& section, TMainFormOptions def);
TPlaylistGUIOptions ReadPlaylistGUIOptions(IConfiguration& config, const std::string& category,
                                           const std::string& section, TPlaylistGUIOptions def);
TControlBarOptions ReadControlBarOptions(IConfiguration& config, const std::string& category,
                                         const std::string& section, TControlBarOptions def);
TCartwallEmbeddedOptions ReadCartwallEmbeddedOptions(IConfiguration& config, const std::string& category,
                                                     const std::string& section,
                                                     TCartwallEmbeddedOptions def);
TCartwallWindowOptions ReadCartwallWindowOptions(IConfiguration& config, const std::string& category,
                                                 const std::string& section, TCartwallWindowOptions def);
TCartwallOptions ReadCartwallOptions(IConfiguration& config, const std::string& category,
                                     const std::string& section, TCartwallOptions def);
TPlayerOptions ReadPlayerOptions(IConfiguration& config, const std::string& category,
                                 const std::string& section, TPlayerOptions def);
TPlayerButtons ReadPlayerButtons(IConfiguration& config, const std::string& category,
                                 const std::string& section, TPlayerButtons def);
TBrowserOptions ReadBrowserOptions(IConfiguration& config, const std::string& category,
                                   const std::string& section, TBrowserOptions def);
// Keys are `prefix` + the option's name.
TProgressBarOptions ReadProgressBarOptions(IConfiguration& config, const std::string& category,
                                           const std::string& section, const std::string& prefix,
                                           TProgressBarOptions def);

// Writers: one WriteOnOff per value; those with a mask write only the values in the mask.
void WriteMainFormOptions(IConfiguration& config, const std::string& category, const std::string& section,
                          TMainFormOptions value);
void WritePlaylistGUIOptions(IConfiguration& config, const std::string& category, const std::string& section,
                             TPlaylistGUIOptions value);
void WriteControlBarOptions(IConfiguration& config, const std::string& category, const std::string& section,
                            TControlBarOptions value);
void WriteCartwallEmbeddedOptions(IConfiguration& config, const std::string& category,
                                  const std::string& section, TCartwallEmbeddedOptions value);
void WriteCartwallWindowOptions(IConfiguration& config, const std::string& category,
                                const std::string& section, TCartwallWindowOptions value);
void WriteCartwallOptions(IConfiguration& config, const std::string& category, const std::string& section,
                          TCartwallOptions value);
void WriteBrowserOptions(IConfiguration& config, const std::string& category, const std::string& section,
                         TBrowserOptions value);
void WritePlayerOptions(IConfiguration& config, const std::string& category, const std::string& section,
                        TPlayerOptions value, TPlayerOptions mask);
void WritePlayerButtons(IConfiguration& config, const std::string& category, const std::string& section,
                        TPlayerButtons value, TPlayerButtons mask);
void WriteProgressBarOptions(IConfiguration& config, const std::string& category, const std::string& section,
                             const std::string& prefix, TProgressBarOptions value, TProgressBarOptions mask);

// The stored name compared case-sensitively with the four names; no match gives `def`.
TPlayerDisplayMode ReadPlayerDisplayMode(IConfiguration& config, const std::string& category,
                                         const std::string& section, TPlayerDisplayMode def,
                                         const std::string& key);
void WritePlayerDisplayMode(IConfiguration& config, const std::string& category, const std::string& section,
                            TPlayerDisplayMode value, const std::string& key);

// The browser command word of an index 0 to 9 ("FOCUS" ... "TOGGLE SELECT"); outside that
// range `text` is left as it is. Answers whether it wrote.
bool BrowserCommandName(int index, std::string& text);

} // namespace ondavera
