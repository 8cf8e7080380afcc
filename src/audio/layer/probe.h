#pragma once

#include "audio/layer/error.h"
#include "audio/layer/types.h"

#include <filesystem>
#include <string>
#include <vector>

namespace oa {

// What a file holds besides its sound, read in one go: the file is closed again before the
// call returns, so nothing stays open however many files are looked at.
struct FileProbe {
    Format format;
    CodecGroup codec = CodecGroup::Other;
    // The frames that decode at the file's own rate: a file cut short, a chained Ogg stream and
    // an Opus stream's pre-skip give what plays, not what a header claims.
    Frames length = 0;
    std::vector<std::string> tags; // "NAME=value"
};

class Decoder;

// The owner of `decoder`: the frames it decodes in all (see FileProbe::length). Leaves the
// decoder at the end.
Frames playingLength(Decoder& decoder);

// Any thread.
Result<FileProbe> probeFile(const std::filesystem::path& path);

} // namespace oa
