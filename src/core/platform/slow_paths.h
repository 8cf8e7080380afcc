#pragma once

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

} // namespace ondavera
