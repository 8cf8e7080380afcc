#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera {

// Start-up of the platform layer: fixes the root folder and opens the debug log.
// Called once from main() before anything else of the program runs.
void InitializePlatform();
// Closes the debug log and clears the root folder.
void FinalizePlatform();

// Atomic reference-count steps; return the new value.
std::int32_t LockedIncrement(std::atomic<std::int32_t>& counter);
std::int32_t LockedDecrement(std::atomic<std::int32_t>& counter);

// Copies a file; raises EOndavera "CopyFile failed" when the copy fails (also when
// failIfExists is set and the destination exists).
void PlatformCopyFile(const std::string& source, const std::string& destination, bool failIfExists);

// True when the path (or, for a path that does not exist yet, its nearest existing
// parent) lies on a network file system.
bool IsNetworkPath(const std::string& path);
// The decision behind IsNetworkPath: a statfs magic number, and for FUSE mounts the
// mount's type as /proc/self/mounts names it ("fuse.sshfs").
bool IsNetworkFileSystem(std::int64_t magic, std::string_view mountType);

// The system's temporary folder, without trailing delimiter.
std::string GetTempFolder();

// Shell folder identifiers that the program asks for.
inline constexpr int CSIDL_MYMUSIC = 13;
inline constexpr int CSIDL_COMMON_APPDATA = 35;
// The folder of a shell folder identifier, without trailing delimiter; empty for an
// identifier that has no equivalent here.
std::string GetSpecialFolder(int csidl);
// $XDG_DATA_HOME, or ~/.local/share; without trailing delimiter.
std::string GetDataHomeFolder();

// Starts a program (an executable binary or "#!" script, by path or found on PATH) with the
// parameters split like a command line; opens anything else (a document, even one with the
// execute bit, a folder, an address) with the desktop's handler (xdg-open), without the
// parameters. Never through a shell; does not wait. False when nothing could be started.
bool ShellOpen(const std::string& fileName, const std::string& parameters);
// The same with the program's standard streams on /dev/null.
bool ShellOpenHidden(const std::string& fileName, const std::string& parameters);
// The argument vector ShellOpen starts (the first element is the program).
std::vector<std::string> ShellOpenArguments(const std::string& fileName, const std::string& parameters);

// The kernel's identifier of the calling thread.
std::uint32_t GetThreadID();

// The root folder, with trailing delimiter (without one when it could not be created).
std::string GetRootFolder();
// The root folder + "config/".
std::string GetConfigFolder();
// The folder of the program file, with trailing delimiter.
std::string GetExecutableFolder();
// The full path of the program file.
std::string GetExecutablePath();

// The root-folder decision: the executable folder when it holds "config", else
// dataHome/Ondavera/<major.minor>/ with its "config" folder, created on demand (0700).
// When that cannot be created, reports "Fatal: Unable to create root folder %s" on
// stderr and returns the folder without trailing delimiter.
std::string DecideRootFolder(const std::string& executableFolder, const std::string& dataHome);

// Monotonic milliseconds, from the clock service.
std::uint64_t PlatformTickCount();
// Milliseconds of a high-resolution counter; 0 when the frequency is 0 or negative
// (an unreadable counter).
std::uint64_t PerformanceCounterTicks(std::uint64_t counter, std::int64_t frequency);

} // namespace ondavera
