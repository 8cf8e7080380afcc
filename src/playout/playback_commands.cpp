// What a playback control obeys from outside: the command texts of its playlist, the due
// events of its event list, and its element of a desktop file.

#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "playout/playback_control.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

namespace ondavera {

namespace {

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && IsBlank(text[at])) {
        ++at;
    }
    return at;
}

// `text` starts with `word` and at least one blank; `argument` is what follows the blanks.
bool WordWithArgument(std::string_view text, std::string_view word, std::string& argument) {
    if (text.substr(0, word.size()) != word || text.size() <= word.size() || !IsBlank(text[word.size()])) {
        return false;
    }
    argument = std::string(text.substr(SkipBlanks(text, word.size())));
    return true;
}

// A file named by a command text that is not there would become an item that fails only when
// it comes to play: the command fails now, where its log line says why.
void RequireFile(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        throw EOndavera(Format("Cannot open file \"%s\". %s", file, std::strerror(errno)));
    }
}

// A run of digits at `at`; a number too long for an integer is -1, never a failure.
bool ReadNumber(std::string_view text, std::size_t& at, int& value) {
    const std::size_t begin = at;
    std::int64_t number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        number = std::min<std::int64_t>(number * 10 + (text[at] - '0'), 1'000'000'000);
        ++at;
    }
    value = number >= 1'000'000'000 ? -1 : static_cast<int>(number);
    return at > begin;
}

// The words of "AUTOMATION <n> <word>", found anywhere in the text.
bool FindAutomationWord(const std::string& text, const std::string& n, std::string& word) {
    const std::string key = "AUTOMATION";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        std::size_t q = at + key.size();
        if (q >= text.size() || !IsBlank(text[q]) || text.compare(q + 1, n.size(), n) != 0) {
            continue;
        }
        q += 1 + n.size();
        if (q + 1 >= text.size() || !IsBlank(text[q])) {
            continue;
        }
        const std::string rest = text.substr(q + 1);
        if (rest.find('\n') == std::string::npos) {
            word = rest;
            return true;
        }
    }
    return false;
}

// "OPTION <name> ON|OFF|ON/OFF" up to the end of the text.
bool SplitOption(std::string_view text, std::string& name, std::string& word) {
    if (text.substr(0, 6) != "OPTION") {
        return false;
    }
    const std::string_view rest = text.substr(6);
    const std::size_t last = rest.find_last_of(" \t\n\r\f\v");
    if (rest.empty() || !IsBlank(rest[0]) || last == std::string_view::npos || last == 0) {
        return false;
    }
    word = std::string(rest.substr(last + 1));
    if (word != "ON" && word != "OFF" && word != "ON/OFF") {
        return false;
    }
    const std::size_t begin = std::min(SkipBlanks(rest, 0), last);
    name = std::string(rest.substr(begin, last - begin));
    return true;
}

} // namespace

void TBasePlaybackControl::ExecuteCommandText(const std::string& text) {
    const std::string n = std::to_string(index_ + 1);

    // Not anchored at the start: peers send it inside longer texts.
    std::string word;
    if (FindAutomationWord(text, n, word)) {
        if (word == "ON") {
            SetAutomation(true);
        } else if (word == "OFF") {
            SetAutomation(false);
        } else if (word == "ON/OFF") {
            SetAutomation(!automation_);
        } else if (word == "PLAY") {
            AutomationPlay();
        } else if (word == "NEXT") {
            AutomationNext();
        } else if (word == "STOP") {
            AutomationStop();
        } else if (word == "BREAK") {
            AutomationBreak();
        }
        return;
    }

    const std::string prefix = "PLAYLIST " + n + " ";
    if (text.rfind(prefix, 0) == 0) {
        const std::string_view rest = std::string_view(text).substr(prefix.size());
        std::string name;
        std::string file;
        if (rest.substr(0, 4) == "NEXT") {
            AssistNext();
        } else if (rest.substr(0, 4) == "SWAP") {
            // One-based player numbers.
            std::size_t at = 4;
            int first = 0;
            int second = 0;
            const std::size_t afterSwap = SkipBlanks(rest, at);
            if (afterSwap > at && ReadNumber(rest, at = afterSwap, first)) {
                const std::size_t beforeSecond = at;
                at = SkipBlanks(rest, at);
                if (at > beforeSecond && ReadNumber(rest, at, second) && first > 0 && second > 0) {
                    SwapPlayers(first - 1, second - 1);
                }
            }
        } else if (SplitOption(rest, name, word)) {
            const std::string wanted = UpperAscii(name);
            // Automation itself cannot be allowed or forbidden by a command.
            for (int i = plcoAutomationSinglePlayer; i <= plcoLiveBacktiming; ++i) {
                const auto option = static_cast<TPlaybackControlOption>(i);
                if (UpperAscii(PlaybackControlOptionToStr(option)) != wanted) {
                    continue;
                }
                TPlaybackControlOptions options = GetOptions();
                if (word == "ON" || (word == "ON/OFF" && !options.Contains(option))) {
                    options.Include(option);
                } else {
                    options.Exclude(option);
                }
                SetOptions(options);
                break;
            }
        } else if (rest == "CHECK") {
            if (ErrorCheck()) {
                Log(lcInfo, Translate("No errors found."));
            } else {
                Log(lcError, Translate("Some items caused errors."));
            }
        } else if (WordWithArgument(rest, "LOAD", file)) {
            try {
                LoadFromFile(file);
                Log(lcInfo, FormatTr("Loaded %s", file));
            } catch (const std::exception& e) {
                Log(lcError, LoadFailureMessage(file, e.what()));
            }
        } else if (WordWithArgument(rest, "INSERT", file)) {
            try {
                Ref<IPlaylist> list = Instance()->GetFactory()->CreatePlaylistFromFile(file);
                InsertList(std::max(GetNextIndex(), 0), Ref<IBaseList>(list));
                Log(lcInfo, FormatTr("Inserted %s", file));
            } catch (const std::exception& e) {
                Log(lcError, FormatTr("Error inserting %s: %s", file, e.what()));
            }
        } else if (WordWithArgument(rest, "APPEND", file)) {
            try {
                Ref<IPlaylist> list = Instance()->GetFactory()->CreatePlaylistFromFile(file);
                Append(Ref<IBaseList>(list));
                Log(lcInfo, FormatTr("Appended %s", file));
            } catch (const std::exception& e) {
                Log(lcError, FormatTr("Error appending %s: %s", file, e.what()));
            }
        } else if (WordWithArgument(rest, "ADDFILE", file)) {
            try {
                RequireFile(file);
                Ref<IPlaylistItem> item =
                    Instance()->GetFactory()->CreatePlaylistItemFromFile(file, AllFileImportTasks);
                Add(Ref<IInterface>(item));
                Log(lcInfo, FormatTr("Added %s", file));
            } catch (const std::exception& e) {
                Log(lcError, FormatTr("Error adding %s: %s", file, e.what()));
            }
        } else if (WordWithArgument(rest, "INSERTFILE", file)) {
            try {
                RequireFile(file);
                Ref<IPlaylistItem> item =
                    Instance()->GetFactory()->CreatePlaylistItemFromFile(file, AllFileImportTasks);
                Insert(std::max(GetNextIndex(), 0), Ref<IInterface>(item));
                Log(lcInfo, FormatTr("Inserted %s", file));
            } catch (const std::exception& e) {
                Log(lcError, FormatTr("Error inserting %s: %s", file, e.what()));
            }
        }
        return;
    }

    // Compared as text: the command words are not read as patterns.
    if (text.rfind("ALL PLAYERS ", 0) == 0) {
        for (int i = pcNone; i <= pcPrevious; ++i) {
            const auto command = static_cast<TPlayerCommand>(i);
            if (text == "ALL PLAYERS " + PlayerCommandToText(command)) {
                for (const auto& player : players_) {
                    player->ExecutePlayerCommand(command);
                }
                return;
            }
        }
    }
}

void TBasePlaybackControl::RunEvent(TObjectID id, bool forced) {
    Ref<IEventListItem> event = Query<IEventListItem>(eventList_->FindByID(id));
    if (!event) {
        return;
    }
    if (forced || (automation_ && event->GetRunInAutomation()) || (!automation_ && event->GetRunInAssist())) {
        try {
            event->GetActionList()->Execute(index_, 0);
        } catch (const std::exception& e) {
            Log(lcError, e.what());
        }
    }
}

Ref<IEventList> TBasePlaybackControl::GetEventList() {
    return eventList_;
}

Ref<IXMLNode> TBasePlaybackControl::SaveAsXMLEx(const Ref<IXMLDocument>& iDocument) {
    ReadScope<IUpdateObject> scope(*this);
    Ref<IXMLElement> element = iDocument->CreateElement("PlaybackControl");
    element->AppendChild(SaveAsXML(iDocument));
    if (options_.Contains(plcoSaveEvents)) {
        element->AppendChild(eventList_->SaveAsXML(iDocument));
    }
    return Ref<IXMLNode>(element);
}

void TBasePlaybackControl::LoadFromXMLEx(const Ref<IXMLNode>& iXML) {
    UpdateScope update(*this);
    for (Ref<IXMLNode> child = iXML->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() != ELEMENT_NODE) {
            continue;
        }
        if (child->GetNodeName() == "Playlist") {
            LoadFromXML(child);
        } else if (child->GetNodeName() == "EventList") {
            eventList_->LoadFromXML(child);
        }
    }
    update.End();
}

} // namespace ondavera
