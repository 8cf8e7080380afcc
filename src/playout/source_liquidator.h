#pragma once

#include "core/object/instance_object.h"
#include "playlist/sources/audio_source.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ondavera {

class TMessageQueue;
class TPlayerControl;

// Keeps sources sounding that a playlist took off its players (a single-player hand-over, a
// link chain, a detached play), fades them at their fade-out point or on request, and lets
// them go once they have ended. Owned and freed by its playback control.
//
// Threads: Add, AddFromPlayer and FadeAll run under the playback control's lock on whichever
// thread runs its rules; the sources' messages arrive on the dispatcher thread without that
// lock. The list has a small lock of its own, never held while a source is called.
class TSourceLiquidator final : public TSemiInterfacedObject {
public:
    explicit TSourceLiquidator(IInstanceData* instance);
    ~TSourceLiquidator() override;

    // The source keeps sounding as it was, without its player's loop, to its end.
    void Add(const Ref<IAudioSource>& source);
    void AddFromPlayer(TPlayerControl& player);
    // Every kept source fades over the fade duration.
    void FadeAll();

    // Milliseconds, as the playlist's setting stores it.
    std::int64_t GetFadeDuration();
    void SetFadeDuration(std::int64_t milliseconds);
    int GetSourceCount();

private:
    void Handle(const Ref<IBaseMessage>& message);
    Ref<IAudioSource> Find(TObjectID id);
    void Release(TObjectID id);
    void FadeOrRelease(const Ref<IAudioSource>& source, TTimeValue duration);
    TTimeValue FadeTime();

    std::unique_ptr<TMessageQueue> ownedQueue_;
    // Set once at creation: a message handled while the liquidator goes reads this, not the
    // owning pointer that its destruction clears.
    TMessageQueue* queue_ = nullptr;
    std::mutex mutex_;
    std::vector<Ref<IAudioSource>> sources_;
    std::int64_t fadeDuration_ = 1000;
};

} // namespace ondavera
