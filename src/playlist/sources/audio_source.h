#pragma once

#include "core/object/interface_id.h"
#include "core/object/update_object.h"
#include "core/text/time_value.h"
#include "playlist/items/cue_data.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ondavera {

class IAudioDevice;
class IEnvelope;
class IPlaylistItem;

enum TAudioSourceOption {
    asoLogging,         // report the item to the logger at start and stop, log its tracks
    asoWorkActionLists, // run the item's start and stop actions
};
using TAudioSourceOptions = TEnumSet<TAudioSourceOption>;

// The playable object an item builds when a player loads it.
class IAudioSource : public virtual IUpdateObject {
public:
    virtual Ref<IPlaylistItem> GetItem() = 0;
    virtual TAudioSourceOptions GetOptions() = 0;
    virtual void SetOptions(TAudioSourceOptions iValue) = 0;
    // 0 to 100.
    virtual std::uint8_t GetVolume() = 0;
    virtual void SetVolume(std::uint8_t iValue) = 0;
    virtual bool GetIsPlaying() = 0;
    virtual void Start() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual void FadeOut(TTimeValue iDuration) = 0;
    virtual bool CanChangeDevice(const Ref<IAudioDevice>& iDevice) = 0;
    virtual void ChangeDevice(const Ref<IAudioDevice>& iDevice) = 0;
};
ONDAVERA_INTERFACE(IAudioSource, "{0B8D395B-7B1C-4E20-84C5-7A15853D272B}")

// A source with a time line of its own: positions and durations are measured on it.
class ICueableAudioSource : public virtual IAudioSource {
public:
    virtual TTimeValue GetDuration() = 0;
    virtual TTimeValue GetPosition() = 0;
    virtual void SetPosition(TTimeValue iValue) = 0;
    // Makes the source's cue data equal to `iValue`; the list itself is not kept.
    virtual void SetCueData(const Ref<ICueData>& iValue) = 0;
};
ONDAVERA_INTERFACE(ICueableAudioSource, "{DD337FFA-6291-41C2-84AD-09B409367D69}")

// A cueable source that repeats a stretch of itself on the very frame, so a looping player plays
// no gap where a restart on the end message would leave one. Sources that cannot, restart.
class ILoopableAudioSource : public virtual IInterface {
public:
    // From iEnd back to iStart for as long as it plays; iEnd below 0: the source's own end.
    virtual void SetAudioLoop(TTimeValue iStart, TTimeValue iEnd) = 0;
    virtual void ClearAudioLoop() = 0;
};

using IAudioSourceArray = std::vector<Ref<IAudioSource>>;

// An item that wants to know when a source built for it has started.
class INotifyItemStarted : public virtual IInterface {
public:
    virtual void ItemStarted(const Ref<IAudioSource>& iSource) = 0;
};
ONDAVERA_INTERFACE(INotifyItemStarted, "{98DC4C2A-3431-428B-BA0A-AF07C4BCFA59}")

class IPitchableAudioSource : public virtual IInterface {
public:
    virtual float GetPitch() = 0;
    virtual void SetPitch(float iValue) = 0;
    virtual float GetTempo() = 0;
    virtual void SetTempo(float iValue) = 0;
};
ONDAVERA_INTERFACE(IPitchableAudioSource, "{30024082-E111-4717-A378-4F1EBC9FB1D8}")

// Pre-listening a cue point: the source plays a short stretch from a position over and over.
class ICueMode : public virtual IInterface {
public:
    virtual void CueModeOn(TTimeValue iPosition) = 0;
    virtual void CueModeOff() = 0;
};
ONDAVERA_INTERFACE(ICueMode, "{8D4921B7-7714-45D9-9837-BAF0A10D42FB}")

class IVolumeEnvelope : public virtual IInterface {
public:
    virtual void SetVolumeEnvelope(const Ref<IEnvelope>& iValue) = 0;
};
ONDAVERA_INTERFACE(IVolumeEnvelope, "{C175E4E2-A246-4212-B615-D52DF22E1C8D}")

// The title of what the source plays at this moment.
class IDynamicTitle : public virtual IInterface {
public:
    virtual std::string GetDynamicTitle() = 0;
};
ONDAVERA_INTERFACE(IDynamicTitle, "{27E97BB3-914C-482F-821C-E59E202DF493}")

// The cue item a player places where its item is about to end.
class IEOFWarningCueDataItem : public virtual ICueDataItem {};
ONDAVERA_INTERFACE(IEOFWarningCueDataItem, "{610A2BDD-E0A6-466C-B5EC-60F72A58ACFB}")

// Base of every source. Derived sources implement DoStart, DoPause, DoStop, DoFadeOut,
// GetVolume and SetVolume, which run inside an update of the source, and report their end,
// the end of a fade and the cue items they pass with SignalEOF, SignalEndOfFade and
// CueDataItemReached, also inside an update. The messages of an update are posted when its
// outermost EndUpdate runs, in the order they were built.
//
// Logging, the item's ItemStarted and the start and stop action lists read the item (whose
// lock ranks above the source's) and may wait for slow peers, so they never run under the
// source's lock: an update queues them, and once its outermost EndUpdate has given the lock
// back a worker runs them, one at a time and in the order they were queued.
class TBaseAudioSource : public TUpdateObject, public virtual IAudioSource {
public:
    TBaseAudioSource(IInstanceData* instance, Ref<IPlaylistItem> item);
    ~TBaseAudioSource() override;

    Ref<IPlaylistItem> GetItem() override;
    TAudioSourceOptions GetOptions() override;
    void SetOptions(TAudioSourceOptions iValue) override;
    bool GetIsPlaying() override;
    void Start() override;
    void Pause() override;
    void Stop() override;
    void FadeOut(TTimeValue iDuration) override;
    bool CanChangeDevice(const Ref<IAudioDevice>& iDevice) override;
    // "ChangeDevice: not supported".
    void ChangeDevice(const Ref<IAudioDevice>& iDevice) override;

    // The ICueableAudioSource entry of derived cueable sources: cue items found in both
    // lists stay the same objects.
    void SetCueData(const Ref<ICueData>& iValue);

    void AfterConstruction() override;

protected:
    // The source's cue data, created once after construction; derived sources answer their
    // own kind. It shares the source's lock.
    virtual Ref<TCueData> CreateCueData();
    virtual void DoStart() = 0;
    virtual void DoPause() = 0;
    virtual void DoStop() = 0;
    virtual void DoFadeOut(TTimeValue duration) = 0;
    // Playback reached the end, or a fade ended: stop if playing, then post the message.
    virtual void SignalEOF();
    virtual void SignalEndOfFade();
    // Markers, the end-of-file warning and tracks are reported as the source's own; a
    // container's item placed on a child goes to the container as "AUDIOSOURCE_CUEDATA_META"
    // (parameter: the container's item).
    void CueDataItemReached(const Ref<ICueDataItem>& item);
    // The stop path after playing was cleared: stop log and stop actions.
    void Stopped();

    // Under the lock.
    bool Playing() const { return playing_; }
    Ref<ICueData> CueData() const { return cueData_; }
    // Runs `work` after the outermost update has ended, on the source's worker.
    void Defer(std::function<void()> work);

    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void NotifyChanges() override;
    void Unlock() override;

private:
    struct TOutbox;
    class TOutboxRun;
    void Signal(const char* messageType);
    void StartOutbox();
    // The logging test, for work queued under options `options`; reads the item.
    static bool ShouldLog(IInstanceData* instance, TAudioSourceOptions options, const Ref<IPlaylistItem>& item);

    const Ref<IPlaylistItem> item_;
    std::atomic<std::uint32_t> options_{0};
    std::uint64_t startTick_ = 0;
    std::vector<Ref<IBaseMessage>> pending_;
    Ref<TCueData> cueData_;
    bool playing_ = false;
    std::shared_ptr<TOutbox> outbox_;
};

} // namespace ondavera
