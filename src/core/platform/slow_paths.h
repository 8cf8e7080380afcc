#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

namespace ondavera {

// Stand-in for a network share that answers late or not at all, so the program's tests can
// show that no answer, transition or end waits for a file: every place that looks a file up,
// opens or reads it by name calls WaitIfSlowPath first. Paths are chosen by prefix with
// ONDAVERA_SLOW_PATHS="<prefix>=<milliseconds>[;<prefix>=<milliseconds>...]" (read at the
// first call) or SetSlowPaths with the same text; a negative time never returns. Unset, the
// call costs one atomic load.

// Replaces the slow paths; an empty text makes none slow. Any thread.
void SetSlowPaths(const std::string& text);
// Waits as long as the first matching prefix says. Any thread but the render thread.
void WaitIfSlowPath(const std::string& path);

// Work that reads many files stops between them once it is called off: with a flag set on the
// calling thread, each look-up (WaitIfSlowPath) throws ECancelled once the flag is true, before
// it touches the file and after a slow wait. Handlers that report one file's failure and go on
// with the next pass it on, so that the whole work ends.
struct ECancelled : std::runtime_error {
    ECancelled() : std::runtime_error("called off as the program ends") {}
};
// The calling thread's flag; null removes it. The flag outlives the work on this thread.
void SetLookupCancel(const std::atomic<bool>* flag);
// The calling thread's, for the helpers it starts to share its work.
const std::atomic<bool>* LookupCancel();
// True once the calling thread's work is called off.
bool LookupCancelled();

} // namespace ondavera
