#pragma once

#include "audio/layer/error.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace ondavera {

// What to look for in a file, and the levels that count as sound (dB; -999 or lower counts any
// sample that is not zero).
struct TAutoCueRequest {
    bool cueIn = true;
    bool fadeOut = true;
    bool cueOut = true;
    int cueInDb = -200;
    int fadeOutDb = -30;
    int cueOutDb = -200;
    std::uint32_t bufferSamples = 262144; // decode block; 0 reads nothing
    bool prescan = true;                  // exact seeking in files of variable bit rate
};

// Positions in 100 ns units; 0 where a level was never crossed or nothing was asked.
struct TAutoCueResult {
    std::int64_t cueIn = 0;
    std::int64_t fadeOut = 0;
    std::int64_t cueOut = 0;
};

// Any thread, no lock: decodes the file from its start until the first sample above the cue-in
// level, and block by block from its end until the last samples above the fade-out and cue-out
// levels. The cue in is where that sample starts, fade out and cue out where theirs end. A short
// MPEG audio file is decoded once from start to end instead, with the same positions.
// Fails with the decoder's error when the file cannot be opened.
oa::Result<TAutoCueResult> AnalyseAutoCue(const std::filesystem::path& file, const TAutoCueRequest& request);

} // namespace ondavera
