#include "core/instance/file_commands.h"

#include <map>
#include <mutex>
#include <utility>

namespace ondavera {

namespace {

std::mutex pendingMutex;
std::map<std::pair<const IInstanceData*, int>, int> pending;

} // namespace

int PendingFileCommands(const IInstanceData* instance, int playlist) {
    std::lock_guard lock(pendingMutex);
    const auto found = pending.find({instance, playlist});
    return found == pending.end() ? 0 : found->second;
}

void CountPendingFileCommands(const IInstanceData* instance, int playlist, int delta) {
    std::lock_guard lock(pendingMutex);
    int& count = pending[{instance, playlist}];
    count += delta;
    if (count <= 0) {
        pending.erase({instance, playlist});
    }
}

} // namespace ondavera
