/*
 * Generates the texts of the commands for players, automation, PFL, cart wall, playlists and
 * on-air state; nothing here carries them out. BuildCommandList reads the playlist and player
 * counts from the engine, writes out each numbered combination, then adds the lists of the
 * contributors. The result is a snapshot: after a change of the counts it has to be built again.
 */
#include "core/instance/command_list.h"

#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/lists/strings.h"

#include <initializer_list>

namespace ondavera {

namespace {

// Written out by hand, so a new TPlayerCommand gets no text until it is added here, and in
// kCartCommands if cart players take it too.
constexpr std::initializer_list<TPlayerCommand> kPlayerCommands = {
    pcStart,     pcPause,        pcStop,  pcFadeOut, pcStartPause, pcPauseStop, pcStartPauseStop,
    pcStartStop, pcStartFadeOut, pcPFLOn, pcPFLOff,  pcPFLOnOff,   pcReset,     pcClose};

// The cart wall also steps through its players.
constexpr std::initializer_list<TPlayerCommand> kCartCommands = {
    pcStart,        pcPause, pcStop,   pcFadeOut,  pcStartPause, pcPauseStop, pcStartPauseStop, pcStartStop,
    pcStartFadeOut, pcPFLOn, pcPFLOff, pcPFLOnOff, pcReset,      pcClose,     pcNext,           pcPrevious};

// Cart players offer just these four options, while playlist players get the whole range from
// poAutoLoad to poResetHook.
constexpr std::initializer_list<TPlayerControlOption> kCartOptions = {poLoopAudio, poHookMode, poResetLoop,
                                                                      poResetHook};

// Adds three texts per option: prefix "PLAYLIST 2" and option "X" give "PLAYLIST 2 OPTION X ON",
// the same with OFF, and with ON/OFF.
void AddOptionTexts(IStrings& list, const std::string& prefix, const std::string& option) {
    list.Add(prefix + " OPTION " + option + " ON");
    list.Add(prefix + " OPTION " + option + " OFF");
    list.Add(prefix + " OPTION " + option + " ON/OFF");
}

} // namespace

Ref<IStrings> BuildCommandList(IEngineInfo& iEngineInfo,
                               const std::vector<Ref<IGetCommandList>>& iContributors) {
    Ref<IStrings> list = TStringsAdapter::Create();
    list->SetSorted(true);

    const int playlists = iEngineInfo.GetPlaybackControlCount();
    std::vector<int> players;
    // The engine counts playlists from 0, the texts from 1, hence the p - 1 when players is read
    // further down. Counts of 3 and 1 give PLAYER 1-1, 1-2, 1-3 and 2-1.
    for (int p = 0; p < playlists; ++p) {
        players.push_back(iEngineInfo.GetPlayerCount(p));
    }
    const int cartPlayers = iEngineInfo.GetCartPlayerCount();

    for (int p = 1; p <= playlists; ++p) {
        for (int n = 1; n <= players[static_cast<std::size_t>(p - 1)]; ++n) {
            const std::string prefix = Format("PLAYER %d-%d", p, n);
            for (TPlayerCommand command : kPlayerCommands) {
                list->Add(prefix + " " + PlayerCommandToText(command));
            }
            list->Add(prefix + " VOLUME");
            // Walks the enum by number with both ends included, so the options must stay
            // consecutive. One inserted between the ends is picked up by itself; one placed after
            // poResetHook is not.
            for (int o = poAutoLoad; o <= poResetHook; ++o) {
                AddOptionTexts(*list, prefix, PlayerControlOptionToStr(static_cast<TPlayerControlOption>(o)));
            }
        }
    }

    list->Add("ALL PLAYERS START");
    list->Add("ALL PLAYERS STOP");

    for (int p = 1; p <= playlists; ++p) {
        for (const char* word : {"ON", "OFF", "ON/OFF", "PLAY", "NEXT", "STOP", "BREAK"}) {
            list->Add(Format("AUTOMATION %d %s", p, word));
        }
    }

    for (const char* text : {"PFL PLAY", "PFL 0", "PFL PAUSE", "PFL END MON"}) {
        list->Add(text);
    }
    // Relies on consecutive values from ptCueIn to ptAnchor; each cue type yields five texts.
    for (int c = ptCueIn; c <= ptAnchor; ++c) {
        const std::string cue = CuePositionTypeToUpperStr(static_cast<TCuePositionType>(c));
        for (const char* word : {"PLUS", "MINUS", "SET", "TEST", "DELETE"}) {
            list->Add(Format("PFL %s %s", cue, word));
        }
    }

    for (const char* text : {"EXTRAPFL SAVE", "EXTRAPFL SAVE DATABASE", "EXTRAPFL SAVE TAG",
                             "EXTRAPFL SAVE VQM", "EXTRAPFL CLOSE"}) {
        list->Add(text);
    }

    // With no cart players the general texts, such as CARTWALL SHOW, are left out as well.
    if (cartPlayers > 0) {
        for (const char* text :
             {"CARTWALL NEXT SET", "CARTWALL PREVIOUS SET", "CARTWALL LOAD SET ", "CARTWALL CLOSE ALL",
              "CARTWALL SHOW", "CARTWALL HIDE", "CARTWALL SHOW/HIDE", "CARTWALL STOP ALL", "CARTWALL PFL ON",
              "CARTWALL PFL OFF", "CARTWALL PFL ON/OFF", "CARTWALL VOLUME xxx"}) {
            list->Add(text);
        }
        for (int c = 1; c <= cartPlayers; ++c) {
            const std::string prefix = Format("CARTWALL %d", c);
            for (TPlayerCommand command : kCartCommands) {
                list->Add(prefix + " " + PlayerCommandToText(command));
            }
            list->Add(prefix + " VOLUME xxx");
            for (TPlayerControlOption option : kCartOptions) {
                AddOptionTexts(*list, prefix, PlayerControlOptionToStr(option));
            }
        }
    }

    for (int p = 1; p <= playlists; ++p) {
        for (const char* word : {"NEXT", "CURSOR UP", "CURSOR DOWN", "MOVE UP", "MOVE DOWN", "EXTRAPFL ON",
                                 "EXTRAPFL OFF", "EXTRAPFL ON/OFF", "DELETE", "CHECK"}) {
            list->Add(Format("PLAYLIST %d %s", p, word));
        }
        const int count = players[static_cast<std::size_t>(p - 1)];
        for (int a = 1; a <= count; ++a) {
            // Starting b at a + 1 lists each pair once and never a player with itself: three
            // players give 1 2, 1 3 and 2 3, while one player or none gives no SWAP text.
            for (int b = a + 1; b <= count; ++b) {
                list->Add(Format("PLAYLIST %d SWAP %d %d", p, a, b));
            }
        }
        const std::string prefix = Format("PLAYLIST %d", p);
        for (int o = plcoAutomationSinglePlayer; o <= plcoLiveBacktiming; ++o) {
            AddOptionTexts(*list, prefix, PlaybackControlOptionToStr(static_cast<TPlaybackControlOption>(o)));
        }
    }

    list->Add("ON AIR");
    list->Add("OFF AIR");
    list->Add("ON/OFF AIR");

    // Both a null contributor and a contributor that returns no list are passed over, so neither
    // stops the others from being added.
    for (const Ref<IGetCommandList>& contributor : iContributors) {
        if (!contributor) {
            continue;
        }
        if (Ref<IStrings> texts = contributor->GetCommandList()) {
            list->AddStrings(texts);
        }
    }
    return list;
}

} // namespace ondavera
