/*
 * Runs one player: it opens a playlist item into an audio source, plays, pauses, fades and stops
 * it, and pre-listens to the item through a second source. Commands such as Start and Stop are
 * passed to the owner through OnCommand, while the methods whose names begin with Do carry out the
 * work and move state_. Events of the sources come back as messages through ProcessMessage. An
 * asynchronous open builds its source on a thread and returns as a message to CompleteBuild, which
 * attaches the source only if the player still waits for it.
 */
#include "playout/player_control.h"

#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "core/platform/clock.h"
#include "core/platform/slow_paths.h"
#include "core/platform/thread_name.h"
#include "core/services/remote_intf.h"
#include "core/text/format.h"
#include "playlist/items/cueable_item.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace ondavera {

namespace {

// Every bit is set: the player does not tell its listeners which of its properties changed.
constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;

bool In(TPlayerState state, std::initializer_list<TPlayerState> states) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

} // namespace

// What one asynchronous open shares with its thread. The thread reads the item, device and
// region devices and writes only the result; the player reads the result only when the
// thread's ready message arrives.
struct TPlayerControl::TBuild {
    // Compared with buildGeneration_ when the ready message arrives, to tell the current open from
    // an older one.
    std::uint64_t generation = 0;
    TMessageHandle queue = 0;
    IMessageDispatcher* dispatcher = nullptr;
    // The items to try in order, the time after which a failure ends the trying, the last
    // tried and the ones that failed before it.
    std::vector<Ref<IPlaylistItem>> items;
    // Checked only after a failed try, so it never cuts a running one short. With 0 the first
    // failure ends the trying.
    std::chrono::milliseconds budget{0};
    // Holds the failures before the last try; the last one is described by tried and error
    // instead.
    std::vector<std::pair<Ref<IPlaylistItem>, std::string>> failed;
    Ref<IPlaylistItem> tried;
    Ref<IAudioDevice> device;
    Ref<IAudioDeviceList> regionDevices;
    Ref<IAudioSource> source;
    bool success = false;
    std::string error;
    std::thread thread;
    // The end calls the open off (LookupCancel) and, once it has left the thread behind in a
    // file call that does not return, keeps it in its next look-up for good (LookupStay).
    std::atomic<int> lookup{LookupGoOn};
    // Guards finished and abandoned, so that the thread's last word and the decision to leave it
    // behind cannot both happen.
    std::mutex mutex;
    std::condition_variable done;
    // The thread has posted its last word; or the end left it behind.
    bool finished = false;
    bool abandoned = false;
};

// Gives the shortest way from now to the fixed time of day, in days, above -0.5 and up to 0.5. The
// dates are cut off, so midnight needs care: fixed 0.01 and now 0.99 differ by -0.98, which
// becomes 0.02, a little ahead and not almost a day back.
TDateTime TimeCorrectionFor(TDateTime fixedTime, TDateTime now) {
    double correction = (fixedTime.Value - std::floor(fixedTime.Value)) - (now.Value - std::floor(now.Value));
    if (correction > 0.5) {
        correction -= 1.0;
    } else if (correction <= -0.5) {
        correction += 1.0;
    }
    return TDateTime(correction);
}

TPlayerControl::TPlayerControl(IInstanceData* instance, int index)
    : TUpdateObject(instance, TLockRank::Playlist), index_(index) {
    // The player reads its item under its own lock, so that lock ranks with the playlists
    // whose lock the players of a playlist share anyway.
    eofWarningItem_ = Ref<ICueDataItem>(MakeRef<TEOFWarningCueDataItem>(instance));
}

TPlayerControl::~TPlayerControl() = default;

void TPlayerControl::AfterConstruction() {
    TUpdateObject::AfterConstruction();
    // Makes the remote controller's messages reach this player; BeforeDestruction ends the
    // subscription.
    if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
        MessageQueue()->Subscribe(remote.get());
    }
}

// Ends the builds first, then the subscription, then the item and its sources. The order matters
// because a running build still uses the dispatcher and the devices.
void TPlayerControl::BeforeDestruction() {
    SetDestroying();
    std::vector<std::shared_ptr<TBuild>> builds;
    {
        UpdateScope update(*this);
        // Once the list is empty, a ready message still on its way finds no build in CompleteBuild
        // and does nothing.
        builds.swap(builds_);
        update.End();
    }
    // Outside the lock: a build may still be running. It stops at its next file look-up; one
    // still in a file call after this long is on a share that does not answer and would hold
    // the program's end, so it is left there.
    constexpr auto BuildPatience = std::chrono::seconds(1);
    // All builds are told to stop before the first is waited for, so they wind down side by side.
    for (const auto& build : builds) {
        build->lookup.store(LookupCancel, std::memory_order_release);
    }
    // One deadline serves all builds: three hanging ones hold the end up for about a second
    // together, not for a second each.
    const auto deadline = std::chrono::steady_clock::now() + BuildPatience;
    for (const auto& build : builds) {
        std::unique_lock lock(build->mutex);
        if (build->thread.joinable() && !build->done.wait_until(lock, deadline, [&] { return build->finished; })) {
            // Set while the build's mutex is held: the thread looks at this before posting, so it
            // either finished in time or sees that it must touch nothing more.
            build->abandoned = true;
            build->lookup.store(LookupStay, std::memory_order_release);
            lock.unlock();
            // A thread object that is still joinable when destroyed ends the program, so the
            // thread must be detached before the build is let go. The thread's own reference keeps
            // the build alive.
            build->thread.detach();
            // The work it was counted as is over for everybody waiting until idle.
            build->dispatcher->AddWork(-1);
            if (Ref<ILogger> logger = Instance()->GetLogger()) {
                logger->SystemLog(lcWarning, FormatTr("Player %d ends with the opening of its item left behind in a file "
                                                      "call that does not return",
                                                      index_ + 1));
            }
            continue;
        }
        lock.unlock();
        // The thread has set finished, or was joined before; what remains of it is short.
        JoinBuild(build);
    }
    if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
        MessageQueue()->Unsubscribe(remote.get());
    }
    try {
        DoClose();
    } catch (...) {
        // Going anyway.
    }
    TUpdateObject::BeforeDestruction();
}

std::unique_ptr<TMessageQueue> TPlayerControl::CreateMessageQueue() {
    // No owner for the dispatcher to hold during a delivery: the player is freed by its
    // owner, not by a last reference, and the queue's end alone waits for a running delivery.
    if (hostQueue_) {
        // A player with a host queue builds its queue on that one; otherwise it gets a queue of
        // its own.
        return std::make_unique<TGuestMessageQueue>(Instance(), *hostQueue_, nullptr, ClassName());
    }
    return std::make_unique<TSyncMessageQueue>(Instance(), nullptr, ClassName());
}

void TPlayerControl::HandleMessage(const Ref<IBaseMessage>& message) {
    // The owner sees a command text first. If its handler returns true, the text is used up and
    // does not reach ExecuteCommandString.
    if (OnCommandText && message->GetMessageType() == "EXECUTE" && OnCommandText(message)) {
        return;
    }
    TUpdateObject::HandleMessage(message);
}

void TPlayerControl::Post(const std::string& type, TVariantArray extra) {
    // Every message of the player starts with the player type, the playback control's index and
    // the player's own index, so extra values begin at position 3.
    TVariantArray params{TVariant(static_cast<std::uint8_t>(playerType_)), TVariant(playbackControlIndex_),
                         TVariant(index_)};
    for (auto& value : extra) {
        params.push_back(std::move(value));
    }
    NotifyWithData(type, std::move(params));
}

void TPlayerControl::NotifyChanges() {
    TUpdateObject::NotifyChanges();
    // An update that changed nothing sends no message.
    if (ChangeFlags() != 0) {
        Post("PLAYERCONTROL_CHANGE");
    }
}

// Simple getters and setters.

TPlayerState TPlayerControl::GetState() {
    return GetLocked(state_);
}

Ref<IPlaylistItem> TPlayerControl::GetItem() {
    return GetLocked(item_);
}

std::string TPlayerControl::GetCaption() {
    return GetLocked(caption_);
}

void TPlayerControl::SetCaption(const std::string& iValue) {
    SetLocked(caption_, iValue, AllChanges);
}

TColor TPlayerControl::GetColor() {
    return GetLocked(color_);
}

void TPlayerControl::SetColor(TColor iValue) {
    SetLocked(color_, iValue, AllChanges);
}

bool TPlayerControl::GetPFL() {
    return GetLocked(pfl_);
}

void TPlayerControl::SetPFL(bool iValue) {
    // Sends a command only when the value differs. The flag itself is changed by DoSetPFL, not
    // here.
    const bool current = GetPFL();
    if (iValue && !current) {
        ExecutePlayerCommand(pcPFLOn);
    } else if (!iValue && current) {
        ExecutePlayerCommand(pcPFLOff);
    }
}

TTimeValue TPlayerControl::GetPosition() {
    BeginRead();
    // The reference taken under the lock keeps the source alive, so its position can be asked for
    // after the lock is released.
    Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source_);
    EndRead();
    return cueable ? cueable->GetPosition() : TTimeValue{0};
}

bool TPlayerControl::GetIsNext() {
    return GetLocked(isNext_);
}

void TPlayerControl::SetIsNext(bool iValue) {
    SetLocked(isNext_, iValue, AllChanges);
}

bool TPlayerControl::GetAutoFadeOut() {
    return GetLocked(autoFadeOut_);
}

void TPlayerControl::SetAutoFadeOut(bool iValue) {
    SetLocked(autoFadeOut_, iValue, AllChanges);
}

bool TPlayerControl::GetHookMode() {
    BeginRead();
    // A loaded player shows the option as it is set now. In the other states the mode taken over
    // by the last start counts, so changing the option during playback does not change the answer.
    const bool value = state_ == psLoaded ? options_.Contains(poHookMode) : hookModeActive_;
    EndRead();
    return value;
}

int TPlayerControl::GetIndex() {
    return index_;
}

std::string TPlayerControl::GetCommandID() {
    return GetLocked(commandID_);
}

TPlayerType TPlayerControl::GetPlayerType() {
    return playerType_;
}

Ref<IAudioSource> TPlayerControl::GetSource() {
    return GetLocked(source_);
}

TTimeValue TPlayerControl::GetEOFWarning() {
    return GetLocked(eofWarning_);
}

void TPlayerControl::SetEOFWarning(TTimeValue iValue) {
    SetLocked(eofWarning_, iValue, AllChanges);
}

TTimeValue TPlayerControl::GetEndMonDuration() {
    return GetLocked(endMonDuration_);
}

void TPlayerControl::SetEndMonDuration(TTimeValue iValue) {
    SetLocked(endMonDuration_, iValue, AllChanges);
}

TTimeValue TPlayerControl::GetDefaultFadeDuration() {
    return GetLocked(defaultFadeDuration_);
}

void TPlayerControl::SetDefaultFadeDuration(TTimeValue iValue) {
    SetLocked(defaultFadeDuration_, iValue, AllChanges);
}

TDateTime TPlayerControl::GetPlaybackStartTime() {
    return GetLocked(playbackStartTime_);
}

TTimeValue TPlayerControl::GetPlaybackStartPos() {
    return GetLocked(playbackStartPos_);
}

std::uint8_t TPlayerControl::GetVolume() {
    return GetLocked(volume_);
}

void TPlayerControl::SetVolume(std::uint8_t iValue) {
    UpdateScope update(*this);
    if (iValue != volume_) {
        volume_ = iValue;
    }
    // During a fade the source's volume belongs to the fade. The new value is kept in volume_ and
    // reaches the source at the next start or when the cue-out point is reached.
    if (source_ && state_ != psFading) {
        source_->SetVolume(volume_);
    }
    AddChangeFlags(AllChanges);
    update.End();
}

TPlayerControlOptions TPlayerControl::GetOptions() {
    return GetLocked(options_);
}

TPlayerControlOptions TPlayerControl::GetRuntimeOptions() {
    return GetLocked(runtimeOptions_);
}

// Applies the differences between old and new options to the source. options_ is set first because
// UpdateAudioLoop reads the new values from it.
void TPlayerControl::SetOptions(TPlayerControlOptions iValue) {
    UpdateScope update(*this);
    if (iValue != options_) {
        const TPlayerControlOptions old = options_;
        options_ = iValue;
        // Hook mode starts from another position, so a source that is loaded but not started must
        // be moved there.
        if (old.Contains(poHookMode) != iValue.Contains(poHookMode) && state_ == psLoaded) {
            if (Ref<ICueableAudioSource> cueable = Cueable()) {
                cueable->SetPosition(GetStartPosition(iValue.Contains(poHookMode)));
            }
        }
        if (old.Contains(poLoopAudio) != iValue.Contains(poLoopAudio) ||
            old.Contains(poHookMode) != iValue.Contains(poHookMode)) {
            UpdateAudioLoop();
        }
        if (old.Contains(poLogging) != iValue.Contains(poLogging) && source_) {
            TAudioSourceOptions sourceOptions = source_->GetOptions();
            if (iValue.Contains(poLogging)) {
                sourceOptions.Include(asoLogging);
            } else {
                sourceOptions.Exclude(asoLogging);
            }
            source_->SetOptions(sourceOptions);
        }
        AddChangeFlags(AllChanges);
    }
    update.End();
}

// True once the start-next point has been reached, until a source is attached, started or reset.
bool TPlayerControl::IsAfterStartNext() {
    return GetLocked(afterStartNext_);
}

std::string TPlayerControl::GetErrorMessage() {
    return GetLocked(errorMessage_);
}

// Helpers, under the lock.

bool TPlayerControl::IsCueableItem() const {
    return item_ && item_->IsCueable();
}

Ref<ICueableAudioSource> TPlayerControl::Cueable() const {
    if (!IsCueableItem()) {
        return nullptr;
    }
    return Query<ICueableAudioSource>(source_);
}

// In hook mode playback starts at the hook-in point if that is above zero, otherwise at the cue-in
// point. With cue-in at 2 s and hook-in at 45 s, hook mode gives 45 s; with hook-in at 0 it gives
// 2 s. Without an item the result is 0.
TTimeValue TPlayerControl::GetStartPosition(bool hookMode) {
    UpdateScope update(*this);
    TTimeValue position{0};
    if (item_) {
        if (hookMode && item_->GetCuePosition(ptHookIn) > TTimeValue{0}) {
            position = item_->GetCuePosition(ptHookIn);
        } else {
            position = item_->GetCuePosition(ptCueIn);
        }
    }
    update.End();
    return position;
}

TTimeValue TPlayerControl::GetPlayedDuration() {
    UpdateScope update(*this);
    TTimeValue played{0};
    if (Ref<ICueableAudioSource> cueable = Cueable()) {
        played = cueable->GetPosition() - playbackStartPos_;
    }
    update.End();
    return played;
}

// Tells how much has played when a source reports its end. The caller passes the position where
// playback should have ended, or a negative value if it does not know one, in which case the
// current position is used. Started at 10 s and ended at 180 s, the result is 170 s.
TTimeValue TPlayerControl::PlayedUntil(TTimeValue end) {
    Ref<ICueableAudioSource> cueable = Cueable();
    if (!cueable) {
        return TTimeValue{0};
    }
    // The position is read before asking whether the source still plays: a source that ends in
    // between has rewound, and its end then stands for what played.
    const TTimeValue position = cueable->GetPosition();
    if (end < TTimeValue{0} || cueable->GetIsPlaying()) {
        return position - playbackStartPos_;
    }
    return end - playbackStartPos_;
}

// Like PlayedUntil, but finds the end itself, for a stop or pause that may come just after the
// source has ended.
TTimeValue TPlayerControl::PlayedSoFar() {
    Ref<ICueableAudioSource> cueable = Cueable();
    if (!cueable) {
        return TTimeValue{0};
    }
    // As above: a fade or the item may end between the two reads, and the source rewinds.
    const TTimeValue position = cueable->GetPosition();
    if (cueable->GetIsPlaying()) {
        return position - playbackStartPos_;
    }
    // The end is taken from the cue point that stopped the source, from the planned end of the
    // fade while fading, or from the source's full length when no cue point stopped it.
    TTimeValue end = cueStopPosition_;
    if (state_ == psFading && fadeEndPosition_ >= TTimeValue{0}) {
        end = fadeEndPosition_;
    } else if (end < TTimeValue{0}) {
        end = cueable->GetDuration();
    }
    return end - playbackStartPos_;
}

bool TPlayerControl::IsPFLSource(const Ref<IAudioSource>& source) const {
    return pflSource_ && SameObject(source, pflSource_);
}

// Finds which of the two sources sent a message. A message from a source released in the meantime
// matches neither and is dropped by the callers.
Ref<IAudioSource> TPlayerControl::SourceByID(TObjectID id) const {
    if (source_ && source_->GetObjectID() == id) {
        return source_;
    }
    if (pflSource_ && pflSource_->GetObjectID() == id) {
        return pflSource_;
    }
    return nullptr;
}

// Moves the state and announces it with the old and the new value. Setting the current state again
// sends nothing.
void TPlayerControl::SetState(TPlayerState state) {
    if (state == state_) {
        return;
    }
    const TPlayerState old = state_;
    state_ = state;
    AddChangeFlags(AllChanges);
    Post("PLAYERCONTROL_STATECHANGE", {TVariant(static_cast<std::uint8_t>(old)), TVariant(static_cast<std::uint8_t>(state))});
}

// Public commands: the owner decides.

void TPlayerControl::Open(const Ref<IPlaylistItem>& iItem) {
    if (OnOpen) {
        OnOpen(this, iItem);
    }
}

void TPlayerControl::Close() {
    ExecutePlayerCommand(pcClose);
}

// Ends the item's subscription and drops the item, but leaves the state and the sources as they
// are; Unload deals with those.
void TPlayerControl::ReleaseItem() {
    UpdateScope update(*this);
    if (item_) {
        MessageQueue()->Unsubscribe(item_.get());
        item_ = nullptr;
    }
    update.End();
}

void TPlayerControl::Start() {
    ExecutePlayerCommand(pcStart);
}

void TPlayerControl::Stop() {
    ExecutePlayerCommand(pcStop);
}

void TPlayerControl::Pause() {
    ExecutePlayerCommand(pcPause);
}

void TPlayerControl::Reset() {
    ExecutePlayerCommand(pcReset);
}

void TPlayerControl::FadeOut() {
    // A fade asked for by hand keeps its own length and is not fitted to the cue-out point. It
    // goes straight to DoFadeOut and not through OnCommand.
    DoFadeOut(true);
}

void TPlayerControl::CanOpen(const Ref<IPlaylistItem>& iItem, bool& Accept) {
    // Without a handler Accept keeps the value the caller put in.
    if (OnCanOpen) {
        OnCanOpen(this, iItem, Accept);
    }
}

// Messages.

void TPlayerControl::ProcessMessage(const Ref<IBaseMessage>& message) {
    const std::string& type = message->GetMessageType();
    // The item changed while it is in the player, so its cue points, amplification, envelope,
    // tempo and pitch are handed to the sources again.
    if (type == "PLAYLISTITEM_CHANGE" && item_ && item_->GetObjectID() == message->GetSender()) {
        ApplyItemSettings();
        AddChangeFlags(AllChanges);
    } else if (type == "EXECUTE") {
        if (message->GetDataCount() > 0) {
            ExecuteCommandString(message->GetData(0).AsString());
        }
    } else if (type == "AUDIOSOURCE_EOF") {
        if (Ref<IAudioSource> source = SourceByID(message->GetSender())) {
            SourceEnded(source);
        }
    } else if (type == "AUDIOSOURCE_ENDOFFADE") {
        if (Ref<IAudioSource> source = SourceByID(message->GetSender())) {
            SourceFadeEnded(source);
        }
    } else if (type == "PLAYERCONTROL_BUILDREADY") {
        if (message->GetDataCount() > 0) {
            CompleteBuild(static_cast<std::uint64_t>(message->GetData(0).AsInt64()));
        }
    } else if (type == "AUDIOSOURCE_CUEDATA_EOFWARNING") {
        Post("PLAYERCONTROL_EOFWARNING");
    } else if (type == "AUDIOSOURCE_CUEDATA_MARKER") {
        if (message->GetDataCount() == 0) {
            return;
        }
        const std::int64_t raw = message->GetData(0).AsInt64();
        // The number comes from a message and is checked before the cast, so the handlers below
        // see no value outside the range up to ptAnchor.
        if (raw < 0 || raw > ptAnchor) {
            return;
        }
        const auto position = static_cast<TCuePositionType>(raw);
        if (source_ && source_->GetObjectID() == message->GetSender()) {
            CuePositionReached(source_, position);
        } else if (pflSource_ && pflSource_->GetObjectID() == message->GetSender()) {
            PFLCuePositionReached(pflSource_, position);
        }
    }
}

// Opening and closing.

void TPlayerControl::DoOpen(const Ref<IPlaylistItem>& item, bool async) {
    // The asynchronous case is a list of one item with no time for a second try.
    if (async) {
        DoOpenFirst({item}, std::chrono::milliseconds(0));
        return;
    }
    UpdateScope update(*this);
    // Opens only into an empty player or one left in error, and not during pre-listen; otherwise
    // the call does nothing. DoOpenFirst applies the same rule.
    if (pfl_ || (state_ != psEmpty && state_ != psError)) {
        update.End();
        return;
    }
    try {
        if (item_) {
            MessageQueue()->Unsubscribe(item_.get());
        }
        item_ = item;
        failedOpens_.clear();
        Ref<IAudioSource> source = item->BuildSource(GetDevice(false), GetRegionDevices(false));
        AttachSource(source);
    } catch (const std::exception& e) {
        // The failure is not raised: it shows as psError with the message kept, and a later open
        // may try again.
        errorMessage_ = e.what();
        SetState(psError);
    }
    update.End();
}

std::vector<std::pair<Ref<IPlaylistItem>, std::string>> TPlayerControl::TakeFailedOpens() {
    UpdateScope update(*this);
    std::vector<std::pair<Ref<IPlaylistItem>, std::string>> failed;
    // The swap empties the member, so each failure is reported once.
    failed.swap(failedOpens_);
    update.End();
    return failed;
}

// Opens the first of several items that can be built, on a thread of its own. The player waits in
// psLoading until the ready message reaches CompleteBuild. A list of A, B and C where A fails
// within the budget and B succeeds ends with B attached and A among the failed opens.
void TPlayerControl::DoOpenFirst(const std::vector<Ref<IPlaylistItem>>& items, std::chrono::milliseconds budget) {
    UpdateScope update(*this);
    if (items.empty() || pfl_ || (state_ != psEmpty && state_ != psError)) {
        update.End();
        return;
    }
    try {
        if (item_) {
            MessageQueue()->Unsubscribe(item_.get());
        }
        // Stands in while loading; CompleteBuild replaces it with the item that was really tried
        // last.
        item_ = items.front();
        failedOpens_.clear();
        SetState(psLoading);
        auto build = std::make_shared<TBuild>();
        // A new number for each open makes the results of earlier ones stale.
        build->generation = ++buildGeneration_;
        build->queue = MessageQueue()->GetHandle();
        build->dispatcher = Instance()->GetMessageDispatcher().get();
        build->items = items;
        build->budget = budget;
        build->device = GetDevice(false);
        build->regionDevices = GetRegionDevices(false);
        // Counted as work until its ready message is queued, so that waiting until idle
        // waits for the build too.
        build->dispatcher->AddWork(1);
        try {
            build->thread = std::thread([build] {
                SetThreadName("PlayerBuild");
                // Lets the end of the player reach this thread through the build's flag while it
                // looks up files.
                SetLookupFlag(&build->lookup);
                const auto began = std::chrono::steady_clock::now();
                for (std::size_t i = 0; i < build->items.size(); ++i) {
                    if (i > 0) {
                        // The previous failure is recorded only when another item is tried, so the
                        // last error stays in the build for CompleteBuild.
                        build->failed.emplace_back(build->items[i - 1], std::move(build->error));
                    }
                    build->tried = build->items[i];
                    try {
                        build->source = build->items[i]->BuildSource(build->device, build->regionDevices);
                        build->success = true;
                    } catch (const std::exception& e) {
                        build->source = nullptr;
                        build->success = false;
                        build->error = e.what();
                    } catch (...) {
                        // An exception that left the thread's function would end the program, so
                        // unknown ones are turned into a failure too.
                        build->source = nullptr;
                        build->success = false;
                        build->error = "unknown failure";
                    }
                    // Stops at the first success, when the player's end calls the open off, or
                    // when the budget is used up.
                    if (build->success || build->lookup.load(std::memory_order_acquire) != LookupGoOn ||
                        std::chrono::steady_clock::now() - began >= build->budget) {
                        break;
                    }
                }
                // Held until finished is set, so the player's end cannot abandon the build while
                // the ready message is being posted.
                std::unique_lock lock(build->mutex);
                if (build->abandoned) {
                    // Left behind by the end, which counted this work: it keeps what it
                    // holds and touches nothing more, as the instance may be gone.
                    build->lookup.store(LookupStay, std::memory_order_release);
                    lock.unlock();
                    CheckLookupFlag(); // stays there for good
                }
                // The references the thread no longer needs go before finished is set. The source,
                // the tried item and the failures stay for CompleteBuild.
                build->items.clear();
                build->device = nullptr;
                build->regionDevices = nullptr;
                build->dispatcher->PostMessage(
                    build->queue,
                    MakeMessage("PLAYERCONTROL_BUILDREADY",
                                {TVariant(static_cast<std::uint64_t>(build->generation))}, 0));
                build->dispatcher->AddWork(-1);
                build->finished = true;
                lock.unlock();
                build->done.notify_all();
                SetLookupFlag(nullptr);
            });
        } catch (...) {
            // No thread was started, so nobody else would take the work back, and waiting until
            // idle would not end. The outer handler then sets psError.
            build->dispatcher->AddWork(-1);
            throw;
        }
        builds_.push_back(std::move(build));
    } catch (const std::exception& e) {
        errorMessage_ = e.what();
        SetState(psError);
    }
    update.End();
}

void TPlayerControl::JoinBuild(const std::shared_ptr<TBuild>& build) {
    if (build->thread.joinable()) {
        build->thread.join();
    }
}

// Takes over the result of an asynchronous open. The build is removed and joined even when its
// result is out of date, so that old threads do not pile up.
void TPlayerControl::CompleteBuild(std::uint64_t generation) {
    auto found = std::find_if(builds_.begin(), builds_.end(),
                              [generation](const auto& build) { return build->generation == generation; });
    if (found == builds_.end()) {
        return;
    }
    std::shared_ptr<TBuild> build = *found;
    builds_.erase(found);
    // The thread has posted its last word; it ends at once.
    JoinBuild(build);
    // Moved into a local, so a result that is dropped below is released on return.
    Ref<IAudioSource> source = std::move(build->source);
    // A build of a player closed (or closed and opened again) meanwhile is dropped: only the
    // current build may attach, and only while the player waits for it.
    if (generation != buildGeneration_ || state_ != psLoading) {
        return;
    }
    failedOpens_ = std::move(build->failed);
    item_ = build->tried;
    if (build->success) {
        try {
            AttachSource(source);
        } catch (const std::exception& e) {
            errorMessage_ = e.what();
            SetState(psError);
        }
    } else {
        // The last try failed too: its error becomes the player's, and the earlier ones wait in
        // failedOpens_.
        errorMessage_ = build->error;
        SetState(psError);
    }
}

// Makes a built source the player's own, for both ways of opening. It raises when there is no
// source, and the callers turn that into psError.
void TPlayerControl::AttachSource(const Ref<IAudioSource>& source) {
    if (!source) {
        throw EOndavera("No source");
    }
    item_ = source->GetItem();
    source_ = source;
    TAudioSourceOptions sourceOptions = source->GetOptions();
    sourceOptions.Include(asoWorkActionLists);
    if (options_.Contains(poLogging)) {
        sourceOptions.Include(asoLogging);
    }
    source->SetOptions(sourceOptions);
    if (item_ && item_->IsCueable()) {
        if (Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source)) {
            // The item takes over the length found by opening the source.
            item_->SetDuration(cueable->GetDuration());
        }
    }
    afterStartNext_ = false;
    MessageQueue()->Subscribe(source.get());
    if (item_) {
        MessageQueue()->Subscribe(item_.get());
    }
    // The state must be psLoaded before the settings are applied, as ApplyItemSettings moves the
    // source to its start position only in that state.
    SetState(psLoaded);
    ApplyItemSettings();
}

// Brings the item's settings to the playing source and to the pre-listen source. Called after
// attaching, after a pre-listen source is built and whenever the item changes.
void TPlayerControl::ApplyItemSettings() {
    if (!IsCueableItem()) {
        return;
    }
    // The warning lies eofWarning_ before the end of playback and never before the start: an end
    // at 180 s with a warning of 10 s gives 170 s, an end at 5 s gives 0.
    TTimeValue warning = item_->GetEffectivePlaybackEnd() - eofWarning_;
    if (warning < TTimeValue{0}) {
        warning = TTimeValue{0};
    }
    eofWarningItem_->SetPosition(warning);
    // The warning point belongs to the player, not the item, so it is added to a list made here
    // and not to the item's own.
    Ref<TCueData> cueData = MakeRef<TCueData>(Instance());
    cueData->Assign(Ref<IBaseList>(item_->GetCueData()));
    cueData->Add(Ref<IInterface>(eofWarningItem_));
    const Ref<ICueData> cues(cueData.get());
    const Ref<IAmplifyable> itemAmplifyable = Query<IAmplifyable>(item_);
    // A source need not support everything: each ability is asked for, and the ones it lacks are
    // passed over.
    auto apply = [&](const Ref<IAudioSource>& source) {
        if (Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source)) {
            cueable->SetCueData(cues);
        }
        if (Ref<IAmplifyable> amplifyable = Query<IAmplifyable>(source); amplifyable && itemAmplifyable) {
            amplifyable->SetAmplification(itemAmplifyable->GetAmplification());
        }
        if (Ref<IVolumeEnvelope> envelope = Query<IVolumeEnvelope>(source)) {
            envelope->SetVolumeEnvelope(item_->GetVolumeEnvelope());
        }
        if (Ref<IPitchableAudioSource> pitchable = Query<IPitchableAudioSource>(source)) {
            pitchable->SetTempo(item_->GetTempo());
            pitchable->SetPitch(item_->GetPitch());
        }
    };
    if (source_) {
        apply(source_);
        // Only a source that is not started yet is moved; a change of the item during playback
        // must not make it jump.
        if (state_ == psLoaded) {
            if (Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source_)) {
                cueable->SetPosition(GetStartPosition(options_.Contains(poHookMode)));
            }
        }
        UpdateAudioLoop();
    }
    if (pflSource_) {
        apply(pflSource_);
    }
}

void TPlayerControl::UpdateAudioLoop() {
    Ref<ILoopableAudioSource> loopable = Query<ILoopableAudioSource>(source_);
    if (!loopable || !IsCueableItem()) {
        return;
    }
    if (!options_.Contains(poLoopAudio)) {
        loopable->ClearAudioLoop();
        return;
    }
    // The loop points of the restarts below: back to the start at the cue-out point (the hook-out
    // point in hook mode), or at the source's end when there is none.
    const bool hook = In(state_, {psPlaying, psFading, psPaused}) ? hookModeActive_ : options_.Contains(poHookMode);
    const TTimeValue start = GetStartPosition(hook);
    TTimeValue end = item_->GetCuePosition(hook ? ptHookOut : ptCueOut);
    // An end at or before the start, such as a cue-out point of 0 with a start at 2 s, cannot
    // bound a loop and is replaced by -1, the sign for the source's end.
    if (end <= start) {
        end = TTimeValue{-1};
    }
    loopable->SetAudioLoop(start, end);
}

void TPlayerControl::ReleaseSource() {
    if (source_) {
        MessageQueue()->Unsubscribe(source_.get());
        source_ = nullptr;
    }
}

void TPlayerControl::ReleasePFLSource() {
    if (pflSource_) {
        MessageQueue()->Unsubscribe(pflSource_.get());
        pflSource_ = nullptr;
    }
}

// Takes everything out of the player. Pre-listen is ended first, because that still needs the item
// and its source; the item goes after both sources.
void TPlayerControl::Unload() {
    failedOpens_.clear();
    DoSetPFL(false);
    ReleaseSource();
    ReleasePFLSource();
    ReleaseItem();
    SetState(psEmpty);
    // Both resets go through SetOptions and start from the current options_, so the second does
    // not undo the first.
    if (options_.Contains(poResetLoop)) {
        TPlayerControlOptions options = options_;
        options.Exclude(poLoopAudio);
        SetOptions(options);
    }
    if (options_.Contains(poResetHook)) {
        TPlayerControlOptions options = options_;
        options.Exclude(poHookMode);
        SetOptions(options);
    }
}

void TPlayerControl::DoClose() {
    UpdateScope update(*this);
    Unload();
    update.End();
}

// Playing.

void TPlayerControl::DoStart() {
    UpdateScope update(*this);
    // Starts from psLoaded or psPaused and otherwise does nothing. A running pre-listen holds the
    // start back unless the two are independent.
    if ((!pfl_ || options_.Contains(poIndependentPFL)) && (state_ == psLoaded || state_ == psPaused) && source_) {
        // The hook mode is fixed for this run; UpdateAudioLoop and the cue-out handling go by this
        // value, so it must be set before them.
        hookModeActive_ = options_.Contains(poHookMode);
        source_->SetVolume(volume_);
        Ref<ICueableAudioSource> cueable = Cueable();
        // Read before the start, as it is the zero point of the played time. After a pause it is
        // the paused position, so each stretch is counted by itself.
        playbackStartPos_ = cueable ? cueable->GetPosition() : TTimeValue{0};
        afterStartNext_ = false;
        // Negative means not known: neither a fade nor a cue point has set an end for this run.
        fadeEndPosition_ = TTimeValue{-1};
        cueStopPosition_ = TTimeValue{-1};
        UpdateAudioLoop();
        source_->Start();
        // An item with this option corrects the instance's time so that its start falls on its
        // fixed time: fixed at 12:00:00 and started at 11:59:50, the correction is 10 s forward.
        if (item_->GetOptions().Contains(pioAdjustTime)) {
            const TDateTime fixed = item_->GetStartTime(sttFixed);
            if (fixed.Value > -1) {
                Instance()->SetTimeCorrection(TimeCorrectionFor(fixed, GetClock().Now()));
            }
        }
        // Read after the correction has been set, not before it.
        playbackStartTime_ = Instance()->FakeNow();
        item_->SetStartTime(sttReal, playbackStartTime_);
        SetState(psPlaying);
        Post("PLAYERCONTROL_START");
    }
    update.End();
}

void TPlayerControl::DoStop() {
    UpdateScope update(*this);
    if (In(state_, {psPlaying, psFading, psEOF, psPaused})) {
        // Taken before the source is stopped, while its position still tells how far it got.
        const TTimeValue played = PlayedSoFar();
        if (source_ && source_->GetIsPlaying()) {
            source_->Stop();
        }
        // A paused or ended player has already sent its stop message, so none is sent a second
        // time.
        if (state_ == psPlaying || state_ == psFading) {
            Post("PLAYERCONTROL_STOP", {TVariant(static_cast<std::int64_t>(played.count()))});
        }
        SetState(psStopped);
    }
    update.End();
}

void TPlayerControl::DoPause() {
    UpdateScope update(*this);
    if (In(state_, {psPlaying, psFading})) {
        const TTimeValue played = PlayedSoFar();
        if (source_) {
            source_->Pause();
        }
        // For the listeners a pause ends the stretch played so far, just as a stop does; DoStart
        // announces the next one.
        Post("PLAYERCONTROL_STOP", {TVariant(static_cast<std::int64_t>(played.count()))});
        SetState(psPaused);
    }
    update.End();
}

// Makes an ended, paused or stopped player ready again at its start position, without opening the
// item anew.
void TPlayerControl::DoReset() {
    UpdateScope update(*this);
    if (In(state_, {psEOF, psPaused, psStopped})) {
        if (Ref<ICueableAudioSource> cueable = Cueable()) {
            cueable->SetPosition(GetStartPosition(options_.Contains(poHookMode)));
        }
        afterStartNext_ = false;
        SetState(psLoaded);
    }
    update.End();
}

// Fades a playing source out. The length is the item's own if above zero, else the player's
// default. Automatic fades may be fitted to the cue-out point instead.
void TPlayerControl::DoFadeOut(bool manual) {
    UpdateScope update(*this);
    if (state_ == psPlaying && source_ && !source_->GetIsPlaying()) {
        // The source has ended and its message is still on the way: there is nothing to fade,
        // and the end is taken now, as the message would.
        SourceEnded(source_);
    } else if (state_ == psPlaying && source_) {
        TTimeValue duration = item_ && item_->GetFadeDuration() > TTimeValue{0} ? item_->GetFadeDuration()
                                                                               : defaultFadeDuration_;
        Ref<ICueableAudioSource> cueable = Cueable();
        const TTimeValue fadeStart = cueable ? cueable->GetPosition() : TTimeValue{0};
        if (cueable && !options_.Contains(poLoopAudio)) {
            const TTimeValue position = fadeStart;
            // No fade is planned past the end of the source: at 170 s of 180 s a fade of 15 s is
            // cut to 10 s.
            duration = std::min(duration, cueable->GetDuration() - position);
            if (!manual && Instance()->GetOptions().Contains(goFadeOutToCueOut)) {
                const TTimeValue cueOut = item_->GetCuePosition(ptCueOut);
                if (position < cueOut) {
                    // With this option an automatic fade ends at the cue-out point, whatever its
                    // set length: from 170 s with cue-out at 175 s it takes 5 s. Past that point
                    // the length above stays.
                    duration = cueOut - position;
                }
            }
        }
        if (cueable && !options_.Contains(poLoopAudio)) {
            // Kept for PlayedUntil and PlayedSoFar, since the source may have rewound when they
            // ask. In a loop the position jumps back, so no end can be planned and the value stays
            // negative.
            fadeEndPosition_ = std::min(fadeStart + duration, cueable->GetDuration());
        }
        source_->FadeOut(duration);
        SetState(psFading);
    }
    update.End();
}

// Pre-listen.

Ref<IAudioSource> TPlayerControl::GetPFLSource() {
    UpdateScope update(*this);
    if (item_ && !pflSource_) {
        try {
            Ref<IAudioSource> source;
            // With this option pre-listen uses the playback output, but not while the player is
            // playing or fading.
            if (options_.Contains(poPFLOutputPlayback) && In(state_, {psLoaded, psEOF, psPaused, psStopped})) {
                source = item_->BuildSource(GetDevice(false), GetRegionDevices(false));
            } else {
                source = item_->BuildSource(GetDevice(true), GetRegionDevices(true));
            }
            if (item_->IsCueable()) {
                Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source);
                if (!cueable) {
                    throw EOndavera("Item is cueable but source is not.");
                }
                cueable->SetPosition(GetStartPosition(options_.Contains(poHookMode)));
                if (Ref<IPitchableAudioSource> pitchable = Query<IPitchableAudioSource>(source)) {
                    pitchable->SetPitch(item_->GetPitch());
                    pitchable->SetTempo(item_->GetTempo());
                }
            }
            // Set before the settings are applied, as ApplyItemSettings reaches the source through
            // this member.
            pflSource_ = source;
            MessageQueue()->Subscribe(source.get());
            ApplyItemSettings();
        } catch (const std::exception& e) {
            ReleasePFLSource();
            throw EOndavera(Format("Error opening PFL source: %s", std::string(e.what())));
        }
    }
    Ref<IAudioSource> result = pflSource_;
    update.End();
    return result;
}

// Switches pre-listen on or off; asking for the present value does nothing. Called under the lock
// by Unload and by the source events as well.
void TPlayerControl::DoSetPFL(bool value) {
    UpdateScope update(*this);
    if (value == pfl_) {
        update.End();
        return;
    }
    // Raises when the source cannot be opened. Nothing has been changed by then, so pfl_ keeps its
    // value.
    Ref<IAudioSource> pflSource = GetPFLSource();
    if (!pflSource) {
        update.End();
        return;
    }
    const bool cueable = IsCueableItem();
    Ref<ICueableAudioSource> pflCueable = cueable ? Query<ICueableAudioSource>(pflSource) : nullptr;
    const bool hookMode = options_.Contains(poHookMode);
    if (value) {
        // Without the independent option pre-listen begins only while the player is loaded, paused
        // or stopped; in other states the request leaves it off.
        if (options_.Contains(poIndependentPFL) || In(state_, {psLoaded, psPaused, psStopped})) {
            if (state_ == psPaused) {
                if (Ref<ICueableAudioSource> main = Cueable()) {
                    main->SetPosition(GetStartPosition(hookMode));
                }
                // Straight back to loaded: no state change message for this one.
                state_ = psLoaded;
            }
            pflSource->SetVolume(volume_);
            if (pflCueable) {
                TTimeValue position;
                if (options_.Contains(poIndependentPFLEndMon) && !In(state_, {psLoaded, psPaused, psStopped})) {
                    // While the main source is in use, pre-listen can check the end of the item:
                    // with an end at 200 s and endMonDuration_ of 10 s it begins at 190 s. Items
                    // shorter than that begin at 0.
                    position = std::max(TTimeValue{0}, item_->GetEffectivePlaybackEnd() - endMonDuration_);
                } else {
                    position = GetStartPosition(hookMode);
                }
                pflCueable->SetPosition(position);
            }
            const Ref<IAmplifyable> itemAmplifyable = Query<IAmplifyable>(item_);
            if (Ref<IAmplifyable> amplifyable = Query<IAmplifyable>(pflSource); amplifyable && itemAmplifyable) {
                amplifyable->SetAmplification(itemAmplifyable->GetAmplification());
            }
            pfl_ = true;
            if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
                remote->BeginPFL();
            }
            Post("PLAYERCONTROL_PFLON");
            pflSource->Start();
        }
    } else {
        if (pflSource->GetIsPlaying()) {
            pflSource->Stop();
        }
        if (Ref<ICueMode> cueMode = Query<ICueMode>(pflSource)) {
            cueMode->CueModeOff();
        }
        if (state_ == psLoaded) {
            if (Ref<ICueableAudioSource> main = Cueable()) {
                main->SetPosition(GetStartPosition(hookMode));
            }
        }
        if (options_.Contains(poPFLOutputPlayback)) {
            // Released so that the next pre-listen builds its source again and chooses the output
            // by the state at that time.
            ReleasePFLSource();
        } else if (pflCueable) {
            pflCueable->SetPosition(GetStartPosition(hookMode));
        }
        pfl_ = false;
        if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
            remote->EndPFL();
        }
        Post("PLAYERCONTROL_PFLOFF");
    }
    AddChangeFlags(AllChanges);
    update.End();
}

// Source events.

void TPlayerControl::CuePositionReached(const Ref<IAudioSource>& source, TCuePositionType position) {
    // Acts on a cue point reached by the main source. The points are messages and arrive after the
    // fact, so the state is checked before anything is done.
    UpdateScope update(*this);
    const bool linked = item_ && item_->GetOptions().Contains(pioLinked);
    // Fading by itself can be asked for by the player's flag, by its option or by the item being
    // linked.
    const bool autoFade = autoFadeOut_ || options_.Contains(poAutoFadeOut) || linked;
    switch (position) {
    case ptHookFade:
        if (hookModeActive_ && state_ == psPlaying && autoFade) {
            DoFadeOut(false);
        }
        break;
    case ptHookOut:
    case ptCueOut: {
        const bool hookPoint = position == ptHookOut;
        // Only the point that belongs to this run counts: the hook-out point in hook mode, the
        // cue-out point otherwise.
        if (hookModeActive_ == hookPoint && (state_ == psPlaying || state_ == psFading)) {
            // A fade may have lowered the source's volume, so it is put back to the player's
            // value.
            source->SetVolume(volume_);
            Ref<ICueableAudioSource> cueable = Cueable();
            if (options_.Contains(poLoopAudio) && cueable) {
                cueable->SetPosition(hookPoint ? GetStartPosition(true) : item_->GetCuePosition(ptCueIn));
                source->Start();
            } else {
                if (cueable) {
                    // Noted before the source is stopped, because PlayedUntil needs the end after
                    // the position is gone.
                    cueStopPosition_ = cueable->GetPosition();
                }
                source->Stop();
                // Called directly so that the end is handled now, without waiting for a message.
                SourceEnded(source);
            }
        }
        break;
    }
    case ptStartNext:
        if (!options_.Contains(poHookMode)) {
            afterStartNext_ = true;
            AddChangeFlags(AllChanges);
        }
        break;
    case ptFadeOut:
        if (!options_.Contains(poHookMode) && state_ == psPlaying && autoFade) {
            DoFadeOut(false);
        }
        break;
    default:
        break;
    }
    update.End();
}

void TPlayerControl::PFLCuePositionReached(const Ref<IAudioSource>& source, TCuePositionType position) {
    UpdateScope update(*this);
    if ((position == ptCueOut && !hookModeActive_) || (position == ptHookOut && hookModeActive_)) {
        Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source);
        if (options_.Contains(poLoopAudio) && cueable) {
            cueable->SetPosition(GetStartPosition(options_.Contains(poHookMode)));
            source->Start();
        } else {
            source->Stop();
            // Ending pre-listen is optional: without this option the source stops but pfl_ stays
            // set until it is switched off.
            if (options_.Contains(poAutoStopPFL)) {
                DoSetPFL(false);
            }
        }
    }
    update.End();
}

// Handles the end of either source, whether told by a message or called from DoFadeOut and
// CuePositionReached. For the main source it acts only while playing or fading, so a late message
// after a stop or an end already handled changes nothing.
void TPlayerControl::SourceEnded(const Ref<IAudioSource>& source) {
    UpdateScope update(*this);
    if (SameObject(source, source_) && (state_ == psPlaying || state_ == psFading)) {
        Ref<ICueableAudioSource> cueable = Cueable();
        if (options_.Contains(poLoopAudio) && cueable) {
            cueable->SetPosition(GetStartPosition(hookModeActive_));
            source->Start();
        } else {
            // The cue point that stopped the source gives the end, otherwise its full length; a
            // source without positions gives -1, and PlayedUntil then answers 0.
            TTimeValue end = cueStopPosition_;
            if (end < TTimeValue{0}) {
                end = cueable ? cueable->GetDuration() : TTimeValue{-1};
            }
            Post("PLAYERCONTROL_STOP", {TVariant(static_cast<std::int64_t>(PlayedUntil(end).count()))});
            SetState(psEOF);
        }
    } else if (SameObject(source, pflSource_) && options_.Contains(poAutoStopPFL)) {
        DoSetPFL(false);
    }
    update.End();
}

void TPlayerControl::SourceFadeEnded(const Ref<IAudioSource>& source) {
    UpdateScope update(*this);
    if (SameObject(source, source_) && (state_ == psPlaying || state_ == psFading)) {
        // Uses the end planned when the fade began. The stop message goes out before the state
        // changes to psEOF, the same order as in SourceEnded.
        Post("PLAYERCONTROL_STOP", {TVariant(static_cast<std::int64_t>(PlayedUntil(fadeEndPosition_).count()))});
        SetState(psEOF);
    }
    update.End();
}

} // namespace ondavera
