#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace ondavera {

// What a run ended by a signal kept in the configuration folder ("Unsaved desktop <date>
// <time>.vqd", "Unsaved hour <slot>, kept <date> <time>.vqp"), found again at the next start.

// A kept file stays until its content is safe: saved, decided about by an ordinary close, or
// kept again by a newer run ended by a signal; a crash after the start loses nothing.

// The files of `folder` whose names start with `prefix` and end with `extension`, oldest
// first by the time they were kept (written).
std::vector<std::string> KeptFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& extension);

// The newest kept file, or empty when there is none. Older ones left by earlier runs are
// renamed "Older <name>" (lower-cased first letter) so that no later start opens them again
// while nothing they hold is lost; `older` receives their new names.
std::string TakeNewestKeptFile(const std::string& folder, const std::string& prefix, const std::string& extension,
                               std::vector<std::string>& older);

// "kept 3 days ago", "kept 1 hour ago", "kept just now".
std::string KeptAgeText(std::chrono::seconds age);
// The age of a kept file in words, from the time it was written; empty when unreadable.
std::string KeptFileAge(const std::string& file);
// Removes `file` (nothing when empty); a failure leaves it for a later start.
void RemoveKeptFile(const std::string& file);

} // namespace ondavera
