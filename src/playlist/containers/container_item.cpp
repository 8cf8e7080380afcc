/*
 * Implements a playlist item whose content is a playlist of its own. Edits inside that playlist
 * arrive as messages, ProcessMessage marks the container as modified, and the update that follows
 * reads the inner cue points, lays them out with LayOutContainer and stores the resulting duration
 * and start-next point. BuildSource hands the same playlist and inner fade to the audio source.
 * The subscription that drives this lasts from AfterConstruction to BeforeDestruction.
 */
#include "playlist/containers/container_item.h"

#include "core/object/mutex.h"
#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/platform/translate.h"
#include "playlist/containers/container_layout.h"
#include "playlist/containers/container_source.h"

namespace ondavera {

namespace {

// Two seconds, in force until the setter, an assignment or a loaded file replaces it.
constexpr TTimeValue DefaultInnerFadeDuration{2 * TimeValuesPerSecond};

} // namespace

TContainerPlaylistItem::TContainerPlaylistItem(IInstanceData* instance)
    : TCueablePlaylistItem(instance), playlist_(NewPlaylist(instance)),
      innerFadeDuration_(DefaultInnerFadeDuration) {
    InitTitle(Translate("Container"));
}

std::string TContainerPlaylistItem::GetClassDescription() {
    return Translate("Container");
}

void TContainerPlaylistItem::AfterConstruction() {
    TCueablePlaylistItem::AfterConstruction();
    // Without this subscription, edits of the inner playlist would never reach ProcessMessage and
    // the container would keep an outdated duration.
    MessageQueue()->Subscribe(playlist_.get());
}

void TContainerPlaylistItem::BeforeDestruction() {
    // The queue can be null here, so it is tested first. Unsubscribing comes before the base class
    // teardown, while the queue and the playlist are both still in place.
    if (MessageQueue()) {
        MessageQueue()->Unsubscribe(playlist_.get());
    }
    TCueablePlaylistItem::BeforeDestruction();
}

Ref<IPlaylist> TContainerPlaylistItem::GetPlaylist() {
    ReadScope<IUpdateObject> scope(*this);
    return playlist_;
}

TTimeValue TContainerPlaylistItem::GetInnerFadeDuration() {
    return GetLocked(innerFadeDuration_);
}

void TContainerPlaylistItem::SetInnerFadeDuration(TTimeValue iValue) {
    SetLocked(innerFadeDuration_, iValue, AllPlaylistItemChangedDetails);
}

Ref<IAudioSource> TContainerPlaylistItem::BuildSource(const Ref<IAudioDevice>& iDevice,
                                                      const Ref<IAudioDeviceList>& iRegionDevices) {
    TTimeValue innerFade;
    {
        ReadScope<IUpdateObject> scope(*this);
        innerFade = innerFadeDuration_;
    }
    // Built without the item's lock: the inner items' sources may open files.
    return Ref<IAudioSource>(
        MakeRef<TContainerAudioSource>(Instance(), Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)),
                                       iDevice, iRegionDevices, playlist_, innerFade));
}

std::unique_ptr<TMessageQueue> TContainerPlaylistItem::CreateMessageQueue() {
    return std::make_unique<TSyncMessageQueue>(Instance(), this);
}

void TContainerPlaylistItem::ProcessMessage(const Ref<IBaseMessage>& message) {
    // Every edit of the inner playlist, of its list or of one of its items, updates the
    // duration and the start-next point.
    const std::string& type = message->GetMessageType();
    // Both the sender and the type must match, so messages from other objects do not trigger a
    // recalculation.
    if (message->GetSender() == playlist_->GetObjectID() &&
        (type == "LIST_CHANGE" || type == "PLAYLIST_ITEMCHANGE")) {
        Modified();
    }
}

void TContainerPlaylistItem::DoUpdate() {
    // The base class goes first, so the values derived from the inner playlist are the last ones
    // written.
    TCueablePlaylistItem::DoUpdate();
    UpdateFromPlaylist();
}

void TContainerPlaylistItem::UpdateFromPlaylist() {
    std::vector<TContainerChildCues> children;
    // Held over the whole loop, so the cue points come from one consistent state of the inner
    // playlist.
    UpdateScope inner(*playlist_);
    for (const Ref<IInterface>& entry : TBaseList::ItemsOf(Ref<IBaseList>(playlist_))) {
        Ref<IPlaylistItem> item = Query<IPlaylistItem>(entry);
        // Skipped entries take no time in the layout. They do not count as the last child either:
        // if a list ends with such an entry, the item before it supplies the start-next point.
        if (!item || !item->IsPlayable() || !item->IsCueable()) {
            continue;
        }
        TContainerChildCues cues;
        cues.duration = item->GetDuration();
        cues.cueIn = item->GetCuePosition(ptCueIn);
        cues.startNext = item->GetCuePosition(ptStartNext);
        cues.fadeOut = item->GetCuePosition(ptFadeOut);
        cues.cueOut = item->GetCuePosition(ptCueOut);
        cues.fadeDuration = item->GetFadeDuration();
        children.push_back(cues);
    }
    // Released before the container's own values are set; the layout needs only the copied cue
    // points.
    inner.End();
    // The source's layout, so the item's duration is the length its source plays.
    const TContainerLayout layout = LayOutContainer(std::move(children), innerFadeDuration_);
    SetDuration(layout.total);
    if (layout.startNext) {
        SetCuePosition(ptStartNext, *layout.startNext);
        // Remembered so that a later update can tell this derived point from one set on the
        // container itself.
        computedStartNext_ = layout.startNext;
    } else if (computedStartNext_) {
        // The last inner item no longer gives one: the point it gave goes with it.
        if (GetCuePosition(ptStartNext) == *computedStartNext_) {
            // Zero means "not set". A point that differs from the remembered one did not come from
            // the inner items and is kept.
            SetCuePosition(ptStartNext, TTimeValue{0});
        }
        computedStartNext_.reset();
    }
}

void TContainerPlaylistItem::DoAssign(const Ref<IPersistentListItem>& source) {
    TCueablePlaylistItem::DoAssign(source);
    Ref<IContainerPlaylistItem> container = Query<IContainerPlaylistItem>(source);
    if (!container) {
        throw EOndavera("Interface not supported");
    }
    // Fills the existing playlist instead of replacing the reference, which keeps the subscription
    // and references handed out by GetPlaylist valid.
    playlist_->Copy(Ref<IPersistentList>(container->GetPlaylist()));
    innerFadeDuration_ = container->GetInnerFadeDuration();
}

void TContainerPlaylistItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TCueablePlaylistItem::DoLoadFromXML(node);
    // A node without a "Playlist" element therefore leaves the container empty, while a missing
    // "InnerFadeDuration" leaves the current fade unchanged.
    playlist_->Clear();
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() != ELEMENT_NODE) {
            continue;
        }
        // Other names are passed over without an error, because the base class reads its fields
        // from this same node.
        const std::string name = child->GetNodeName();
        if (name == "Playlist") {
            playlist_->LoadFromXML(child);
        } else if (name == "InnerFadeDuration") {
            innerFadeDuration_ = StrToTimeValue(child->GetText());
        }
    }
}

Ref<IXMLElement> TContainerPlaylistItem::DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                                             TPlaylistItemDataFilter filter) {
    Ref<IXMLElement> element = TCueablePlaylistItem::DoSaveAsFilteredXML(document, filter);
    // The filter applies to the container's own fields: the inner items are always whole.
    element->AppendChild(playlist_->SaveAsXML(document));
    // The element name has to match the one DoLoadFromXML looks for, or the fade would be lost on
    // reloading.
    AppendTextElement(element, "InnerFadeDuration", TimeValueToStr(innerFadeDuration_));
    return element;
}

Ref<IContainerPlaylistItem> NewContainerPlaylistItem(IInstanceData* instance) {
    return Ref<IContainerPlaylistItem>(MakeRef<TContainerPlaylistItem>(instance));
}

void RegisterContainerItemClass(IFactory& factory) {
    const Ref<IFactoryClass> itemClass = TInstanceObject::GetFactoryClass<TContainerPlaylistItem>();
    factory.RegisterClass(FactoryCategory::IPlaylistItem, itemClass);
    factory.RegisterClass(FactoryCategory::IAddablePlaylistItem, itemClass);
}

} // namespace ondavera
