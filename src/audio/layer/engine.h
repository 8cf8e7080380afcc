#pragma once

#include "audio/layer/byte_source.h"
#include "audio/layer/engine_core.h"
#include "audio/layer/error.h"
#include "audio/layer/types.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace oa {

class UrlStream;

// How a network stream is opened.
struct UrlOptions {
    int rate = 0; // output rate; 0 keeps the stream's own
    std::string userAgent;
    std::chrono::milliseconds timeout{5000}; // connecting, and each read
    // Set by any thread to end a connect or a read under way; null: only the time-out ends them.
    std::shared_ptr<std::atomic<bool>> cancel;
};

// One per process: owns the decoder pool and the event thread.
class Engine {
public:
    // Control thread, once per process; destroyed by the same thread.
    explicit Engine(EngineConfig config = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Any control thread. Opening reads the headers and the first frame; the rest is decoded ahead
    // by the pool.
    Result<StreamPtr> openFile(const std::filesystem::path& path, StreamFlags flags = {});
    Result<StreamPtr> openUser(std::unique_ptr<ByteSource> source, StreamFlags flags = {},
                               std::string name = {});
    // Any control thread: a stream that plays `source` with tempo and pitch. It takes over the
    // source's decoding, so the source must not have played; the source plays nothing after.
    Result<StreamPtr> createTempo(const StreamPtr& source);
    // Any thread; blocks until connected and the format is known, the time-out passed or the
    // cancel flag was set. The caller reads the stream on its own thread.
    Result<std::unique_ptr<UrlStream>> openUrl(const std::string& url, UrlOptions options = {});
    // Any control thread: an audio file on an HTTP server, decoded ahead like a local file and
    // seekable through byte ranges where the server serves them. Blocks until the format is
    // known or the time-out passed; later reads give up after the time-out too.
    Result<StreamPtr> openNetworkFile(const std::string& url, StreamFlags flags = {}, UrlOptions options = {});
    // Any control thread: a stream fed by put(), holding at most `capacity` frames not yet
    // decoded ahead; it never ends on its own.
    Result<StreamPtr> createPush(Format format, Frames capacity, std::string name = {});
    Result<MixerPtr> createMixer(Format format, int maxBlockFrames = 4096);

    // Control threads, never the event thread (tests, offline renders): every stream decoded ahead
    // as far as it goes, every due event delivered.
    void waitIdle();

    // Any thread: what outputs, streams and mixers share with the engine.
    const std::shared_ptr<EngineCore>& core() const { return core_; }

private:
    std::shared_ptr<EngineCore> core_;
};

} // namespace oa
