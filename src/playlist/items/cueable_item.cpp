#include "playlist/items/cueable_item.h"

#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/lists/xml.h"
#include "playlist/storage/regional_numbers.h"

#include <vector>

namespace ondavera {

namespace {

// Older files: one element per cue position type, holding "Value" and "Alternative".
std::optional<TCuePositionType> LegacyCueElementType(const std::string& name) {
    if (name == "Ramp") {
        return ptRamp1;
    }
    return StrToCuePositionType(name);
}

} // namespace

// ----- playable --------------------------------------------------------------------------

TPlayablePlaylistItem::TPlayablePlaylistItem(IInstanceData* instance)
    : TPlaylistItem(instance), startActions_(MakeRef<TActionList>(instance)),
      stopActions_(MakeRef<TActionList>(instance)) {}

TPlaylistItemCapabilities TPlayablePlaylistItem::GetCapabilities() {
    TPlaylistItemCapabilities result = TPlaylistItem::GetCapabilities();
    result.Include(picPlayable);
    return result;
}

TTimeValue TPlayablePlaylistItem::GetFadeDuration() {
    return GetLocked(fadeDuration_);
}

void TPlayablePlaylistItem::SetFadeDuration(TTimeValue iValue) {
    SetLocked(fadeDuration_, iValue, cdPIItemData);
}

float TPlayablePlaylistItem::GetAmplification() {
    return GetLocked(amplification_);
}

void TPlayablePlaylistItem::SetAmplification(float iValue) {
    SetLocked(amplification_, CheckedLevel(iValue), cdPIItemData);
}

void TPlayablePlaylistItem::DoAssign(const Ref<IPersistentListItem>& source) {
    TPlaylistItem::DoAssign(source);
    Ref<IPlaylistItem> item = Query<IPlaylistItem>(source);
    if (!item || !Query<IAmplifyable>(source)) {
        throw EOndavera("Interface not supported");
    }
    fadeDuration_ = item->GetFadeDuration();
    amplification_ = CheckedLevel(item->GetAmplification());
    startActions_->Copy(Ref<IPersistentList>(item->GetStartActions()));
    stopActions_->Copy(Ref<IPersistentList>(item->GetStopActions()));
}

void TPlayablePlaylistItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TPlaylistItem::DoLoadFromXML(node);
    startActions_->Clear();
    stopActions_->Clear();
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() != ELEMENT_NODE) {
            continue;
        }
        const std::string name = child->GetNodeName();
        if (name == "FadeDuration") {
            fadeDuration_ = StrToTimeValue(child->GetText());
        } else if (name == "Amplification") {
            amplification_ = CheckedLevel(RegionalStrToFloat(child->GetText()));
        } else if (name == "StartActions") {
            startActions_->LoadFromXML(child);
        } else if (name == "StopActions") {
            stopActions_->LoadFromXML(child);
        }
    }
}

Ref<IXMLElement> TPlayablePlaylistItem::DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                                            TPlaylistItemDataFilter filter) {
    Ref<IXMLElement> element = TPlaylistItem::DoSaveAsFilteredXML(document, filter);
    if (fadeDuration_.count() > 0) {
        AppendTextElement(element, "FadeDuration", TimeValueToStr(fadeDuration_));
    }
    if (amplification_ != 0) {
        AppendTextElement(element, "Amplification",
                          FloatToRegionalStr(amplification_, GetRegionalFormat(Instance())));
    }
    if (startActions_->GetCount() > 0) {
        element->AppendChild(startActions_->SaveAsXMLRenamed(document, "StartActions"));
    }
    if (stopActions_->GetCount() > 0) {
        element->AppendChild(stopActions_->SaveAsXMLRenamed(document, "StopActions"));
    }
    return element;
}

// ----- the item's cue data ---------------------------------------------------------------

TPlaylistItemCueData::TPlaylistItemCueData(IInstanceData* instance, TCueablePlaylistItem* owner)
    : TCueData(instance, TLockRank::Playlist), owner_(owner) {}

void TPlaylistItemCueData::DetachOwner() {
    UpdateScope update(*this);
    owner_ = nullptr;
    update.End();
}

Ref<IInterface> TPlaylistItemCueData::CreateOfSameClass() {
    return Ref<IInterface>(MakeRef<TCueData>(Instance()));
}

void TPlaylistItemCueData::NotifyChanges() {
    TCueData::NotifyChanges();
    if (ChangeFlags() != 0 && owner_ && !owner_->Destroying()) {
        owner_->CueDataChanged();
    }
}

// ----- cueable ---------------------------------------------------------------------------

TCueablePlaylistItem::TCueablePlaylistItem(IInstanceData* instance)
    : TPlayablePlaylistItem(instance), cueData_(MakeRef<TPlaylistItemCueData>(instance, this)) {
    cueData_->SetSharedLock(LockObject());
}

TCueablePlaylistItem::~TCueablePlaylistItem() {
    // The cue data may be held elsewhere a little longer; its last changes stay its own.
    cueData_->DetachOwner();
}

void TCueablePlaylistItem::BeforeDestruction() {
    // Detached while the item is still whole: a change delivered to the cue data on another
    // thread must not call into an item whose destructors have begun.
    cueData_->DetachOwner();
    TPlayablePlaylistItem::BeforeDestruction();
}

TPlaylistItemCapabilities TCueablePlaylistItem::GetCapabilities() {
    TPlaylistItemCapabilities result = TPlayablePlaylistItem::GetCapabilities();
    result.Include(picCueable);
    return result;
}

Ref<ICueData> TCueablePlaylistItem::GetCueData() {
    ReadScope scope(*this);
    return Ref<ICueData>(cueData_);
}

TTimeValue TCueablePlaylistItem::GetCuePosition(TCuePositionType iType) {
    return GetLocked(cuePositions_.at(static_cast<std::size_t>(iType)));
}

void TCueablePlaylistItem::SetCuePosition(TCuePositionType iType, TTimeValue iValue) {
    UpdateScope update(*this);
    TTimeValue& slot = cuePositions_.at(static_cast<std::size_t>(iType));
    if (slot != iValue) {
        UpdateScope cueUpdate(*cueData_);
        if (iValue.count() != 0) {
            // The last marker of the type is the one the position is read from; moving an
            // earlier one would change nothing the item reports.
            Ref<IMarkerCueDataitem> marker;
            for (const Ref<IInterface>& entry : TBaseList::ItemsOf(Ref<IBaseList>(cueData_))) {
                Ref<IMarkerCueDataitem> m = Query<IMarkerCueDataitem>(entry);
                if (m && m->GetPositionType() == iType) {
                    marker = m;
                }
            }
            if (marker) {
                marker->SetPosition(iValue);
            } else {
                cueData_->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(Instance(), iValue, iType)));
            }
        } else {
            const int count = cueData_->GetCount();
            for (int i = count - 1; i >= 0; --i) {
                Ref<IMarkerCueDataitem> m = Query<IMarkerCueDataitem>(cueData_->GetListItem(i));
                if (m && m->GetPositionType() == iType) {
                    cueData_->Delete(i);
                }
            }
        }
        cueUpdate.End();
        slot = iValue;
        AddChangeFlags(cdPIPositionValue);
    }
    update.End();
}

float TCueablePlaylistItem::GetTempo() {
    return GetLocked(tempo_);
}

void TCueablePlaylistItem::SetTempo(float iValue) {
    SetLocked(tempo_, CheckedSingle(iValue), cdPITempo);
}

float TCueablePlaylistItem::GetPitch() {
    return GetLocked(pitch_);
}

void TCueablePlaylistItem::SetPitch(float iValue) {
    SetLocked(pitch_, CheckedSingle(iValue), cdPIPitch);
}

TTimeValue TCueablePlaylistItem::EffectiveEnd(bool startNext, bool fadeOut) const {
    const TTimeValue duration = StoredDuration();
    const TTimeValue cueOut = cuePositions_[ptCueOut];
    TTimeValue end = cueOut.count() > 0 && cueOut < duration ? cueOut : duration;
    const TTimeValue next = cuePositions_[ptStartNext];
    if (startNext && next.count() > 0 && next <= end) {
        end = next;
    }
    const TTimeValue fade = cuePositions_[ptFadeOut];
    if (fadeOut && fade.count() > 0 && fade <= end) {
        end = fade;
    }
    return end;
}

TTimeValue TCueablePlaylistItem::GetEffectivePlaybackEnd() {
    ReadScope scope(*this);
    return EffectiveEnd(true, true);
}

TTimeValue TCueablePlaylistItem::GetEffectivePlaybackDuration() {
    ReadScope scope(*this);
    const TTimeValue d = EffectiveEnd(true, true) - cuePositions_[ptCueIn];
    return d.count() < 0 ? TTimeValue{0} : d;
}

void TCueablePlaylistItem::FillTiming(TPlaylistItemTiming& timing) {
    TPlayablePlaylistItem::FillTiming(timing);
    const TTimeValue end = EffectiveEnd(true, true);
    const TTimeValue duration = end - cuePositions_[ptCueIn];
    timing.playbackEnd = end;
    timing.playbackDuration = duration.count() < 0 ? TTimeValue{0} : duration;
    timing.anchor = cuePositions_[ptAnchor];
}

TTimeValue TCueablePlaylistItem::GetEffectiveDisplayEnd() {
    const TGlobalOptions options = Instance() ? Instance()->GetOptions() : DefaultGlobalOptions;
    ReadScope scope(*this);
    return EffectiveEnd(options.Contains(goStartNextEffectiveEnd), options.Contains(goFadeOutEffectiveEnd));
}

TTimeValue TCueablePlaylistItem::GetEffectiveDisplayDuration() {
    const TGlobalOptions options = Instance() ? Instance()->GetOptions() : DefaultGlobalOptions;
    ReadScope scope(*this);
    const TTimeValue d =
        EffectiveEnd(options.Contains(goStartNextEffectiveEnd), options.Contains(goFadeOutEffectiveEnd)) -
        cuePositions_[ptCueIn];
    return d.count() < 0 ? TTimeValue{0} : d;
}

void TCueablePlaylistItem::SetSharedLock(const Ref<IMutex>& iValue) {
    TPlayablePlaylistItem::SetSharedLock(iValue);
    cueData_->SetSharedLock(iValue);
}

std::unique_ptr<TMessageQueue> TCueablePlaylistItem::CreateMessageQueue() {
    return std::make_unique<TSyncMessageQueue>(Instance(), this);
}

void TCueablePlaylistItem::ProcessMessage(const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() == "LIST_CHANGE" && message->GetSender() == cueData_->GetObjectID()) {
        AddChangeFlags(cdPICueData);
        Modified();
    }
}

void TCueablePlaylistItem::CueDataChanged() {
    UpdateScope update(*this);
    AddChangeFlags(cdPICueData);
    Modified();
    update.End();
}

void TCueablePlaylistItem::DoUpdate() {
    // Views compare the update state, so count this publication like every other one.
    TPlayablePlaylistItem::DoUpdate();
    std::array<TTimeValue, CuePositionTypeCount> positions{};
    {
        ReadScope scope(*cueData_);
        for (const Ref<IInterface>& entry : TBaseList::ItemsOf(Ref<IBaseList>(cueData_))) {
            if (Ref<IMarkerCueDataitem> marker = Query<IMarkerCueDataitem>(entry)) {
                positions.at(static_cast<std::size_t>(marker->GetPositionType())) = marker->GetPosition();
            }
        }
    }
    if (positions != cuePositions_) {
        cuePositions_ = positions;
        AddChangeFlags(cdPIPositionValue);
    }
}

void TCueablePlaylistItem::DoAssign(const Ref<IPersistentListItem>& source) {
    TPlayablePlaylistItem::DoAssign(source);
    Ref<IPlaylistItem> item = Query<IPlaylistItem>(source);
    if (!item->IsCueable()) {
        throw EOndavera("Item is not cueable");
    }
    tempo_ = CheckedSingle(item->GetTempo());
    pitch_ = CheckedSingle(item->GetPitch());
    cueData_->Copy(Ref<IPersistentList>(item->GetCueData()));
}

void TCueablePlaylistItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TPlayablePlaylistItem::DoLoadFromXML(node);
    tempo_ = 0;
    pitch_ = 0;
    cueData_->Clear();
    std::vector<Ref<IInterface>> legacy;
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() != ELEMENT_NODE) {
            continue;
        }
        const std::string name = child->GetNodeName();
        if (name == "Tempo") {
            tempo_ = CheckedSingle(RegionalStrToFloat(child->GetText()));
        } else if (name == "Pitch") {
            pitch_ = CheckedSingle(RegionalStrToFloat(child->GetText()));
        } else if (name == "CueData") {
            cueData_->LoadFromXML(child);
        } else if (auto type = LegacyCueElementType(name)) {
            for (Ref<IXMLNode> v = child->GetFirstChild(); v; v = v->GetNextSibling()) {
                const std::string kind = v->GetNodeName();
                const TTimeValue position = StrToTimeValue(v->GetText());
                if (kind == "Value") {
                    legacy.push_back(
                        Ref<IInterface>(MakeRef<TMarkerCueDataItem>(Instance(), position, *type)));
                } else if (kind == "Alternative") {
                    legacy.push_back(
                        Ref<IInterface>(MakeRef<TAlternativeMarkerCueDataItem>(Instance(), position, *type)));
                }
            }
        }
    }
    // After the markers of a "CueData" element, whatever the order of the elements.
    for (const Ref<IInterface>& marker : legacy) {
        cueData_->Add(marker);
    }
}

Ref<IXMLElement> TCueablePlaylistItem::DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                                           TPlaylistItemDataFilter filter) {
    Ref<IXMLElement> element = TPlayablePlaylistItem::DoSaveAsFilteredXML(document, filter);
    // Negative values (slower, lower) are kept too: readers accept them.
    if (tempo_ != 0) {
        AppendTextElement(element, "Tempo", FloatToRegionalStr(tempo_, GetRegionalFormat(Instance())));
    }
    if (pitch_ != 0) {
        AppendTextElement(element, "Pitch", FloatToRegionalStr(pitch_, GetRegionalFormat(Instance())));
    }
    if (!filter.Contains(pidCueData) && cueData_->GetCount() > 0) {
        element->AppendChild(cueData_->SaveAsXML(document));
    }
    return element;
}

} // namespace ondavera
