/*
 * Reads a file's length, codec and tags when a playlist item is bound, and answers later calls
 * from the fields filled then. SetItem asks a process-wide cache, which is given LookAt to read a
 * file with the decoder's probe and, for Ogg Vorbis and FLAC, with TagLib. A file that does not
 * open leaves the handler without capabilities but with a reason. The fields are used under the
 * handler's scope, which ReadDuration and ReadNativeTags leave before they write to the item.
 */
#include "audio/files/bass_file_type_handler.h"

#include "audio/layer/probe.h"
#include "core/instance/instance_data.h"
#include "core/text/time_value.h"
#include "playlist/files/file_analysis_cache.h"
#include "playlist/items/file_item.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <strings.h>

namespace ondavera {

namespace {

// The values of each field the file's Vorbis comments give, by upper-case name; empty when the
// file cannot be read so.
TagLib::PropertyMap VorbisFields(const std::string& name) {
    // False leaves out TagLib's audio properties: only the tags are wanted here, as length and
    // rate come from the decoder's probe.
    TagLib::FileRef file(name.c_str(), false);
    return file.isNull() || !file.file() ? TagLib::PropertyMap() : file.file()->properties();
}

std::vector<std::string> Values(const TagLib::PropertyMap& fields, const char* key) {
    std::vector<std::string> values;
    const auto found = fields.find(key);
    if (found != fields.end()) {
        for (const TagLib::String& value : found->second) {
            // True asks for UTF-8; without it TagLib would give Latin-1 and lose other characters.
            values.push_back(value.to8Bit(true));
        }
    }
    return values;
}

// What reading a file gave: the decoder's look (its length is a whole decoding) and the
// Vorbis comments.
struct TFileLook {
    // When this is not Ok, the fields below keep their empty defaults.
    oa::Err error = oa::Err::Ok;
    oa::FileProbe probe;
    std::vector<std::string> vorbisArtists;
    std::string vorbisTitle;
    std::string vorbisComment;
};

// Has to name the same codecs as the VorbisComments case of Group. One missing here would leave
// ReadNativeTags with the decoder's tags alone.
bool HasVorbisComments(oa::CodecGroup codec) {
    return codec == oa::CodecGroup::Ogg || codec == oa::CodecGroup::Flac || codec == oa::CodecGroup::FlacOgg;
}

TFileLook LookAt(const std::string& name) {
    TFileLook look;
    auto probe = oa::probeFile(name);
    if (!probe) {
        look.error = probe.error();
        return look;
    }
    look.probe = std::move(probe.value());
    if (HasVorbisComments(look.probe.codec)) {
        const TagLib::PropertyMap fields = VorbisFields(name);
        look.vorbisArtists = Values(fields, "ARTIST");
        const std::vector<std::string> titles = Values(fields, "TITLE");
        look.vorbisTitle = titles.empty() ? std::string() : titles.front();
        const std::vector<std::string> comments = Values(fields, "COMMENT");
        look.vorbisComment = comments.empty() ? std::string() : comments.front();
    }
    return look;
}

// A list of 50,000 files keeps them all; tags make an entry a few hundred bytes.
TFileAnalysisCache<TFileLook>& KeptLooks() {
    // Built on first use and shared by all handlers; the language makes other threads wait while
    // one builds it.
    static TFileAnalysisCache<TFileLook> cache(100'000);
    return cache;
}

} // namespace

std::uint64_t FileLooks() {
    return KeptLooks().Analyses();
}

void TBassFileTypeHandler::SetItem(const Ref<IFilePlaylistItem>& iItem) {
    TBaseFileTypeHandler::SetItem(iItem);
    const std::string name = iItem ? iItem->GetFilename() : std::string();
    TFileLook look;
    // No item, or an item without a file name, counts as a file that cannot be opened, and the
    // cache is not asked.
    if (name.empty()) {
        look.error = oa::Err::FileOpen;
    } else {
        look = KeptLooks().Get(name, name, [&] { return LookAt(name); });
    }
    // Taken only after the file has been read, so that calls on other threads do not wait for a
    // whole decoding. They see the fields of one file, not a mix of two.
    THandlerScope scope(*this);
    opened_ = look.error == oa::Err::Ok;
    // The file's name is the caller's to show: the reason alone.
    openFailure_ = opened_ ? std::string() : oa::errorText(look.error);
    if (opened_) {
        codec_ = look.probe.codec;
        length_ = look.probe.length;
        rate_ = look.probe.format.rate;
        tags_ = std::move(look.probe.tags);
        vorbisArtists_ = std::move(look.vorbisArtists);
        vorbisTitle_ = std::move(look.vorbisTitle);
        vorbisComment_ = std::move(look.vorbisComment);
    } else {
        codec_ = oa::CodecGroup::Other;
        length_ = 0;
        rate_ = 0;
        // Tags of a file bound earlier must not survive, because GetTagData searches them without
        // looking at opened_.
        tags_.clear();
    }
}

TBassFileTypeHandler::TTagGroup TBassFileTypeHandler::Group() const {
    switch (codec_) {
    case oa::CodecGroup::Ogg: // Vorbis; Opus is among the others
    case oa::CodecGroup::Flac:
    case oa::CodecGroup::FlacOgg:
        return TTagGroup::VorbisComments;
    case oa::CodecGroup::Aac:
    case oa::CodecGroup::Mp4:
        return TTagGroup::Mp4;
    // A codec that ends up here still gets its duration read, but GetCapabilities offers no tags
    // for it.
    default:
        return TTagGroup::None;
    }
}

TFileTypeHandlerCapabilities TBassFileTypeHandler::GetCapabilities() {
    THandlerScope scope(*this);
    TFileTypeHandlerCapabilities capabilities;
    if (!opened_) {
        return capabilities;
    }
    capabilities.Include(fthcReadDuration);
    if (Group() != TTagGroup::None) {
        capabilities.Include(fthcReadNativeTags);
        capabilities.Include(fthcGetTagData);
    }
    return capabilities;
}

void TBassFileTypeHandler::ReadDuration() {
    Ref<IFilePlaylistItem> item = Item();
    if (!item) {
        return;
    }
    TTimeValue duration{0};
    {
        THandlerScope scope(*this);
        if (opened_ && rate_ > 0) {
            // Divided as floating point, since whole numbers would drop the part of a second:
            // 66150 frames at 44100 per second give 1.5, not 1. The cast then cuts off what is
            // less than one time unit.
            duration = TTimeValue{static_cast<std::int64_t>(static_cast<double>(length_) / rate_ * TimeValuesPerSecond)};
        }
    }
    // Outside the scope, so the handler's lock is not held while the item runs its own code. A
    // file that did not open sets a duration of 0.
    item->SetDuration(duration);
}

std::string TBassFileTypeHandler::Tag(const std::string& name) const {
    for (const std::string& entry : tags_) {
        const std::size_t eq = entry.find('=');
        // Comparing the lengths first keeps "TITLESORT=x" from answering to "title". An entry
        // without "=" gives npos and matches no name. Only the first "=" splits, so "TITLE=A=B"
        // gives "A=B".
        if (eq == name.size() && strncasecmp(entry.c_str(), name.c_str(), eq) == 0) {
            return entry.substr(eq + 1);
        }
    }
    return {};
}

void TBassFileTypeHandler::ReadNativeTags() {
    Ref<IFilePlaylistItem> item = Item();
    if (!item) {
        return;
    }
    const TFileImportOptions options = Instance() ? Instance()->GetFileImportOptions() : DefaultFileImportOptions;
    std::string title;
    std::vector<std::string> artists;
    std::string comment;
    TTagGroup group = TTagGroup::None;
    {
        THandlerScope scope(*this);
        group = opened_ ? Group() : TTagGroup::None;
        if (group == TTagGroup::VorbisComments) {
            // Title, artists and comment each fall back to the decoder's tags on their own, so a
            // file TagLib cannot read may still get them.
            title = vorbisTitle_.empty() ? Tag("TITLE") : vorbisTitle_;
            artists = vorbisArtists_;
            if (artists.empty() && !Tag("ARTIST").empty()) {
                artists.push_back(Tag("ARTIST"));
            }
            comment = vorbisComment_.empty() ? Tag("COMMENT") : vorbisComment_;
        } else if (group == TTagGroup::Mp4) {
            title = Tag("title");
            if (!Tag("artist").empty()) {
                artists.push_back(Tag("artist"));
            }
        }
    }
    if (group == TTagGroup::None) {
        return;
    }
    UpdateScope update(*item);
    // Empty values are passed over, so the item keeps what it has when the file lacks a tag.
    if (!title.empty()) {
        item->SetTitle(title);
    }
    if (!artists.empty()) {
        // Cleared first, so that the file's artists replace those of the item instead of joining
        // them.
        item->GetArtists()->Clear();
        for (const std::string& artist : artists) {
            item->GetArtists()->Add(artist);
        }
    }
    if (group == TTagGroup::VorbisComments && options.Contains(fioImportComment) && !comment.empty()) {
        item->SetComment(comment);
    }
    update.End();
}

std::string TBassFileTypeHandler::GetOpenFailure() {
    THandlerScope scope(*this);
    return openFailure_;
}

std::string TBassFileTypeHandler::GetTagData(const std::string& iTag) {
    THandlerScope scope(*this);
    return Tag(iTag);
}

} // namespace ondavera
