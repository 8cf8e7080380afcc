#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera {

class IInstanceData;

// The commands that read a file ("PLAYLIST n LOAD", "INSERT", "APPEND", "ADDFILE",
// "INSERTFILE") run apart from the playlist's message thread, and the playlist's later
// commands wait behind them. What one playlist holds waiting is bounded by its weight, known
// from the command's text alone: what reading a file costs is learnt only by reading it, and
// nothing that answers a client may wait for a file system.
// An audio file (read and analysed into one item) weighs 1; a list stands for as much as
// 64 audio files.
inline constexpr std::int64_t kAudioFileWeight = 1;
inline constexpr std::int64_t kListWeight = 64;
// What one playlist holds waiting at most: 1,024 news clips, or 16 lists.
inline constexpr std::int64_t kPendingFileWeight = 1024;
// Network clients fill at most half of it, so the station's own sources (command items,
// scripts, serial, MIDI and console remotes, windows) always find room.
inline constexpr std::int64_t kNetworkFileWeight = kPendingFileWeight / 2;

// The words of "AUTOMATION <n> <word>", found anywhere in `text`; `n` is the playlist's
// number as text.
bool FindAutomationWord(std::string_view text, std::string_view n, std::string& word);

// The one reader of "file work of playlist n": whether `command` (one command of a text, as
// the controller hands it on) is a file command, the playlist it is for (from 1), its command
// word and its file. The network service counts what this says, and the playlist runs it.
bool ReadFileCommand(std::string_view command, int& playlist, std::string_view& word, std::string_view& file);

// The weight of the file command `word` ("LOAD", "ADDFILE" ...). Reads nothing.
std::int64_t FileCommandWeight(std::string_view word);

// One file command of a text: the playlist it names (from 1), the command's text as the
// playlist receives it, and its weight.
struct TFileCommand {
    int playlist = 0;
    std::string text;
    std::int64_t cost = 0;
};

// A playlist that runs file commands: only commands for a playlist that is there are counted,
// and what was admitted for it and has not come is let go when it ends. Any thread.
// `owner` is the control; closing twice does no harm.
void OpenFileWork(const IInstanceData* instance, int playlist, const void* owner);
void CloseFileWork(const IInstanceData* instance, int playlist, const void* owner);

// The network service, before it runs a text: admits all of the text's file commands, or none
// when any playlist's network share would go past its bound. Commands for no playlist that is
// there are not counted. An admitted command is counted from now on and is accepted by its
// playlist when it arrives. Any thread.
bool AdmitFileCommands(const IInstanceData* instance, const std::vector<TFileCommand>& commands);
// Whether the commands would be admitted now, without admitting them.
bool FileCommandsFit(const IInstanceData* instance, const std::vector<TFileCommand>& commands);
// The playlist, as a file command arrives: true, and the command counted as queued, when it
// was admitted or fits now; false when it must be refused. `command.cost` becomes what the
// playlist hands back to FinishFileCommand.
bool AcceptFileCommand(const IInstanceData* instance, TFileCommand& command);
// The playlist, when an accepted command has run or is dropped, with the cost AcceptFileCommand gave.
void FinishFileCommand(const IInstanceData* instance, int playlist, std::int64_t cost);

// The file commands admitted or queued for the playlist of number `playlist` (from 1).
int PendingFileCommands(const IInstanceData* instance, int playlist);

} // namespace ondavera
