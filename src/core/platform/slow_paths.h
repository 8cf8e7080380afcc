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
// calling thread, each look-up (WaitIfSlowPath) acts on it before it touches the file and after
// a slow wait. LookupCancel: it throws ECancelled, which the handlers that report one file's
// failure and go on with the next pass on, so that the whole work ends. LookupStay: the work was
// left behind (its thread was in a file call that did not return): the thread stays in the
// look-up for good and never comes back to what the work used, which may be gone.
enum TLookupState : int { LookupGoOn = 0, LookupCancel = 1, LookupStay = 2 };
struct ECancelled : std::runtime_error {
    ECancelled() : std::runtime_error("called off as the program ends") {}
};
// The calling thread's flag; null removes it. The flag outlives the work on this thread.
void SetLookupFlag(const std::atomic<int>* flag);
// The calling thread's, for the helpers it starts to share its work.
const std::atomic<int>* LookupFlag();
// Acts on the calling thread's flag as a look-up does.
void CheckLookupFlag();

} // namespace ondavera
