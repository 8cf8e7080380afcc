/*
 * Holds the cue points of a playlist item: a list that can be filled from a cue sheet, and the
 * track, marker and meta items it can carry. Derived items extend the base hooks for assigning,
 * loading and saving: they call the base version first for the position, then handle their own
 * fields. XML written by DoSaveAsXML is read back by the matching DoLoadFromXML, so attribute and
 * element names must change in both together.
 */
#include "playlist/cue_data.h"

#include "core/text/enum_texts.h"
#include "core/object/exceptions.h"
#include "core/lists/factory.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"
#include "core/lists/stream.h"
#include "core/text/text.h"
#include "core/platform/translate.h"
#include "core/lists/xml.h"

namespace ondavera {

namespace {

// Empty entries leave no stray slash: "A", "", "B" gives "A/B". The list is held for reading
// throughout, so the count stays valid for the loop.
std::string JoinArtists(const Ref<IStrings>& artists) {
    std::string text;
    artists->BeginRead();
    const int count = artists->GetCount();
    for (int i = 0; i < count; ++i) {
        std::string artist = artists->GetItem(i);
        if (artist.empty()) {
            continue;
        }
        if (!text.empty()) {
            text += "/";
        }
        text += artist;
    }
    artists->EndRead();
    return text;
}

// A cue sheet's text: UTF-8 without its byte-order mark, otherwise Windows-1252.
std::string DecodeCueSheet(std::string bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.erase(0, 3);
    }
    // Validity decides the encoding, as a sheet doesn't name it. Plain ASCII passes as UTF-8
    // unchanged; a Windows-1252 "é" (byte E9) followed by an ASCII letter is not valid UTF-8, so
    // that text is converted.
    return IsValidUtf8(bytes) ? bytes : Windows1252ToUtf8(bytes);
}

// The callers pass only digits matched by the INDEX pattern, so the error is left for numbers too
// large for 32 bits, such as a minute count of 99999999999.
std::int32_t CueSheetNumber(const std::string& text) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        throw EConvertError(Format("'%s' is not a valid integer value", text));
    }
    return value;
}

} // namespace

std::optional<TCuePositionType> StrToCuePositionType(std::string_view text) {
    // Relies on the enum values running from 0 without gaps. The match is exact, including case,
    // and unknown text gives nothing instead of a default.
    for (int i = 0; i < CuePositionTypeCount; ++i) {
        const auto type = static_cast<TCuePositionType>(i);
        if (CuePositionTypeToStr(type) == text) {
            return type;
        }
    }
    return std::nullopt;
}

// ----- cue data --------------------------------------------------------------------------

TCueData::TCueData(IInstanceData* instance, TLockRank rank) : TPersistentList(instance, rank) {}

Ref<ICueDataItem> TCueData::GetItem(int iIndex) {
    ReadScope scope(*this);
    return Query<ICueDataItem>(GetListItem(iIndex));
}

void TCueData::LoadFromCueSheet(const std::string& iFilename) {
    std::string bytes;
    {
        // The inner block closes the file before parsing. Reading and decoding both come before
        // the update starts, so the list isn't held during file access.
        TFileStream file(iFilename, TFileStream::TMode::Read);
        bytes = file.ReadRest();
    }
    TStringList lines;
    lines.SetText(DecodeCueSheet(std::move(bytes)));

    TOndaveraRegExpr expr;
    UpdateScope update(*this);
    // The sheet replaces the old items; it is not merged with them.
    Clear();
    Ref<TTrackCueDataItem> current;
    for (int i = 0; i < lines.GetCount(); ++i) {
        const std::string& line = lines.GetItem(i);
        // A TRACK line ends the previous track as well as starting a new one, since a track's
        // details follow its TRACK line. The item is therefore added only once its details are
        // complete.
        if (expr.MatchExpressionIn("^\\s+TRACK\\s\\d+\\sAUDIO", line)) {
            if (current) {
                Add(Ref<IInterface>(current));
            }
            current = MakeRef<TTrackCueDataItem>(Instance());
        } else if (!current) {
            // Lines ahead of the first track describe the whole disc; its TITLE and PERFORMER must
            // not end up on a track.
            continue;
        } else if (expr.MatchExpressionIn("^\\s+INDEX\\s+01\\s+(\\d+):(\\d\\d):(\\d\\d)", line)) {
            // Held in 64 bits so that the multiplication into time units below doesn't overflow.
            // For "03:25:30" the result is 3 * 60 + 25 = 205 seconds plus 30 / 75 = 0.4, so 205.4
            // seconds.
            const std::int64_t minutes = CueSheetNumber(expr.GetMatch(1));
            const std::int64_t seconds = CueSheetNumber(expr.GetMatch(2));
            const std::int64_t frames = CueSheetNumber(expr.GetMatch(3));
            // ((M * 60 + S) * 75 + F) / 75 seconds, exact in integers: 75 frames a second.
            current->SetPosition(TTimeValue{(minutes * 60 + seconds) * TimeValuesPerSecond +
                                            frames * TimeValuesPerSecond / 75});
        } else if (expr.MatchExpressionIn("^\\s+TITLE\\s+\"(.*)\"", line)) {
            // The group runs to the last quote on the line, so quotes inside a title are kept.
            current->SetTitle(expr.GetMatch(1));
        } else if (expr.MatchExpressionIn("^\\s+PERFORMER\\s+\"(.*)\"", line)) {
            current->GetArtists()->Add(expr.GetMatch(1));
        }
    }
    // No TRACK line follows the last track, so it is added here. A sheet without audio tracks
    // leaves the list empty.
    if (current) {
        Add(Ref<IInterface>(current));
    }
    update.End();
}

// ----- cue items -------------------------------------------------------------------------

TBaseCueDataItem::TBaseCueDataItem(IInstanceData* instance, TTimeValue position)
    : TPersistentListItem(instance, TLockRank::Playlist), position_(position) {}

std::string TBaseCueDataItem::GetDescription() {
    return ObjectClassDescription();
}

TTimeValue TBaseCueDataItem::GetPosition() {
    return GetLocked(position_);
}

void TBaseCueDataItem::SetPosition(TTimeValue iValue) {
    SetLocked(position_, iValue, 0xFFFFFFFFu);
}

std::string TBaseCueDataItem::GetParameters() {
    ReadScope scope(*this);
    // The lock is taken here, once, for every item kind; overrides of DoGetParameters read their
    // fields directly.
    return DoGetParameters();
}

void TBaseCueDataItem::DoAssign(const Ref<IPersistentListItem>& source) {
    // The check comes before the position is touched, so a source that isn't a cue item leaves
    // this one unchanged.
    Ref<ICueDataItem> item = Query<ICueDataItem>(source);
    if (!item) {
        throw EOndavera("Interface not supported");
    }
    position_ = item->GetPosition();
}

void TBaseCueDataItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    position_ = StrToTimeValue(GetNodeAttribute(node, "Position"));
}

Ref<IXMLElement> TBaseCueDataItem::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = document->CreateElement("CueDataItem");
    element->SetAttribute("Position", TimeValueToStr(position_));
    // All kinds share the element name "CueDataItem"; this attribute tells them apart in the saved
    // file.
    element->SetAttribute("Class", ObjectClassID());
    return element;
}

TTrackCueDataItem::TTrackCueDataItem(IInstanceData* instance, TTimeValue position)
    : TBaseCueDataItem(instance, position), artists_(TStringsAdapter::Create()) {}

std::string TTrackCueDataItem::GetClassDescription() {
    return Translate("Track Marker");
}

std::string TTrackCueDataItem::GetArtistsString() {
    ReadScope scope(*this);
    return JoinArtists(artists_);
}

std::string TTrackCueDataItem::GetTitle() {
    return GetLocked(title_);
}

void TTrackCueDataItem::SetTitle(const std::string& iValue) {
    SetLocked(title_, iValue, 0xFFFFFFFFu);
}

// Builds "A/B - Song" from artists A and B and title Song. The dash appears only when both parts
// exist, so a lone title gives "Song" and an item with neither gives empty text.
std::string TTrackCueDataItem::DoGetParameters() {
    std::string text = JoinArtists(artists_);
    if (!title_.empty()) {
        if (!text.empty()) {
            text += " - ";
        }
        text += title_;
    }
    return text;
}

void TTrackCueDataItem::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseCueDataItem::DoAssign(source);
    Ref<ITrackCueDataItem> track = Query<ITrackCueDataItem>(source);
    if (!track) {
        throw EOndavera("Interface not supported");
    }
    // Refills the existing artist list instead of sharing the source's, so later edits to one item
    // don't show in the other.
    artists_->Assign(track->GetArtists());
    title_ = track->GetTitle();
}

void TTrackCueDataItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseCueDataItem::DoLoadFromXML(node);
    // Cleared first because artists are appended below and a missing Title element must mean an
    // empty title, not the previous one.
    artists_->Clear();
    title_.clear();
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        const std::string name = child->GetNodeName();
        if (name == "Artist") {
            artists_->Add(child->GetText());
        } else if (name == "Title") {
            title_ = child->GetText();
        }
    }
}

Ref<IXMLElement> TTrackCueDataItem::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseCueDataItem::DoSaveAsXML(document);
    artists_->BeginRead();
    const int count = artists_->GetCount();
    for (int i = 0; i < count; ++i) {
        // One element per artist, in list order, instead of the joined text: a name containing a
        // slash thus comes back as one artist.
        AppendTextElement(element, "Artist", artists_->GetItem(i));
    }
    artists_->EndRead();
    if (!title_.empty()) {
        AppendTextElement(element, "Title", title_);
    }
    return element;
}

TBaseMarkerCueDataItem::TBaseMarkerCueDataItem(IInstanceData* instance, TTimeValue position,
                                               TCuePositionType type)
    : TBaseCueDataItem(instance, position), positionType_(type) {}

TCuePositionType TBaseMarkerCueDataItem::GetPositionType() {
    return GetLocked(positionType_);
}

void TBaseMarkerCueDataItem::SetPositionType(TCuePositionType iValue) {
    SetLocked(positionType_, iValue, 0xFFFFFFFFu);
}

std::string TBaseMarkerCueDataItem::DoGetParameters() {
    // This is the text for display; the XML uses CuePositionTypeToStr, whose result
    // StrToCuePositionType can read back.
    return CuePositionTypeToText(positionType_);
}

void TBaseMarkerCueDataItem::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseCueDataItem::DoAssign(source);
    Ref<IBaseMarkerCueDataItem> marker = Query<IBaseMarkerCueDataItem>(source);
    if (!marker) {
        throw EOndavera("Interface not supported");
    }
    positionType_ = marker->GetPositionType();
}

void TBaseMarkerCueDataItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseCueDataItem::DoLoadFromXML(node);
    // A missing or unknown type is no error: the marker keeps the type it already has, while its
    // position is still loaded.
    if (auto type = StrToCuePositionType(GetNodeAttribute(node, "Type"))) {
        positionType_ = *type;
    }
}

Ref<IXMLElement> TBaseMarkerCueDataItem::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseCueDataItem::DoSaveAsXML(document);
    element->SetAttribute("Type", CuePositionTypeToStr(positionType_));
    return element;
}

std::string TMarkerCueDataItem::GetClassDescription() {
    return Translate("Cue Marker");
}

std::string TAlternativeMarkerCueDataItem::GetClassDescription() {
    return Translate("Alternative Cue Marker");
}

// Wraps another cue item under a position of its own; the wrapped item's position is neither read
// nor changed here.
TMetaCueDataItem::TMetaCueDataItem(IInstanceData* instance, Ref<ICueDataItem> item, TTimeValue position)
    : TBaseCueDataItem(instance, position), item_(std::move(item)) {}

Ref<ICueDataItem> TMetaCueDataItem::GetItem() {
    return GetLocked(item_);
}

void RegisterCueDataClasses(IFactory& factory) {
    const TGUID items = InterfaceTraits<ICueDataItem>::iid;
    factory.RegisterClass(items, TInstanceObject::GetFactoryClass<TMarkerCueDataItem>());
    factory.RegisterClass(items, TInstanceObject::GetFactoryClass<TAlternativeMarkerCueDataItem>());
    factory.RegisterClass(items, TInstanceObject::GetFactoryClass<TTrackCueDataItem>());
    // Only track markers are also registered as addable; the two cue marker kinds can be created
    // by class but aren't offered there.
    factory.RegisterClass(InterfaceTraits<IAddableCueDataItem>::iid,
                          TInstanceObject::GetFactoryClass<TTrackCueDataItem>());
}

} // namespace ondavera
