/*
 * Adds start and stop actions, fade and level to a playlist item, and on top of that cue
 * positions, tempo, pitch and the effective ends. Positions live in an array for quick reading and
 * as markers in a cue data list that is made on demand. Until then just the types of the future
 * markers are noted; CueData() turns them into real markers, and from then on DoUpdate derives the
 * array from the list. A change to the list reaches the item through NotifyChanges and
 * CueDataChanged. The list shares the item's lock and must be detached before the item is
 * destroyed.
 */
#include "playlist/items/cueable_item.h"

#include "core/object/cached_cast.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/lists/xml.h"
#include "playlist/storage/regional_numbers.h"

#include <algorithm>
#include <vector>

namespace ondavera {

namespace {

// Older files: one element per cue position type, holding "Value" and "Alternative".
std::optional<TCuePositionType> LegacyCueElementType(const std::string& name) {
    // "Ramp" is the one name that differs from the storage name of its type. An element that
    // matches no type gives no value and is passed over by the loader.
    if (name == "Ramp") {
        return ptRamp1;
    }
    return StrToCuePositionType(name);
}

} // namespace

// ----- playable --------------------------------------------------------------------------

TPlayablePlaylistItem::TPlayablePlaylistItem(IInstanceData* instance)
    : TPlaylistItem(instance) {}

// Makes the list on first use and returns the same one afterwards. Code that merely wants to know
// whether there are actions calls Peek instead, so that looking does not create a list.
Ref<TActionList> TPlayablePlaylistItem::Actions(TLazyPart<TActionList>& part) {
    return part.Get([this] { return MakeRef<TActionList>(Instance()); });
}

Ref<IActionList> TPlayablePlaylistItem::GetStartActions() {
    return Ref<IActionList>(Actions(startActions_));
}

Ref<IActionList> TPlayablePlaylistItem::GetStopActions() {
    return Ref<IActionList>(Actions(stopActions_));
}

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

// The value goes through CheckedLevel here, in DoAssign and in DoLoadFromXML, so each way in
// applies the same check.
void TPlayablePlaylistItem::SetAmplification(float iValue) {
    SetLocked(amplification_, CheckedLevel(iValue), cdPIItemData);
}

void TPlayablePlaylistItem::DoAssign(const Ref<IPersistentListItem>& source) {
    TPlaylistItem::DoAssign(source);
    Ref<IPlaylistItem> item = Query<IPlaylistItem>(source);
    // Fade and level are read from IPlaylistItem, but a source must also be amplifiable to be
    // accepted.
    if (!item || !Query<IAmplifyable>(source)) {
        throw EOndavera("Interface not supported");
    }
    fadeDuration_ = item->GetFadeDuration();
    amplification_ = CheckedLevel(item->GetAmplification());
    // A list neither side made yet stays unmade.
    auto* playable = dynamic_cast<TPlayablePlaylistItem*>(item.get());
    // With a source list, the own list is made if needed and filled. Without one, an existing own
    // list is cleared and a missing one is not created.
    const auto copy = [this](TLazyPart<TActionList>& own, const Ref<IActionList>& from) {
        if (from) {
            Actions(own)->Copy(Ref<IPersistentList>(from));
        } else if (Ref<TActionList> list = own.Peek()) {
            list->Clear();
        }
    };
    // Asking a source of this class through its getter would create the very list we want to know
    // about, so its lazy part is peeked at. Other sources offer just the getter.
    copy(startActions_, playable ? Ref<IActionList>(playable->startActions_.Peek()) : item->GetStartActions());
    copy(stopActions_, playable ? Ref<IActionList>(playable->stopActions_.Peek()) : item->GetStopActions());
}

void TPlayablePlaylistItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TPlaylistItem::DoLoadFromXML(node);
    // Saving leaves out empty action lists, so an element without "StartActions" means none.
    // Without this step the actions from before the load would survive. Lists not made yet need no
    // clearing.
    for (TLazyPart<TActionList>* part : {&startActions_, &stopActions_}) {
        if (Ref<TActionList> list = part->Peek()) {
            list->Clear();
        }
    }
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        // Text and comments between the elements carry no data here.
        if (child->GetNodeType() != ELEMENT_NODE) {
            continue;
        }
        const std::string name = child->GetNodeName();
        if (name == "FadeDuration") {
            fadeDuration_ = StrToTimeValue(child->GetText());
        } else if (name == "Amplification") {
            amplification_ = CheckedLevel(RegionalStrToFloat(child->GetText()));
        } else if (name == "StartActions") {
            Actions(startActions_)->LoadFromXML(child);
        } else if (name == "StopActions") {
            Actions(stopActions_)->LoadFromXML(child);
        }
    }
}

Ref<IXMLElement> TPlayablePlaylistItem::DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                                            TPlaylistItemDataFilter filter) {
    Ref<IXMLElement> element = TPlaylistItem::DoSaveAsFilteredXML(document, filter);
    // Zero values and empty lists are left out. A negative amplification is written, hence the
    // test against 0 and not for a positive value.
    if (fadeDuration_.count() > 0) {
        AppendTextElement(element, "FadeDuration", TimeValueToStr(fadeDuration_));
    }
    if (amplification_ != 0) {
        AppendTextElement(element, "Amplification",
                          FloatToRegionalStr(amplification_, GetRegionalFormat(Instance())));
    }
    // Peek keeps saving from creating lists. Both lists are of one class, so each is saved under
    // an element name of its own, the one DoLoadFromXML looks for.
    if (Ref<TActionList> start = startActions_.Peek(); start && start->GetCount() > 0) {
        element->AppendChild(start->SaveAsXMLRenamed(document, "StartActions"));
    }
    if (Ref<TActionList> stop = stopActions_.Peek(); stop && stop->GetCount() > 0) {
        element->AppendChild(stop->SaveAsXMLRenamed(document, "StopActions"));
    }
    return element;
}

// ----- the item's cue data ---------------------------------------------------------------

TPlaylistItemCueData::TPlaylistItemCueData(IInstanceData* instance, TCueablePlaylistItem* owner)
    : TCueData(instance, TLockRank::Playlist), owner_(owner) {}

// The owner is cleared inside the update, so when the scope ends NotifyChanges already finds no
// item to call.
void TPlaylistItemCueData::DetachOwner() {
    UpdateScope update(*this);
    owner_ = nullptr;
    update.End();
}

// A copy is plain cue data: it has no owner, so changing it does not report to the item this list
// belongs to.
Ref<IInterface> TPlaylistItemCueData::CreateOfSameClass() {
    return Ref<IInterface>(MakeRef<TCueData>(Instance()));
}

void TPlaylistItemCueData::NotifyChanges() {
    TCueData::NotifyChanges();
    // Passes a change on just when there is one and the owner is still alive. An owner of null
    // means the list is still being filled by CueData() or has been detached.
    if (ChangeFlags() != 0 && owner_ && !owner_->Destroying()) {
        owner_->CueDataChanged();
    }
}

// ----- cueable ---------------------------------------------------------------------------

TCueablePlaylistItem::TCueablePlaylistItem(IInstanceData* instance)
    : TPlayablePlaylistItem(instance) {}

// Normally BeforeDestruction has detached the list already, and doing it again changes nothing.
TCueablePlaylistItem::~TCueablePlaylistItem() {
    // The cue data may be held elsewhere a little longer; its last changes stay its own.
    if (Ref<TPlaylistItemCueData> data = cueData_.Peek()) {
        data->DetachOwner();
    }
}

// Returns the list, making it from the noted positions if there is none yet. The work is done
// without the item's lock and published only if nothing relevant changed meanwhile, otherwise it
// starts over. Callers must therefore expect it to create the list; CueDataIfAny is for those who
// can do with none.
Ref<TPlaylistItemCueData> TCueablePlaylistItem::CueData() {
    if (Ref<TPlaylistItemCueData> data = cueData_.Peek()) {
        return data;
    }
    for (;;) {
        // One place per type is enough, as SetCuePosition notes a type no more than once.
        std::array<std::pair<TCuePositionType, TTimeValue>, CuePositionTypeCount> pending{};
        int count = 0;
        std::uint32_t version = 0;
        {
            // Types, positions and version are read under one lock, so the version stands for
            // exactly this set of values.
            ReadScope scope(*this);
            if (Ref<TPlaylistItemCueData> data = cueData_.Peek()) {
                return data;
            }
            for (; count < pendingCount_; ++count) {
                const TCuePositionType type = pendingTypes_[static_cast<std::size_t>(count)];
                pending[static_cast<std::size_t>(count)] = {type, cuePositions_[static_cast<std::size_t>(type)]};
            }
            version = pendingVersion_;
        }
        // Filled while nobody knows the list, under its own lock and without an owner: the
        // markers were the item's already, so the item hears of no change.
        Ref<TPlaylistItemCueData> made = MakeRef<TPlaylistItemCueData>(Instance(), nullptr);
        // Markers are added in the order in which their types were noted, which becomes the order
        // of the list.
        for (int i = 0; i < count; ++i) {
            const auto& [type, position] = pending[static_cast<std::size_t>(i)];
            made->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(Instance(), position, type)));
        }
        made->SetSharedLock(LockObject());
        // Published under the item's lock: a position set or a lock replaced meanwhile sends
        // us round again.
        BeginWriteLock();
        // Looks again, since another thread may have published its list in the meantime. That one
        // is then returned and ours is dropped.
        Ref<TPlaylistItemCueData> data = cueData_.Peek();
        if (!data && version == pendingVersion_ && made->CurrentLock().get() == LockObject().get()) {
            // The owner is attached just before publication. Attached any earlier, filling the
            // list would have reported changes to the item.
            made->AttachOwner(this);
            data = cueData_.Get([&] { return made; });
            // The notes are now markers in the list and must not be counted twice. The new version
            // number marks older snapshots as outdated.
            pendingCount_ = 0;
            ++pendingVersion_;
        }
        EndWriteLock();
        // Still null if a position or the lock changed while the list was being filled; the next
        // round starts from a fresh snapshot.
        if (data) {
            return data;
        }
    }
}

// Null means that the item has no list and no position waiting for one. If positions are waiting,
// the list is made after all, so that the caller sees them as markers.
Ref<TPlaylistItemCueData> TCueablePlaylistItem::CueDataIfAny() {
    if (Ref<TPlaylistItemCueData> data = cueData_.Peek()) {
        return data;
    }
    {
        ReadScope scope(*this);
        if (pendingCount_ == 0) {
            // Peeks a second time under the lock: another thread may have turned the notes into a
            // list since the first look, and that too sets the count to 0.
            return cueData_.Peek();
        }
    }
    return CueData();
}

void TCueablePlaylistItem::BeforeDestruction() {
    // Detached while the item is still whole: a change delivered to the cue data on another
    // thread must not call into an item whose destructors have begun.
    if (Ref<TPlaylistItemCueData> data = cueData_.Peek()) {
        data->DetachOwner();
    }
    TPlayablePlaylistItem::BeforeDestruction();
}

TPlaylistItemCapabilities TCueablePlaylistItem::GetCapabilities() {
    TPlaylistItemCapabilities result = TPlayablePlaylistItem::GetCapabilities();
    result.Include(picCueable);
    return result;
}

Ref<ICueData> TCueablePlaylistItem::GetCueData() {
    // Made outside the item's lock: making it may set its lock.
    return Ref<ICueData>(CueData());
}

TTimeValue TCueablePlaylistItem::GetCuePosition(TCuePositionType iType) {
    // A type outside the array makes at() throw instead of reading foreign memory.
    return GetLocked(cuePositions_.at(static_cast<std::size_t>(iType)));
}

// Sets a position, where 0 means none. A value equal to the present one changes nothing; otherwise
// it is noted for later or written to the markers, depending on whether the list exists.
void TCueablePlaylistItem::SetCuePosition(TCuePositionType iType, TTimeValue iValue) {
    UpdateScope update(*this);
    TTimeValue& slot = cuePositions_.at(static_cast<std::size_t>(iType));
    if (slot != iValue && !cueData_.Peek()) {
        // No list yet: the marker the list would get is noted, and made with the list. Its
        // position is the slot's, so only the type's place in the order is kept here.
        TCuePositionType* const begin = pendingTypes_.data();
        // `end` points just past the last noted type, which is also where a new one goes. There is
        // room for it, because a type is appended only when it is not found.
        TCuePositionType* const end = begin + pendingCount_;
        TCuePositionType* const found = std::find(begin, end, iType);
        if (iValue.count() != 0 && found == end) {
            *end = iType;
            ++pendingCount_;
        } else if (iValue.count() == 0 && found != end) {
            // Closes the gap and keeps the order: from cue in, cue out, start next, clearing cue
            // out leaves cue in, start next.
            std::copy(found + 1, end, found);
            --pendingCount_;
        }
        // Tells a CueData() call that has already taken its snapshot to start again; it would
        // otherwise publish a list without this change.
        ++pendingVersion_;
        slot = iValue;
        // The cue data counts as changed although no list exists, since the markers it would hold
        // did change. In the other branch the list reports that itself through CueDataChanged.
        AddChangeFlags(cdPIPositionValue | cdPICueData);
    } else if (slot != iValue) {
        const Ref<TPlaylistItemCueData> cueData = CueData();
        // Lies inside the item's update, so the edits to the markers end before the item's own
        // update does.
        UpdateScope cueUpdate(*cueData);
        if (iValue.count() != 0) {
            // The last marker of the type is the one the position is read from; moving an
            // earlier one would change nothing the item reports.
            Ref<IMarkerCueDataitem> marker;
            TBaseList::ReadItems(Ref<IBaseList>(cueData), [&](const std::vector<Ref<IInterface>>& entries) {
                // Runs to the end without a break, so that the last match remains. DoUpdate
                // follows the same rule when it reads the markers. Alternative markers do not have
                // this interface and are passed over.
                for (const Ref<IInterface>& entry : entries) {
                    IMarkerCueDataitem* m = CachedCast<IMarkerCueDataitem>(entry.get());
                    if (m && m->GetPositionType() == iType) {
                        marker = Ref<IMarkerCueDataitem>(m);
                    }
                }
            });
            if (marker) {
                marker->SetPosition(iValue);
            } else {
                cueData->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(Instance(), iValue, iType)));
            }
        } else {
            // Every marker of the type has to go: if an earlier one stayed, DoUpdate would read
            // the position from it again. Going backwards keeps the indices still to be visited
            // valid after a deletion.
            const int count = cueData->GetCount();
            for (int i = count - 1; i >= 0; --i) {
                Ref<IMarkerCueDataitem> m = CachedQuery<IMarkerCueDataitem>(cueData->GetListItem(i));
                if (m && m->GetPositionType() == iType) {
                    cueData->Delete(i);
                }
            }
        }
        cueUpdate.End();
        // Brings the array in line with the markers at once, so DoUpdate finds no further
        // difference.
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

// Reads the fields directly, so the caller must hold the lock. A position counts only if it is set
// and not later than the end found so far. Duration 200 s, cue out 190, start next 185 and fade
// out 180 give 180, or 185 without `fadeOut`; a start next at 195 would be ignored as lying behind
// the cue out. A duration of 0 gives 0.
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

// For playback start next and fade out always count; the global options affect only the display
// values.
TTimeValue TCueablePlaylistItem::GetEffectivePlaybackEnd() {
    ReadScope scope(*this);
    return EffectiveEnd(true, true);
}

TTimeValue TCueablePlaylistItem::GetEffectivePlaybackDuration() {
    ReadScope scope(*this);
    const TTimeValue d = EffectiveEnd(true, true) - cuePositions_[ptCueIn];
    // A cue in behind the end, say 30 s against 20 s, gives 0 and not a negative length.
    return d.count() < 0 ? TTimeValue{0} : d;
}

// Gives the same end and duration as the two getters above, with the end worked out once. It takes
// no lock itself, so the caller must hold it.
void TCueablePlaylistItem::FillTiming(TPlaylistItemTiming& timing) {
    TPlayablePlaylistItem::FillTiming(timing);
    const TTimeValue end = EffectiveEnd(true, true);
    const TTimeValue duration = end - cuePositions_[ptCueIn];
    timing.playbackEnd = end;
    timing.playbackDuration = duration.count() < 0 ? TTimeValue{0} : duration;
    timing.anchor = cuePositions_[ptAnchor];
}

TTimeValue TCueablePlaylistItem::GetEffectiveDisplayEnd() {
    // The options are fetched before the item's lock is taken, so the instance is not called under
    // it. An item without an instance uses the defaults.
    const TGlobalOptions options = Instance() ? Instance()->GetOptions() : DefaultGlobalOptions;
    ReadScope scope(*this);
    return EffectiveEnd(options.Contains(goStartNextEffectiveEnd), options.Contains(goFadeOutEffectiveEnd));
}

TTimeValue TCueablePlaylistItem::GetEffectiveDisplayDuration() {
    const TGlobalOptions options = Instance() ? Instance()->GetOptions() : DefaultGlobalOptions;
    ReadScope scope(*this);
    // Uses the same two options as GetEffectiveDisplayEnd, so that the displayed end and duration
    // agree.
    const TTimeValue d =
        EffectiveEnd(options.Contains(goStartNextEffectiveEnd), options.Contains(goFadeOutEffectiveEnd)) -
        cuePositions_[ptCueIn];
    return d.count() < 0 ? TTimeValue{0} : d;
}

// The item and its list must use one lock, so a new one is handed on. A list still being made is
// covered by CueData(), which compares the locks before publishing.
void TCueablePlaylistItem::SetSharedLock(const Ref<IMutex>& iValue) {
    TPlayablePlaylistItem::SetSharedLock(iValue);
    if (Ref<TPlaylistItemCueData> data = cueData_.Peek()) {
        data->SetSharedLock(iValue);
    }
}

// Called by the list after a change. The flag is set inside an update of the item, and DoUpdate
// then works out what the change means for the positions.
void TCueablePlaylistItem::CueDataChanged() {
    UpdateScope update(*this);
    AddChangeFlags(cdPICueData);
    Modified();
    update.End();
}

void TCueablePlaylistItem::DoUpdate() {
    // Views compare the update state, so count this publication like every other one.
    TPlayablePlaylistItem::DoUpdate();
    // Built up from zero, so a type whose last marker was removed, or whose note was dropped,
    // falls back to 0.
    std::array<TTimeValue, CuePositionTypeCount> positions{};
    // Positions without a list have no marker to be read from, so their present values are carried
    // over.
    for (int i = 0; i < pendingCount_; ++i) {
        const auto type = static_cast<std::size_t>(pendingTypes_[static_cast<std::size_t>(i)]);
        positions[type] = cuePositions_[type];
    }
    if (const Ref<TPlaylistItemCueData> data = cueData_.Peek()) {
        TBaseList::ReadItems(Ref<IBaseList>(data), [&](const std::vector<Ref<IInterface>>& entries) {
            for (const Ref<IInterface>& entry : entries) {
                if (IMarkerCueDataitem* marker = CachedCast<IMarkerCueDataitem>(entry.get())) {
                    // A later marker of the same type overwrites an earlier one, which makes the
                    // last one decide.
                    positions.at(static_cast<std::size_t>(marker->GetPositionType())) = marker->GetPosition();
                }
            }
        });
    }
    // The position flag is set only for a real difference; adding an alternative marker, for
    // example, changes the list but no position.
    if (positions != cuePositions_) {
        cuePositions_ = positions;
        AddChangeFlags(cdPIPositionValue);
    }
}

void TCueablePlaylistItem::DoAssign(const Ref<IPersistentListItem>& source) {
    TPlayablePlaylistItem::DoAssign(source);
    Ref<IPlaylistItem> item = Query<IPlaylistItem>(source);
    // The item cannot be null here: the inherited DoAssign has already thrown for a source that is
    // no playlist item.
    if (!item->IsCueable()) {
        throw EOndavera("Item is not cueable");
    }
    tempo_ = CheckedSingle(item->GetTempo());
    pitch_ = CheckedSingle(item->GetPitch());
    // Cue data neither side made yet stays unmade.
    auto* cueable = dynamic_cast<TCueablePlaylistItem*>(item.get());
    // For a source of this class, null says that it has no cue data at all. Its noted positions
    // are turned into a list first, so they are copied as well.
    const Ref<ICueData> from = cueable ? Ref<ICueData>(cueable->CueDataIfAny()) : item->GetCueData();
    if (from) {
        CueData()->Copy(Ref<IPersistentList>(from));
    } else if (Ref<TPlaylistItemCueData> data = cueData_.Peek()) {
        data->Clear();
    } else {
        // Forgetting the notes is enough. The array still holds the old values, but DoUpdate
        // carries over noted types only and so resets the rest to 0.
        pendingCount_ = 0;
        ++pendingVersion_;
    }
}

void TCueablePlaylistItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TPlayablePlaylistItem::DoLoadFromXML(node);
    // Saving leaves out a tempo or pitch of 0, so a missing element must mean 0 and not the value
    // from before.
    tempo_ = 0;
    pitch_ = 0;
    if (Ref<TPlaylistItemCueData> data = cueData_.Peek()) {
        data->Clear();
    }
    pendingCount_ = 0;
    ++pendingVersion_;
    // Collected first and added last. As the last marker of a type decides, an older "Value"
    // element wins over a marker of that type in "CueData".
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
            CueData()->LoadFromXML(child);
        } else if (auto type = LegacyCueElementType(name)) {
            // One element may hold a position and several alternatives; "Value" becomes a marker
            // that sets the position, "Alternative" one that does not.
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
        CueData()->Add(marker);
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
    // The filter names what to leave out. Positions are saved as markers and nowhere else, so
    // CueDataIfAny is used rather than Peek: it also brings out those set while there was no list.
    const Ref<TPlaylistItemCueData> data = filter.Contains(pidCueData) ? nullptr : CueDataIfAny();
    if (data && data->GetCount() > 0) {
        element->AppendChild(data->SaveAsXML(document));
    }
    return element;
}

} // namespace ondavera
