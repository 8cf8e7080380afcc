#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ondavera {

class IInstanceData;

// The commands that read a file ("PLAYLIST n LOAD", "INSERT", "APPEND", "ADDFILE",
// "INSERTFILE") run apart from the playlist's message thread, and the playlist's later
// commands wait behind them. What one playlist holds waiting is bounded, by count and by
// what reading it costs; past the bound a command is refused before anything of it runs.
inline constexpr int kPendingFileCommands = 256;
// The cost of a list file is its size in bytes; an audio file (read and analysed) a sixteenth
// of its size, and at least this much.
inline constexpr std::int64_t kAudioFileCost = 64 * 1024;
// About two lists of 50,000 entries: the operator's next command waits seconds, not minutes.
inline constexpr std::int64_t kPendingFileCost = 4 * 1024 * 1024;

// The cost of the file command `command` ("LOAD", "ADDFILE" ...) of `file`, read from the
// file's size; a list that is not there costs nothing (the command fails at once).
std::int64_t FileCommandCost(const std::string& command, const std::string& file);

// One file command of a text: the playlist it names (from 1), the command's text as the
// playlist receives it, and its cost.
struct TFileCommand {
    int playlist = 0;
    std::string text;
    std::int64_t cost = 0;
};

// The network service, before it runs a text: admits all of the text's file commands, or none
// when any playlist would go past its bound. An admitted command is counted from now on and
// is accepted by its playlist when it arrives. Any thread.
bool AdmitFileCommands(const IInstanceData* instance, const std::vector<TFileCommand>& commands);
// Whether the commands would be admitted now, without admitting them.
bool FileCommandsFit(const IInstanceData* instance, const std::vector<TFileCommand>& commands);
// The playlist, as a file command arrives: true, and the command counted as queued, when it
// was admitted or fits now; false when it must be refused.
bool AcceptFileCommand(const IInstanceData* instance, const TFileCommand& command);
// The playlist, when an accepted command has run or is dropped.
void FinishFileCommand(const IInstanceData* instance, int playlist, std::int64_t cost);

// The file commands admitted or queued for the playlist of number `playlist` (from 1).
int PendingFileCommands(const IInstanceData* instance, int playlist);

} // namespace ondavera
