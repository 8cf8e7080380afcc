/*
 * Playlist items that play from a URL, in a timed and an infinite kind. Each keeps its URL under
 * the item's lock, carries it through assignment and XML, and asks the audio device for the source
 * when playback is built. The timed kind wraps that source together with its stored duration,
 * while the infinite kind returns the device's source as it is.
 */
#include "playlist/items/stream_item.h"

#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"
#include "core/text/format.h"
#include "playlist/sources/slave_source.h"

namespace ondavera {

namespace {

// Looks at direct children only. The last URL element wins, and without one the caller's string
// keeps its value.
void LoadURL(const Ref<IXMLNode>& node, std::string& url) {
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() == ELEMENT_NODE && child->GetNodeName() == "URL") {
            url = child->GetText();
        }
    }
}

} // namespace

// A null device is reported as a list error for index 0, so callers can use the returned reference
// without a check of their own.
IAudioDevice& RequireAudioDevice(const Ref<IAudioDevice>& device) {
    if (!device) {
        throw EListError(Format("List index out of bounds (%d)", 0));
    }
    return *device;
}

// ----- URL base and stream item -------------------------------------------------------------

std::string TURLPlaylistItem::GetClassDescription() {
    return Translate("Stream");
}

std::string TURLPlaylistItem::GetURL() {
    return GetLocked(url_);
}

void TURLPlaylistItem::SetURL(const std::string& iValue) {
    UpdateScope update(*this);
    url_ = iValue;
    update.End();
}

std::string TURLPlaylistItem::GetSummary() {
    return GetURL();
}

Ref<IAudioSource> TURLPlaylistItem::BuildSource(const Ref<IAudioDevice>& iDevice, const Ref<IAudioDeviceList>&) {
    // URL and duration are copied under one read lock, so the two belong to the same state of the
    // item even if an update follows at once.
    BeginRead();
    const std::string url = url_;
    const TTimeValue duration = StoredDuration();
    EndRead();
    Ref<IPlaylistItem> self(static_cast<IPlaylistItem*>(this));
    // The device may connect to the server: no lock of the item is held meanwhile.
    Ref<IAudioSource> source = RequireAudioDevice(iDevice).BuildURLSource(self, url);
    return Ref<IAudioSource>(TSlaveAudioSource::CreateSingle(Instance(), self, duration, std::move(source)));
}

void TURLPlaylistItem::DoAssign(const Ref<IPersistentListItem>& source) {
    // The interface is checked before the base class copies anything, so a source of the wrong
    // kind throws with this item's fields still untouched.
    Ref<IURLPlaylistItem> other = Query<IURLPlaylistItem>(source);
    if (!other) {
        throw EOndavera("Interface not supported");
    }
    TCueablePlaylistItem::DoAssign(source);
    url_ = other->GetURL();
}

void TURLPlaylistItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TCueablePlaylistItem::DoLoadFromXML(node);
    LoadURL(node, url_);
}

Ref<IXMLElement> TURLPlaylistItem::DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                                       TPlaylistItemDataFilter filter) {
    Ref<IXMLElement> element = TCueablePlaylistItem::DoSaveAsFilteredXML(document, filter);
    // The filter is applied by the base class; the URL is written whatever the filter names.
    AppendTextElement(element, "URL", url_);
    return element;
}

std::string TStreamPlaylistItem::GetClassDescription() {
    return Translate("Stream");
}

TPlaylistItemCapabilities TStreamPlaylistItem::GetCapabilities() {
    TPlaylistItemCapabilities result = TURLPlaylistItem::GetCapabilities();
    // The duration can be edited here because BuildSource passes the stored value on to the slave
    // source.
    result.Include(picEditDuration);
    return result;
}

// ----- infinite stream item ----------------------------------------------------------------

std::string TInfiniteStreamPlaylistItem::GetClassDescription() {
    return Translate("Stream (infinite)");
}

std::string TInfiniteStreamPlaylistItem::GetURL() {
    return GetLocked(url_);
}

void TInfiniteStreamPlaylistItem::SetURL(const std::string& iValue) {
    UpdateScope update(*this);
    url_ = iValue;
    update.End();
}

Ref<IAudioSource> TInfiniteStreamPlaylistItem::BuildSource(const Ref<IAudioDevice>& iDevice,
                                                           const Ref<IAudioDeviceList>&) {
    // GetURL returns a copy and has released the lock by the time the device is called, so a slow
    // connection does not block other users of the item.
    const std::string url = GetURL();
    return RequireAudioDevice(iDevice).BuildURLSource(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)), url);
}

void TInfiniteStreamPlaylistItem::DoAssign(const Ref<IPersistentListItem>& source) {
    // As in the timed kind, the query comes before the base assignment, so a failed one changes
    // nothing.
    Ref<IStreamPlaylistItem> other = Query<IStreamPlaylistItem>(source);
    if (!other) {
        throw EOndavera("Interface not supported");
    }
    TPlayablePlaylistItem::DoAssign(source);
    url_ = other->GetURL();
}

void TInfiniteStreamPlaylistItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TPlayablePlaylistItem::DoLoadFromXML(node);
    LoadURL(node, url_);
}

Ref<IXMLElement> TInfiniteStreamPlaylistItem::DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                                                  TPlaylistItemDataFilter filter) {
    Ref<IXMLElement> element = TPlayablePlaylistItem::DoSaveAsFilteredXML(document, filter);
    AppendTextElement(element, "URL", url_);
    return element;
}

} // namespace ondavera
