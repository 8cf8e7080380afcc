#include "audio/layer/probe.h"

#include "audio/layer/decoder.h"
#include "audio/layer/true_length.h"

#include <algorithm>

extern "C" {
#include <libavutil/log.h>
}

namespace oa {

namespace {

constexpr Frames kBlock = 4096;

// Decodes from where the decoder stands to the end; the frame after the last one decoded.
Frames decodeToEnd(Decoder& d, std::vector<float>& buf, Frames from) {
    Frames end = from;
    Frames pos = 0;
    for (Frames n; (n = d.read(buf.data(), kBlock, pos)) > 0;) {
        end = pos + n;
    }
    return end;
}

} // namespace

Frames playingLength(Decoder& d) {
    std::vector<float> buf(static_cast<std::size_t>(kBlock) * d.format().channels);
    const Frames claimed = d.length();
    if (claimed <= 0 || !d.seekable()) {
        return decodeToEnd(d, buf, 0);
    }
    // Check the claim near its end: decoding on past it finds more (a chained stream), and a
    // file that ends earlier is narrowed down from both sides.
    const Frames start = std::max<Frames>(0, claimed - 2 * d.format().rate);
    if (d.seek(start) == Err::Ok) {
        const Frames end = decodeToEnd(d, buf, start);
        if (end > start) {
            return end;
        }
    }
    Frames lo = 0;
    Frames hi = start;
    Frames pos = 0;
    for (int i = 0; i < 64 && hi - lo > kBlock; ++i) {
        const Frames mid = lo + (hi - lo) / 2;
        if (d.seek(mid) == Err::Ok && d.read(buf.data(), 1, pos) > 0 && pos + 1 > lo) {
            lo = pos + 1;
        } else {
            hi = mid;
        }
    }
    if (d.seek(lo) != Err::Ok) {
        return lo;
    }
    return decodeToEnd(d, buf, lo);
}

Result<FileProbe> probeFile(const std::filesystem::path& path) {
    // A damaged file is an answer here, not something to report on stderr.
    av_log_set_level(AV_LOG_QUIET);
    auto opened = Decoder::openFile(path, 0);
    if (!opened) {
        return {opened.error(), opened.detail()};
    }
    Decoder& d = *opened.value();
    FileProbe probe;
    probe.format = d.format();
    probe.codec = d.codec();
    probe.tags = d.tags();
    // Counted packet by packet where the container tells each one's length; else decoded.
    auto measured = measureLength(path, probe.format.rate);
    probe.length = measured ? *measured : playingLength(d);
    return probe;
}

} // namespace oa
