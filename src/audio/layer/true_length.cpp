#include "audio/layer/true_length.h"

#include "audio/layer/decoder.h"

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

namespace oa {

namespace {

struct Key {
    std::string path;
    std::uintmax_t size;
    std::int64_t modified;
    int rate;
    bool operator<(const Key& o) const {
        return std::tie(path, size, modified, rate) < std::tie(o.path, o.size, o.modified, o.rate);
    }
};

// No audio packet lasts this long (FLAC's largest block is 1.5 s at 44.1 kHz).
constexpr long double kLongestPacket = 5.0L;

constexpr Frames kDecodeBlock = 4096;

std::mutex cacheMutex;
std::map<Key, Frames> cache;

bool keyOf(const std::filesystem::path& path, int outRate, Key& key) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return false;
    }
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return false;
    }
    key = Key{std::filesystem::absolute(path, ec).string(), size, modified.time_since_epoch().count(), outRate};
    return !ec;
}

// Demuxers of audio files only, and only the file itself: the same as a decoder opens.
constexpr const char* kAudioDemuxers = "mp3,ogg,flac,wav,w64,aiff,caf,mov,aac,loas,ac3,eac3,asf,matroska,"
                                       "ape,wv,tta,mpc,mpc8,au,dsf,amr";

Result<Frames> decodedFrames(const std::filesystem::path& path, int outRate) {
    auto d = Decoder::openFile(path, outRate);
    if (!d) {
        return {d.error(), d.detail()};
    }
    std::vector<float> buf(static_cast<std::size_t>(kDecodeBlock) * (*d)->format().channels);
    Frames end = 0;
    Frames pos = 0;
    for (Frames n; (n = (*d)->read(buf.data(), kDecodeBlock, pos)) > 0;) {
        end = pos + n;
    }
    return end;
}

Result<Frames> count(const std::filesystem::path& path, int outRate) {
    AVFormatContext* fmt = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", kAudioDemuxers, 0);
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    const int rc = avformat_open_input(&fmt, ("file:" + path.string()).c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        return {Err::FileOpen, path.string()};
    }
    const int idx = avformat_find_stream_info(fmt, nullptr) >= 0
                        ? av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                        : -1;
    if (idx < 0) {
        avformat_close_input(&fmt);
        return {Err::FileForm, path.string()};
    }
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (static_cast<int>(i) != idx) {
            fmt->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    if (fmt->iformat != nullptr && std::strcmp(fmt->iformat->name, "ogg") == 0) {
        // A chain's links time their packets each on their own clock: decode and count.
        avformat_close_input(&fmt);
        return decodedFrames(path, outRate);
    }
    const int rate = outRate > 0 ? outRate : fmt->streams[idx]->codecpar->sample_rate;
    // Seconds in all, less what decoders drop (an encoder's delay and padding, in the samples of
    // the stream's rate at that point).
    long double seconds = 0;
    bool complete = rate > 0;
    std::int64_t packets = 0;
    std::int64_t unknown = 0;
    AVPacket* pkt = av_packet_alloc();
    while (complete && pkt != nullptr && av_read_frame(fmt, pkt) >= 0) {
        const AVStream* st = fmt->streams[pkt->stream_index];
        if (pkt->stream_index == idx) {
            ++packets;
            if (pkt->duration < 0) {
                complete = false;
            } else {
                const long double d = static_cast<long double>(pkt->duration) * st->time_base.num / st->time_base.den;
                // Zero: the headers of each link of a chain. Seconds long: the first packet of a
                // new link, timed against the old link's clock; one packet, so it is left out.
                if (pkt->duration == 0 || d > kLongestPacket) {
                    ++unknown;
                } else {
                    seconds += d;
                }
            }
            std::size_t size = 0;
            const std::uint8_t* skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
            const int sampleRate = st->codecpar->sample_rate;
            if (skip != nullptr && size >= 8 && sampleRate > 0) {
                seconds -= static_cast<long double>(AV_RL32(skip)) / sampleRate;
                seconds -= static_cast<long double>(AV_RL32(skip + 4)) / sampleRate;
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    // Untimed packets beyond a few headers per link: the count would fall short.
    if (!complete || unknown > 8 + packets / 64) {
        return {Err::NotAvail, path.string()};
    }
    return static_cast<Frames>(std::llround(std::max<long double>(seconds, 0) * rate));
}

} // namespace

Frames measuredLength(const std::filesystem::path& path, int outRate) {
    Key key;
    if (!keyOf(path, outRate, key)) {
        return -1;
    }
    std::lock_guard lock(cacheMutex);
    const auto it = cache.find(key);
    return it == cache.end() ? -1 : it->second;
}

Result<Frames> measureLength(const std::filesystem::path& path, int outRate) {
    Key key;
    if (!keyOf(path, outRate, key)) {
        return {Err::FileOpen, path.string()};
    }
    {
        std::lock_guard lock(cacheMutex);
        if (const auto it = cache.find(key); it != cache.end()) {
            return it->second;
        }
    }
    auto frames = count(path, outRate);
    if (frames) {
        std::lock_guard lock(cacheMutex);
        cache[key] = *frames;
    }
    return frames;
}

} // namespace oa
