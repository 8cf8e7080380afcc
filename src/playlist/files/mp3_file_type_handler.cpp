#include "playlist/files/mp3_file_type_handler.h"

#include "core/lists/atomic_file.h"
#include "core/lists/xml.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"
#include "core/text/text.h"
#include "playlist/files/id3_tags.h"
#include "playlist/files/mpeg_audio.h"
#include "playlist/items/file_item.h"
#include "playlist/items/metadata_file.h"

#include <vector>

namespace ondavera {

namespace {

// The description of the private frame as written; it is read in any letter case.
constexpr const char* PrivateFrame = "Ondavera";
constexpr const char* PrivateFrameUpper = "ONDAVERA";

std::string RequireName(const Ref<IFilePlaylistItem>& item) {
    if (!item) {
        throw EOndavera("No item");
    }
    return item->GetFilename();
}

// The leading decimal number of a text (blanks before it skipped); 0 without one or when it
// does not fit.
std::int64_t LeadingNumber(const std::string& text) {
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) {
        return 0;
    }
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    std::int64_t value = 0;
    return TryStrToInt64(text.substr(start, end - start), value) ? value : 0;
}

std::vector<std::string> Lines(const Ref<IStrings>& strings) {
    std::vector<std::string> lines;
    strings->BeginRead();
    try {
        for (int i = 0; i < strings->GetCount(); ++i) {
            lines.push_back(strings->GetItem(i));
        }
    } catch (...) {
        strings->EndRead();
        throw;
    }
    strings->EndRead();
    return lines;
}

// What the standard tags of a file hold, read in one go.
struct TNativeTags {
    std::optional<TID3v1Fields> v1;
    std::vector<std::string> artists;
    std::string title;
    std::vector<std::pair<std::string, std::string>> comments;
    std::string album;
    std::int64_t bpm = 0;
    std::vector<std::string> composers;
    std::string copyright;
    std::vector<std::string> languages;
    std::string publisher;
    std::int64_t year = 0;
    std::string track;
    std::vector<std::string> genres;
};

} // namespace

int TMP3FileTypeHandler::SupportsItem(const Ref<IFilePlaylistItem>& iItem) {
    return iItem && UpperCase(FileExtension(iItem->GetFilename())) == ".MP3" ? 2 : 0;
}

TFileTypeHandlerCapabilities TMP3FileTypeHandler::GetCapabilities() {
    TFileTypeHandlerCapabilities capabilities;
    for (auto c : {fthcReadDuration, fthcReadTags, fthcWriteTags, fthcReadNativeTags, fthcGetTagData}) {
        capabilities.Include(c);
    }
    return capabilities;
}

void TMP3FileTypeHandler::ReadDuration() {
    Ref<IFilePlaylistItem> item = Item();
    const std::string name = RequireName(item);
    TTimeValue length{0};
    {
        THandlerScope scope(*this);
        TRegularFileReader file(name);
        length = MpegPlayingLength(file, LocateMpegParts(file));
    }
    const std::int64_t seconds = length.count() / TimeValuesPerSecond;
    item->SetDuration(SecondsToTimeValue(static_cast<float>(seconds)));
}

bool TMP3FileTypeHandler::ReadTags() {
    Ref<IFilePlaylistItem> item = Item();
    const std::string name = RequireName(item);
    std::vector<std::string> values;
    {
        THandlerScope scope(*this);
        TRegularFileReader file(name);
        const TMpegFileParts parts = LocateMpegParts(file);
        values = TID3v2Tag(ReadID3v2Tag(file, parts)).UserTexts(PrivateFrameUpper);
    }
    bool result = false;
    for (std::string& xml : values) {
        if (xml.starts_with("<?")) {
            const std::size_t end = xml.find("?>");
            xml.erase(0, end == std::string::npos ? xml.size() : end + 2);
        }
        try {
            Ref<IXMLElement> element = ParseXMLDocument(xml)->GetDocumentElement();
            if (!element) {
                throw EOndavera("Not a valid XML file.");
            }
            RemoveFilenameElements(Ref<IXMLNode>(element));
            // A tag comes from anywhere: it is tried on a new item first, so that one that
            // does not load leaves the item as it was.
            MakeRef<TFilePlaylistItem>(Instance())->LoadFromXML(Ref<IXMLNode>(element));
            item->LoadFromXML(Ref<IXMLNode>(element));
            result = true;
        } catch (const std::exception& e) {
            if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr) {
                logger->SystemLog(lcWarning, FormatTr("Error loading the tag of %s: %s", name, e.what()));
            }
        }
    }
    return result;
}

void TMP3FileTypeHandler::WriteTags() {
    Ref<IFilePlaylistItem> item = Item();
    const std::string name = RequireName(item);
    const std::string title = item->GetTitle();
    const std::vector<std::string> artists = Lines(item->GetArtists());
    TPlaylistItemDataFilter filter;
    filter.Include(pidFilename);
    filter.Include(pidDatabaseLink);
    const std::string xml = item->GetFilteredXML(filter);

    THandlerScope scope(*this);
    TRegularFileReader file(name);
    const TMpegFileParts parts = LocateMpegParts(file);
    // Without a tag at the start, the new one starts from the frames of one appended at the end.
    TID3v2Tag tag(parts.id3v2Size == 0 ? ReadID3v2Tag(file, parts) : file.Read(0, parts.id3v2End));
    tag.SetItemData(title, artists, PrivateFrame, xml);
    const std::string rendered = tag.Render();
    WriteFileAtomicallyFrom(name, [&](const TFileContentSink& write) {
        write(rendered);
        file.CopyFrom(parts.id3v2End, write);
    });
}

void TMP3FileTypeHandler::ReadNativeTags() {
    Ref<IFilePlaylistItem> item = Item();
    const std::string name = RequireName(item);
    const TFileImportOptions options =
        Instance() ? Instance()->GetFileImportOptions() : DefaultFileImportOptions;
    TNativeTags tags;
    {
        THandlerScope scope(*this);
        TRegularFileReader file(name);
        const TMpegFileParts parts = LocateMpegParts(file);
        if (parts.id3v1Offset >= 0) {
            tags.v1 = ParseID3v1(file.Read(parts.id3v1Offset, 128));
        }
        const TID3v2Tag v2(ReadID3v2Tag(file, parts));
        tags.artists = v2.TextEntries("TPE1");
        tags.title = v2.Text("TIT2");
        tags.comments = v2.Comments();
        tags.album = v2.Text("TALB");
        tags.bpm = LeadingNumber(v2.Text("TBPM"));
        tags.composers = v2.TextEntries("TCOM");
        tags.copyright = v2.Text("TCOP");
        tags.languages = v2.TextEntries("TLAN");
        tags.publisher = v2.Text("TPUB");
        // The library keeps the year of older tags (TYER) in the recording time (TDRC).
        tags.year = LeadingNumber(v2.Text("TDRC"));
        tags.track = v2.Text("TRCK");
        tags.genres = v2.Genres();
    }

    UpdateScope update(*item);
    std::vector<std::string> genres;
    if (tags.v1) {
        const TID3v1Fields& v1 = *tags.v1;
        if (!v1.artist.empty()) {
            item->GetArtists()->SetText(TrimTag(v1.artist));
        }
        if (!v1.title.empty()) {
            item->SetTitle(TrimTag(v1.title));
        }
        if (options.Contains(fioImportComment) && !v1.comment.empty()) {
            TOndaveraRegExpr ramp("^(-|\\d+)/(-|\\d+)$");
            if (ramp.Exec(v1.comment)) {
                std::int32_t seconds = 0;
                if (ramp.GetMatch(2) != "-" && TryStrToInt(ramp.GetMatch(2), seconds)) {
                    item->SetCuePosition(ptRamp1, SecondsToTimeValue(static_cast<float>(seconds)));
                }
            } else {
                item->SetComment(TrimTag(v1.comment));
            }
        }
        if (!v1.genre.empty()) {
            genres.push_back(v1.genre);
        }
    }
    if (!tags.artists.empty()) {
        Ref<IStrings> artists = item->GetArtists();
        artists->Clear();
        for (const std::string& artist : tags.artists) {
            artists->Add(TrimTag(artist));
        }
    }
    if (!tags.title.empty()) {
        item->SetTitle(TrimTag(tags.title));
    }
    if (options.Contains(fioImportComment)) {
        for (const auto& [description, text] : tags.comments) {
            if (description.empty()) {
                item->SetComment(TrimTag(text));
            }
        }
    }
    Ref<IStrings> attributes = item->GetAttributes();
    if (options.Contains(fioImportTags)) {
        const auto add = [&](const char* attribute, const std::string& value) {
            attributes->Add(Translate(attribute) + "=" + value);
        };
        if (!tags.album.empty()) {
            add("Album", TrimTag(tags.album));
        }
        if (tags.bpm > 0) {
            add("BPM", IntToStr(tags.bpm));
        }
        for (const std::string& composer : tags.composers) {
            add("Composer", TrimTag(composer));
        }
        if (!tags.copyright.empty()) {
            add("Copyright", TrimTag(tags.copyright));
        }
        for (const std::string& language : tags.languages) {
            add("Language", TrimTag(language));
        }
        if (!tags.publisher.empty()) {
            add("Publisher", TrimTag(tags.publisher));
        }
        if (tags.year > 0) {
            add("Year", IntToStr(tags.year));
        }
        if (!tags.track.empty()) {
            add("Track", TrimTag(tags.track));
        }
        if (!tags.genres.empty()) {
            genres = tags.genres;
        }
    }
    for (const std::string& genre : genres) {
        attributes->Add(Translate("Genre") + "=" + genre);
    }
    update.End();
}

std::string TMP3FileTypeHandler::GetTagData(const std::string& iTag) {
    Ref<IFilePlaylistItem> item = Item();
    const std::string name = RequireName(item);
    std::string frame = iTag;
    std::string subKey;
    TOndaveraRegExpr split("^(.*),(.*)$");
    if (split.Exec(iTag)) {
        frame = split.GetMatch(1);
        subKey = split.GetMatch(2);
    }
    THandlerScope scope(*this);
    TRegularFileReader file(name);
    const TMpegFileParts parts = LocateMpegParts(file);
    return TID3v2Tag(ReadID3v2Tag(file, parts)).TagData(frame, subKey);
}

} // namespace ondavera
