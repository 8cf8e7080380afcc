#include "core/instance/file_commands.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace ondavera {

namespace {

using Clock = std::chrono::steady_clock;

// An admission whose text never reaches its playlist (none of that number, or one going away)
// is let go after this long; a text that reaches it gets there in milliseconds.
constexpr Clock::duration kAdmissionLife = std::chrono::minutes(5);

struct TAdmission {
    std::int64_t cost;
    Clock::time_point at;
};

struct TPlaylistWork {
    int count = 0;
    std::int64_t cost = 0;
    // Admitted by the network service and not arrived yet, by text.
    std::multimap<std::string, TAdmission> admitted;
};

std::mutex pendingMutex;
std::map<std::pair<const IInstanceData*, int>, TPlaylistWork> pending;

void Expire(TPlaylistWork& work, Clock::time_point now) {
    for (auto it = work.admitted.begin(); it != work.admitted.end();) {
        if (now - it->second.at > kAdmissionLife) {
            --work.count;
            work.cost -= it->second.cost;
            it = work.admitted.erase(it);
        } else {
            ++it;
        }
    }
}

// Whether `count` commands of `cost` more fit; an idle playlist takes any one list, however big.
bool Fits(const TPlaylistWork& work, int count, std::int64_t cost) {
    return work.count + count <= kPendingFileCommands && (work.count == 0 || work.cost + cost <= kPendingFileCost);
}

bool AllFit(const IInstanceData* instance, const std::vector<TFileCommand>& commands) {
    std::map<int, std::pair<int, std::int64_t>> asked;
    for (const TFileCommand& command : commands) {
        ++asked[command.playlist].first;
        asked[command.playlist].second += command.cost;
    }
    const Clock::time_point now = Clock::now();
    for (const auto& [playlist, wanted] : asked) {
        TPlaylistWork& work = pending[{instance, playlist}];
        Expire(work, now);
        if (!Fits(work, wanted.first, wanted.second)) {
            return false;
        }
    }
    return true;
}

void Forget(const IInstanceData* instance, int playlist) {
    const auto found = pending.find({instance, playlist});
    if (found != pending.end() && found->second.count <= 0 && found->second.admitted.empty()) {
        pending.erase(found);
    }
}

} // namespace

std::int64_t FileCommandCost(const std::string& command, const std::string& file) {
    struct stat info {};
    const std::int64_t size = ::stat(file.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
    if (command == "ADDFILE" || command == "INSERTFILE") {
        // Decoding and analysing audio goes many times faster per byte than making items.
        return std::max(kAudioFileCost, size / 16);
    }
    return size;
}

bool FileCommandsFit(const IInstanceData* instance, const std::vector<TFileCommand>& commands) {
    std::lock_guard lock(pendingMutex);
    const bool fit = AllFit(instance, commands);
    for (const TFileCommand& command : commands) {
        Forget(instance, command.playlist);
    }
    return fit;
}

bool AdmitFileCommands(const IInstanceData* instance, const std::vector<TFileCommand>& commands) {
    std::lock_guard lock(pendingMutex);
    if (!AllFit(instance, commands)) {
        for (const TFileCommand& command : commands) {
            Forget(instance, command.playlist);
        }
        return false;
    }
    const Clock::time_point now = Clock::now();
    for (const TFileCommand& command : commands) {
        TPlaylistWork& work = pending[{instance, command.playlist}];
        ++work.count;
        work.cost += command.cost;
        work.admitted.emplace(command.text, TAdmission{command.cost, now});
    }
    return true;
}

bool AcceptFileCommand(const IInstanceData* instance, const TFileCommand& command) {
    std::lock_guard lock(pendingMutex);
    TPlaylistWork& work = pending[{instance, command.playlist}];
    // Admitted: counted already, at the cost it was admitted with.
    const auto admitted = work.admitted.find(command.text);
    if (admitted != work.admitted.end()) {
        work.cost += command.cost - admitted->second.cost;
        work.admitted.erase(admitted);
        return true;
    }
    Expire(work, Clock::now());
    if (!Fits(work, 1, command.cost)) {
        Forget(instance, command.playlist);
        return false;
    }
    ++work.count;
    work.cost += command.cost;
    return true;
}

void FinishFileCommand(const IInstanceData* instance, int playlist, std::int64_t cost) {
    std::lock_guard lock(pendingMutex);
    TPlaylistWork& work = pending[{instance, playlist}];
    --work.count;
    work.cost -= cost;
    Forget(instance, playlist);
}

int PendingFileCommands(const IInstanceData* instance, int playlist) {
    std::lock_guard lock(pendingMutex);
    const auto found = pending.find({instance, playlist});
    return found == pending.end() ? 0 : found->second.count;
}

} // namespace ondavera
