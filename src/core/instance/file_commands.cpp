/*
 * Recognises the commands that read a file and keeps, per instance and playlist, a bounded account
 * of those still waiting. A playlist opens its entry, the network side admits a whole text's
 * commands in advance, and the playlist accepts each one as it arrives and finishes it when it has
 * run or is dropped. The account in pending is shared by all callers and guarded by pendingMutex;
 * AllFit and Forget expect that lock to be held already.
 */
#include "core/instance/file_commands.h"

#include "core/text/command_words.h"

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace ondavera {

namespace {

constexpr std::array<std::string_view, 5> FileCommandWords = {"LOAD", "INSERT", "APPEND", "ADDFILE", "INSERTFILE"};

struct TPlaylistWork {
    // Controls of this number that run file commands.
    std::set<const void*> owners;
    // Admitted and accepted commands that have not finished yet; weight covers the same commands.
    int count = 0;
    std::int64_t weight = 0;
    // Of the weight, what network clients sent.
    std::int64_t network = 0;
    // Admitted by the network service and not arrived yet, by text.
    std::multimap<std::string, std::int64_t, std::less<>> admitted;
};

std::mutex pendingMutex;
std::map<std::pair<const IInstanceData*, int>, TPlaylistWork> pending;

// Adds up what the text asks of each playlist first, so its commands are judged together. With 448
// of the network's 512 taken, one list of 64 still fits and two do not.
bool AllFit(const IInstanceData* instance, const std::vector<TFileCommand>& commands) {
    std::map<int, std::int64_t> asked;
    for (const TFileCommand& command : commands) {
        asked[command.playlist] += command.cost;
    }
    for (const auto& [playlist, weight] : asked) {
        const auto found = pending.find({instance, playlist});
        // Nobody runs commands for this playlist, so they take no room and cannot cause a refusal.
        if (found == pending.end() || found->second.owners.empty()) {
            continue;
        }
        const TPlaylistWork& work = found->second;
        if (work.network + weight > kNetworkFileWeight || work.weight + weight > kPendingFileWeight) {
            return false;
        }
    }
    return true;
}

// Erases an entry only when it has neither an owner nor unfinished commands; an ended playlist
// with queued work keeps its count until FinishFileCommand.
void Forget(const IInstanceData* instance, int playlist) {
    const auto found = pending.find({instance, playlist});
    if (found != pending.end() && found->second.owners.empty() && found->second.count <= 0) {
        pending.erase(found);
    }
}

} // namespace

// For n = 2, "AUTOMATION 2 NEXT" gives NEXT, while "AUTOMATION 25 NEXT" does not match because a
// blank must follow the number. A match whose rest is empty or holds a line break is passed over
// and the search goes on.
bool FindAutomationWord(std::string_view text, std::string_view n, std::string& word) {
    constexpr std::string_view key = "AUTOMATION";
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        std::size_t q = at + key.size();
        if (q >= text.size() || !IsCommandBlank(text[q]) || text.compare(q + 1, n.size(), n) != 0) {
            continue;
        }
        q += 1 + n.size();
        if (q + 1 >= text.size() || !IsCommandBlank(text[q])) {
            continue;
        }
        const std::string_view rest = text.substr(q + 1);
        if (rest.find('\n') == std::string_view::npos) {
            word = std::string(rest);
            return true;
        }
    }
    return false;
}

bool ReadFileCommand(std::string_view command, int& playlist, std::string_view& word, std::string_view& file) {
    // "PLAYLIST <n> " exactly as the playlist of number n writes it: one blank each side and
    // no leading zero; anything else is no playlist's command.
    constexpr std::string_view prefix = "PLAYLIST ";
    if (!command.starts_with(prefix)) {
        return false;
    }
    std::size_t at = prefix.size();
    while (at < command.size() && command[at] >= '0' && command[at] <= '9') {
        ++at;
    }
    const std::string_view number = command.substr(prefix.size(), at - prefix.size());
    // At most nine digits keeps std::stoi below within the range of int.
    if (number.empty() || number.front() == '0' || number.size() > 9 || at >= command.size() || command[at] != ' ') {
        return false;
    }
    std::string automation;
    // An automation phrase for the same playlist takes precedence, even when it stands inside the
    // file argument.
    if (FindAutomationWord(command, number, automation)) {
        return false;
    }
    const std::string_view rest = command.substr(at + 1);
    for (std::string_view candidate : FileCommandWords) {
        if (WordWithArgument(rest, candidate, file)) {
            word = candidate;
            playlist = std::stoi(std::string(number));
            return true;
        }
    }
    return false;
}

std::int64_t FileCommandWeight(std::string_view word) {
    return word == "ADDFILE" || word == "INSERTFILE" ? kAudioFileWeight : kListWeight;
}

void OpenFileWork(const IInstanceData* instance, int playlist, const void* owner) {
    std::lock_guard lock(pendingMutex);
    pending[{instance, playlist}].owners.insert(owner);
}

void CloseFileWork(const IInstanceData* instance, int playlist, const void* owner) {
    std::lock_guard lock(pendingMutex);
    TPlaylistWork& work = pending[{instance, playlist}];
    work.owners.erase(owner);
    // While another owner is open, the admitted commands stay. Commands already accepted remain
    // counted in either case, as their FinishFileCommand still has to come.
    if (work.owners.empty()) {
        // What was admitted for it will never arrive.
        for (const auto& [text, weight] : work.admitted) {
            --work.count;
            work.weight -= weight;
            work.network -= weight;
        }
        work.admitted.clear();
    }
    Forget(instance, playlist);
}

bool FileCommandsFit(const IInstanceData* instance, const std::vector<TFileCommand>& commands) {
    std::lock_guard lock(pendingMutex);
    return AllFit(instance, commands);
}

// Check and count happen under one lock, so two texts cannot both be admitted into the same
// remaining room.
bool AdmitFileCommands(const IInstanceData* instance, const std::vector<TFileCommand>& commands) {
    std::lock_guard lock(pendingMutex);
    if (!AllFit(instance, commands)) {
        return false;
    }
    for (const TFileCommand& command : commands) {
        const auto found = pending.find({instance, command.playlist});
        if (found == pending.end() || found->second.owners.empty()) {
            continue;
        }
        TPlaylistWork& work = found->second;
        ++work.count;
        work.weight += command.cost;
        work.network += command.cost;
        work.admitted.emplace(command.text, command.cost);
    }
    return true;
}

bool AcceptFileCommand(const IInstanceData* instance, TFileCommand& command) {
    std::lock_guard lock(pendingMutex);
    TPlaylistWork& work = pending[{instance, command.playlist}];
    // Admitted: counted already, in the network's share, which it leaves when it is done.
    const auto admitted = work.admitted.find(command.text);
    if (admitted != work.admitted.end()) {
        // The minus sign marks an admitted command: a list comes back as -64, and
        // FinishFileCommand then lowers the network share as well as the total.
        command.cost = -admitted->second;
        work.admitted.erase(admitted);
        return true;
    }
    // Only the total is checked for commands that were not admitted: with 512 taken by the
    // network, eight lists reach 1024 and a ninth is refused.
    if (work.weight + command.cost > kPendingFileWeight) {
        Forget(instance, command.playlist);
        return false;
    }
    ++work.count;
    work.weight += command.cost;
    return true;
}

void FinishFileCommand(const IInstanceData* instance, int playlist, std::int64_t cost) {
    std::lock_guard lock(pendingMutex);
    TPlaylistWork& work = pending[{instance, playlist}];
    --work.count;
    if (cost < 0) {
        work.network += cost;
        work.weight += cost;
    } else {
        work.weight -= cost;
    }
    Forget(instance, playlist);
}

int PendingFileCommands(const IInstanceData* instance, int playlist) {
    std::lock_guard lock(pendingMutex);
    const auto found = pending.find({instance, playlist});
    return found == pending.end() ? 0 : found->second.count;
}

} // namespace ondavera
