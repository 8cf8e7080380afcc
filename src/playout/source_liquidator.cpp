#include "playout/source_liquidator.h"

#include "core/object/message_queue.h"
#include "playlist/items/cue_data.h"
#include "playout/player_control.h"

#include <algorithm>

namespace ondavera {

TSourceLiquidator::TSourceLiquidator(IInstanceData* instance) {
    // No owner for the dispatcher to pin: the playback control frees the liquidator, and the
    // queue's end waits for a running delivery.
    ownedQueue_ = std::make_unique<TSyncMessageQueue>(instance, nullptr, "TSourceLiquidator");
    queue_ = ownedQueue_.get();
    queue_->SetHandler([this](const Ref<IBaseMessage>& message) { Handle(message); });
}

TSourceLiquidator::~TSourceLiquidator() {
    std::vector<Ref<IAudioSource>> sources;
    {
        std::lock_guard lock(mutex_);
        sources.swap(sources_);
    }
    for (const Ref<IAudioSource>& source : sources) {
        queue_->Unsubscribe(source.get());
    }
    // Waits for a message being handled.
    ownedQueue_.reset();
    // The sources still kept go last, once no message can reach this object.
}

void TSourceLiquidator::Add(const Ref<IAudioSource>& source) {
    if (!source) {
        return;
    }
    // The player's loop goes with it: a looping source would otherwise never reach its end
    // and sound on under everything that follows.
    if (Ref<ILoopableAudioSource> loopable = Query<ILoopableAudioSource>(source)) {
        loopable->ClearAudioLoop();
    }
    queue_->Subscribe(source.get());
    {
        std::lock_guard lock(mutex_);
        sources_.push_back(source);
    }
    // Its end may have been reported to the player before this queue listened: a source that
    // no longer plays would otherwise be kept until the playlist goes.
    if (!source->GetIsPlaying()) {
        Release(source->GetObjectID());
    }
}

void TSourceLiquidator::AddFromPlayer(TPlayerControl& player) {
    Add(player.GetSource());
}

void TSourceLiquidator::FadeAll() {
    std::vector<Ref<IAudioSource>> sources;
    {
        std::lock_guard lock(mutex_);
        sources = sources_;
    }
    const TTimeValue duration = FadeTime();
    for (const Ref<IAudioSource>& source : sources) {
        FadeOrRelease(source, duration);
    }
}

void TSourceLiquidator::FadeOrRelease(const Ref<IAudioSource>& source, TTimeValue duration) {
    source->FadeOut(duration);
    // A source that has stopped meanwhile fades nothing and reports no end of fade: its end is
    // on its way or already went by, and it must not be kept until the playlist goes.
    if (!source->GetIsPlaying()) {
        Release(source->GetObjectID());
    }
}

std::int64_t TSourceLiquidator::GetFadeDuration() {
    std::lock_guard lock(mutex_);
    return fadeDuration_;
}

void TSourceLiquidator::SetFadeDuration(std::int64_t milliseconds) {
    std::lock_guard lock(mutex_);
    fadeDuration_ = milliseconds;
}

int TSourceLiquidator::GetSourceCount() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(sources_.size());
}

TTimeValue TSourceLiquidator::FadeTime() {
    return TTimeValue{GetFadeDuration() * (TimeValuesPerSecond / 1000)};
}

Ref<IAudioSource> TSourceLiquidator::Find(TObjectID id) {
    std::lock_guard lock(mutex_);
    for (const Ref<IAudioSource>& source : sources_) {
        if (source->GetObjectID() == id) {
            return source;
        }
    }
    return nullptr;
}

void TSourceLiquidator::Release(TObjectID id) {
    Ref<IAudioSource> released;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(sources_.begin(), sources_.end(),
                               [id](const Ref<IAudioSource>& source) { return source->GetObjectID() == id; });
        if (it == sources_.end()) {
            return;
        }
        released = std::move(*it);
        sources_.erase(it);
    }
    queue_->Unsubscribe(released.get());
    // The last reference goes here, outside the list's lock.
}

void TSourceLiquidator::Handle(const Ref<IBaseMessage>& message) {
    const std::string& type = message->GetMessageType();
    Ref<IAudioSource> source = Find(message->GetSender());
    if (!source) {
        return;
    }
    if (type == "AUDIOSOURCE_EOF" || type == "AUDIOSOURCE_ENDOFFADE") {
        source = nullptr;
        Release(message->GetSender());
    } else if (type == "AUDIOSOURCE_CUEDATA_MARKER" && message->GetDataCount() > 0) {
        const std::int64_t position = message->GetData(0).AsInt64();
        if (position == ptCueOut) {
            source = nullptr;
            Release(message->GetSender());
        } else if (position == ptFadeOut) {
            FadeOrRelease(source, FadeTime());
        }
    }
}

} // namespace ondavera
