/*
 * Implements what actions share: locked settings, their XML form, and helpers through which a
 * concrete DoExecute reaches the engine, a playback control and expanded text. Execute passes
 * straight to DoExecute, and failures reach the caller as exceptions. The action's own playlist
 * number takes precedence over the caller's, with -1 meaning that it has none.
 */
#include "playlist/actions/action.h"

#include "core/services/engine_intf.h"
#include "core/object/exceptions.h"
#include "core/lists/factory.h"
#include "core/text/format.h"
#include "core/text/placeholders.h"
#include "core/text/text.h"
#include "core/platform/translate.h"

namespace ondavera {

namespace {

// The setters all pass this same value, so none singles out the setting it changed.
constexpr std::uint32_t kAllChanged = 0xFFFFFFFFu;

// A whole decimal integer, or the conversion error a stored file with a broken number gets.
std::int32_t StrToIntStrict(const std::string& text) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        throw EConvertError(Format("'%s' is not a valid integer value", text));
    }
    return value;
}

} // namespace

TBaseAction::TBaseAction(IInstanceData* instance) : TPersistentListItem(instance, TLockRank::Playlist) {}

// Looks up the description registered for this class identifier; without an instance, a factory or
// a match, the identifier itself is the caption.
std::string TBaseAction::GetCaption() {
    const std::string id = ObjectClassID();
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    if (factory) {
        for (const Ref<IFactoryClass>& cls : factory->GetClasses(InterfaceTraits<IAction>::iid)) {
            if (cls->GetClassID() == id) {
                return cls->GetClassDescription();
            }
        }
    }
    return id;
}

void TBaseAction::Execute(int iPlaylist, int iTimeOffset) {
    // Not under the action's lock (its list's): running reaches the engine, the playlists and
    // the files, whose locks rank outside it. Actions read their settings through the locked
    // getters.
    DoExecute(iPlaylist, iTimeOffset);
}

std::string TBaseAction::GetTitle() {
    return GetLockedString(title_);
}

void TBaseAction::SetTitle(const std::string& iValue) {
    SetLockedString(title_, iValue, kAllChanged);
}

int TBaseAction::GetTimeOffset() {
    return GetLockedInteger(timeOffset_);
}

void TBaseAction::SetTimeOffset(int iValue) {
    SetLockedInteger(timeOffset_, iValue, kAllChanged);
}

bool TBaseAction::GetUseVariables() {
    return GetLockedBoolean(useVariables_);
}

void TBaseAction::SetUseVariables(bool iValue) {
    SetLockedBoolean(useVariables_, iValue, kAllChanged);
}

int TBaseAction::GetPlaylist() {
    return GetLockedInteger(playlist_);
}

void TBaseAction::SetPlaylist(int iValue) {
    SetLockedInteger(playlist_, iValue, kAllChanged);
}

Ref<IAction> TBaseAction::CloneAsAction() {
    return Query<IAction>(Clone());
}

// The source is read through its locked getters, while this object's fields are written directly.
// A source that is no IAction leaves them as they are.
void TBaseAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TPersistentListItem::DoAssign(source);
    if (Ref<IAction> action = Query<IAction>(source)) {
        title_ = action->GetTitle();
        useVariables_ = action->GetUseVariables();
        timeOffset_ = action->GetTimeOffset();
        playlist_ = action->GetPlaylist();
    }
}

void TBaseAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    // Saving omits default values, so a missing element has to mean the default and not what the
    // object held before.
    title_.clear();
    timeOffset_ = 0;
    useVariables_ = false;
    playlist_ = -1;
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        const std::string name = child->GetNodeName();
        if (name == "Title") {
            title_ = child->GetText();
        } else if (name == "TimeOffset") {
            timeOffset_ = StrToIntStrict(child->GetText());
        } else if (name == "UseVariables") {
            // Present means set, whatever it holds.
            useVariables_ = true;
        } else if (name == "Playlist" || name == "PlaybackControl") {
            // Both names fill the same field and the later element wins; saving writes only
            // "Playlist". A broken number throws and leaves the fields read so far changed.
            playlist_ = StrToIntStrict(child->GetText());
        }
    }
}

Ref<IXMLElement> TBaseAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = CreateItemElement(document, "Action");
    if (!title_.empty()) {
        AppendTextElement(element, "Title", title_);
    }
    if (timeOffset_ != 0) {
        AppendTextElement(element, "TimeOffset", IntToStr(timeOffset_));
    }
    if (useVariables_) {
        AppendTextElement(element, "UseVariables", "");
    }
    // A negative number is not written, and loading then gives -1, the caller's playlist.
    if (playlist_ >= 0) {
        AppendTextElement(element, "Playlist", IntToStr(playlist_));
    }
    return element;
}

Ref<IEngine> TBaseAction::GetEngine() {
    Ref<IEngine> engine = Instance() ? Instance()->GetEngine() : nullptr;
    if (!engine) {
        throw EOndavera(Translate("No engine attached to instance."));
    }
    return engine;
}

Ref<IPlaybackControl> TBaseAction::GetPlaybackControl(int iPlaylist) {
    const int own = GetPlaylist();
    // With an own number of 2 the caller's 0 is ignored; with -1 the caller's 0 is used.
    const int number = own == -1 ? iPlaylist : own;
    Ref<IEngine> engine = GetEngine();
    // Numbers count from zero, so with two playback controls 1 is the last one accepted and 2
    // throws.
    if (number >= engine->GetPlaybackControlCount()) {
        throw EOndavera(FormatTr("Invalid playlist %d", number));
    }
    return engine->GetPlaybackControl(number);
}

std::string TBaseAction::ExpandVariables(const std::string& text, int offset) {
    if (!GetUseVariables()) {
        return text;
    }
    const double now = Instance() ? Instance()->FakeNow().Value : 0.0;
    // The clock counts in days, so seconds are divided by 86400: an offset of 3600 adds 1/24 of a
    // day. The floating-point divisor keeps the fraction that an integer division would drop.
    return ExpandPlaceholders(text, nullptr, TDateTime(now + offset / 86400.0), TTimeValue(0));
}

} // namespace ondavera
