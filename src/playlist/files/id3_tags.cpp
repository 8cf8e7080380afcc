/*
 * Reads ID3v1 and ID3v2 tags out of byte strings held in memory, and changes and renders the ID3v2
 * one. ParseID3v1 returns its fields in one go; a TID3v2Tag keeps the parsed tag in its TImpl for
 * the getters, SetItemData and Render. Before the library sees the bytes of an ID3v2 tag,
 * WithoutExtendedHeader and then WithoutEmptyFrames reshape them. Text leaves as UTF-8, and 8-bit
 * text passes through DecodeEightBit by way of handlers that have to be installed before a tag is
 * parsed. SetItemData changes memory alone; Render gives the new bytes.
 */
#include "playlist/files/id3_tags.h"

#include "core/object/instance_object.h"
#include "core/text/datetime.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "playlist/storage/regional_format.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfile.h>
#include <taglib/unknownframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace ondavera {

namespace {

// Old 8-bit text: UTF-8 when it is valid UTF-8, else Windows-1252 (what taggers on Windows
// wrote), never the C1 controls that Latin-1 would give.
TagLib::String DecodeEightBit(const char* data, std::size_t size) {
    // Plain ASCII is valid UTF-8 and comes through unchanged. A lone byte 0x92 is not, so the text
    // is taken as Windows-1252, where it is a right single quotation mark.
    const std::string_view text(data, size);
    const std::string utf8 = IsValidUtf8(text) ? std::string(text) : Windows1252ToUtf8(text);
    return TagLib::String(utf8, TagLib::String::UTF8);
}

class TID3v1Text final : public TagLib::ID3v1::StringHandler {
public:
    // A field ends at its first NUL; the spaces that pad it to its width are no text.
    TagLib::String parse(const TagLib::ByteVector& data) const override {
        std::size_t size = 0;
        while (size < data.size() && data[size] != '\0') {
            ++size;
        }
        while (size > 0 && data[size - 1] == ' ') {
            --size;
        }
        return DecodeEightBit(data.data(), size);
    }
};

class TID3v2Latin1Text final : public TagLib::ID3v2::Latin1StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override {
        return DecodeEightBit(data.data(), data.size());
    }
};

// The handlers are set for the whole library, not for one tag, so call_once keeps concurrent first
// uses from setting them twice. ParseID3v1 and the TID3v2Tag constructor call this before they
// build a tag, because the text is decoded during parsing.
void InstallTextHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Live as long as the program: the library keeps the pointers.
        TagLib::ID3v1::Tag::setStringHandler(new TID3v1Text);
        TagLib::ID3v2::Tag::setLatin1StringHandler(new TID3v2Latin1Text);
    });
}

// The tag readers read from a file object; this one is a block of bytes in memory.
class TBytesFile final : public TagLib::File {
public:
    explicit TBytesFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

TagLib::ByteVector ToBytes(const std::string& s) {
    return TagLib::ByteVector(s.data(), static_cast<unsigned int>(s.size()));
}

std::string ToUtf8(const TagLib::String& s) {
    return s.to8Bit(true);
}

std::string FrameID(const TagLib::ID3v2::Frame& frame) {
    const TagLib::ByteVector id = frame.frameID();
    return std::string(id.data(), id.size());
}

// The values of a user-defined text frame: its fields less the description.
std::vector<std::string> UserValues(const TagLib::ID3v2::UserTextIdentificationFrame& frame) {
    std::vector<std::string> values;
    const TagLib::StringList fields = frame.fieldList();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it != fields.begin()) {
            values.push_back(ToUtf8(*it));
        }
    }
    return values;
}

std::string JoinValues(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) {
        if (!text.empty()) {
            text += ' ';
        }
        text += value;
    }
    return text;
}

// A genre as a content type holds it: a number or "(number)" names an ID3v1 genre.
std::string GenreName(const std::string& entry) {
    // With "(17)" the bracket closes at index 3 and "17" is looked up, giving "Rock". Text after
    // the bracket is dropped once the number is known: "(17)Other" also gives "Rock". An entry
    // that names no genre comes back whole, brackets included.
    std::string number = entry;
    if (entry.size() > 2 && entry.front() == '(') {
        const std::size_t close = entry.find(')');
        if (close != std::string::npos) {
            number = entry.substr(1, close - 1);
        }
    }
    if (number == "RX") {
        return "Remix";
    }
    if (number == "CR") {
        return "Cover";
    }
    // Three digits at most keep std::stoi in range; a number the genre list doesn't know, such as
    // 999, yields an empty name and falls through to the entry.
    if (!number.empty() && number.size() <= 3 &&
        std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const std::string name = ToUtf8(TagLib::ID3v1::genre(std::stoi(number)));
        if (!name.empty()) {
            return name;
        }
    }
    return entry;
}

// The four-letter identifier that frames of version 2.2 (three letters) get when read, in
// the form of version 2.3.
const std::map<std::string, std::string>& ShortFrameIDs() {
    static const std::map<std::string, std::string> ids = {
        {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"}, {"EQU", "EQUA"},
        {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"PIC", "APIC"},
        {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"},
        {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCP", "TCMP"}, {"TCR", "TCOP"}, {"TDA", "TDAT"},
        {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"},
        {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"},
        {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"},
        {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TS2", "TSO2"}, {"TSA", "TSOA"},
        {"TSC", "TSOC"}, {"TSI", "TSIZ"}, {"TSP", "TSOP"}, {"TSS", "TSSE"}, {"TST", "TSOT"}, {"TT1", "TIT1"},
        {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"},
        {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
        {"WPB", "WPUB"}, {"WXX", "WXXX"},
    };
    return ids;
}

// Frames of version 2.3 that the library keeps under a version 2.4 identifier.
std::string UpgradedFrameID(const std::string& id) {
    if (id == "TYER") {
        return "TDRC";
    }
    if (id == "TORY") {
        return "TDOR";
    }
    if (id == "IPLS") {
        return "TIPL";
    }
    return id;
}

enum class TFrameKind { Text, Number, List, TimeStamp, Other };

TFrameKind KindOf(const std::string& id) {
    static const char* const numbers[] = {"TBPM", "TDLY", "TLEN", "TSIZ", "TYER", "TORY"};
    static const char* const lists[] = {"TCOM", "TEXT", "TLAN", "TOLY", "TOPE",
                                        "TPE1", "TCON", "TIPL", "IPLS", "TMCL"};
    static const char* const stamps[] = {"TDRC", "TDOR", "TDEN", "TDRL", "TDTG"};
    for (const char* n : numbers) {
        if (id == n) {
            return TFrameKind::Number;
        }
    }
    for (const char* l : lists) {
        if (id == l) {
            return TFrameKind::List;
        }
    }
    for (const char* s : stamps) {
        if (id == s) {
            return TFrameKind::TimeStamp;
        }
    }
    return id.size() == 4 && id[0] == 'T' ? TFrameKind::Text : TFrameKind::Other;
}

// The leading decimal number of a text; 0 without one.
std::string NumberText(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') {
        ++start;
    }
    std::size_t end = start;
    // Eighteen digits always fit a 64-bit integer, so std::stoll can't overflow; further digits
    // are ignored. Going through the integer drops leading zeros: " 0128 BPM" gives "128", and
    // "2004-05-06" gives "2004".
    while (end < text.size() && end - start < 18 && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    return end == start ? "0" : IntToStr(std::stoll(text.substr(start, end - start)));
}

// "yyyy[-MM[-dd[THH[:mm[:ss]]]]]" in the regional date-time form; the text itself when it is
// not such a time stamp.
std::string TimeStampText(const std::string& text) {
    // Month and day start at 1 so that a shortened stamp is still a date. "2004-05" reads 2004,
    // then "-" and 05, stops at the end of the text and is encoded as 2004, 5, 1, 0, 0, 0.
    int parts[6] = {0, 1, 1, 0, 0, 0};
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    const char separators[6] = {0, '-', '-', 'T', ':', ':'};
    std::size_t at = 0;
    int count = 0;
    for (; count < 6 && at < text.size(); ++count) {
        if (count > 0) {
            if (text[at] != separators[count] && !(count == 3 && text[at] == ' ')) {
                return text;
            }
            ++at;
        }
        if (at + widths[count] > text.size()) {
            return text;
        }
        int value = 0;
        for (int i = 0; i < widths[count]; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9') {
                return text;
            }
            value = value * 10 + (c - '0');
        }
        parts[count] = value;
        at += widths[count];
    }
    // An empty text never enters the loop, and "2004-05-06T07:08:09Z" ends it at position 19 of
    // 20; both come back unchanged.
    if (count == 0 || at != text.size()) {
        return text;
    }
    try {
        return DateTimeToRegionalStr(
            EncodeDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], 0));
    } catch (const std::exception&) {
        return text;
    }
}

// A decimal number of any length from big-endian bytes (a play counter may exceed 64 bits).
std::string BigEndianDecimal(const TagLib::ByteVector& bytes) {
    // Each byte multiplies the number so far by 256 and is added, digit by digit. For bytes 01 2C:
    // the first gives {1}; the second makes 1 * 256 + 44 = 300, which leaves digit 0 and carry 30,
    // and the carry appends 0 and 3. Read backwards, that is "300". No bytes at all give "0".
    std::vector<int> digits{0}; // least significant first
    for (unsigned int i = 0; i < bytes.size(); ++i) {
        int carry = static_cast<unsigned char>(bytes[i]);
        for (int& d : digits) {
            const int v = d * 256 + carry;
            d = v % 10;
            carry = v / 10;
        }
        while (carry > 0) {
            digits.push_back(carry % 10);
            carry /= 10;
        }
    }
    std::string text;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        text += static_cast<char>('0' + *it);
    }
    return text;
}

// Text of a frame body that starts with an encoding byte and skips `skip` more bytes.
std::string EncodedText(const TagLib::ByteVector& data, unsigned int skip) {
    if (data.size() < 1 + skip) {
        return {};
    }
    const TagLib::ByteVector text = data.mid(1 + skip);
    switch (static_cast<unsigned char>(data[0])) {
    case 1:
        return ToUtf8(TagLib::String(text, TagLib::String::UTF16));
    case 2:
        return ToUtf8(TagLib::String(text, TagLib::String::UTF16BE));
    case 3:
        return ToUtf8(TagLib::String(text, TagLib::String::UTF8));
    default:
        return ToUtf8(DecodeEightBit(text.data(), text.size()));
    }
}

// The caller makes sure that four bytes can be read from `at` on. The cast to unsigned char keeps
// bytes from 0x80 up from being sign-extended over the ones already read.
std::uint32_t BigEndian32(const std::string& s, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(s[at + i]);
    }
    return value;
}

// Seven bits of each byte count: 00 00 02 01 is 2 * 128 + 1 = 257. The top bit is masked off.
std::uint32_t SyncSafe32(const std::string& s, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 7) | (static_cast<unsigned char>(s[at + i]) & 0x7F);
    }
    return value;
}

// The reverse of SyncSafe32, with 257 giving 00 00 02 01. Four bytes hold up to 268435455; higher
// bits would be lost.
std::string SyncSafeBytes(std::uint32_t value) {
    std::string s(4, '\0');
    for (int i = 3; i >= 0; --i) {
        s[static_cast<std::size_t>(i)] = static_cast<char>(value & 0x7F);
        value >>= 7;
    }
    return s;
}

// The tag without its extended header, which the library misreads: it takes the size of a
// version 2.3 header to include its own four bytes, and counts the header twice against
// the frames, so that a tag without padding loses them. A version 2.3 tag is
// resynchronised first, since its extended header is part of what was unsynchronised.
std::string WithoutExtendedHeader(const std::string& tag) {
    // Bit 0x40 announces an extended header in versions 2.3 and 2.4, hence the test of the version
    // byte; in version 2.2 it means something else.
    if (tag.size() < 10 || !(tag[5] & 0x40) || (tag[3] != 3 && tag[3] != 4)) {
        return tag;
    }
    const std::size_t declared = std::min<std::size_t>(SyncSafe32(tag, 6), tag.size() - 10);
    std::string body = tag.substr(10, declared);
    const std::string rest = tag.substr(10 + declared);
    char flags = tag[5];
    // Undoing the scheme turns FF 00 into FF. The flag goes with it, or the library would do the
    // same again and take zeros that belong to the data.
    if (tag[3] == 3 && (flags & 0x80)) {
        std::string plain;
        for (std::size_t i = 0; i < body.size(); ++i) {
            plain += body[i];
            if (static_cast<unsigned char>(body[i]) == 0xFF && i + 1 < body.size() && body[i + 1] == '\0') {
                ++i;
            }
        }
        body = plain;
        flags = static_cast<char>(flags & ~0x80);
    }
    if (body.size() < 4) {
        return tag;
    }
    // A version 2.3 size leaves out its own four bytes, so 6 means 10 to remove; a version 2.4
    // size counts itself. The 64-bit sum can't wrap even for a size of 0xFFFFFFFF, and the test
    // below then rejects it.
    const std::uint64_t size = tag[3] == 3 ? 4 + std::uint64_t{BigEndian32(body, 0)} : SyncSafe32(body, 0);
    if (size > body.size()) {
        return tag;
    }
    body.erase(0, size);
    flags = static_cast<char>(flags & ~0x40);
    return tag.substr(0, 5) + flags + SyncSafeBytes(static_cast<std::uint32_t>(body.size())) + body + rest;
}

// The tag without frames of size 0, which a common Windows player writes for empty fields:
// the library stops reading at the first of them, and every frame after it would be lost.
// A whole-tag unsynchronised tag (before version 2.4) is left as it is.
std::string WithoutEmptyFrames(const std::string& tag) {
    // The walk starts right after the ten-byte header, so an extended header must be gone by then;
    // this is why TImpl calls WithoutExtendedHeader first.
    if (tag.size() < 10 || tag.compare(0, 3, "ID3") != 0) {
        return tag;
    }
    const int version = tag[3];
    if (version < 2 || version > 4 || (version < 4 && (tag[5] & 0x80))) {
        return tag;
    }
    const std::size_t end = std::min<std::size_t>(tag.size(), 10 + std::size_t{SyncSafe32(tag, 6)});
    const std::size_t header = version == 2 ? 6 : 10;
    std::string body;
    std::size_t at = 10;
    bool dropped = false;
    while (at + header <= end && tag[at] != '\0') {
        // A version 2.2 header has three letters and three size bytes. Four bytes are read from
        // the last letter on and the mask removes the letter: "2" 00 00 0B becomes 11.
        const std::size_t size = version == 2   ? BigEndian32(tag, at + 2) & 0xFFFFFF
                                 : version == 3 ? BigEndian32(tag, at + 4)
                                                : SyncSafe32(tag, at + 4);
        if (size > end - at - header) {
            break;
        }
        if (size == 0) {
            dropped = true;
        } else {
            body.append(tag, at, header + size);
        }
        at += header + size;
    }
    if (!dropped) {
        return tag;
    }
    // What could not be walked (padding, or frames past a size misread) stays as it was.
    body.append(tag, at, end - at);
    // The footer's size would no longer match: it goes, as a tag at the start needs none.
    const char flags = static_cast<char>(tag[5] & ~0x10);
    return tag.substr(0, 5) + flags + SyncSafeBytes(static_cast<std::uint32_t>(body.size())) + body;
}

// A text with the NUL terminator some taggers keep at its end removed.
std::string WithoutTrailingNul(std::string text) {
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

} // namespace

// The text must be the 128-byte block itself, starting with "TAG"; anything else is no tag and
// gives nullopt. Stream, file and tag are declared in the order in which each refers to the one
// before, so they are destroyed in the reverse order.
std::optional<TID3v1Fields> ParseID3v1(const std::string& bytes) {
    if (bytes.size() != 128 || bytes.compare(0, 3, "TAG") != 0) {
        return std::nullopt;
    }
    InstallTextHandlers();
    TagLib::ByteVectorStream stream(ToBytes(bytes));
    TBytesFile file(&stream);
    TagLib::ID3v1::Tag tag(&file, 0);
    TID3v1Fields fields;
    fields.title = ToUtf8(tag.title());
    fields.artist = ToUtf8(tag.artist());
    fields.comment = ToUtf8(tag.comment());
    fields.genre = ToUtf8(tag.genre());
    return fields;
}

// The order of the members matters: the file reads from the stream and the tag from the file, so
// they are built in that order and destroyed in reverse. Empty input gives a tag without frames,
// ready for SetItemData, and there the tag doesn't use the file.
struct TID3v2Tag::TImpl {
    explicit TImpl(const std::string& bytes)
        : stream(ToBytes(WithoutEmptyFrames(WithoutExtendedHeader(bytes)))), file(&stream) {
        if (!bytes.empty()) {
            tag = std::make_unique<TagLib::ID3v2::Tag>(&file, 0);
        } else {
            tag = std::make_unique<TagLib::ID3v2::Tag>();
        }
    }
    TagLib::ByteVectorStream stream;
    TBytesFile file;
    std::unique_ptr<TagLib::ID3v2::Tag> tag;
};

TID3v2Tag::TID3v2Tag(const std::string& bytes) {
    InstallTextHandlers();
    impl_ = std::make_unique<TImpl>(bytes);
}

TID3v2Tag::~TID3v2Tag() = default;

// The frame's description is upper-cased before it is compared, so the caller has to pass its own
// in upper case. A matching frame adds one entry, its values joined by spaces.
std::vector<std::string> TID3v2Tag::UserTexts(const std::string& upperDescription) const {
    std::vector<std::string> texts;
    for (TagLib::ID3v2::Frame* frame : impl_->tag->frameList("TXXX")) {
        auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (user && UpperCase(ToUtf8(user->description())) == upperDescription) {
            texts.push_back(JoinValues(UserValues(*user)));
        }
    }
    return texts;
}

std::vector<std::string> TID3v2Tag::TextEntries(const char* id) const {
    std::vector<std::string> entries;
    for (TagLib::ID3v2::Frame* frame : impl_->tag->frameList(id)) {
        if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
            for (const TagLib::String& entry : text->fieldList()) {
                entries.push_back(ToUtf8(entry));
            }
        }
    }
    return entries;
}

std::string TID3v2Tag::Text(const char* id) const {
    const TagLib::ID3v2::FrameList& frames = impl_->tag->frameList(id);
    return frames.isEmpty() ? std::string() : ToUtf8(frames.front()->toString());
}

std::vector<std::pair<std::string, std::string>> TID3v2Tag::Comments() const {
    std::vector<std::pair<std::string, std::string>> comments;
    for (TagLib::ID3v2::Frame* frame : impl_->tag->frameList("COMM")) {
        if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)) {
            comments.emplace_back(WithoutTrailingNul(ToUtf8(comment->description())),
                                  WithoutTrailingNul(ToUtf8(comment->text())));
        }
    }
    return comments;
}

std::vector<std::string> TID3v2Tag::Genres() const {
    std::vector<std::string> genres;
    for (const std::string& entry : TextEntries("TCON")) {
        genres.push_back(GenreName(entry));
    }
    return genres;
}

// With "TYE" and a frame text of "2004-05-06", the table gives "TYER", whose kind is Number, the
// frame is searched for as "TDRC", and the result is "2004". Asking for "TDRC" gives the regional
// date-time form. An unknown three-letter name, or one of another length than three or four, gives
// an empty text.
std::string TID3v2Tag::TagData(const std::string& frameName, const std::string& subKey) const {
    std::string id = frameName;
    if (id.size() == 3) {
        const auto& ids = ShortFrameIDs();
        const auto found = ids.find(id);
        id = found == ids.end() ? std::string() : found->second;
    }
    if (id.size() != 4) {
        return {};
    }
    const TFrameKind kind = KindOf(id);
    const std::string stored = UpgradedFrameID(id);
    std::string result;
    // The walk doesn't stop at a match, so with several frames of the same identifier the last one
    // that applies sets the result.
    for (TagLib::ID3v2::Frame* frame : impl_->tag->frameList()) {
        if (FrameID(*frame) != stored) {
            continue;
        }
        // The user-defined frame derives from the text frame, so it must be tested first or its
        // description would be returned along with its values.
        if (auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
            result = JoinValues(UserValues(*user));
        } else if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
            if (kind == TFrameKind::Number) {
                result = NumberText(ToUtf8(text->toString()));
            } else if (kind == TFrameKind::List) {
                // Cleared because a list is built by appending: a second frame replaces the first
                // one's entries. Two artists give "A", CR LF, "B", CR LF.
                result.clear();
                for (const TagLib::String& entry : text->fieldList()) {
                    result += ToUtf8(entry) + "\r\n";
                }
            } else if (kind == TFrameKind::TimeStamp) {
                result = TimeStampText(ToUtf8(text->toString()));
            } else {
                result = ToUtf8(text->toString());
            }
        } else if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)) {
            if (WithoutTrailingNul(ToUtf8(comment->description())) == subKey) {
                result = WithoutTrailingNul(ToUtf8(comment->text()));
            }
        } else if (auto* lyrics = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frame)) {
            if (ToUtf8(lyrics->description()) == subKey) {
                result = ToUtf8(lyrics->text());
            }
        } else if (auto* url = dynamic_cast<TagLib::ID3v2::UrlLinkFrame*>(frame)) {
            result = ToUtf8(url->url());
        } else if (auto* unknown = dynamic_cast<TagLib::ID3v2::UnknownFrame*>(frame);
                   unknown && stored == "PCNT") {
            result = BigEndianDecimal(unknown->data());
        } else if (unknown && stored == "USER") {
            // Encoding, three letters of language, then the text.
            result = EncodedText(unknown->data(), 3);
        } else {
            // A frame with no text form answers with this message as its data, not with an
            // exception.
            result = Format("Unsupported ID3v2 frame type: %s, %s", frameName, ClassNameOf(typeid(*frame)));
        }
    }
    return result;
}

void TID3v2Tag::SetItemData(const std::string& title, const std::vector<std::string>& artists,
                            const std::string& description, const std::string& value) {
    TagLib::ID3v2::Tag& tag = *impl_->tag;
    // A copy of the list, since removeFrame changes the tag's own list while the loop runs.
    // User-defined frames with other descriptions are kept.
    const TagLib::ID3v2::FrameList users = tag.frameList("TXXX");
    for (TagLib::ID3v2::Frame* frame : users) {
        auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (user && SameText(ToUtf8(user->description()), description)) {
            tag.removeFrame(frame);
        }
    }
    // The old frame goes even when the new title is empty, so an empty title clears it; the
    // artists below work the same way. The tag owns the frames it is given through addFrame and
    // deletes them itself.
    tag.removeFrames("TIT2");
    if (!title.empty()) {
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TIT2", TagLib::String::UTF8);
        frame->setText(TagLib::String(title, TagLib::String::UTF8));
        tag.addFrame(frame);
    }
    tag.removeFrames("TPE1");
    if (!artists.empty()) {
        // Several artists become several fields of one frame, which TextEntries reads back one by
        // one.
        TagLib::StringList list;
        for (const std::string& artist : artists) {
            list.append(TagLib::String(artist, TagLib::String::UTF8));
        }
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TPE1", TagLib::String::UTF8);
        frame->setText(list);
        tag.addFrame(frame);
    }
    tag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(
        TagLib::String(description, TagLib::String::UTF8),
        TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)), TagLib::String::UTF8));
}

std::string TID3v2Tag::Render() const {
    // The tag is written as version 2.4 whatever version it was read from. The length is passed on
    // below because the bytes contain NULs.
    const TagLib::ByteVector bytes = impl_->tag->render(TagLib::ID3v2::v4);
    return std::string(bytes.data(), bytes.size());
}

} // namespace ondavera
