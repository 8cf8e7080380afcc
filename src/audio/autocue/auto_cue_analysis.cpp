#include "audio/autocue/auto_cue_analysis.h"

#include "audio/layer/decoder.h"
#include "audio/layer/probe.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ondavera {

namespace {

float Linear(int db) {
    return db > -999 ? static_cast<float>(std::pow(10.0, db / 20.0)) : 0.0f;
}

// The time of a position counted in interleaved samples, as the stream's byte positions gave it:
// seconds narrowed to single precision, then truncated to 100 ns units.
std::int64_t TimeOf(std::int64_t sample, int channels, int rate) {
    const auto seconds = static_cast<float>(static_cast<double>(sample) / (static_cast<double>(rate) * channels));
    return static_cast<std::int64_t>(static_cast<double>(seconds) * 1e7);
}

// Reads up to `frames` frames from where the decoder stands; the first frame's position in `pos`.
oa::Frames ReadBlock(oa::Decoder& d, std::vector<float>& buf, oa::Frames frames, oa::Frames& pos) {
    oa::Frames got = 0;
    const int ch = d.format().channels;
    while (got < frames) {
        oa::Frames at = 0;
        const oa::Frames n = d.read(buf.data() + got * ch, frames - got, at);
        if (n <= 0) {
            break;
        }
        if (got == 0) {
            pos = at;
        } else if (at != pos + got) {
            break; // a jump: the block ends before it
        }
        got += n;
    }
    return got;
}

struct TLevels {
    float in = 0;
    float fade = 0;
    float out = 0;
};

// Whether the file is decoded once, start to end, in place of the forward pass, the length check
// and the blocks read back from its end: for files no longer than a block and the two seconds
// of the length check, of which those decode about as much anyway, and only where a seek lands
// exactly (the packet index) on the very samples a straight decoding gives (MPEG audio decodes
// ahead of every seek target), so that the positions stay those of the blocks.
bool DecodeWhole(const oa::Decoder& d, const TAutoCueRequest& request, oa::Frames blockFrames) {
    const oa::CodecGroup codec = d.codec();
    const bool exactSeek = codec == oa::CodecGroup::Mp3 || codec == oa::CodecGroup::Mp2;
    const oa::Frames claimed = d.length();
    return exactSeek && request.prescan && d.seekable() && claimed > 0 &&
           claimed <= blockFrames + 2 * static_cast<oa::Frames>(d.format().rate);
}

// One straight decoding from where the decoder was opened to the end. Fade out and cue out are
// the last samples above their levels of the whole file, which is what reading it back in
// blocks from its end finds when every block holds the same samples. False when the decoding
// is not one straight run from frame 0 (a jump, or an end the length check would not take):
// the caller then reads it in blocks.
bool AnalyseWhole(oa::Decoder& d, const TAutoCueRequest& request, const TLevels& levels, oa::Frames blockFrames,
                  TAutoCueResult& result) {
    const int ch = d.format().channels;
    const int rate = d.format().rate;
    std::vector<float> buf(static_cast<std::size_t>(blockFrames) * ch);
    bool wantIn = request.cueIn;
    std::int64_t lastFade = -1;
    std::int64_t lastOut = -1;
    oa::Frames next = 0;
    for (;;) {
        oa::Frames at = 0;
        const oa::Frames n = d.read(buf.data(), blockFrames, at);
        if (n <= 0) {
            break;
        }
        if (at != next) {
            return false;
        }
        const std::int64_t base = at * ch;
        const std::int64_t count = n * ch;
        for (std::int64_t i = 0; wantIn && i < count; ++i) {
            if (std::fabs(buf[static_cast<std::size_t>(i)]) > levels.in) {
                result.cueIn = TimeOf(base + i, ch, rate);
                wantIn = false;
            }
        }
        if (request.fadeOut) {
            for (std::int64_t i = count - 1; i >= 0; --i) {
                if (std::fabs(buf[static_cast<std::size_t>(i)]) > levels.fade) {
                    lastFade = base + i;
                    break;
                }
            }
        }
        if (request.cueOut) {
            for (std::int64_t i = count - 1; i >= 0; --i) {
                if (std::fabs(buf[static_cast<std::size_t>(i)]) > levels.out) {
                    lastOut = base + i;
                    break;
                }
            }
        }
        next = at + n;
    }
    // The length check decodes on from two seconds before the claimed end and takes an end only
    // past that point.
    if (next <= std::max<oa::Frames>(0, d.length() - 2 * static_cast<oa::Frames>(rate))) {
        return false;
    }
    result.fadeOut = lastFade >= 0 ? TimeOf(lastFade + 1, ch, rate) : 0;
    result.cueOut = lastOut >= 0 ? TimeOf(lastOut + 1, ch, rate) : 0;
    return true;
}

} // namespace

oa::Result<TAutoCueResult> AnalyseAutoCue(const std::filesystem::path& file, const TAutoCueRequest& request) {
    TAutoCueResult result;
    bool wantIn = request.cueIn;
    bool wantFade = request.fadeOut;
    bool wantOut = request.cueOut;
    if (!wantIn && !wantFade && !wantOut) {
        return result;
    }
    auto opened = oa::Decoder::openFile(file, 0);
    if (!opened) {
        return {opened.error(), opened.detail()};
    }
    const int ch = opened.value()->format().channels;
    const int rate = opened.value()->format().rate;
    const oa::Frames blockFrames = std::max<oa::Frames>(static_cast<oa::Frames>(request.bufferSamples) / ch,
                                                        request.bufferSamples > 0 ? 1 : 0);
    if (blockFrames == 0) {
        return result;
    }
    const TLevels levels{Linear(request.cueInDb), Linear(request.fadeOutDb), Linear(request.cueOutDb)};
    if ((wantFade || wantOut) && DecodeWhole(*opened.value(), request, blockFrames)) {
        if (AnalyseWhole(*opened.value(), request, levels, blockFrames, result)) {
            return result;
        }
        // Read again from the start, in blocks.
        result = TAutoCueResult{};
        opened = oa::Decoder::openFile(file, 0);
        if (!opened) {
            return {opened.error(), opened.detail()};
        }
    }
    oa::Decoder& d = *opened.value();
    std::vector<float> buf(static_cast<std::size_t>(blockFrames) * ch);
    const float inLevel = levels.in;
    const float fadeLevel = levels.fade;
    const float outLevel = levels.out;

    // Forward, from the start, each read looked at as it comes: the decoding stops at the first
    // sound, not at the end of its block. Reads keep the block bounds, and a read that jumps ends
    // its block unread, as whole blocks were read before.
    for (oa::Frames pos = 0, got = 0; wantIn;) {
        oa::Frames at = 0;
        const oa::Frames n = d.read(buf.data(), blockFrames - got, at);
        if (n <= 0) {
            break;
        }
        if (got == 0) {
            pos = at;
        } else if (at != pos + got) {
            got = 0;
            continue;
        }
        for (oa::Frames i = 0; i < n * ch; ++i) {
            if (std::fabs(buf[static_cast<std::size_t>(i)]) > inLevel) {
                result.cueIn = TimeOf((pos + got) * ch + i, ch, rate);
                wantIn = false;
                break;
            }
        }
        got = got + n < blockFrames ? got + n : 0;
    }

    // Backward, block by block from the end. Positions come from each block's own start, so a
    // block that reads short never shifts the ones after it.
    if (!wantFade && !wantOut) {
        return result;
    }
    if (request.prescan) {
        if (auto index = oa::Decoder::scan(file)) {
            d.useIndex(index.value());
        }
    }
    oa::Frames end = oa::playingLength(d);
    while ((wantFade || wantOut) && end > 0) {
        const oa::Frames chunk = std::min(blockFrames, end);
        end -= chunk;
        if (d.seek(end) != oa::Err::Ok) {
            break;
        }
        oa::Frames pos = end;
        const oa::Frames got = ReadBlock(d, buf, chunk, pos);
        if (got <= 0) {
            break;
        }
        for (oa::Frames i = got * ch - 1; i >= 0; --i) {
            const float s = std::fabs(buf[static_cast<std::size_t>(i)]);
            if (wantFade && s > fadeLevel) {
                result.fadeOut = TimeOf(pos * ch + i + 1, ch, rate);
                wantFade = false;
            }
            if (wantOut && s > outLevel) {
                result.cueOut = TimeOf(pos * ch + i + 1, ch, rate);
                wantOut = false;
            }
            if (!wantFade && !wantOut) {
                break;
            }
        }
    }
    return result;
}

} // namespace ondavera
