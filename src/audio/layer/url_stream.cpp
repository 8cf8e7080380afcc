/*
 * Feeds a reader from a network decoder and turns changes of its metadata into Meta events. Each
 * read() advances position_ and then compares the decoder's current metadata block with the kept
 * one. mutex_ guards the texts and the list of syncs; position_ needs no lock because only the
 * reader's thread uses it.
 */
#include "audio/layer/url_stream.h"

#include "audio/layer/engine_core.h"

#include <algorithm>

namespace oa {

UrlStream::UrlStream(std::shared_ptr<EngineCore> core, std::unique_ptr<Decoder> decoder,
                     std::shared_ptr<std::atomic<bool>> cancel)
    : core_(std::move(core)), decoder_(std::move(decoder)), cancel_(std::move(cancel)),
      format_(decoder_->format()), codec_(decoder_->codec()) {
    // Metadata present at opening is stored here, so meeting the same block in the first read
    // raises no event.
    headers_ = decoder_->icyHeaders();
    metadata_ = decoder_->icyMetadata();
}

UrlStream::~UrlStream() {
    std::vector<std::pair<SyncId, SyncType>> syncs;
    {
        std::lock_guard lock(mutex_);
        syncs.swap(syncs_);
    }
    for (const auto& s : syncs) {
        core_->events.unregisterSync(s.first);
    }
}

std::vector<std::string> UrlStream::icyHeaders() const {
    std::lock_guard lock(mutex_);
    return headers_;
}

std::string UrlStream::metadata() const {
    std::lock_guard lock(mutex_);
    return metadata_;
}

Frames UrlStream::read(float* dst, Frames n) {
    if (cancelled()) {
        return 0;
    }
    Frames pos = 0;
    const Frames got = decoder_->read(dst, n, pos);
    position_ += got;
    checkMetadata();
    // A cancel during the decoder's read discards the frames it returned.
    return cancelled() ? 0 : got;
}

void UrlStream::checkMetadata() {
    std::string packet = decoder_->icyMetadata();
    std::vector<SyncId> ids;
    {
        std::lock_guard lock(mutex_);
        if (packet.empty() || packet == metadata_) {
            return;
        }
        metadata_ = std::move(packet);
        for (const auto& s : syncs_) {
            if (s.second == SyncType::Meta) {
                ids.push_back(s.first);
            }
        }
    }
    // Posted from a copy of the ids, with mutex_ already released.
    for (SyncId id : ids) {
        SyncEvent e;
        e.id = id;
        e.type = SyncType::Meta;
        // position_ already includes the block just read, so the event carries the frame after it.
        e.pos = position_;
        core_->events.post(e);
    }
}

SyncId UrlStream::setSync(SyncType type, SyncFn fn) {
    if (type != SyncType::Meta && type != SyncType::Download) {
        return 0;
    }
    const SyncId id = core_->events.registerPosted(std::move(fn));
    std::lock_guard lock(mutex_);
    syncs_.emplace_back(id, type);
    return id;
}

void UrlStream::removeSync(SyncId id) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(syncs_, [id](const auto& s) { return s.first == id; });
    }
    // Called without mutex_, so a callback still running can call metadata() meanwhile.
    core_->events.unregisterSync(id);
}

} // namespace oa
