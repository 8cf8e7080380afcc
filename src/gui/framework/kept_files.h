#pragma once

#include <string>
#include <vector>

namespace ondavera {

// What a run ended by a signal kept in the configuration folder ("Unsaved desktop <date>
// <time>.vqd", "Unsaved hour <slot>, kept <date> <time>.vqp"), found again at the next start.

// The files of `folder` whose names start with `prefix` and end with `extension`, oldest
// first (the names carry the time they were kept, so the name order is the time order).
std::vector<std::string> KeptFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& extension);

// The newest kept file, or empty when there is none. Older ones left by earlier runs are
// renamed "Older <name>" (lower-cased first letter) so that no later start opens them again
// while nothing they hold is lost; `older` receives their new names.
std::string TakeNewestKeptFile(const std::string& folder, const std::string& prefix, const std::string& extension,
                               std::vector<std::string>& older);

} // namespace ondavera
