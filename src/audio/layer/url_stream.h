#pragma once

#include "audio/layer/decoder.h"
#include "audio/layer/error.h"
#include "audio/layer/types.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oa {

struct EngineCore;

// A network stream (HTTP, Icecast, Shoutcast) decoded on its reader's own thread: the reader pulls
// frames with read(). ICY metadata that arrives while reading raises Meta syncs on the event
// thread. Every blocking wait ends when cancel() is called or the connection time-out passes.
class UrlStream {
public:
    // Engine::openUrl.
    UrlStream(std::shared_ptr<EngineCore> core, std::unique_ptr<Decoder> decoder,
              std::shared_ptr<std::atomic<bool>> cancel);
    ~UrlStream();
    UrlStream(const UrlStream&) = delete;
    UrlStream& operator=(const UrlStream&) = delete;

    // Any thread.
    Format format() const { return format_; }
    CodecGroup codec() const { return codec_; }
    // Any thread: the ICY header lines as received ("icy-name: x"), and the latest metadata
    // block ("StreamTitle='...';StreamUrl='';"), empty before the first.
    std::vector<std::string> icyHeaders() const;
    std::string metadata() const;

    // The reader's thread: up to n frames; 0 when the stream ended, dropped or was cancelled.
    Frames read(float* dst, Frames n);
    // Any thread: ends any wait of the reader at once; later reads give 0.
    void cancel() { cancel_->store(true, std::memory_order_release); }
    bool cancelled() const { return cancel_->load(std::memory_order_acquire); }

    // Any control thread: Meta syncs fire when a new metadata block arrives.
    SyncId setSync(SyncType type, SyncFn fn);
    // Any thread: no callback runs after this returns.
    void removeSync(SyncId id);

private:
    void checkMetadata();

    std::shared_ptr<EngineCore> core_;
    std::unique_ptr<Decoder> decoder_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    Format format_;
    CodecGroup codec_;
    Frames position_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> headers_;
    std::string metadata_;
    std::vector<std::pair<SyncId, SyncType>> syncs_;
};

using UrlStreamPtr = std::unique_ptr<UrlStream>;

} // namespace oa
