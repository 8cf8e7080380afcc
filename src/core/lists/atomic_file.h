#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ondavera {

// Replaces the file at `path` with `bytes` so that a crash or a full disk leaves either the
// old or the new file, never a torn one: the bytes go to a temporary file in the same
// folder, are flushed to disk, and the temporary file is renamed over the old one (keeping
// its permission bits and, where the system allows, its owner); the folder is flushed last.
// Temporary files that earlier saves into the folder left when they were killed (older than
// a minute, and owned by no save running in this process) are removed first.
// A symbolic link stays a link: the file it points to is replaced. `newFileMode` applies,
// less the umask, only when no file existed before. Raises EOndavera with the reason when
// any step fails; the old file is then left untouched and the temporary file removed.
void WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode = 0644);

// Hands one piece of the new content over; raises when it cannot be written.
using TFileContentSink = std::function<void(std::string_view bytes)>;
using TFileContentWriter = std::function<void(const TFileContentSink& write)>;
// The same for content too large to hold in memory at once: `produce` runs once and hands
// the bytes over in pieces. When it raises, the old file is left untouched.
void WriteFileAtomicallyFrom(const std::string& path, const TFileContentWriter& produce,
                             unsigned newFileMode = 0644);

// Removes the temporary files that saves into `folder` left behind when the program was
// stopped half-way (regular files whose names only WriteFileAtomically gives), except those
// of saves running in this process. Errors are ignored.
void RemoveInterruptedSaves(const std::string& folder);

// Removes what saves into `folder` left behind more than a minute ago (other programs' saves
// may still be running), as a save into the folder does; readers of the program's files call
// it for the folder they read. A folder is looked at most once a minute. Errors are ignored.
void RemoveStaleSaves(const std::string& folder);

} // namespace ondavera
