#pragma once

namespace ondavera {

class IInstanceData;

// The commands that read a file ("PLAYLIST n LOAD", "INSERT", "APPEND", "ADDFILE",
// "INSERTFILE") wait in a queue of their playlist's own, so that an operator's commands never
// wait behind the disk. The most one playlist holds waiting; more are not run.
inline constexpr int kPendingFileCommands = 256;

// The file commands waiting or running for the playlist of number `playlist` (from 1) of
// `instance`: the playlists count them, the network service asks before it runs a text. Any
// thread.
int PendingFileCommands(const IInstanceData* instance, int playlist);
void CountPendingFileCommands(const IInstanceData* instance, int playlist, int delta);

} // namespace ondavera
