/*
 * Turns plain values and settings into what the main window shows or applies: monitor, tool
 * windows, log categories, title, captions, save query and nice value. The functions share no
 * state, so they can be called in any order. Two of them read the configuration passed in; the
 * others work from their arguments and, for wording, the translated texts.
 */
#include "gui/mainwindow/main_form_rules.h"

#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"

#include <array>

namespace ondavera {

int ClampMonitor(int iValue, int iMonitorCount) {
    // Capping comes first, so a count of 0 also ends as 0. With two monitors, 5 gives 2 and -3
    // gives 0.
    if (iValue > iMonitorCount) {
        iValue = iMonitorCount;
    }
    return iValue < 1 ? 0 : iValue;
}

std::vector<int> ScreenObjectNumbers(IConfiguration& config) {
    int count = 0;
    // With a Type in ScreenObject0, 1 and 3, the count stops at 2 and the result is 1, 0.
    while (!config.ReadString(ccScreenObjects, Format("ScreenObject%d", count), "Type", "").empty()) {
        ++count;
    }
    std::vector<int> numbers;
    for (int i = count - 1; i >= 0; --i) {
        numbers.push_back(i);
    }
    return numbers;
}

TLogCategories ReadStatusbarCategories(IConfiguration& config) {
    static constexpr std::array<const char*, 7> keys = {"Info",     "Error", "Warning", "Status",
                                                        "Playlist", "Debug", "Unknown"};
    TLogCategories result;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The position in keys is taken as the enum value, so the keys must keep the order of
        // TLogCategory; a swapped pair would read one category's switch for another.
        const auto category = static_cast<TLogCategory>(i);
        const bool def = category == lcInfo || category == lcError || category == lcWarning;
        if (config.ReadOnOff(ccGUI, "LogStatusbar", keys[i], def)) {
            result.Include(category);
        }
    }
    return result;
}

std::string MainWindowTitle(const std::string& iDesktopFilename, bool iModified, bool iKept) {
    std::string title = "Ondavera - ";
    title += iDesktopFilename.empty() ? Translate("(untitled)") : iDesktopFilename;
    // Both marks can appear, in this order: "Ondavera - a (kept desktop) (modified)".
    if (iKept) {
        // The content is not the file's: it is what the last run kept at its end.
        title += " " + Translate("(kept desktop)");
    }
    if (iModified) {
        title += " " + Translate("(modified)");
    }
    return title;
}

std::string OpenPlaylistCaption(int iIndex, int iCount) {
    // iIndex counts from 0 and the caption from 1: index 0 of 3 playlists gives "Open playlist
    // 1...".
    return iCount == 1 ? Translate("Open playlist...") : FormatTr("Open playlist %d...", iIndex + 1);
}

std::string SavePlaylistCaption(int iIndex, int iCount) {
    return iCount == 1 ? Translate("Save playlist...") : FormatTr("Save playlist %d...", iIndex + 1);
}

bool SaveQueryAsks(bool iModified, bool iSaveConfirmation) {
    return iModified && iSaveConfirmation;
}

std::string SaveQueryQuestion(const std::string& iDesktopFilename) {
    return iDesktopFilename.empty() ? Translate("Playlist has been modified. Save it?")
                                    : FormatTr("Save changes to %s?", iDesktopFilename);
}

bool PriorityClassNice(int iIndex, int& oNice) {
    // Real-time and high need privileges a station's user seldom has; asking costs nothing.
    static constexpr std::array<int, 6> nice = {-20, -10, -5, 0, 5, 19};
    // oNice is written only for a valid index: 3 gives 0 and 5 gives 19, while -1 or 6 leaves it
    // untouched.
    if (iIndex < 0 || iIndex >= static_cast<int>(nice.size())) {
        return false;
    }
    oNice = nice[static_cast<std::size_t>(iIndex)];
    return true;
}

} // namespace ondavera
