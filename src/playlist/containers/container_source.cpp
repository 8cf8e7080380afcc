#include "playlist/containers/container_source.h"

#include "core/object/mutex.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "playlist/items/cueable_item.h"

namespace ondavera {

namespace {

Ref<ICueDataItem> Marker(IInstanceData* instance, TTimeValue position, TCuePositionType type) {
    return Ref<ICueDataItem>(MakeRef<TMarkerCueDataItem>(instance, position, type));
}

} // namespace

TContainerAudioSource::TContainerAudioSource(IInstanceData* instance, Ref<IPlaylistItem> item,
                                             Ref<IAudioDevice> device, Ref<IAudioDeviceList> regionDevices,
                                             Ref<IPlaylist> playlist, TTimeValue innerFadeDuration)
    : TBaseAudioSource(instance, std::move(item)), device_(std::move(device)),
      regionDevices_(std::move(regionDevices)), playlist_(std::move(playlist)),
      innerFadeDuration_(innerFadeDuration) {}

void TContainerAudioSource::AfterConstruction() {
    TBaseAudioSource::AfterConstruction();
    // Built here, not in the constructor: the children report to the source's own queue.
    BuildChildren();
    device_ = nullptr;
    regionDevices_ = nullptr;
    playlist_ = nullptr;
}

void TContainerAudioSource::BuildChildren() {
    for (const Ref<IInterface>& entry : TBaseList::ItemsOf(Ref<IBaseList>(playlist_))) {
        Ref<IPlaylistItem> item = Query<IPlaylistItem>(entry);
        if (item && item->IsCueable()) {
            TChild child;
            child.item = item;
            children_.push_back(std::move(child));
        }
    }
    if (children_.empty()) {
        throw EOndavera(Translate("Container is empty"));
    }
    for (std::size_t i = 0; i < children_.size(); ++i) {
        TChild& child = children_[i];
        try {
            Ref<IAudioSource> source = child.item->BuildSource(device_, regionDevices_);
            child.source = Query<ICueableAudioSource>(source);
            if (!child.source) {
                throw EOndavera(Translate("Source has no positions"));
            }
        } catch (const std::exception& e) {
            throw EOndavera(
                FormatTr("Error creating container source: %s (item %d)", e.what(), static_cast<int>(i)));
        }
        child.sourceID = child.source->GetObjectID();
    }

    std::vector<TContainerChildCues> cues;
    for (TChild& child : children_) {
        IPlaylistItem& item = *child.item;
        TContainerChildCues c;
        c.cueIn = item.GetCuePosition(ptCueIn);
        c.startNext = item.GetCuePosition(ptStartNext);
        c.fadeOut = item.GetCuePosition(ptFadeOut);
        c.cueOut = item.GetCuePosition(ptCueOut);
        c.fadeDuration = item.GetFadeDuration();
        child.itemFadeOut = c.fadeOut;
        child.itemCueOut = c.cueOut;
        child.fadeOutAll = item.GetOptions().Contains(pioFadeOutAll);
        // A copy of the source's rank: it is read again under the container source's lock.
        auto cueCopy = MakeRef<TCueData>(Instance(), TLockRank::AudioSource);
        cueCopy->Copy(Query<IPersistentList>(item.GetCueData()));
        child.itemCueData = Ref<ICueData>(cueCopy);
        CleanContainerCues(c);

        MessageQueue()->Subscribe(child.source.get());
        child.subscribed = true;

        auto data = MakeRef<TCueData>(Instance(), TLockRank::AudioSource);
        if (c.fadeOut.count() > 0) {
            data->Add(Ref<IInterface>(Marker(Instance(), c.fadeOut, ptFadeOut)));
        }
        if (c.startNext.count() > 0) {
            data->Add(Ref<IInterface>(Marker(Instance(), c.startNext, ptStartNext)));
        }
        if (c.cueOut.count() > 0) {
            data->Add(Ref<IInterface>(Marker(Instance(), c.cueOut, ptCueOut)));
        }
        child.source->SetCueData(Ref<ICueData>(data));

        if (Query<IAmplifyable>(child.item)) {
            if (Ref<IAmplifyable> amplifyable = Query<IAmplifyable>(child.source)) {
                amplifyable->SetAmplification(item.GetAmplification());
            }
        }
        if (Ref<IVolumeEnvelope> envelope = Query<IVolumeEnvelope>(child.source)) {
            envelope->SetVolumeEnvelope(item.GetVolumeEnvelope());
        }
        if (Ref<IPitchableAudioSource> pitchable = Query<IPitchableAudioSource>(child.source)) {
            pitchable->SetTempo(item.GetTempo());
            pitchable->SetPitch(item.GetPitch());
        }
        // The item takes the length its source found.
        item.SetDuration(child.source->GetDuration());
        c.duration = item.GetDuration();
        cues.push_back(c);
    }

    const TContainerLayout layout = LayOutContainer(std::move(cues), innerFadeDuration_);
    for (std::size_t i = 0; i < children_.size(); ++i) {
        children_[i].cues = layout.children[i];
        children_[i].offset = layout.offsets[i];
    }
    total_ = layout.total;
    current_ = 0;
    children_[0].source->SetPosition(children_[0].cues.cueIn);
    MessageQueue()->Subscribe(CueData().get());
    cueDataSubscribed_ = true;
}

void TContainerAudioSource::BeforeDestruction() {
    if (MessageQueue()) {
        if (cueDataSubscribed_) {
            MessageQueue()->Unsubscribe(CueData().get());
        }
        for (TChild& child : children_) {
            if (child.subscribed) {
                MessageQueue()->Unsubscribe(child.source.get());
            }
        }
    }
    children_.clear();
    TBaseAudioSource::BeforeDestruction();
}

TTimeValue TContainerAudioSource::GetDuration() {
    ReadScope<IUpdateObject> scope(*this);
    return total_;
}

TTimeValue TContainerAudioSource::GetPosition() {
    ReadScope<IUpdateObject> scope(*this);
    const TChild& child = children_[static_cast<std::size_t>(current_)];
    return child.offset + child.source->GetPosition() - child.cues.cueIn;
}

int TContainerAudioSource::FindChild(TTimeValue position, TTimeValue& childPosition) const {
    std::size_t index = 1;
    while (index < children_.size() && children_[index].offset <= position) {
        ++index;
    }
    --index;
    const TChild& child = children_[index];
    childPosition = position - child.offset + child.cues.cueIn;
    return static_cast<int>(index);
}

void TContainerAudioSource::SetPosition(TTimeValue iValue) {
    // Under the lock: the children's messages move the current child on the dispatcher's
    // thread meanwhile.
    UpdateScope update(*this);
    if (iValue.count() >= 0 && iValue < total_) {
        TTimeValue childPosition{0};
        const int index = FindChild(iValue, childPosition);
        if (index != current_) {
            if (Playing()) {
                children_[static_cast<std::size_t>(current_)].source->Stop();
            }
            current_ = index;
        }
        ICueableAudioSource& source = *children_[static_cast<std::size_t>(current_)].source;
        source.SetPosition(childPosition);
        if (Playing() && !source.GetIsPlaying()) {
            source.Start();
        }
    }
    update.End();
}

std::string TContainerAudioSource::GetDynamicTitle() {
    int current = 0;
    {
        ReadScope<IUpdateObject> scope(*this);
        current = current_;
    }
    // The item is read without the source's lock; the children never change once built.
    if (current < 0 || current >= static_cast<int>(children_.size())) {
        return {};
    }
    return children_[static_cast<std::size_t>(current)].item->GetTitle();
}

void TContainerAudioSource::SetOptions(TAudioSourceOptions iValue) {
    UpdateScope update(*this);
    TBaseAudioSource::SetOptions(iValue);
    for (const TChild& child : children_) {
        child.source->SetOptions(iValue);
    }
    update.End();
}

bool TContainerAudioSource::CanChangeDevice(const Ref<IAudioDevice>& iDevice) {
    ReadScope<IUpdateObject> scope(*this);
    for (const TChild& child : children_) {
        if (!child.source->CanChangeDevice(iDevice)) {
            return false;
        }
    }
    return true;
}

void TContainerAudioSource::ChangeDevice(const Ref<IAudioDevice>& iDevice) {
    UpdateScope update(*this);
    for (const TChild& child : children_) {
        child.source->ChangeDevice(iDevice);
    }
    update.End();
}

void TContainerAudioSource::DoStart() {
    children_[static_cast<std::size_t>(current_)].source->Start();
    fading_ = false;
}

void TContainerAudioSource::DoPause() {
    children_[static_cast<std::size_t>(current_)].source->Pause();
}

void TContainerAudioSource::DoStop() {
    for (const TChild& child : children_) {
        child.source->Stop();
    }
    current_ = 0;
}

void TContainerAudioSource::DoFadeOut(TTimeValue duration) {
    children_[static_cast<std::size_t>(current_)].source->FadeOut(duration);
    fading_ = true;
}

TTimeValue TContainerAudioSource::FadeLength(const TChild& child) const {
    return child.cues.fadeDuration.count() > 0 ? child.cues.fadeDuration : innerFadeDuration_;
}

void TContainerAudioSource::Advance() {
    if (current_ >= static_cast<int>(children_.size()) - 1) {
        return;
    }
    ++current_;
    TChild& next = children_[static_cast<std::size_t>(current_)];
    next.source->SetPosition(next.cues.cueIn);
    next.source->Start();
    if (next.fadeOutAll) {
        for (const TChild& other : children_) {
            if (&other != &next && other.source->GetIsPlaying()) {
                other.source->FadeOut(FadeLength(other));
            }
        }
    }
}

void TContainerAudioSource::EndedWhileFading() {
    // The fade of the whole container has nothing left to fade: no further child starts.
    SignalEndOfFade();
}

int TContainerAudioSource::IndexOfSource(TObjectID sender) const {
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (children_[i].sourceID == sender) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TContainerAudioSource::ProcessMessage(const Ref<IBaseMessage>& message) {
    const std::string& type = message->GetMessageType();
    if (type == "LIST_CHANGE" && message->GetSender() == CueData()->GetObjectID()) {
        RebuildCueData();
        return;
    }
    const int index = IndexOfSource(message->GetSender());
    if (index < 0) {
        return;
    }
    const int last = static_cast<int>(children_.size()) - 1;
    const bool currentChild = index == current_;
    // While the whole container fades out, no further child starts.
    const bool mayAdvance = index < last && Playing() && currentChild && !fading_;
    if (type == "AUDIOSOURCE_EOF") {
        if (Playing() && index < last && currentChild) {
            if (fading_) {
                EndedWhileFading();
            } else {
                Advance();
            }
        } else if (index == last && Playing()) {
            SignalEOF();
        }
    } else if (type == "AUDIOSOURCE_ENDOFFADE") {
        if (currentChild) {
            if (fading_) {
                SignalEndOfFade();
            } else if (index == last) {
                SignalEOF();
            }
        }
    } else if (type == "AUDIOSOURCE_CUEDATA_MARKER" && message->GetDataCount() > 0) {
        const auto marker = static_cast<TCuePositionType>(message->GetData(0).AsInt64());
        TChild& child = children_[static_cast<std::size_t>(index)];
        if (marker == ptFadeOut) {
            const TTimeValue length = child.itemFadeOut < child.itemCueOut
                                          ? child.itemCueOut - child.itemFadeOut
                                          : FadeLength(child);
            child.source->FadeOut(length);
            if (mayAdvance) {
                Advance();
            }
        } else if (marker == ptStartNext) {
            if (mayAdvance) {
                Advance();
            }
        } else if (marker == ptCueOut) {
            child.source->Stop();
            if (Playing() && currentChild) {
                if (index < last && !fading_) {
                    Advance();
                } else if (index < last) {
                    EndedWhileFading();
                } else {
                    SignalEOF();
                }
            }
        }
    } else if (type == "AUDIOSOURCE_CUEDATA_META" && message->GetDataCount() > 0 &&
               message->GetData(0).Is<Ref<IInterface>>()) {
        // A cue item of the container, passed by the child that plays at its position.
        if (Ref<ICueDataItem> item = Query<ICueDataItem>(message->GetData(0).As<Ref<IInterface>>())) {
            CueDataItemReached(item);
        }
    }
}

void TContainerAudioSource::RebuildCueData() {
    std::vector<Ref<TCueData>> data;
    for (const TChild& child : children_) {
        auto copy = MakeRef<TCueData>(Instance(), TLockRank::AudioSource);
        copy->Assign(Ref<IBaseList>(child.itemCueData));
        data.push_back(copy);
    }
    Ref<ICueData> own = CueData();
    for (const Ref<IInterface>& entry : TBaseList::ItemsOf(Ref<IBaseList>(own))) {
        Ref<ICueDataItem> item = Query<ICueDataItem>(entry);
        if (!item) {
            continue;
        }
        TTimeValue childPosition{0};
        const int index = FindChild(item->GetPosition(), childPosition);
        data[static_cast<std::size_t>(index)]->Add(
            Ref<IInterface>(MakeRef<TMetaCueDataItem>(Instance(), item, childPosition)));
    }
    for (std::size_t i = 0; i < children_.size(); ++i) {
        children_[i].source->SetCueData(Ref<ICueData>(data[i]));
    }
}

} // namespace ondavera
