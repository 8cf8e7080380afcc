#pragma once

#include "audio/layer/byte_source.h"
#include "audio/layer/error.h"
#include "audio/layer/types.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVIOContext;
struct SwrContext;
struct AVPacket;
struct AVFrame;
struct AVChannelLayout;
struct AVInputFormat;

namespace oa {

class PushQueue;

// How a network stream is opened. Every wait inside FFmpeg is cut short by `cancel` and, while
// opening, by the connection time-out; a read that gets no byte for the time-out fails.
struct NetOptions {
    std::string userAgent;
    std::chrono::milliseconds timeout{5000};
    const std::atomic<bool>* cancel = nullptr; // outlives the decoder
};

// Packet positions of a whole file, so a seek lands on the right packet without reading ahead.
struct SeekIndex {
    struct Entry {
        std::int64_t bytePos;
        std::int64_t timestamp; // in the stream's time base
        int size;
    };
    std::vector<Entry> entries;
};

// Decodes one audio stream into interleaved float frames at the output rate, with mono kept
// mono and anything wider mixed down to stereo. Not thread-safe: one worker at a time.
class Decoder {
public:
    // Sample rates real audio uses; a file or frame claiming another is refused.
    static constexpr int kMinRate = 1000;
    static constexpr int kMaxRate = 384000;

    // Any thread (the load path).
    static Result<std::unique_ptr<Decoder>> openFile(const std::filesystem::path& path, int outRate);
    static Result<std::unique_ptr<Decoder>> openSource(std::unique_ptr<ByteSource> source, int outRate,
                                                       std::string name);
    // Any thread. HTTP or HTTPS with ICY metadata asked for; blocks until the format is known.
    static Result<std::unique_ptr<Decoder>> openUrl(const std::string& url, int outRate, const NetOptions& options);
    // Any thread: decodes nothing, hands out what a feeder put into `queue` (a push stream).
    static std::unique_ptr<Decoder> openPush(std::shared_ptr<PushQueue> queue, int rate);
    // Any thread: the file name extensions (lower case, no dot) of the audio demuxers a file may
    // open with, as FFmpeg names them.
    static std::vector<std::string> fileExtensions();
    // Reads every packet of a file; runs on a worker, never in the load path.
    static Result<SeekIndex> scan(const std::filesystem::path& path);
    // The worker that holds the stream's decoding lock, or the load path before the stream exists.
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Any thread: fixed once opened.
    Format format() const { return out_; }
    CodecGroup codec() const { return codec_; }
    // Frames at the output rate, -1 when unknown.
    Frames length() const { return length_; }
    // The load path, before the decoder goes to its stream: a length measured by other means.
    void setLength(Frames frames) { length_ = frames; }
    bool seekable() const { return seekable_; }

    // Any thread: the queue of a push decoder, else null.
    const std::shared_ptr<PushQueue>& pushQueue() const { return push_; }
    // The owning thread, network decoders: the ICY header lines ("icy-name: x") and the latest
    // metadata block ("StreamTitle='...';").
    std::vector<std::string> icyHeaders() const;
    std::string icyMetadata() const;
    // Any thread, once opened: the container's and the audio stream's tags as "NAME=value", the
    // names as the container gives them (Vorbis comments in capitals).
    std::vector<std::string> tags() const;

    // The owning worker: up to `capacity` frames into `dst`; `pos` gets the source frame of the
    // first one. 0 = end.
    Frames read(float* dst, Frames capacity, Frames& pos);
    // The owning worker. Sample-exact where the container allows it; decoders with overlap get a
    // pre-roll.
    Err seek(Frames target);
    // The owning worker.
    void useIndex(const SeekIndex& index);

private:
    Decoder() = default;
    Err open(const char* url, const AVInputFormat* format = nullptr);
    // Network decoders: connects, follows one playlist (.pls, .m3u) to its first stream, and
    // opens the demuxer the server's Content-Type names.
    Err openNet(const std::string& url, int hops);
    // Files of chained Ogg links: each link keeps a clock of its own, so a position is reached by
    // decoding from the start, counting, as a straight play does.
    bool chainedFile();
    Err seekByDecoding(Frames target);
    void dropUpTo(Frames target);
    static int interrupted(void* opaque) noexcept;
    bool decodeFrame();
    bool convert(AVFrame* frame);
    bool converterFits(const AVFrame* frame) const;
    bool buildConverter(AVFrame* frame);
    Frames runConverter(const AVFrame* frame, Frames offset);

    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* codecCtx_ = nullptr;
    AVIOContext* avio_ = nullptr;
    SwrContext* swr_ = nullptr;
    // What the converter was built for: a stream may change any of them between frames.
    struct LayoutDeleter {
        void operator()(AVChannelLayout* layout) const;
    };
    std::unique_ptr<AVChannelLayout, LayoutDeleter> swrLayout_;
    int swrFormat_ = -1;
    int swrRate_ = 0;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::unique_ptr<ByteSource> source_;
    int streamIndex_ = -1;
    int inRate_ = 0; // the rate at open: the unit of timestamps and seeks
    Format out_;
    CodecGroup codec_ = CodecGroup::Other;
    Frames length_ = -1;
    Frames preroll_ = 0; // input samples decoded and dropped before a seek target
    bool seekable_ = true;
    std::filesystem::path path_; // a file decoder's file
    int chained_ = -1;            // -1: not looked at yet

    std::vector<float> pending_; // converted frames not yet handed out
    Frames pendingOffset_ = 0;
    Frames pendingCount_ = 0;
    Frames pendingPos_ = 0;
    Frames nextPos_ = 0;          // output position of the next converted frame
    std::int64_t firstTs_ = -1;   // input-sample timestamp of frame 0
    bool syncToTimestamp_ = true; // take the next frame's position from its timestamp
    Frames dropUntil_ = -1;
    bool draining_ = false;
    bool ended_ = false;
    int badPackets_ = 0;
    int refusedFrames_ = 0; // frames whose layout, format or rate cannot be converted

    std::shared_ptr<PushQueue> push_;
    // Network decoders.
    AVIOContext* netIo_ = nullptr; // the connection, ours to close
    bool network_ = false;
    NetOptions net_;
    std::chrono::steady_clock::time_point openDeadline_{};
    std::atomic<bool> opening_{false};
};

} // namespace oa
