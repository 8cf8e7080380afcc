#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace ondavera {

// Kinds of debug lines that are written only on request, because they come in floods: the
// two lines of every message delivery (waiting time and run time), a line for every repaint of
// a player panel. The environment variable ONDAVERA_DEBUG switches them on at start-up
// ("messages", "paint"). A category that is off costs its callers one load and one branch.
enum class TDebugCategory : unsigned { Messages = 1u << 0, Paint = 1u << 1 };

namespace detail {
inline std::atomic<unsigned> debugCategories{0};
} // namespace detail

inline bool DebugCategoryOn(TDebugCategory category) {
    return (detail::debugCategories.load(std::memory_order_relaxed) & static_cast<unsigned>(category)) != 0;
}
// Any thread.
void SetDebugCategory(TDebugCategory category, bool on);
// The categories named in a comma-separated list ("messages,paint"); unknown names are ignored.
void SetDebugCategories(std::string_view names);

// Writes one time-stamped diagnostic line to stderr and to the hourly debug file.
// Any thread.
void DebugLog(std::string_view text);
// The same line to the hourly debug file only (dropped while there is none): what the sound
// libraries say while they probe devices, read only when hunting a fault.
// Any thread.
void DebugLogFileOnly(std::string_view text);

// Start-up and clean-up of the debug log (from the platform layer). Until a folder is
// given, lines go to stderr only.
void InitializeDebugLog(const std::string& folder);
void FinalizeDebugLog();

// Moves the debug files to `folder` (with trailing delimiter; empty: stderr only). The
// next line opens the file of the current hour there.
void SetDebugLogFolder(const std::string& folder);

// The descriptor of the open debug file, or -1. Async-signal-safe (for the crash handler).
int DebugLogFileDescriptor();

// What one hourly file may take (64 MiB unless set). A file that reaches it ends with a
// line saying so; the rest of the hour's lines go to stderr only.
inline constexpr std::uint64_t DefaultDebugLogFileLimit = 64u << 20;
void SetDebugLogFileLimit(std::uint64_t bytes);

} // namespace ondavera
