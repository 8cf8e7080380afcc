#include "audio/layer/engine.h"

#include "audio/layer/decoder.h"
#include "audio/layer/mixer.h"
#include "audio/layer/push_queue.h"
#include "audio/layer/stream.h"
#include "audio/layer/true_length.h"
#include "audio/layer/url_stream.h"

#include <algorithm>

extern "C" {
#include <libavutil/log.h>
}

namespace oa {

namespace {
constexpr int kMaxRate = 384000;
// Files up to this size are measured in the load path: a few milliseconds of reading.
constexpr std::uintmax_t kMeasureNowBytes = 64u << 20;
// Ogg is decoded to be measured: a few minutes of it at most in the load path.
constexpr std::uintmax_t kDecodeNowBytes = 4u << 20;
} // namespace

Engine::Engine(EngineConfig config) : core_(std::make_shared<EngineCore>(config)) {
    // Failures come back as error codes; the libraries' own chatter would only clutter stderr.
    av_log_set_level(AV_LOG_QUIET);
}

Engine::~Engine() {
    // Streams and mixers may outlive the engine; its threads must not.
    core_->pool.stop();
    core_->events.stop();
}

Result<StreamPtr> Engine::openFile(const std::filesystem::path& path, StreamFlags flags) {
    if (flags.rate < 0 || flags.rate > kMaxRate) {
        return {Err::Freq};
    }
    auto d = Decoder::openFile(path, flags.rate);
    if (!d) {
        return {d.error(), d.detail()};
    }
    // Headers only guess the length of many files. A file measured before (by its check, or by
    // another player) gets its true length at once; a small one is measured now; a large one on
    // a worker, so a load never waits long for it.
    const int rate = d.value()->format().rate;
    // PCM's length follows from the file's size: nothing to measure.
    const bool pcm = d.value()->codec() == CodecGroup::Wav;
    Frames measured = pcm ? d.value()->length() : measuredLength(path, rate);
    std::error_code ec;
    const bool decodes = d.value()->codec() == CodecGroup::Ogg || d.value()->codec() == CodecGroup::FlacOgg;
    if (measured < 0 && std::filesystem::file_size(path, ec) <= (decodes ? kDecodeNowBytes : kMeasureNowBytes) &&
        !ec) {
        if (auto m = measureLength(path, rate)) {
            measured = *m;
        }
    }
    if (measured >= 0) {
        d.value()->setLength(measured);
    }
    auto stream = std::make_shared<Stream>(core_, std::move(d.value()), path.filename().string());
    core_->pool.add(stream);
    if (measured < 0) {
        std::weak_ptr<Stream> weak = stream;
        core_->pool.post([weak, path, rate] {
            auto m = measureLength(path, rate);
            if (auto s = weak.lock(); s && m) {
                s->setLength(*m);
            }
        });
    }
    if (flags.prescan) {
        std::weak_ptr<Stream> weak = stream;
        core_->pool.post([weak, path] {
            auto index = Decoder::scan(path);
            if (auto s = weak.lock(); s && index) {
                s->setIndex(std::move(index.value()));
            }
        });
    }
    return Stream::handOut(std::move(stream));
}

Result<StreamPtr> Engine::openUser(std::unique_ptr<ByteSource> source, StreamFlags flags, std::string name) {
    if (flags.rate < 0 || flags.rate > kMaxRate) {
        return {Err::Freq};
    }
    auto d = Decoder::openSource(std::move(source), flags.rate, name);
    if (!d) {
        return {d.error(), d.detail()};
    }
    auto stream = std::make_shared<Stream>(core_, std::move(d.value()), std::move(name));
    core_->pool.add(stream);
    return Stream::handOut(std::move(stream));
}

Result<StreamPtr> Engine::createTempo(const StreamPtr& source) {
    if (!source || source->isTempo()) {
        return {Err::Handle};
    }
    if (source->active() != Active::Stopped) {
        return {Err::Already};
    }
    auto d = source->releaseDecoder();
    if (!d) {
        return {Err::Handle};
    }
    const std::string name = source->info().name;
    // The decoder may have decoded ahead for the source: the tempo stream starts where it was.
    const Frames at = source->position();
    auto stream = std::make_shared<Stream>(core_, std::move(d), name, true);
    // Always a seek: the decoder stands wherever the source's worker left it.
    stream->setPosition(std::max<Frames>(0, at));
    core_->pool.add(stream);
    return Stream::handOut(std::move(stream));
}

Result<std::unique_ptr<UrlStream>> Engine::openUrl(const std::string& url, UrlOptions options) {
    if (options.rate < 0 || options.rate > kMaxRate) {
        return {Err::Freq};
    }
    auto cancel = options.cancel ? options.cancel : std::make_shared<std::atomic<bool>>(false);
    NetOptions net;
    net.userAgent = std::move(options.userAgent);
    net.timeout = options.timeout;
    net.cancel = cancel.get();
    auto d = Decoder::openUrl(url, options.rate, net);
    if (!d) {
        return {d.error(), d.detail()};
    }
    return std::make_unique<UrlStream>(core_, std::move(d.value()), std::move(cancel));
}

Result<StreamPtr> Engine::openNetworkFile(const std::string& url, StreamFlags flags, UrlOptions options) {
    if (flags.rate < 0 || flags.rate > kMaxRate) {
        return {Err::Freq};
    }
    NetOptions net;
    net.userAgent = std::move(options.userAgent);
    net.timeout = options.timeout;
    // Only the connection time-out and each read's time-out end its waits: the stream is
    // decoded on the pool's workers, which nobody cancels.
    auto d = Decoder::openUrl(url, flags.rate, net);
    if (!d) {
        return {d.error(), d.detail()};
    }
    const std::size_t slash = url.find_last_of('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    name = name.substr(0, name.find_first_of("?#"));
    auto stream = std::make_shared<Stream>(core_, std::move(d.value()), std::move(name));
    core_->pool.add(stream);
    return Stream::handOut(std::move(stream));
}

Result<StreamPtr> Engine::createPush(Format format, Frames capacity, std::string name) {
    if (format.rate < Decoder::kMinRate || format.rate > kMaxRate) {
        return {Err::Freq};
    }
    if (format.channels < 1 || format.channels > 2 || capacity <= 0) {
        return {Err::IllegalParam};
    }
    auto d = Decoder::openPush(std::make_shared<PushQueue>(format.channels, capacity), format.rate);
    auto stream = std::make_shared<Stream>(core_, std::move(d), std::move(name));
    core_->pool.add(stream);
    return Stream::handOut(std::move(stream));
}

Result<MixerPtr> Engine::createMixer(Format format, int maxBlockFrames) {
    if (format.rate <= 0 || format.rate > kMaxRate) {
        return {Err::Freq};
    }
    if (format.channels < 2 || format.channels % 2 != 0 || maxBlockFrames <= 0) {
        return {Err::IllegalParam};
    }
    return MixerPtr(std::make_shared<Mixer>(core_, format, maxBlockFrames));
}

void Engine::waitIdle() {
    core_->pool.waitFilled();
    core_->events.flush();
}

} // namespace oa
