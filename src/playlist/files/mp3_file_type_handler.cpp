/*
 * Reads and writes the tags and playing length of MP3 files for playlist items. ReadDuration,
 * ReadTags and ReadNativeTags go through Look, which takes a TMP3FileLook from the handler's
 * shared_, from the process-wide KeptLooks or from a new ReadLook. ReadAhead fills KeptLooks
 * before an import, and ShareOneReading(true) lets the steps of that import work from one reading
 * until it is called again. WriteTags and GetTagData open the file themselves, and a write drops
 * the looks held from before it.
 */
#include "playlist/files/mp3_file_type_handler.h"

#include "core/lists/atomic_file.h"
#include "core/lists/xml.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"
#include "core/text/text.h"
#include "playlist/files/file_analysis_cache.h"
#include "playlist/files/id3_tags.h"
#include "playlist/files/mpeg_audio.h"
#include "playlist/items/file_item.h"
#include "playlist/items/metadata_file.h"

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace ondavera {

namespace {

// The description of the private frame as written; it is read in any letter case.
constexpr const char* PrivateFrame = "Ondavera";
// Must stay the upper-cased form of PrivateFrame: UserTexts compares upper-cased descriptions, so
// changing one without the other would leave written frames unfound.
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
    // "2004-05-01" gives 2004 and "128.5" gives 128, as reading stops at the first character that
    // is no digit. A sign is no digit either, so "-5" gives 0.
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

// Copies the entries under one BeginRead, so the caller can go on without holding the list.
// EndRead is called on the failure path too, or the read would stay open. The list must not be
// null.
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

} // namespace

// What the standard tags of a file hold, read in one go.
struct TMP3NativeTags {
    // Kept apart from the ID3v2 values, since ReadNativeTags applies it first and lets them
    // override it.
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

// What was read of a file, from one opening of it. Each part keeps its own failure, raised
// where that part is asked for, as reading the file for that part alone raises it.
struct TMP3FileLook {
    // A null failure means that the part was read or was not asked for. An empty value beside it
    // therefore does not prove that the file lacks the data.
    std::exception_ptr privateFailure;
    std::vector<std::string> privateTexts;
    std::exception_ptr lengthFailure;
    TTimeValue length{0};
    std::exception_ptr nativeFailure;
    TMP3NativeTags native;
};

namespace {

TMP3NativeTags NativeTagsOf(const TID3v2Tag& v2) {
    TMP3NativeTags tags;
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
    return tags;
}

// The parts of a file that ReadTags, ReadDuration and ReadNativeTags ask for.
enum TLookPart : unsigned { lpPrivate = 1, lpLength = 2, lpNative = 4, lpAll = 7 };

// Lets no reading failure out: it is stored with the part it belongs to, so a broken tag does not
// cost the playing length. Parts not asked for keep their defaults.
TMP3FileLook ReadLook(const std::string& name, unsigned parts) {
    TMP3FileLook look;
    try {
        TRegularFileReader file(name);
        const TMpegFileParts where = LocateMpegParts(file);
        std::optional<TID3v2Tag> v2;
        std::exception_ptr v2Failure;
        // Two parts need the ID3v2 tag, so it is read once for both. Its failure is held back here
        // and raised again inside the block of each part that uses it.
        if (parts & (lpPrivate | lpNative)) {
            try {
                v2.emplace(ReadID3v2Tag(file, where));
            } catch (...) {
                v2Failure = std::current_exception();
            }
        }
        if (parts & lpPrivate) {
            try {
                if (v2Failure) {
                    std::rethrow_exception(v2Failure);
                }
                look.privateTexts = v2->UserTexts(PrivateFrameUpper);
            } catch (...) {
                look.privateFailure = std::current_exception();
            }
        }
        if (parts & lpLength) {
            try {
                look.length = MpegPlayingLength(file, where);
            } catch (...) {
                look.lengthFailure = std::current_exception();
            }
        }
        if (parts & lpNative) {
            try {
                std::optional<TID3v1Fields> v1;
                // A negative offset means that there is no ID3v1 tag. This is read before the
                // held-back ID3v2 failure is raised, so a failure here is the one reported for the
                // part.
                if (where.id3v1Offset >= 0) {
                    v1 = ParseID3v1(file.Read(where.id3v1Offset, 128));
                }
                if (v2Failure) {
                    std::rethrow_exception(v2Failure);
                }
                look.native = NativeTagsOf(*v2);
                // Has to follow the assignment above, which replaces the whole struct and would
                // clear v1 again.
                look.native.v1 = std::move(v1);
            } catch (...) {
                look.nativeFailure = std::current_exception();
            }
        }
    } catch (...) {
        // Without an open file and its layout no part can be read, so all three get the same
        // failure.
        look.privateFailure = look.lengthFailure = look.nativeFailure = std::current_exception();
    }
    return look;
}

// Kept only by a list's read-ahead, whose import follows at once: a file rewritten within
// one tick of the file system's clock keeps its size and time, so a handler asked on its own
// reads the file again. A list of 50,000 files keeps them all.
TFileAnalysisCache<std::shared_ptr<const TMP3FileLook>>& KeptLooks() {
    // Created on first use and shared by all handlers of the process. The entries are shared
    // pointers to constant looks, so one handed out stays valid after Forget.
    static TFileAnalysisCache<std::shared_ptr<const TMP3FileLook>> cache(100'000);
    return cache;
}

} // namespace

// Call with exactly one part and inside a THandlerScope, as sharing_ and shared_ are used here.
// shared_ is not checked against the name: one period of sharing serves one file.
std::shared_ptr<const TMP3FileLook> TMP3FileTypeHandler::Look(const std::string& name, unsigned part) {
    std::shared_ptr<const TMP3FileLook> look = sharing_ ? shared_ : nullptr;
    if (!look) {
        if (std::optional<std::shared_ptr<const TMP3FileLook>> kept = KeptLooks().Find(name, name)) {
            look = std::move(*kept);
            if (sharing_) {
                // The import's steps share it from here on: a long list's readings are not held
                // for the program's life once imported.
                KeptLooks().Forget(name);
            }
        } else {
            // While sharing, all parts are read at once: after ReadDuration, ReadTags finds its
            // texts in shared_ without opening the file again. Otherwise the one part asked for is
            // read, and the look is not stored.
            look = std::make_shared<const TMP3FileLook>(ReadLook(name, sharing_ ? lpAll : part));
        }
        if (sharing_) {
            shared_ = look;
        }
    }
    // Just the failure of the requested part counts. A look whose tag could not be read still
    // answers for the length, and a stored failure is raised again on every request for its part.
    const std::exception_ptr failure =
        part == lpPrivate ? look->privateFailure : part == lpLength ? look->lengthFailure : look->nativeFailure;
    if (failure) {
        std::rethrow_exception(failure);
    }
    return look;
}

// The letter case of the extension does not matter, and a null item gives 0.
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
        length = Look(name, lpLength)->length;
    }
    // Fractions of a second are cut off, not rounded: a length of 215.9 seconds is set as 215.
    const std::int64_t seconds = length.count() / TimeValuesPerSecond;
    item->SetDuration(SecondsToTimeValue(static_cast<float>(seconds)));
}

// True when at least one private frame loaded. Frames are applied in tag order, so a later one is
// loaded over an earlier one.
bool TMP3FileTypeHandler::ReadTags() {
    Ref<IFilePlaylistItem> item = Item();
    const std::string name = RequireName(item);
    std::vector<std::string> values;
    {
        THandlerScope scope(*this);
        // The texts are copied out, so the scope can close before the item is changed.
        values = Look(name, lpPrivate)->privateTexts;
    }
    bool result = false;
    for (std::string& xml : values) {
        if (xml.starts_with("<?")) {
            // Cuts off a leading XML declaration: with "?>" found at position 19, the first 21
            // characters go. When the declaration is never closed, the whole text goes.
            const std::size_t end = xml.find("?>");
            xml.erase(0, end == std::string::npos ? xml.size() : end + 2);
        }
        try {
            Ref<IXMLElement> element = ParseXMLDocument(xml)->GetDocumentElement();
            if (!element) {
                throw EOndavera("Not a valid XML file.");
            }
            // Done before both loads, so that neither sees a filename stored in the tag.
            RemoveFilenameElements(Ref<IXMLNode>(element));
            // A tag comes from anywhere: it is tried on a new item first, so that one that
            // does not load leaves the item as it was.
            MakeRef<TFilePlaylistItem>(Instance())->LoadFromXML(Ref<IXMLNode>(element));
            item->LoadFromXML(Ref<IXMLNode>(element));
            result = true;
        } catch (const std::exception& e) {
            // A frame that fails is logged, if there is a logger, and the loop goes on with the
            // next one.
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
    // Stays open until the new content is written, because everything behind the old tag is copied
    // from it.
    TRegularFileReader file(name);
    const TMpegFileParts parts = LocateMpegParts(file);
    // Without a tag at the start, the new one starts from the frames of one appended at the end.
    TID3v2Tag tag(parts.id3v2Size == 0 ? ReadID3v2Tag(file, parts) : file.Read(0, parts.id3v2End));
    tag.SetItemData(title, artists, PrivateFrame, xml);
    // Rendered before the write starts, so a failure up to here leaves the file as it was.
    const std::string rendered = tag.Render();
    // The new tag takes the place of the leading one: copying resumes at id3v2End, where the old
    // tag stops.
    WriteFileAtomicallyFrom(name, [&](const TFileContentSink& write) {
        write(rendered);
        file.CopyFrom(parts.id3v2End, write);
    });
    // Both stores may still hold the old tags. The cache entry is dropped explicitly because size
    // and time alone may not show the change.
    KeptLooks().Forget(name);
    shared_.reset();
}

void TMP3FileTypeHandler::ReadAhead() {
    Ref<IFilePlaylistItem> item = Item();
    if (!item) {
        return;
    }
    const std::string name = item->GetFilename();
    // Reads all parts, as the import will ask for each. A file that cannot be read raises nothing
    // at this point: the failure waits in the look until Look is asked for that part.
    KeptLooks().Get(name, name, [&] { return std::make_shared<const TMP3FileLook>(ReadLook(name, lpAll)); });
}

void TMP3FileTypeHandler::ShareOneReading(bool on) {
    THandlerScope scope(*this);
    // Switching either way drops the shared look, so a new period starts without the previous
    // file's data and ending one releases it.
    sharing_ = on;
    shared_.reset();
}

void TMP3FileTypeHandler::ReadNativeTags() {
    Ref<IFilePlaylistItem> item = Item();
    const std::string name = RequireName(item);
    const TFileImportOptions options =
        Instance() ? Instance()->GetFileImportOptions() : DefaultFileImportOptions;
    TMP3NativeTags tags;
    {
        THandlerScope scope(*this);
        // A copy, because the look may be held by nothing but the returned pointer, which is gone
        // after this statement.
        tags = Look(name, lpNative)->native;
    }

    // Opened after the reading, so a file that fails to read leaves the item unchanged. From here
    // ID3v1 values are set first, and ID3v2 values that are not empty then replace them.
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
            // A comment such as "-/12" is a ramp mark, not text: its second number sets ptRamp1 to
            // 12 seconds. "5/-" matches too but sets nothing, and neither becomes the item's
            // comment. "Take 5/8" does not match and is kept as a comment.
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
        // The ID3v2 artists replace those from ID3v1 instead of joining them.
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
            // Comments with a description are passed over. Of several without one the last stays,
            // also over the ID3v1 comment.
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
        // 0 stands for a missing or unreadable number, so no entry is added for it.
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
            // Replaces the ID3v1 genre, so the two tags do not both add theirs. Without
            // fioImportTags this is not reached, and the ID3v1 genre is what gets added below.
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
    // "COMM,abc" asks for frame COMM with subkey abc. Without a comma the whole text is the frame
    // name and the subkey stays empty.
    TOndaveraRegExpr split("^(.*),(.*)$");
    if (split.Exec(iTag)) {
        frame = split.GetMatch(1);
        subKey = split.GetMatch(2);
    }
    THandlerScope scope(*this);
    // Opens the file on each call instead of using Look, since a look holds extracted values and
    // not the raw frames needed here.
    TRegularFileReader file(name);
    const TMpegFileParts parts = LocateMpegParts(file);
    return TID3v2Tag(ReadID3v2Tag(file, parts)).TagData(frame, subKey);
}

} // namespace ondavera
