/*
 * Reads the tracks of a cue sheet into a list of timed cue items and keeps such items in XML.
 * LoadFromCueSheet decodes the bytes, matches the text line by line, picks the tracks of the
 * wanted audio file and only then replaces the list, so a failure while reading costs nothing. The
 * item classes share a base that holds the position; tracks add artists and a title, markers add a
 * position type. Loading, saving and assigning run base first, so a subclass just handles what it
 * adds. RegisterCueDataClasses has to run before a factory can make these items by class ID.
 */
#include "playlist/items/cue_data.h"

#include "core/text/enum_texts.h"
#include "core/object/exceptions.h"
#include "core/lists/factory.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"
#include "core/lists/stream.h"
#include "core/text/text.h"
#include "core/platform/translate.h"
#include "core/lists/xml.h"

#include <filesystem>
#include <vector>

namespace ondavera {

namespace {

// Empty names are skipped before the separator is written, so "A", "", "B" gives "A/B" and not
// "A//B". An empty list gives an empty text, which DoGetParameters relies on to leave out its
// dash.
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

// UTF-16 code units as UTF-8; a unit that is no character becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    // Reads two bytes without a check of its own: callers must make sure that i + 1 lies inside
    // the text. The loop and the surrogate test below do so with their size conditions.
    auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? static_cast<std::uint32_t>(a << 8 | b) : static_cast<std::uint32_t>(b << 8 | a);
    };
    std::string out;
    out.reserve(bytes.size());
    // Stops when fewer than two bytes are left, so an odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t c = unit(i);
        // A high surrogate counts as half of a pair only if a whole low surrogate follows. D83D
        // DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2 together with
        // the loop's own skips both units; without it the low half would be read again as a stray
        // unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        // One to four bytes by the size of the code point, the lead byte telling the length.
        // U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A cue sheet's text: a byte-order mark decides (UTF-8, UTF-16 either way); without one
// UTF-8, otherwise Windows-1252.
std::string DecodeCueSheet(std::string bytes) {
    // The mark must go: left in the text it would stand before the first keyword, and a pattern
    // anchored at the line start would miss that line.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.erase(0, 3);
    } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        // FE first means the high byte comes first. The view skips the two mark bytes, and `bytes`
        // outlives the call that reads it.
        return Utf16ToUtf8(std::string_view(bytes).substr(2), bytes[0] == '\xFE');
    }
    return IsValidUtf8(bytes) ? bytes : Windows1252ToUtf8(bytes);
}

// Turns the digits of an INDEX line into a 32-bit number, or throws with the offending text in the
// message. Callers store the result in 64 bits before they calculate with it.
std::int32_t CueSheetNumber(const std::string& text) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        throw EConvertError(Format("'%s' is not a valid integer value", text));
    }
    return value;
}

// The last part of a file name, written with either kind of separator.
std::string_view BaseName(std::string_view name) {
    // Both separators count on every system, as a sheet may come from another one: "C:\Rips\Side
    // 1.flac" and "/rips/Side 1.flac" both give "Side 1.flac". The result is a view into the
    // argument, so it must not outlive that text.
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// "Side 1.flac" without ".flac"; a name without a dot as it is.
std::string_view WithoutExtension(std::string_view name) {
    // Expects a name without folders, otherwise a dot in a folder name could be taken for the
    // extension. Just the last part goes ("Live.2.flac" gives "Live.2"), and a name whose only dot
    // is its first character stays whole.
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// The file name of a FILE line's rest: quoted, or without its trailing type word.
std::string CueSheetFileName(const std::string& rest) {
    // The last quote closes the name, so quotes inside it survive: "Side 1.flac" WAVE gives Side
    // 1.flac. If the opening quote is the only one, `close` is 0 and the whole rest after it is
    // taken.
    if (rest.starts_with('"')) {
        const std::size_t close = rest.rfind('"');
        return close > 0 ? rest.substr(1, close - 1) : rest.substr(1);
    }
    // Unquoted, the last word is taken for the type: side1.flac WAVE gives side1.flac. A single
    // word has no type after it and is the name itself.
    const std::size_t blank = rest.find_last_of(" \t");
    return blank == std::string::npos ? rest : TrimRight(rest.substr(0, blank));
}

} // namespace

// Tries the types from 0 up to CuePositionTypeCount, which is derived from ptAnchor: a type
// numbered after ptAnchor would not be found here. The reverse of CuePositionTypeToStr, with which
// markers are saved.
std::optional<TCuePositionType> StrToCuePositionType(std::string_view text) {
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

// With an empty audio name no file can be chosen, so a sheet with more than one FILE line is
// refused.
void TCueData::LoadFromCueSheet(const std::string& iFilename) {
    LoadFromCueSheet(iFilename, std::string());
}

void TCueData::LoadFromCueSheet(const std::string& iFilename, const std::string& iAudioFilename) {
    TStringList lines;
    lines.SetText(DecodeCueSheet(ReadRegularFile(iFilename, MaxCueSheetBytes)));

    // Keywords in any case, with any run of blanks, indented or not, as rippers write them.
    TOndaveraRegExpr fileLine("(?i)^\\s*FILE\\s+(.*?)\\s*$");
    // The track number must be there but is not captured: tracks keep the order of the sheet. The
    // captured word is the track type, tested for AUDIO below.
    TOndaveraRegExpr trackLine("(?i)^\\s*TRACK\\s+\\d+\\s+(\\S+)");
    TOndaveraRegExpr indexLine("(?i)^\\s*INDEX\\s+(\\d+)\\s+(\\d+):(\\d+):(\\d+)\\s*$");
    // Only quoted text counts, here and for PERFORMER. The greedy match runs to the last quote of
    // the line, so quotes inside a title are kept.
    TOndaveraRegExpr titleLine("(?i)^\\s*TITLE\\s+\"(.*)\"");
    TOndaveraRegExpr performerLine("(?i)^\\s*PERFORMER\\s+\"(.*)\"");

    // Read in full before anything changes: a failure leaves the cue data as it was.
    struct TTrack {
        Ref<TTrackCueDataItem> item;
        // The FILE the track's INDEX 01 (or else its TRACK line) is in; -1 before any.
        int file;
    };
    // `files` gets an entry per FILE line, even for a repeated name, and a track refers to its
    // entry by index.
    std::vector<TTrack> tracks;
    std::vector<std::string> files;
    Ref<TTrackCueDataItem> current;
    // Between a FILE line and the next TRACK, titles and performers are the file's, not the
    // track's before it.
    bool afterFile = false;
    for (int i = 0; i < lines.GetCount(); ++i) {
        const std::string& line = lines.GetItem(i);
        try {
            // FILE and TRACK are tested first because they count outside an audio track too. The
            // branches after the test of `current` can rely on a track being there.
            if (fileLine.Exec(line)) {
                // Inside a track it holds the track's INDEX 01 that follows (gaps written
                // at the end of the file before).
                files.push_back(CueSheetFileName(fileLine.GetMatch(1)));
                afterFile = true;
            } else if (trackLine.Exec(line)) {
                // A data track (MODE1/2352, CDG ...) ends the track before it and is skipped.
                current = nullptr;
                afterFile = false;
                if (SameText(trackLine.GetMatch(1), "AUDIO")) {
                    current = MakeRef<TTrackCueDataItem>(Instance());
                    tracks.push_back({current, static_cast<int>(files.size()) - 1});
                }
            } else if (!current) {
                // Skips the lines before the first TRACK, so the album's own title and performer
                // are not given to a track, and the lines of a data track.
                continue;
            } else if (indexLine.Exec(line)) {
                // INDEX 01 is where the track itself starts. The gap before it (INDEX 00) and
                // further index points are passed over without a look at their times.
                if (CueSheetNumber(indexLine.GetMatch(1)) != 1) {
                    continue;
                }
                // 64 bits keep the multiplication of a large minute count from overflowing. INDEX
                // 01 03:25:30 is 3 * 60 + 25 = 205 seconds plus 30 / 75, so 205.4 seconds.
                const std::int64_t minutes = CueSheetNumber(indexLine.GetMatch(2));
                const std::int64_t seconds = CueSheetNumber(indexLine.GetMatch(3));
                const std::int64_t frames = CueSheetNumber(indexLine.GetMatch(4));
                // The pattern admits no sign, so upper limits are enough. Minutes have none, as a
                // sheet may describe a long recording.
                if (seconds >= 60 || frames >= 75) {
                    throw EConvertError(Format("'%s:%s:%s' is not a valid cue sheet time",
                                               indexLine.GetMatch(2), indexLine.GetMatch(3),
                                               indexLine.GetMatch(4)));
                }
                // ((M * 60 + S) * 75 + F) / 75 seconds, exact in integers: 75 frames a second.
                current->SetPosition(TTimeValue{(minutes * 60 + seconds) * TimeValuesPerSecond +
                                                frames * TimeValuesPerSecond / 75});
                // Moves the track to the latest FILE, which differs from the one at its TRACK line
                // if a FILE line came in between.
                tracks.back().file = static_cast<int>(files.size()) - 1;
            } else if (afterFile) {
                // This has to stay below the INDEX branch: after a FILE line inside a track the
                // INDEX must still be read, while a title or performer there is ignored.
                continue;
            } else if (titleLine.Exec(line)) {
                current->SetTitle(titleLine.GetMatch(1));
            } else if (performerLine.Exec(line)) {
                // Adds an artist per line, so two PERFORMER lines give two artists, whereas a
                // second TITLE replaces the first.
                current->GetArtists()->Add(performerLine.GetMatch(1));
            }
        } catch (EOndavera& error) {
            // Caught by reference and rethrown with a bare throw, so the caller gets the same
            // exception object with the place added. Lines are counted from 1.
            error.SetLocation(Format("in \"%s\", line %d", iFilename, i + 1));
            throw;
        }
    }

    // One FILE per track: the positions count from the start of each file, so only the
    // tracks of the item's own file belong to it.
    if (files.size() > 1) {
        // Runs parallel to `files`. With one FILE line or none this whole block is skipped and the
        // audio name plays no part.
        std::vector<bool> taken(files.size(), false);
        bool any = false;
        if (!iAudioFilename.empty()) {
            const std::filesystem::path folder = std::filesystem::path(iFilename).parent_path();
            const std::filesystem::path audio = std::filesystem::path(iAudioFilename).lexically_normal();
            // The strictest comparison comes first: the name as written, or resolved against the
            // folder of the sheet. Normalising works on the text alone, so neither file has to
            // exist.
            for (std::size_t f = 0; f < files.size(); ++f) {
                const std::filesystem::path named(files[f]);
                if (named == iAudioFilename || (folder / named).lexically_normal() == audio) {
                    taken[f] = any = true;
                }
            }
            // A sheet moved with its files, or written on another system: the name decides;
            // failing that the name without its extension, as audio is often re-encoded after
            // ripping ("Side 1.flac" is now "Side 1.mp3").
            for (const auto key : {+[](std::string_view name) { return BaseName(name); },
                                   +[](std::string_view name) { return WithoutExtension(BaseName(name)); }}) {
                // Starts empty for each of the two keys. Once a file is taken, `!any` keeps the
                // next, looser key from searching at all.
                std::string match;
                for (std::size_t f = 0; f < files.size() && !any; ++f) {
                    if (key(files[f]) == key(iAudioFilename)) {
                        // The same name written twice is one file, not a conflict. "CD1/Side
                        // 1.flac" and "CD2/Side 1.flac" do conflict for an item playing "Side
                        // 1.flac" from elsewhere, and guessing could load the wrong tracks.
                        if (!match.empty() && match != files[f]) {
                            throw EOndavera(
                                Format("The cue sheet \"%s\" names more than one file called \"%s\"", iFilename,
                                       std::string(key(iAudioFilename))));
                        }
                        match = files[f];
                    }
                }
                // Takes every FILE line with the matched name, so tracks spread over repeated
                // lines for one file stay together.
                for (std::size_t f = 0; f < files.size() && !match.empty(); ++f) {
                    if (files[f] == match) {
                        taken[f] = any = true;
                    }
                }
            }
        }
        if (!any) {
            throw EOndavera(
                iAudioFilename.empty()
                    ? Format("The cue sheet \"%s\" holds the tracks of %d files", iFilename,
                             static_cast<int>(files.size()))
                    : Format("The cue sheet \"%s\" holds no tracks of \"%s\"", iFilename, iAudioFilename));
        }
        // The test for a negative index must come first, as -1 cannot be looked up in `taken`.
        // Tracks that stand before any FILE line go too, since nothing ties them to the audio
        // file.
        std::erase_if(
            tracks, [&](const TTrack& t) { return t.file < 0 || !taken[static_cast<std::size_t>(t.file)]; });
    }

    // From here on the sheet has been read and its tracks chosen. Clearing and adding share one
    // update scope, and a sheet without audio tracks leaves the list empty.
    UpdateScope update(*this);
    Clear();
    for (const TTrack& track : tracks) {
        Add(Ref<IInterface>(track.item));
    }
    update.End();
}

// ----- cue items -------------------------------------------------------------------------

// A cue item is held by its item's cue data and by the cue data of the item's sources, and
// is read under either list's lock: its own lock ranks with the inner of the two.
TBaseCueDataItem::TBaseCueDataItem(IInstanceData* instance, TTimeValue position)
    : TPersistentListItem(instance, TLockRank::AudioSource), position_(position) {}

// The class description comes from the object's own class; a class that does not override it shows
// its class ID.
std::string TBaseCueDataItem::GetDescription() {
    return ObjectClassDescription();
}

TTimeValue TBaseCueDataItem::GetPosition() {
    return GetLocked(position_);
}

// Passes every change bit instead of a particular one, as the other setters of cue items do.
void TBaseCueDataItem::SetPosition(TTimeValue iValue) {
    SetLocked(position_, iValue, 0xFFFFFFFFu);
}

// Takes the read lock for DoGetParameters, whose overrides therefore read their fields directly.
std::string TBaseCueDataItem::GetParameters() {
    ReadScope scope(*this);
    return DoGetParameters();
}

// Reads the source through its interface, so an item of another class will do as long as it is an
// ICueDataItem.
void TBaseCueDataItem::DoAssign(const Ref<IPersistentListItem>& source) {
    Ref<ICueDataItem> item = Query<ICueDataItem>(source);
    if (!item) {
        throw EOndavera("Interface not supported");
    }
    position_ = item->GetPosition();
}

void TBaseCueDataItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    position_ = StrToTimeValue(GetNodeAttribute(node, "Position"));
}

// Subclasses extend the element returned here. "Class" holds the ID, such as "Track" or "Marker",
// that tells the kinds apart under their common element name.
Ref<IXMLElement> TBaseCueDataItem::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = document->CreateElement("CueDataItem");
    element->SetAttribute("Position", TimeValueToStr(position_));
    element->SetAttribute("Class", ObjectClassID());
    return element;
}

// The artist list is made once and from then on changed in place, so a reference got from
// GetArtists keeps showing the track's artists after a load or an assignment.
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

// Artists "A" and "B" with the title "Song" give "A/B - Song". The dash appears only between two
// non-empty parts.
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
    artists_->Assign(track->GetArtists());
    title_ = track->GetTitle();
}

void TTrackCueDataItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseCueDataItem::DoLoadFromXML(node);
    // Add appends and a title may be absent from the element, so old values must go first or they
    // would mix with the loaded ones.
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

// Writes one "Artist" element per entry, in list order, which loading restores. An empty title is
// left out and comes back empty.
Ref<IXMLElement> TTrackCueDataItem::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseCueDataItem::DoSaveAsXML(document);
    artists_->BeginRead();
    const int count = artists_->GetCount();
    for (int i = 0; i < count; ++i) {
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

// The display text of the type. XML uses CuePositionTypeToStr instead, whose names
// StrToCuePositionType can read back.
std::string TBaseMarkerCueDataItem::DoGetParameters() {
    return CuePositionTypeToText(positionType_);
}

// Asks for the common marker interface, so a marker and an alternative marker can be assigned to
// each other.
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
    // A type name that is not known keeps the present type, which is ptCueIn for a marker made
    // without one.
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

// The position is the wrapper's own; that of the wrapped item is neither read nor changed here.
TMetaCueDataItem::TMetaCueDataItem(IInstanceData* instance, Ref<ICueDataItem> item, TTimeValue position)
    : TBaseCueDataItem(instance, position), item_(std::move(item)) {}

Ref<ICueDataItem> TMetaCueDataItem::GetItem() {
    return GetLocked(item_);
}

// The first ID is the one TCueData names as its item type. "Track" is registered under a second ID
// as well, for the choice offered to users. TMetaCueDataItem is left out, as it is never stored.
void RegisterCueDataClasses(IFactory& factory) {
    const TGUID items = InterfaceTraits<ICueDataItem>::iid;
    factory.RegisterClass(items, TInstanceObject::GetFactoryClass<TMarkerCueDataItem>());
    factory.RegisterClass(items, TInstanceObject::GetFactoryClass<TAlternativeMarkerCueDataItem>());
    factory.RegisterClass(items, TInstanceObject::GetFactoryClass<TTrackCueDataItem>());
    factory.RegisterClass(InterfaceTraits<IAddableCueDataItem>::iid,
                          TInstanceObject::GetFactoryClass<TTrackCueDataItem>());
}

} // namespace ondavera
