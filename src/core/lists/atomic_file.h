#pragma once

#include <string>
#include <string_view>

namespace ondavera {

// Replaces the file at `path` with `bytes` so that a crash or a full disk leaves either the
// old or the new file, never a torn one: the bytes go to a temporary file in the same
// folder, are flushed to disk, and the temporary file is renamed over the old one (keeping
// its permission bits); the folder is flushed last. `newFileMode` applies only when no file
// existed before. Raises EOndavera with the reason when any step fails; the old file is then
// left untouched and the temporary file removed.
void WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode = 0644);

} // namespace ondavera
