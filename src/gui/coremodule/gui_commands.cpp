/*
 * Builds the list of remote command texts from an engine's playlist and player counts. The
 * playlist loop adds switches through AddSwitches, which joins a prefix, an option name and a
 * state; the fixed browser commands follow.
 */
#include "gui/coremodule/gui_commands.h"

#include "core/instance/instance_data.h"
#include "core/text/format.h"
#include "gui/framework/gui_options.h"

namespace ondavera {

namespace {

// Each begins with a space because it is appended straight to the word before it.
constexpr const char* kSwitches[] = {" ON", " OFF", " ON/OFF"};

constexpr const char* kBrowserWords[] = {
    "FOCUS",       "PREVIOUS",     "NEXT",   "CURSOR UP", "CURSOR DOWN",
    "CURSOR LEFT", "CURSOR RIGHT", "SELECT", "DESELECT",  "TOGGLE SELECT",
};

// "<prefix> <word> ON", "... OFF", "... ON/OFF" for every option word.
template <class TOption, int Count>
void AddSwitches(std::vector<std::string>& list, const std::string& prefix, std::string (*name)(TOption)) {
    // Count must be the last option's value plus one, with the values running from 0 without gaps,
    // as each number is cast to an option.
    for (int i = 0; i < Count; ++i) {
        const std::string head = prefix + name(static_cast<TOption>(i));
        for (const char* state : kSwitches) {
            list.push_back(head + state);
        }
    }
}

} // namespace

std::vector<std::string> BuildGUICommandTemplates(IEngineInfo& iEngineInfo) {
    std::vector<std::string> list;
    const int playlists = iEngineInfo.GetPlaybackControlCount();
    for (int p = 1; p <= playlists; ++p) {
        AddSwitches<TPlaylistGUIOption, plgoBreakDuration + 1>(list, Format("PLAYLIST %d GUIOPTION ", p),
                                                               &PlaylistGUIOptionName);
        AddSwitches<TProgressBarOption, pboIgnoreCartwall + 1>(list, Format("PLAYLIST %d PROGRESSBAR ", p),
                                                               &ProgressBarOptionName);
        // The engine counts playlists from 0, the texts from 1: the second playlist asks for
        // GetPlayerCount(1), and its first player becomes "PLAYER 2-1 ".
        const int players = iEngineInfo.GetPlayerCount(p - 1);
        for (int j = 1; j <= players; ++j) {
            const std::string player = Format("PLAYER %d-%d ", p, j);
            // A player adds four texts here, the load and three EXTRAPFL states, before the three
            // per option.
            list.push_back(player + "LOAD");
            for (const char* state : kSwitches) {
                list.push_back(player + "EXTRAPFL" + state);
            }
            AddSwitches<TPlayerOption, poDragging + 1>(list, player + "GUIOPTION ", &PlayerOptionName);
            AddSwitches<TProgressBarOption, pboIgnoreCartwall + 1>(list, player + "PROGRESSBAR ",
                                                                   &ProgressBarOptionName);
        }
    }
    for (const char* word : kBrowserWords) {
        list.push_back(std::string("BROWSER ") + word);
    }
    return list;
}

} // namespace ondavera
