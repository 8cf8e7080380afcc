/*
 * Plays one playlist item through the audio source built from it and keeps the item's cue, volume
 * and pitch settings mirrored on that source. The constructor builds the source, AfterConstruction
 * subscribes to item and source and applies the settings, and each later change message from the
 * item applies them again. The transport methods open an update scope, act on the source as the
 * current state allows, record the new state and close the scope. Flags raised inside a scope lead
 * to a SOURCECONTROL_CHANGE message through NotifyChanges.
 */
#include "playout/source_control.h"

#include "core/object/message_queue.h"
#include "playlist/items/cueable_item.h"
#include "playout/player_control.h"

#include <algorithm>

namespace ondavera {

namespace {

constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;

} // namespace

TBaseSourceControl::TBaseSourceControl(IInstanceData* instance, const Ref<IPlaylistItem>& item,
                                       const Ref<IAudioDevice>& device,
                                       const Ref<IAudioDeviceList>& regionDevices)
    : TUpdateObject(instance, TLockRank::Playlist), item_(item) {
    // Nothing is published yet: building the source here, outside any lock, lets a failed
    // build leave no object behind.
    source_ = item_->BuildSource(device, regionDevices);
    // Both the item and the source must support cueing. The methods below test only cueable_
    // before they use cueableSource_, so the flag must stay false whenever this pointer is null.
    if (item_->IsCueable()) {
        cueableSource_ = Query<ICueableAudioSource>(source_);
    }
    cueable_ = static_cast<bool>(cueableSource_);
    if (cueable_) {
        // StartPosition reads cueable_, so the flag has to be set first; otherwise the source
        // would start at 0 instead of the cue-in point.
        cueableSource_->SetPosition(StartPosition());
        duration_ = cueableSource_->GetDuration();
    }
    // One marker serves for the object's whole life; ApplyItemSettings moves it and adds it to
    // each new cue list.
    eofWarningItem_ = Ref<ICueDataItem>(MakeRef<TEOFWarningCueDataItem>(instance));
}

TBaseSourceControl::~TBaseSourceControl() = default;

void TBaseSourceControl::AfterConstruction() {
    TUpdateObject::AfterConstruction();
    MessageQueue()->Subscribe(item_.get());
    MessageQueue()->Subscribe(source_.get());
    UpdateScope update(*this);
    ApplyItemSettings();
    update.End();
}

void TBaseSourceControl::BeforeDestruction() {
    SetDestroying();
    if (MessageQueue()) {
        MessageQueue()->Unsubscribe(source_.get());
        MessageQueue()->Unsubscribe(item_.get());
    }
    TUpdateObject::BeforeDestruction();
}

std::unique_ptr<TMessageQueue> TBaseSourceControl::CreateMessageQueue() {
    return std::make_unique<TSyncMessageQueue>(Instance(), this);
}

void TBaseSourceControl::ProcessMessage(const Ref<IBaseMessage>& message) {
    // The queue also delivers the source's own messages, so type and sender must both match before
    // the settings are read again.
    if (message->GetMessageType() == "PLAYLISTITEM_CHANGE" && message->GetSender() == item_->GetObjectID()) {
        ApplyItemSettings();
        AddChangeFlags(AllChanges);
    }
}

void TBaseSourceControl::NotifyChanges() {
    TUpdateObject::NotifyChanges();
    // An update that raised no flag stays silent, for example Play while already playing.
    if (ChangeFlags() != 0) {
        Notify("SOURCECONTROL_CHANGE");
    }
}

Ref<IPlaylistItem> TBaseSourceControl::GetItem() {
    return GetLocked(item_);
}

Ref<IAudioSource> TBaseSourceControl::GetSource() {
    return GetLocked(source_);
}

TTimeValue TBaseSourceControl::GetDefaultFadeDuration() {
    return GetLocked(defaultFadeDuration_);
}

void TBaseSourceControl::SetDefaultFadeDuration(TTimeValue iValue) {
    SetLocked(defaultFadeDuration_, iValue, AllChanges);
}

bool TBaseSourceControl::IsCueable() {
    // Read without the lock, as the flag does not change after construction.
    return cueable_;
}

bool TBaseSourceControl::IsPlaying() {
    return source_->GetIsPlaying();
}

TTimeValue TBaseSourceControl::GetDuration() {
    return duration_;
}

TTimeValue TBaseSourceControl::GetPosition() {
    return cueable_ ? cueableSource_->GetPosition() : TTimeValue{0};
}

TSourceControlState TBaseSourceControl::GetState() {
    return GetLocked(state_);
}

void TBaseSourceControl::SetState(TSourceControlState state) {
    // Setting the same state again raises no flag, so listeners hear only real transitions.
    if (state != state_) {
        state_ = state;
        AddChangeFlags(AllChanges);
    }
}

TTimeValue TBaseSourceControl::StartPosition() {
    return cueable_ ? item_->GetCuePosition(ptCueIn) : TTimeValue{0};
}

// Moves the source without touching the state or raising a change flag, so a seek alone announces
// nothing.
void TBaseSourceControl::SetPosition(TTimeValue iValue) {
    UpdateScope update(*this);
    if (cueable_) {
        cueableSource_->SetPosition(iValue);
    }
    update.End();
}

void TBaseSourceControl::Play() {
    UpdateScope update(*this);
    if (state_ == scsStopped || state_ == scsPaused) {
        source_->Start();
        SetState(scsPlaying);
    }
    update.End();
}

void TBaseSourceControl::Pause() {
    UpdateScope update(*this);
    if (state_ == scsPlaying || state_ == scsFading) {
        source_->Pause();
        SetState(scsPaused);
    }
    update.End();
}

void TBaseSourceControl::Stop() {
    UpdateScope update(*this);
    if (state_ != scsStopped) {
        // The item is read before the source's lock, which ranks inside the item's.
        const TTimeValue start = StartPosition();
        UpdateScope sourceUpdate(*source_);
        // The source may have ended by itself while the state still says playing, so it is asked
        // before it is stopped.
        if (source_->GetIsPlaying()) {
            source_->Stop();
        }
        if (cueable_) {
            cueableSource_->SetPosition(start);
        }
        sourceUpdate.End();
        SetState(scsStopped);
    }
    update.End();
}

void TBaseSourceControl::FadeOut() {
    UpdateScope update(*this);
    if (state_ == scsPlaying) {
        TTimeValue duration = item_->GetFadeDuration();
        // An item without a fade time of its own uses the default. With 5 s as default and 3 s
        // left to play, the fade is cut to 3 s.
        if (duration <= TTimeValue{0}) {
            duration = defaultFadeDuration_;
        }
        if (cueable_) {
            const TTimeValue left = cueableSource_->GetDuration() - cueableSource_->GetPosition();
            // The inner max turns a position beyond the end into 0, so the fade never gets a
            // negative duration.
            duration = std::min(duration, std::max(left, TTimeValue{0}));
        }
        source_->FadeOut(duration);
        SetState(scsFading);
    }
    update.End();
}

void TBaseSourceControl::EndMon(TTimeValue iDuration) {
    UpdateScope update(*this);
    if (cueable_) {
        // With an effective end at 180 s and 10 s asked for, playback starts at 170 s; with an end
        // at 6 s it starts at 0. The item is read before the source's lock is taken, as in Stop.
        const TTimeValue position = std::max(item_->GetEffectivePlaybackEnd() - iDuration, TTimeValue{0});
        UpdateScope sourceUpdate(*source_);
        // A fade still running would carry on over the end and silence it: a stop ends the
        // fade at full volume before the source moves.
        if (state_ == scsFading && source_->GetIsPlaying()) {
            source_->Stop();
        }
        cueableSource_->SetPosition(position);
        sourceUpdate.End();
        // Started whenever it is silent, also when it ended by itself or finished its fade while
        // the state still says playing or fading: the end monitor must sound.
        if (!source_->GetIsPlaying()) {
            source_->Start();
        }
        SetState(scsPlaying);
    }
    update.End();
}

void TBaseSourceControl::ApplyItemSettings() {
    if (!cueable_) {
        return;
    }
    eofWarningItem_->SetPosition(std::max(item_->GetEffectivePlaybackEnd(), TTimeValue{0}));
    // The marker goes into a new list filled from the item's cue data, so the item's own list does
    // not gain it.
    Ref<TCueData> cueData = MakeRef<TCueData>(Instance());
    cueData->Assign(Ref<IBaseList>(item_->GetCueData()));
    cueData->Add(Ref<IInterface>(eofWarningItem_));
    cueableSource_->SetCueData(Ref<ICueData>(cueData.get()));
    // Only a stopped source follows a moved cue-in point; one that is playing, paused or fading
    // keeps its place when the item is edited.
    if (state_ == scsStopped) {
        cueableSource_->SetPosition(StartPosition());
    }
    const Ref<IAmplifyable> itemAmplifyable = Query<IAmplifyable>(item_);
    // Amplification needs the interface on both sides, while the envelope, tempo and pitch below
    // come straight from the item and depend on the source alone.
    if (Ref<IAmplifyable> amplifyable = Query<IAmplifyable>(source_); amplifyable && itemAmplifyable) {
        amplifyable->SetAmplification(itemAmplifyable->GetAmplification());
    }
    if (Ref<IVolumeEnvelope> envelope = Query<IVolumeEnvelope>(source_)) {
        envelope->SetVolumeEnvelope(item_->GetVolumeEnvelope());
    }
    if (Ref<IPitchableAudioSource> pitchable = Query<IPitchableAudioSource>(source_)) {
        pitchable->SetTempo(item_->GetTempo());
        pitchable->SetPitch(item_->GetPitch());
    }
}

} // namespace ondavera
