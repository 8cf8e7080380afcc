#include "audio/layer/decoder.h"

#include "audio/layer/push_queue.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>
#include <fstream>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace oa {

namespace {

constexpr int kAvioBufferSize = 64 * 1024;
// MP3 frames borrow bits from earlier frames and overlap by one frame; decoding this many samples
// before the target makes a seek give the same samples as a straight decode.
constexpr Frames kMpegPreroll = 8192;
constexpr int kMaxBadPackets = 64;

// Demuxers of audio files. Anything else (playlists, concat lists, image sequences) would open
// further files or URLs named inside the file, so it is refused even when it probes well.
constexpr const char* kAudioDemuxers = "mp3,ogg,flac,wav,w64,aiff,caf,mov,aac,loas,ac3,eac3,asf,matroska,"
                                       "ape,wv,tta,mpc,mpc8,au,dsf,amr";

// Options for opening a local file or caller-supplied bytes: audio demuxers only, and no protocol
// beyond reading the file itself. The caller frees the dictionary.
AVDictionary* localOpenOptions(bool file) {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", kAudioDemuxers, 0);
    // Caller-supplied bytes come through our own reader: no protocol at all.
    av_dict_set(&opts, "protocol_whitelist", file ? "file" : "none", 0);
    return opts;
}

// The connection of a network stream: HTTP only, with ICY metadata asked for.
AVDictionary* netIoOptions(const NetOptions& net) {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "http,https,tcp,tls", 0);
    av_dict_set(&opts, "icy", "1", 0);
    if (!net.userAgent.empty()) {
        av_dict_set(&opts, "user_agent", net.userAgent.c_str(), 0);
    }
    av_dict_set_int(&opts, "rw_timeout", std::chrono::microseconds(net.timeout).count(), 0);
    return opts;
}

// Network streams: the same audio demuxers, reached over HTTP only (no playlists, no local files
// named by a server).
AVDictionary* netOpenOptions(const NetOptions& net) {
    AVDictionary* opts = netIoOptions(net);
    av_dict_set(&opts, "format_whitelist", kAudioDemuxers, 0);
    return opts;
}

std::string lowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// The demuxer a Content-Type names; null leaves it to the probe. A live stream joined mid-frame
// at a low bit rate would otherwise be probed for far longer than the connection time-out.
const AVInputFormat* demuxerOf(const std::string& mime) {
    const char* name = nullptr;
    if (mime == "audio/mpeg" || mime == "audio/mp3" || mime == "audio/mpeg3" || mime == "audio/x-mpeg") {
        name = "mp3";
    } else if (mime == "audio/aac" || mime == "audio/aacp" || mime == "audio/x-aac") {
        name = "aac";
    } else if (mime == "audio/ogg" || mime == "application/ogg" || mime == "audio/x-ogg" || mime == "audio/opus" ||
               mime == "audio/vorbis") {
        name = "ogg";
    } else if (mime == "audio/flac" || mime == "audio/x-flac") {
        name = "flac";
    }
    return name != nullptr ? av_find_input_format(name) : nullptr;
}

bool isPlaylist(const std::string& mime, const std::string& url) {
    if (mime == "audio/x-scpls" || mime == "audio/scpls" || mime == "audio/x-mpegurl" || mime == "audio/mpegurl") {
        return true;
    }
    std::string path = lowerAscii(url.substr(0, url.find_first_of("?#")));
    const auto endsWith = [&](std::string_view tail) {
        return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith(".pls") || endsWith(".m3u");
}

// The first stream a .pls ("File1=...") or .m3u (first line that is not a comment) names.
std::string firstPlaylistEntry(const std::string& body) {
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t end = body.find('\n', at);
        if (end == std::string::npos) {
            end = body.size();
        }
        std::string line = body.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) {
            continue;
        }
        line.erase(0, first);
        if (lowerAscii(line.substr(0, 4)) == "file") {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) {
                return line.substr(eq + 1);
            }
            continue;
        }
        if (line[0] == '#' || line[0] == '[' || line.find('=') != std::string::npos) {
            continue;
        }
        return line;
    }
    return {};
}

// A name is a path, never a URL: "http:x.mp3" in the current folder is a file.
std::string fileUrl(const std::filesystem::path& path) {
    return "file:" + path.string();
}

// FFmpeg calls these from C: an exception of the caller's source must not unwind through it
// (FFmpeg's state would be lost and, on a decoder worker, the program would end). A source
// that raises fails like one that answers an error.
int readSource(void* opaque, uint8_t* buf, int size) noexcept {
    auto* src = static_cast<ByteSource*>(opaque);
    std::int64_t got = -1;
    try {
        got = src->read(buf, size);
    } catch (...) {
        return AVERROR(EIO);
    }
    if (got == 0) {
        return AVERROR_EOF;
    }
    return got < 0 ? AVERROR(EIO) : static_cast<int>(got);
}

int64_t seekSource(void* opaque, int64_t offset, int whence) noexcept {
    auto* src = static_cast<ByteSource*>(opaque);
    try {
        if (whence & AVSEEK_SIZE) {
            return src->length();
        }
        whence &= ~AVSEEK_FORCE;
        std::int64_t target = offset;
        if (whence == SEEK_END) {
            const std::int64_t len = src->length();
            if (len < 0) {
                return -1;
            }
            target = len + offset;
        } else if (whence != SEEK_SET) {
            return -1;
        }
        return src->seek(target) ? target : -1;
    } catch (...) {
        return -1;
    }
}

CodecGroup groupOf(AVCodecID id, const char* container) {
    const bool ogg = container != nullptr && std::strstr(container, "ogg") != nullptr;
    const bool mp4 = container != nullptr && std::strstr(container, "mp4") != nullptr;
    switch (id) {
    case AV_CODEC_ID_MP3:
        return CodecGroup::Mp3;
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP1:
        return CodecGroup::Mp2;
    case AV_CODEC_ID_FLAC:
        return ogg ? CodecGroup::FlacOgg : CodecGroup::Flac;
    case AV_CODEC_ID_VORBIS:
        return CodecGroup::Ogg;
    case AV_CODEC_ID_AAC:
        return mp4 ? CodecGroup::Mp4 : CodecGroup::Aac;
    case AV_CODEC_ID_ALAC:
        return CodecGroup::Mp4;
    default:
        break;
    }
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (d != nullptr && std::strncmp(d->name, "pcm_", 4) == 0) {
        return CodecGroup::Wav;
    }
    return CodecGroup::Other;
}

} // namespace

void Decoder::LayoutDeleter::operator()(AVChannelLayout* layout) const {
    av_channel_layout_uninit(layout);
    delete layout;
}

Decoder::~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    swr_free(&swr_);
    avcodec_free_context(&codecCtx_);
    avformat_close_input(&fmt_);
    if (avio_ != nullptr) {
        av_freep(&avio_->buffer);
        avio_context_free(&avio_);
    }
    avio_closep(&netIo_);
}

Result<std::unique_ptr<Decoder>> Decoder::openFile(const std::filesystem::path& path, int outRate) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return {Err::FileOpen, path.string()};
    }
    std::unique_ptr<Decoder> d(new Decoder());
    d->out_.rate = outRate;
    d->path_ = path;
    const Err e = d->open(fileUrl(path).c_str());
    if (e != Err::Ok) {
        return {e, path.string()};
    }
    return d;
}

Result<std::unique_ptr<Decoder>> Decoder::openSource(std::unique_ptr<ByteSource> source, int outRate,
                                                     std::string name) {
    if (!source) {
        return {Err::IllegalParam, "no byte source"};
    }
    std::unique_ptr<Decoder> d(new Decoder());
    d->out_.rate = outRate;
    d->source_ = std::move(source);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kAvioBufferSize));
    d->avio_ =
        avio_alloc_context(buffer, kAvioBufferSize, 0, d->source_.get(), &readSource, nullptr, &seekSource);
    if (d->avio_ == nullptr) {
        av_free(buffer);
        return {Err::Mem};
    }
    d->avio_->seekable = seekSource(d->source_.get(), 0, AVSEEK_SIZE) >= 0 ? AVIO_SEEKABLE_NORMAL : 0;
    const Err e = d->open(nullptr);
    if (e != Err::Ok) {
        return {e, name};
    }
    return d;
}

Result<std::unique_ptr<Decoder>> Decoder::openUrl(const std::string& url, int outRate, const NetOptions& options) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        return {Err::FileOpen};
    }
    std::unique_ptr<Decoder> d(new Decoder());
    d->out_.rate = outRate;
    d->network_ = true;
    d->net_ = options;
    d->openDeadline_ = std::chrono::steady_clock::now() + options.timeout;
    d->opening_.store(true, std::memory_order_release);
    const Err e = d->openNet(url, 0);
    d->opening_.store(false, std::memory_order_release);
    if (e != Err::Ok) {
        // No URL in the detail: it may hold credentials.
        return {e};
    }
    return d;
}

std::vector<std::string> Decoder::fileExtensions() {
    std::vector<std::string> out;
    const std::string demuxers = std::string(kAudioDemuxers) + ",";
    for (std::size_t at = 0; at < demuxers.size();) {
        const std::size_t comma = demuxers.find(',', at);
        const std::string name = demuxers.substr(at, comma - at);
        at = comma + 1;
        const AVInputFormat* format = av_find_input_format(name.c_str());
        if (format == nullptr) {
            continue;
        }
        // Some demuxers find their files by probing and name fewer extensions than they open.
        std::string list = format->extensions != nullptr ? std::string(format->extensions) + "," : std::string();
        if (name == "ogg") {
            list += "oga,opus,spx,";
        } else if (name == "aiff") {
            list += "aif,aiff,aifc,";
        }
        for (std::size_t e = 0; e < list.size();) {
            const std::size_t end = list.find(',', e);
            std::string ext = lowerAscii(list.substr(e, end - e));
            e = end + 1;
            if (!ext.empty() && std::find(out.begin(), out.end(), ext) == out.end()) {
                out.push_back(std::move(ext));
            }
        }
    }
    return out;
}

std::unique_ptr<Decoder> Decoder::openPush(std::shared_ptr<PushQueue> queue, int rate) {
    std::unique_ptr<Decoder> d(new Decoder());
    d->out_ = Format{rate, queue->channels()};
    d->push_ = std::move(queue);
    d->seekable_ = false;
    d->length_ = -1;
    return d;
}

int Decoder::interrupted(void* opaque) noexcept {
    const auto* d = static_cast<const Decoder*>(opaque);
    if (d->net_.cancel != nullptr && d->net_.cancel->load(std::memory_order_acquire)) {
        return 1;
    }
    return d->opening_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() > d->openDeadline_ ? 1
                                                                                                           : 0;
}

std::vector<std::string> Decoder::icyHeaders() const {
    std::vector<std::string> lines;
    std::uint8_t* text = nullptr;
    if (fmt_ == nullptr || fmt_->pb == nullptr ||
        av_opt_get(fmt_->pb, "icy_metadata_headers", AV_OPT_SEARCH_CHILDREN, &text) < 0 || text == nullptr) {
        return lines;
    }
    std::string all(reinterpret_cast<const char*>(text));
    av_free(text);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\n', at);
        std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
        at = end == std::string::npos ? all.size() : end + 1;
    }
    return lines;
}

std::vector<std::string> Decoder::tags() const {
    std::vector<std::string> out;
    if (fmt_ == nullptr) {
        return out;
    }
    for (const AVDictionary* d : {static_cast<const AVDictionary*>(fmt_->metadata),
                                  static_cast<const AVDictionary*>(fmt_->streams[streamIndex_]->metadata)}) {
        const AVDictionaryEntry* e = nullptr;
        while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
            out.push_back(std::string(e->key) + "=" + e->value);
        }
    }
    return out;
}

std::string Decoder::icyMetadata() const {
    std::uint8_t* text = nullptr;
    if (fmt_ == nullptr || fmt_->pb == nullptr ||
        av_opt_get(fmt_->pb, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &text) < 0 || text == nullptr) {
        return {};
    }
    std::string packet(reinterpret_cast<const char*>(text));
    av_free(text);
    return packet;
}

Err Decoder::openNet(const std::string& url, int hops) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        return hops > 0 ? Err::FileForm : Err::FileOpen;
    }
    AVDictionary* opts = netIoOptions(net_);
    AVIOInterruptCB interrupt{&Decoder::interrupted, this};
    const int rc = avio_open2(&netIo_, url.c_str(), AVIO_FLAG_READ, &interrupt, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        return rc == AVERROR_EXIT ? Err::Timeout : Err::FileOpen;
    }
    std::string mime;
    std::uint8_t* text = nullptr;
    if (av_opt_get(netIo_, "mime_type", AV_OPT_SEARCH_CHILDREN, &text) >= 0 && text != nullptr) {
        mime = lowerAscii(reinterpret_cast<const char*>(text));
        av_free(text);
        mime = mime.substr(0, mime.find(';'));
        while (!mime.empty() && mime.back() == ' ') {
            mime.pop_back();
        }
    }
    if (isPlaylist(mime, url)) {
        // A playlist names the stream; only the first entry of one playlist is followed.
        std::string body;
        std::vector<unsigned char> buf(4096);
        while (hops == 0 && body.size() < 64 * 1024) {
            const int n = avio_read(netIo_, buf.data(), static_cast<int>(buf.size()));
            if (n <= 0) {
                break;
            }
            body.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
        }
        avio_closep(&netIo_);
        const std::string next = hops == 0 ? firstPlaylistEntry(body) : std::string();
        if (next.empty()) {
            return Err::FileForm;
        }
        return openNet(next, hops + 1);
    }
    // A web page or any other text is no audio: an unsupported format, not a failed open.
    if (mime.rfind("text/", 0) == 0 || mime == "application/xhtml+xml" || mime == "application/json") {
        return Err::FileForm;
    }
    return open(url.c_str(), demuxerOf(mime));
}

Err Decoder::open(const char* url, const AVInputFormat* format) {
    fmt_ = avformat_alloc_context();
    if (fmt_ == nullptr) {
        return Err::Mem;
    }
    if (avio_ != nullptr) {
        fmt_->pb = avio_;
        fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else if (netIo_ != nullptr) {
        fmt_->pb = netIo_;
        fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    if (network_) {
        fmt_->interrupt_callback.callback = &Decoder::interrupted;
        fmt_->interrupt_callback.opaque = this;
    }
    AVDictionary* opts = network_ ? netOpenOptions(net_) : localOpenOptions(url != nullptr);
    if (network_) {
        // Without a demuxer named by the server, the probe reads no more than a live stream
        // sends within the connection time-out.
        av_dict_set(&opts, "formatprobesize", "32768", 0);
    }
    int rc = avformat_open_input(&fmt_, url, format, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        if (network_) {
            return rc == AVERROR_EXIT ? Err::Timeout : Err::FileOpen;
        }
        return rc == AVERROR(ENOENT) || rc == AVERROR(EACCES) ? Err::FileOpen : Err::FileForm;
    }
    if (avformat_find_stream_info(fmt_, nullptr) < 0) {
        return Err::FileForm;
    }
    streamIndex_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex_ < 0) {
        return Err::FileForm;
    }
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
        if (static_cast<int>(i) != streamIndex_) {
            fmt_->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    AVStream* st = fmt_->streams[streamIndex_];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (codec == nullptr) {
        return Err::Codec;
    }
    codecCtx_ = avcodec_alloc_context3(codec);
    if (codecCtx_ == nullptr || avcodec_parameters_to_context(codecCtx_, st->codecpar) < 0) {
        return Err::Mem;
    }
    codecCtx_->pkt_timebase = st->time_base;
    if (avcodec_open2(codecCtx_, codec, nullptr) < 0) {
        return Err::Codec;
    }
    seekable_ = fmt_->pb != nullptr && (fmt_->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    inRate_ = codecCtx_->sample_rate;
    // A header may claim any rate; converting 1 Hz to a mixer's rate would take gigabytes.
    if (inRate_ < kMinRate || inRate_ > kMaxRate || codecCtx_->ch_layout.nb_channels <= 0) {
        return Err::FileForm;
    }
    if (out_.rate <= 0) {
        out_.rate = inRate_;
    }
    out_.channels = codecCtx_->ch_layout.nb_channels == 1 ? 1 : 2;
    codec_ = groupOf(st->codecpar->codec_id, fmt_->iformat != nullptr ? fmt_->iformat->name : nullptr);
    if (codec_ == CodecGroup::Mp3 || codec_ == CodecGroup::Mp2) {
        preroll_ = kMpegPreroll;
    }

    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        // A gapless file's start time is the encoder delay it skips.
        const std::int64_t skip = st->start_time != AV_NOPTS_VALUE && st->start_time > 0 ? st->start_time : 0;
        length_ = av_rescale_q(st->duration - skip, st->time_base, AVRational{1, out_.rate});
    } else if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0) {
        length_ = av_rescale(fmt_->duration, out_.rate, AV_TIME_BASE);
    }

    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (pkt_ == nullptr || frame_ == nullptr) {
        return Err::Mem;
    }
    // Decode the first frame now: it fixes where frame 0 is and rejects what cannot decode.
    if (!decodeFrame() && badPackets_ > 0) {
        return refusedFrames_ > 0 ? Err::Format : Err::FileForm;
    }
    if (ended_) {
        length_ = pendingCount_;
    }
    return Err::Ok;
}

bool Decoder::converterFits(const AVFrame* frame) const {
    return swr_ != nullptr && frame->format == swrFormat_ && frame->sample_rate == swrRate_ &&
           av_channel_layout_compare(&frame->ch_layout, swrLayout_.get()) == 0;
}

bool Decoder::buildConverter(AVFrame* frame) {
    swr_free(&swr_);
    swrLayout_.reset();
    if (frame->sample_rate < kMinRate || frame->sample_rate > kMaxRate || frame->format < 0 ||
        frame->format >= AV_SAMPLE_FMT_NB || frame->ch_layout.nb_channels <= 0 ||
        av_channel_layout_check(&frame->ch_layout) == 0) {
        return false;
    }
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, out_.channels);
    const int rc = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_FLT, out_.rate, &frame->ch_layout,
                                       static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                       nullptr);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
    }
    swrLayout_.reset(new AVChannelLayout{});
    if (av_channel_layout_copy(swrLayout_.get(), &frame->ch_layout) < 0) {
        swr_free(&swr_);
        swrLayout_.reset();
        return false;
    }
    swrFormat_ = frame->format;
    swrRate_ = frame->sample_rate;
    return true;
}

// Converts into pending_ from frame `offset` on; null drains what the converter holds.
Frames Decoder::runConverter(const AVFrame* frame, Frames offset) {
    const int inCount = frame != nullptr ? frame->nb_samples : 0;
    const int maxOut = swr_get_out_samples(swr_, inCount);
    if (maxOut <= 0) {
        return 0;
    }
    const std::size_t need = static_cast<std::size_t>(offset + maxOut) * out_.channels;
    if (pending_.size() < need) {
        pending_.resize(need);
    }
    auto* dst = reinterpret_cast<uint8_t*>(pending_.data() + offset * out_.channels);
    const int got =
        swr_convert(swr_, &dst, maxOut,
                    frame != nullptr ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inCount);
    return std::max(got, 0);
}

// Decodes until at least one converted frame is pending; false at the end of the stream.
bool Decoder::decodeFrame() {
    while (pendingCount_ == 0) {
        if (ended_) {
            return false;
        }
        const int rc = avcodec_receive_frame(codecCtx_, frame_);
        if (rc == 0) {
            const bool converted = convert(frame_);
            av_frame_unref(frame_);
            if (!converted) {
                // Skipped like an undecodable packet; a stream made of nothing else ends.
                ++refusedFrames_;
                if (++badPackets_ > kMaxBadPackets) {
                    ended_ = true;
                }
            }
            continue;
        }
        if (rc == AVERROR_EOF) {
            convert(nullptr); // what the resampler still holds
            ended_ = true;
            continue;
        }
        if (rc != AVERROR(EAGAIN)) {
            ended_ = true;
            continue;
        }
        if (draining_) {
            ended_ = true;
            continue;
        }
        const int rr = av_read_frame(fmt_, pkt_);
        if (rr < 0) {
            // End of file, or a read failure: a file that ends early ends here.
            draining_ = true;
            avcodec_send_packet(codecCtx_, nullptr);
            continue;
        }
        if (pkt_->stream_index != streamIndex_) {
            av_packet_unref(pkt_);
            continue;
        }
        const int sr = avcodec_send_packet(codecCtx_, pkt_);
        av_packet_unref(pkt_);
        if (sr < 0 && sr != AVERROR(EAGAIN)) {
            if (++badPackets_ > kMaxBadPackets) {
                ended_ = true;
            }
        } else if (sr == 0 && badPackets_ < kMaxBadPackets) {
            badPackets_ = 0;
        }
    }
    return true;
}

// Converts one decoded frame (null: what the converter still holds) into pending_. False when the
// frame's layout, format or rate cannot be converted; the frame is then dropped.
bool Decoder::convert(AVFrame* frame) {
    Frames got = 0;
    bool refused = false;
    if (frame != nullptr && !converterFits(frame)) {
        // Concatenated or chained streams change layout, format or rate between frames: finish
        // with the old converter, then build one for the frames from here on.
        if (swr_ != nullptr) {
            got = runConverter(nullptr, 0);
        }
        refused = !buildConverter(frame);
    }
    if (swr_ != nullptr && !refused) {
        got += runConverter(frame, got);
    }
    if (got <= 0) {
        return !refused;
    }
    // A damaged stream can decode to NaN or infinity; they must never reach a mix.
    // Eight at a time and without branches, so that the compiler uses vectors.
    float* samples = pending_.data();
    const auto finite = [](float v) { return std::fabs(v) <= FLT_MAX ? v : 0.0f; };
    const Frames count = got * out_.channels;
    Frames i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int k = 0; k < 8; ++k) {
            samples[i + k] = finite(samples[i + k]);
        }
    }
    for (; i < count; ++i) {
        samples[i] = finite(samples[i]);
    }
    Frames pos = nextPos_;
    if (syncToTimestamp_ && frame != nullptr && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        const AVStream* st = fmt_->streams[streamIndex_];
        const std::int64_t ts =
            av_rescale_q(frame->best_effort_timestamp, st->time_base, AVRational{1, inRate_});
        if (firstTs_ < 0) {
            firstTs_ = ts;
        }
        pos = av_rescale(ts - firstTs_, out_.rate, inRate_);
        syncToTimestamp_ = false;
    } else if (firstTs_ < 0 && frame != nullptr) {
        firstTs_ = 0;
        syncToTimestamp_ = false;
    }
    pendingOffset_ = 0;
    pendingCount_ = got;
    pendingPos_ = pos;
    nextPos_ = pos + got;
    if (dropUntil_ >= 0) {
        if (nextPos_ <= dropUntil_) {
            pendingCount_ = 0;
            return !refused;
        }
        if (pendingPos_ < dropUntil_) {
            pendingOffset_ = dropUntil_ - pendingPos_;
            pendingCount_ -= pendingOffset_;
            pendingPos_ = dropUntil_;
        }
        dropUntil_ = -1;
    }
    return !refused;
}

Frames Decoder::read(float* dst, Frames capacity, Frames& pos) {
    if (push_) {
        pos = nextPos_;
        const Frames n = push_->read(dst, capacity);
        nextPos_ += n;
        return n;
    }
    // Whole chunks across decoded frames (an MP3 frame is 1,152 samples): fewer, fuller chunks
    // for the ring. A jump in position starts the next call.
    Frames got = 0;
    while (got < capacity && decodeFrame()) {
        if (got == 0) {
            pos = pendingPos_;
        } else if (pendingPos_ != pos + got) {
            break;
        }
        const Frames n = std::min(capacity - got, pendingCount_);
        std::memcpy(dst + got * out_.channels, pending_.data() + pendingOffset_ * out_.channels,
                    static_cast<std::size_t>(n) * out_.channels * sizeof(float));
        pendingOffset_ += n;
        pendingCount_ -= n;
        pendingPos_ += n;
        got += n;
    }
    return got;
}

bool Decoder::chainedFile() {
    if (chained_ < 0) {
        chained_ = 0;
        if (!path_.empty() && fmt_->iformat != nullptr && std::strcmp(fmt_->iformat->name, "ogg") == 0) {
            // A page that begins a logical stream anywhere but at the start of the file.
            std::ifstream in(path_, std::ios::binary);
            std::vector<char> buf(1 << 16);
            std::int64_t offset = 0;
            std::string carry;
            while (chained_ == 0 && in) {
                in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
                std::string chunk = carry + std::string(buf.data(), static_cast<std::size_t>(in.gcount()));
                for (std::size_t at = chunk.find("OggS"); at != std::string::npos && at + 5 < chunk.size();
                     at = chunk.find("OggS", at + 1)) {
                    const std::int64_t pageAt = offset - static_cast<std::int64_t>(carry.size()) + static_cast<std::int64_t>(at);
                    if (pageAt > 0 && chunk[at + 4] == 0 && (chunk[at + 5] & 0x02) != 0) {
                        chained_ = 1;
                        break;
                    }
                }
                offset += in.gcount();
                carry = chunk.size() >= 5 ? chunk.substr(chunk.size() - 5) : chunk;
            }
        }
    }
    return chained_ == 1;
}

Err Decoder::seekByDecoding(Frames target) {
    // Opened afresh, the decoder stands at frame 0 with the first frame decoded; the measured
    // length stays.
    const Frames length = length_;
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    swr_free(&swr_);
    swrLayout_.reset();
    swrFormat_ = -1;
    swrRate_ = 0;
    avcodec_free_context(&codecCtx_);
    avformat_close_input(&fmt_);
    pendingCount_ = 0;
    pendingOffset_ = 0;
    pendingPos_ = 0;
    nextPos_ = 0;
    firstTs_ = -1;
    syncToTimestamp_ = true;
    dropUntil_ = -1;
    draining_ = false;
    ended_ = false;
    badPackets_ = 0;
    refusedFrames_ = 0;
    const Err e = open(fileUrl(path_).c_str());
    length_ = length;
    if (e != Err::Ok) {
        ended_ = true;
        return Err::Position;
    }
    dropUpTo(target);
    return Err::Ok;
}

// What is decoded before `target` is dropped: the pending frame is cut, or dropping goes on
// into the frames still to come.
void Decoder::dropUpTo(Frames target) {
    if (pendingPos_ + pendingCount_ <= target) {
        pendingCount_ = 0;
        dropUntil_ = target;
    } else if (pendingPos_ < target) {
        const Frames skip = target - pendingPos_;
        pendingOffset_ += skip;
        pendingCount_ -= skip;
        pendingPos_ = target;
    }
}

Err Decoder::seek(Frames target) {
    if (push_) {
        return Err::NotAvail;
    }
    if (target < 0) {
        return Err::Position;
    }
    if (chainedFile()) {
        return seekByDecoding(target);
    }
    const AVStream* st = fmt_->streams[streamIndex_];
    const std::int64_t targetIn = av_rescale(target, inRate_, out_.rate);
    const std::int64_t base = firstTs_ < 0 ? 0 : firstTs_;
    // The resampler keeps history, so resampled streams also decode a little ahead.
    const Frames margin = preroll_ + (inRate_ != out_.rate ? 64 : 0);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::int64_t startIn = std::max<std::int64_t>(0, targetIn - (margin << attempt));
        const std::int64_t ts = av_rescale_q(startIn + base, AVRational{1, inRate_}, st->time_base);
        if (av_seek_frame(fmt_, streamIndex_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(fmt_, streamIndex_, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0) {
            return Err::Position;
        }
        avcodec_flush_buffers(codecCtx_);
        // The converter's history belongs to the old position; the next frame builds a new one.
        swr_free(&swr_);
        pendingCount_ = 0;
        pendingOffset_ = 0;
        ended_ = false;
        draining_ = false;
        badPackets_ = 0;
        syncToTimestamp_ = true;
        nextPos_ = av_rescale(startIn, out_.rate, inRate_);
        dropUntil_ = -1;
        // Look at where the demuxer landed before dropping anything.
        if (!decodeFrame()) {
            nextPos_ = target;
            pendingPos_ = target;
            return Err::Ok;
        }
        if (pendingPos_ <= target || startIn == 0) {
            break;
        }
    }
    dropUpTo(target);
    return Err::Ok;
}

void Decoder::useIndex(const SeekIndex& index) {
    AVStream* st = fmt_->streams[streamIndex_];
    for (const auto& e : index.entries) {
        av_add_index_entry(st, e.bytePos, e.timestamp, e.size, 0, AVINDEX_KEYFRAME);
    }
}

Result<SeekIndex> Decoder::scan(const std::filesystem::path& path) {
    AVFormatContext* fmt = nullptr;
    AVDictionary* opts = localOpenOptions(true);
    const int rc = avformat_open_input(&fmt, fileUrl(path).c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        return {Err::FileOpen, path.string()};
    }
    SeekIndex index;
    const int idx = avformat_find_stream_info(fmt, nullptr) >= 0
                        ? av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                        : -1;
    if (idx < 0) {
        avformat_close_input(&fmt);
        return {Err::FileForm, path.string()};
    }
    AVPacket* pkt = av_packet_alloc();
    while (pkt != nullptr && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == idx && pkt->pos >= 0 && pkt->dts != AV_NOPTS_VALUE) {
            index.entries.push_back({pkt->pos, pkt->dts, pkt->size});
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return index;
}

} // namespace oa
