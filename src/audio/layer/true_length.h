#pragma once

#include "audio/layer/error.h"
#include "audio/layer/types.h"

#include <filesystem>

namespace oa {

// The frames a file plays at `outRate` (0: its own rate), counted from the duration of every
// packet, so it holds where headers guess: no seek table, no Xing header, a rate that changes
// inside the file. Reads the file through without decoding it, but for Ogg, whose chained links
// are decoded and counted. The answer is kept per file (by path, size and modification time), so
// a file is read once.
// Any thread; it reads the whole file, so never on a render or a control thread that must answer.
Result<Frames> measureLength(const std::filesystem::path& path, int outRate);
// Any thread: the kept answer only, -1 when the file has not been measured as it is now.
Frames measuredLength(const std::filesystem::path& path, int outRate);

} // namespace oa
