/*
 * Keeps the playing state of an audio source and turns each change into two outputs. Public calls
 * open an update, run the derived source's hook and note what follows: messages go to pending_,
 * which NotifyChanges posts, and work that reads the item or the logger goes through Defer into a
 * queue shared with a worker. When the outermost update ends, Unlock has StartOutbox launch a
 * worker unless one is already running, and that worker empties the queue in order.
 * AfterConstruction has to run before cue data is used, since cueData_ is null until then.
 */
#include "playlist/sources/audio_source.h"

#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "core/platform/debug_log.h"
#include "core/platform/platform.h"
#include "core/text/format.h"
#include "playlist/actions/action_list.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/playlist_item.h"

#include <deque>
#include <exception>
#include <mutex>

namespace ondavera {

// Work queued by the source's updates. It outlives the source while a worker drains it, so
// queued work never touches the source itself (what it needs, it holds).
struct TBaseAudioSource::TOutbox {
    // Plain pointers that hold no reference: the instance and its dispatcher have to outlive a
    // worker that is still draining.
    IInstanceData* instance = nullptr;
    IMessageDispatcher* dispatcher = nullptr;
    // Kept as text because a failure may be reported after the source is gone.
    std::string owner;
    // Guards work and draining together; the decision to start or end a worker depends on both.
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    // True from StartOutbox's claim until the worker finds the queue empty. It limits a source to
    // one worker at a time, which keeps the work in order.
    bool draining = false;
};

class TBaseAudioSource::TOutboxRun final : public TInterfacedObject, public virtual IRunnable {
public:
    explicit TOutboxRun(std::shared_ptr<TOutbox> outbox) : outbox_(std::move(outbox)) {}

    void Run() override {
        for (;;) {
            std::function<void()> work;
            {
                // Held just to take one entry. The work runs unlocked, so it may itself cause a
                // Defer on the same source without deadlock.
                std::lock_guard lock(outbox_->mutex);
                if (outbox_->work.empty()) {
                    // Cleared under the same lock as the empty test. Otherwise work queued in
                    // between would see a worker that is about to leave, and stay in the queue
                    // until a later update.
                    outbox_->draining = false;
                    return;
                }
                work = std::move(outbox_->work.front());
                outbox_->work.pop_front();
            }
            try {
                work();
            } catch (const std::exception& e) {
                Report(e.what());
            } catch (...) {
                Report("unknown failure");
            }
            // What the work held (the item, perhaps the last reference to the source) goes
            // before the work counts as done.
            work = nullptr;
            // Balances the AddWork(1) made in Defer, also when the work threw.
            if (outbox_->dispatcher) {
                outbox_->dispatcher->AddWork(-1);
            }
        }
    }

private:
    // Nobody waits for the work any more, so its failure goes to the system log.
    void Report(const std::string& reason) {
        const std::string text = Format("%s: %s", outbox_->owner, reason);
        // A missing or throwing logger leaves the text to DebugLog, so a logger failure does not
        // end the drain.
        try {
            if (Ref<ILogger> logger = outbox_->instance ? outbox_->instance->GetLogger() : nullptr) {
                logger->SystemLog(lcError, text);
                return;
            }
        } catch (...) {
        }
        DebugLog(text);
    }

    std::shared_ptr<TOutbox> outbox_;
};

TBaseAudioSource::TBaseAudioSource(IInstanceData* instance, Ref<IPlaylistItem> item)
    : TUpdateObject(instance, TLockRank::AudioSource), item_(std::move(item)),
      outbox_(std::make_shared<TOutbox>()) {
    outbox_->instance = instance;
    if (instance) {
        outbox_->dispatcher = instance->GetMessageDispatcher().get();
    }
}

TBaseAudioSource::~TBaseAudioSource() = default;

void TBaseAudioSource::AfterConstruction() {
    TUpdateObject::AfterConstruction();
    outbox_->owner = ClassName();
    // Virtual, so it is called here and not in the constructor, where a derived override would not
    // be reached yet.
    cueData_ = CreateCueData();
}

Ref<TCueData> TBaseAudioSource::CreateCueData() {
    Ref<TCueData> data = MakeRef<TCueData>(Instance(), TLockRank::AudioSource);
    data->SetSharedLock(LockObject());
    return data;
}

std::unique_ptr<TMessageQueue> TBaseAudioSource::CreateMessageQueue() {
    return std::make_unique<TSyncMessageQueue>(Instance(), this);
}

Ref<IPlaylistItem> TBaseAudioSource::GetItem() {
    // Fixed at construction.
    return item_;
}

TAudioSourceOptions TBaseAudioSource::GetOptions() {
    // Atomic, so the options can be read without taking the source's lock.
    return TAudioSourceOptions(options_.load(std::memory_order_acquire));
}

void TBaseAudioSource::SetOptions(TAudioSourceOptions iValue) {
    UpdateScope update(*this);
    options_.store(iValue.Bits(), std::memory_order_release);
    update.End();
}

bool TBaseAudioSource::GetIsPlaying() {
    return GetLocked(playing_);
}

// Runs on the worker: `options` are those at queueing time, while the item's options and the
// on-air state are read when the work runs. With goNoLoggingOffAir set, an off-air instance gives
// false and an on-air one true; without it both give true.
bool TBaseAudioSource::ShouldLog(IInstanceData* instance, TAudioSourceOptions options,
                                 const Ref<IPlaylistItem>& item) {
    if (!options.Contains(asoLogging) || !item || item->GetOptions().Contains(pioNoLogging)) {
        return false;
    }
    return instance && (instance->GetOnAir() || !instance->GetOptions().Contains(goNoLoggingOffAir));
}

void TBaseAudioSource::Start() {
    UpdateScope update(*this);
    // Starting a source that already plays changes nothing and queues nothing.
    if (!playing_) {
        const TAudioSourceOptions options = GetOptions();
        IInstanceData* instance = Instance();
        Ref<IPlaylistItem> item = item_;
        if (options.Contains(asoLogging)) {
            if (Ref<INotifyItemStarted> notify = Query<INotifyItemStarted>(item)) {
                Defer([notify, self = Ref<IAudioSource>(this)] { notify->ItemStarted(self); });
            }
        }
        // Comes before playing_ is set: if it throws, the source still counts as not playing, and
        // neither the start log nor the start actions are queued.
        DoStart();
        playing_ = true;
        startTick_ = PlatformTickCount();
        if (options.Contains(asoLogging)) {
            Defer([instance, options, item] {
                if (!ShouldLog(instance, options, item)) {
                    return;
                }
                if (Ref<ILogger> logger = instance->GetLogger()) {
                    logger->StartLog(item);
                }
            });
        }
        if (options.Contains(asoWorkActionLists)) {
            Defer([item] { item->GetStartActions()->ExecuteAsync(0, 0); });
        }
    }
    update.End();
}

// A pause takes the same path as a stop: it logs a stop and runs the stop actions, and a later
// Start logs a new start with a new startTick_.
void TBaseAudioSource::Pause() {
    UpdateScope update(*this);
    if (playing_) {
        playing_ = false;
        DoPause();
        Stopped();
    }
    update.End();
}

void TBaseAudioSource::Stop() {
    UpdateScope update(*this);
    if (playing_) {
        playing_ = false;
        DoStop();
        Stopped();
    }
    update.End();
}

void TBaseAudioSource::FadeOut(TTimeValue iDuration) {
    UpdateScope update(*this);
    if (playing_) {
        // playing_ stays true during the fade; the stop and its log follow when the derived source
        // calls SignalEndOfFade.
        DoFadeOut(iDuration);
    }
    update.End();
}

void TBaseAudioSource::Stopped() {
    const TAudioSourceOptions options = GetOptions();
    IInstanceData* instance = Instance();
    Ref<IPlaylistItem> item = item_;
    if (options.Contains(asoLogging)) {
        // Whole milliseconds, in integers: a float of the milliseconds loses units after
        // four and a half hours.
        const std::uint64_t elapsed = PlatformTickCount() - startTick_;
        // Measured now and not in the queued work, so a delayed worker adds nothing to it. Ticks
        // 5000 and 65000 give 60000 ms, which converts exactly to 600,000,000 units of TTimeValue.
        const TTimeValue duration = std::chrono::milliseconds(static_cast<std::int64_t>(elapsed));
        Defer([instance, options, item, duration] {
            if (!ShouldLog(instance, options, item)) {
                return;
            }
            if (Ref<ILogger> logger = instance->GetLogger()) {
                logger->StopLog(item, duration);
            }
        });
    }
    if (options.Contains(asoWorkActionLists)) {
        Defer([item] { item->GetStopActions()->ExecuteAsync(0, 0); });
    }
}

// The base refuses every device; a derived source that can switch has to override this together
// with ChangeDevice.
bool TBaseAudioSource::CanChangeDevice(const Ref<IAudioDevice>&) {
    return false;
}

void TBaseAudioSource::ChangeDevice(const Ref<IAudioDevice>&) {
    throw EOndavera("ChangeDevice: not supported");
}

void TBaseAudioSource::SetCueData(const Ref<ICueData>& iValue) {
    // The item's cue data shares the playlist's lock, which ranks outside the source's: read
    // it into a list of the source's rank before taking the source's lock.
    Ref<TCueData> items = CreateCueData();
    items->Sync(Ref<IBaseList>(iValue));
    UpdateScope update(*this);
    // Updates the existing list in place, so cueData_ remains the object created in
    // AfterConstruction.
    cueData_->Sync(Ref<IBaseList>(items));
    update.End();
}

void TBaseAudioSource::Signal(const char* messageType) {
    // The source has ended even when stopping fails: its stop is still logged and the
    // message still goes out to whoever waits for the end.
    std::exception_ptr failure;
    // When the source was stopped already, only the message goes out, with no second stop log or
    // stop actions.
    if (playing_) {
        playing_ = false;
        try {
            DoStop();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            Stopped();
        } catch (...) {
            // The first failure wins: an error from DoStop is not replaced by one from Stopped.
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    pending_.push_back(MakeMessage(messageType, GetObjectID()));
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TBaseAudioSource::SignalEOF() {
    Signal("AUDIOSOURCE_EOF");
}

void TBaseAudioSource::SignalEndOfFade() {
    Signal("AUDIOSOURCE_ENDOFFADE");
}

// The first kind that matches decides, and an item of none of these kinds is ignored. Markers,
// warnings and container items are reported whatever the options; tracks need asoLogging.
void TBaseAudioSource::CueDataItemReached(const Ref<ICueDataItem>& item) {
    if (Destroying()) {
        return;
    }
    if (auto marker = Query<IMarkerCueDataitem>(item)) {
        pending_.push_back(MakeMessage("AUDIOSOURCE_CUEDATA_MARKER",
                                       {TVariant(static_cast<std::uint8_t>(marker->GetPositionType()))},
                                       GetObjectID()));
    } else if (Query<IEOFWarningCueDataItem>(item)) {
        pending_.push_back(MakeMessage("AUDIOSOURCE_CUEDATA_EOFWARNING", GetObjectID()));
    } else if (auto meta = Query<IMetaCueDataItem>(item)) {
        // A container's cue item placed on this child: the container reports it as its own.
        pending_.push_back(MakeMessage("AUDIOSOURCE_CUEDATA_META", {TVariant(Ref<IInterface>(meta->GetItem()))},
                                       GetObjectID()));
    } else if (auto track = Query<ITrackCueDataItem>(item)) {
        const TAudioSourceOptions options = GetOptions();
        if (!options.Contains(asoLogging)) {
            return;
        }
        // The track's texts are read now, under the source's lock that its cue data
        // shares; the logged item is made and logged afterwards.
        const std::string title = track->GetTitle();
        // A copy, so the worker can read the artists later without the source's lock and
        // unaffected by changes to the cue data.
        Ref<IStrings> artists = track->GetArtists()->Clone();
        IInstanceData* instance = Instance();
        Ref<IPlaylistItem> item = item_;
        Defer([instance, options, item, title, artists] {
            if (!ShouldLog(instance, options, item)) {
                return;
            }
            Ref<ILogger> logger = instance->GetLogger();
            if (!logger) {
                return;
            }
            auto dummy = MakeRef<TDummyPlaylistItem>(instance);
            dummy->SetTitle(title);
            dummy->GetArtists()->Assign(artists);
            logger->StartLog(Ref<IPlaylistItem>(dummy));
        });
    }
}

void TBaseAudioSource::NotifyChanges() {
    TUpdateObject::NotifyChanges();
    while (!pending_.empty()) {
        Ref<IBaseMessage> message = pending_.front();
        // Removed before posting, so a message whose posting throws is not sent again by the next
        // update. The loop tests the list afresh each time and also sends messages added
        // meanwhile.
        pending_.erase(pending_.begin());
        PostToObservers(message);
    }
}

void TBaseAudioSource::Defer(std::function<void()> work) {
    std::lock_guard lock(outbox_->mutex);
    outbox_->work.push_back(std::move(work));
    // Counted while the mutex is still held: the worker needs that mutex to take the work, so its
    // AddWork(-1) cannot come before this.
    if (outbox_->dispatcher) {
        outbox_->dispatcher->AddWork(1);
    }
}

void TBaseAudioSource::Unlock() {
    // Read before the base call, which gives the lock back. Depth 1 means this call ends the
    // outermost update; at depth 2 an outer update is still open and the queue waits for it.
    const bool outermost = UpdateDepth() == 1;
    try {
        TUpdateObject::Unlock();
    } catch (...) {
        // Work already queued is started even when ending the update failed.
        if (outermost) {
            StartOutbox();
        }
        throw;
    }
    if (outermost) {
        StartOutbox();
    }
}

void TBaseAudioSource::StartOutbox() {
    {
        std::lock_guard lock(outbox_->mutex);
        if (outbox_->draining || outbox_->work.empty()) {
            return;
        }
        // Claimed before the thread exists, so two threads ending updates at the same moment
        // cannot both start a worker.
        outbox_->draining = true;
    }
    try {
        StartDisposableThread(Instance(), Ref<IRunnable>(MakeRef<TOutboxRun>(outbox_)));
    } catch (...) {
        // The next update that ends tries again.
        std::lock_guard lock(outbox_->mutex);
        outbox_->draining = false;
        throw;
    }
}

} // namespace ondavera
