/*
 * Keeps settings in one ini file per category, held in memory and saved in the background. The
 * first use of a category reads its whole file; later reads and writes work on that copy under
 * mutex_. A write that changes something wakes a thread, which gathers further changes and then
 * saves them. A save does not write the copy out: it works out the steps since the last save,
 * reads the file again and applies them, so keys another process stored there survive. Where both
 * locks are needed, flushMutex_ is taken before mutex_, and disk writes happen outside mutex_.
 */
#include "core/settings/ini_configuration.h"

#include "core/lists/atomic_file.h"
#include "core/lists/strings.h"
#include "core/lists/xml.h"
#include "core/lists/xml_storage.h"
#include "core/object/exceptions.h"
#include "core/platform/thread_name.h"
#include "core/text/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondavera {

namespace {

constexpr const char* kPasswordPrefix = "base64:";
// The default by which ReadStringSafe tells a missing key from a stored one.
constexpr const char* kSafeMarker = "kronenexport";
// Far above any real settings file; a larger one is refused rather than read into memory.
constexpr std::size_t kMaxSettingsFileSize = 16 * 1024 * 1024;

// Guards errorHandler, which can be replaced from one thread while the save thread reports an
// error on another.
std::mutex errorHandlerMutex;
TSettingsErrorHandler errorHandler;

// Writes to stderr first, so the message is not lost when no handler is set or the handler throws.
void ReportSettingsError(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    TSettingsErrorHandler handler;
    {
        // The handler is copied under the lock and called after it is released. A handler that
        // itself calls SetSettingsErrorHandler would otherwise wait for a mutex its own thread
        // holds.
        std::lock_guard lock(errorHandlerMutex);
        handler = errorHandler;
    }
    if (handler) {
        try {
            handler(message);
        } catch (...) {
            // Reporting must not fail the shut-down that called it.
        }
    }
}

[[noreturn]] void FailRead(const std::string& fileName, const std::string& reason) {
    throw EOndavera("Cannot read settings file " + fileName + ": " + reason);
}

// The bytes of the settings file; false when it does not exist. Only a regular file is read:
// a FIFO would hold up the start and a device might never end.
bool ReadSettingsFile(const std::string& fileName, std::string& bytes) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the file type check
    // below is reached instead of hanging here.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file counts as "no settings yet". Any other failure throws, because
        // taking an unreadable file for an empty one would let a later save replace its contents.
        if (errno == ENOENT) {
            return false;
        }
        FailRead(fileName, std::strerror(errno));
    }
    // Closes the descriptor on every way out, including the exceptions that FailRead throws from
    // the checks and the read loop.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asked of the open descriptor rather than the path, so the type and size belong to the very
    // file that is read, even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        FailRead(fileName, std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        FailRead(fileName, "not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSettingsFileSize) {
        FailRead(fileName, "larger than 16 MiB");
    }
    bytes.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            FailRead(fileName, std::strerror(errno));
        }
        if (n == 0) {
            return true;
        }
        // The file may grow while it is read.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxSettingsFileSize) {
            FailRead(fileName, "larger than 16 MiB");
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Appends one code point in one to four bytes; the first byte carries the length, each later one
// six bits. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
// The caller must not pass surrogates or values above 0x10FFFF, as neither is checked here.
void AppendUtf8(std::string& text, std::uint32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 (after its byte-order mark) as UTF-8. A broken text is an error rather than a guess,
// so the file is never written back with less than it held.
std::string Utf16ToUtf8(const std::string& fileName, std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) {
        FailRead(fileName, "not valid UTF-16");
    }
    // Reads the two bytes at i and i + 1 in the file's byte order. The caller keeps i + 1 inside
    // the text; the check for an even size makes that hold for each even i below the size.
    const auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto first = static_cast<std::uint8_t>(bytes[i]);
        const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
        return bigEndian ? (std::uint32_t(first) << 8) | second : (std::uint32_t(second) << 8) | first;
    };
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t c = unit(i);
        // A low surrogate is valid only as the second half of a pair, and the branch below steps
        // over that half. One met here therefore stands alone.
        if (c >= 0xDC00 && c <= 0xDFFF) {
            FailRead(fileName, "not valid UTF-16");
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate at the end of the text has no partner; 0 is outside the low range,
            // so it fails the next check without reading past the end.
            const std::uint32_t low = i + 3 < bytes.size() ? unit(i + 2) : 0;
            if (low < 0xDC00 || low > 0xDFFF) {
                FailRead(fileName, "not valid UTF-16");
            }
            // Each half of the pair carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10)
            // + 0x200 = 0x1F600. The extra step of i then passes over the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        AppendUtf8(text, c);
    }
    return text;
}

// The settings file of the category: the one of that spelling, else one whose name differs
// only in case (an earlier run wrote the category under another spelling), else a new one
// of that spelling.
std::string CategoryFileName(const std::string& folder, const std::string& category) {
    const std::string wanted = category + ".ini";
    struct stat st {};
    // lstat rather than stat, so a symbolic link of the wanted name is chosen even when its target
    // is missing.
    if (::lstat((folder + wanted).c_str(), &st) == 0) {
        return folder + wanted;
    }
    std::string found;
    std::error_code ec;
    // The error_code forms do not throw for a folder that cannot be listed: the loop ends and the
    // wanted spelling is used, unless another was already found.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Of several spellings, always the same one.
        if (SameText(name, wanted) && (found.empty() || name < found)) {
            found = name;
        }
    }
    return folder + (found.empty() ? wanted : found);
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

bool IsQuoted(const std::string& text) {
    return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

// Lines split at CR, LF and CR LF; each line that is not UTF-8 is taken as Windows-1252.
std::vector<std::string> SplitLines(std::string_view text) {
    // The UTF-8 byte-order mark is dropped, or it would become part of the first line and a
    // section header there would not start with '['.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        // Decided line by line, so a file edited by tools with different encodings still reads
        // well. A lone byte E9 is not valid UTF-8 and becomes é, while a proper UTF-8 line beside
        // it stays as it is.
        lines.push_back(IsValidUtf8(line) ? std::string(line) : Windows1252ToUtf8(line));
        start = end;
        // Takes at most one CR and then one LF, so CR LF ends one line, while LF LF gives an empty
        // line between. Parse skips empty lines, so extra ones do no harm.
        if (start < text.size() && text[start] == '\r') {
            ++start;
        }
        if (start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
    return lines;
}

// Accepts C-style hexadecimal by rewriting it with the Pascal prefix: "0x1F" is handed to
// TryStrToInt as "$1F". A bare "0x" is too short for that and goes on unchanged. Text that does
// not convert, the empty string of a missing key among it, gives the default.
std::int32_t ToInteger(std::string text, std::int32_t iDefault) {
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = "$" + text.substr(2);
    }
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : iDefault;
}

// The comparison is exact, including case: "On", "1" and an empty stored value all count as off.
bool ToOnOff(const std::string& text) {
    return text == "on" || text == "true";
}

const char* OnOffText(bool value) {
    return value ? "on" : "off";
}

// Line breaks in the text of an XML fragment as character references, so the fragment fits
// on one setting line and parses back to the same content.
std::string XMLOnOneLine(const std::string& xml) {
    std::string result;
    result.reserve(xml.size());
    for (const char c : xml) {
        if (c == '\n') {
            result += "&#10;";
        } else if (c == '\r') {
            result += "&#13;";
        } else {
            result += c;
        }
    }
    return result;
}

// Builds the list from plain strings, which lets callers collect the lines under the store's lock
// and create the list object after releasing it.
Ref<IStrings> LinesToStrings(const std::vector<std::string>& lines) {
    TStringList list;
    for (const auto& line : lines) {
        list.Add(line);
    }
    return TStringsAdapter::CreateCopy(list);
}

} // namespace

void SetSettingsErrorHandler(TSettingsErrorHandler iHandler) {
    std::lock_guard lock(errorHandlerMutex);
    errorHandler = std::move(iHandler);
}

// Three bytes become four characters of six bits each, and a rest of one or two bytes is padded
// with '='. For "Ma" the rest is 2 and n is 0x4D6100, whose first three groups are 19, 22 and 4,
// giving "TWE=". Empty data gives an empty string. No line breaks are inserted, which
// WritePassword relies on.
std::string EncodeBase64(const std::string& data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string result;
    result.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // The cast to an unsigned byte comes first; a char above 0x7F may be negative, and its
        // sign bits would spill over the other two bytes.
        const std::uint32_t n = (std::uint32_t(std::uint8_t(data[i])) << 16) |
                                (std::uint32_t(std::uint8_t(data[i + 1])) << 8) | std::uint8_t(data[i + 2]);
        result += alphabet[(n >> 18) & 63];
        result += alphabet[(n >> 12) & 63];
        result += alphabet[(n >> 6) & 63];
        result += alphabet[n & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        std::uint32_t n = std::uint32_t(std::uint8_t(data[i])) << 16;
        if (rest == 2) {
            n |= std::uint32_t(std::uint8_t(data[i + 1])) << 8;
        }
        result += alphabet[(n >> 18) & 63];
        result += alphabet[(n >> 12) & 63];
        result += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        result += '=';
    }
    return result;
}

// Collects six bits per character and gives out a byte whenever eight are ready. "TWE=" has 12
// bits after "TW": the upper 8 are 'M' and 4 stay; 'E' makes 10, which gives 'a' and leaves 2
// padding bits that are dropped. Characters outside the alphabet, such as '=' and line breaks, are
// skipped, so damaged text does not raise an error.
std::string DecodeBase64(const std::string& text) {
    std::string result;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else {
            continue;
        }
        // Bits already given out are not cleared; they move up and fall off the top of the 32-bit
        // value, and the mask below keeps them out of the result. At most 13 bits are ever
        // pending.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            result += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return result;
}

// The category becomes part of a file name, so it must not be empty, name a folder or contain a
// path separator. Otherwise the settings file could end up outside the settings folder. Control
// characters are refused as well.
void CheckConfigCategory(const std::string& iCategory) {
    bool plain = !iCategory.empty() && iCategory != "." && iCategory != "..";
    for (const char c : iCategory) {
        // The cast keeps the bytes of non-ASCII UTF-8 letters, which are negative where char is
        // signed, from being taken for control characters.
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
            plain = false;
        }
    }
    if (!plain) {
        throw EOndavera("Invalid settings category: " + iCategory);
    }
}

namespace {

// The text of the settings file as the reader takes it; empty when there is none.
bool ReadSettingsText(const std::string& fileName, std::string& text) {
    std::string bytes;
    if (!ReadSettingsFile(fileName, bytes)) {
        return false;
    }
    // Windows tools write settings files in UTF-16 with a byte-order mark.
    const std::string_view view(bytes);
    // The mark is cut off before decoding, so the converted text starts with the first real
    // character. Without a mark the bytes are passed on as they are, and SplitLines settles the
    // encoding.
    if (view.substr(0, 2) == "\xFF\xFE") {
        text = Utf16ToUtf8(fileName, view.substr(2), false);
    } else if (view.substr(0, 2) == "\xFE\xFF") {
        text = Utf16ToUtf8(fileName, view.substr(2), true);
    } else {
        text = std::move(bytes);
    }
    return true;
}

// An empty result stands both for a line without '=' and for one that starts with it.
// AddSectionChanges treats the two alike, as lines without a key.
std::string KeyOfLine(const std::string& line) {
    const std::size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

// The key's first line in the section; null when it has none.
const std::string* FirstLineOf(const TIniText::Section& section, const std::string& foldedKey) {
    const auto it = section.keys.find(foldedKey);
    return it == section.keys.end() ? nullptr : &section.lines[it->second];
}

bool SameLines(const TIniText::Section& a, const TIniText::Section& b) {
    return a.lines == b.lines;
}

// The steps that turn `from` into `section` on a file that may hold more: each key whose
// first line differs or is new, each other line that is new.
void AddSectionChanges(const TIniText::Section& section, const TIniText::Section* from,
                       std::vector<TSettingsChange>& changes) {
    // No step exists for a single key that vanished, since keys leave a section only when the
    // whole section is erased, and TakeChanges records that itself. With `from` null, every line
    // counts as new.
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
        const std::string& line = section.lines[i];
        const std::string key = KeyOfLine(line);
        const std::string folded = LowerCase(key);
        const auto first = section.keys.find(folded);
        // Only the line that the key index points to is the key's value. A later line with the
        // same key is carried as a plain line, so applying it does not overwrite the value.
        if (!key.empty() && first != section.keys.end() && first->second == i) {
            const std::string* before = from ? FirstLineOf(*from, folded) : nullptr;
            if (!before || *before != line) {
                changes.push_back({TSettingsChange::SetKey, section.name, key, line});
            }
        } else if (!from || std::find(from->lines.begin(), from->lines.end(), line) == from->lines.end()) {
            changes.push_back({TSettingsChange::AddLine, section.name, "", line});
        }
    }
}

} // namespace

// TIniText

void TIniText::Parse(const std::string& text) {
    Section* current = nullptr;
    for (const auto& raw : SplitLines(text)) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string name = Trim(std::string_view(line).substr(1, line.size() - 2));
            // A section named twice continues the first one, so none of its keys is hidden.
            current = Find(name);
            if (!current) {
                current = &Add(name);
            }
            continue;
        }
        if (!current) {
            continue;
        }
        // Split at the first '=', so a value may contain more of them: "a = b=c" is stored as
        // "a=b=c" with the key "a".
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            AddLine(*current, line);
        } else {
            AddLine(*current, Trim(std::string_view(line).substr(0, eq)) + "=" +
                                  Trim(std::string_view(line).substr(eq + 1)));
        }
    }
}

// Writes the sections in their stored order with CR LF line ends and a blank line after each. Two
// files with the same sections and lines give the same text whatever their spacing, which
// WriteChanges uses to compare states.
std::string TIniText::GetText() const {
    std::string text;
    for (const auto& section : sections_) {
        text += "[" + section.name + "]\r\n";
        for (const auto& line : section.lines) {
            text += line + "\r\n";
        }
        text += "\r\n";
    }
    return text;
}

// Ignores case and outer spaces in the name. The pointer must not be kept across Add or Erase,
// which may move the sections.
TIniText::Section* TIniText::Find(const std::string& iSection) {
    const auto it = sectionIndex_.find(LowerCase(Trim(iSection)));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

const TIniText::Section* TIniText::Find(const std::string& iSection) const {
    const auto it = sectionIndex_.find(LowerCase(Trim(iSection)));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

// The name must be trimmed and not yet present. Find looks up the trimmed, lower-case name, so a
// section indexed with outer spaces would not be found again, and a second section of the same
// name would be hidden behind the first.
TIniText::Section& TIniText::Add(const std::string& iSection) {
    sectionIndex_.emplace(LowerCase(iSection), sections_.size());
    sections_.push_back(Section{iSection, {}, {}});
    return sections_.back();
}

// Indexes the line before storing it, so section.lines.size() is still the position it is about to
// take. Lines without '=' are stored but not indexed.
void TIniText::AddLine(Section& section, std::string line) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) {
        // The first line of a key is the one that counts.
        section.keys.emplace(LowerCase(std::string_view(line).substr(0, eq)), section.lines.size());
    }
    section.lines.push_back(std::move(line));
}

// The line must start with iKey and '=', because replacing it in place leaves the key index as it
// was. A changed value keeps its position in the section. False means the stored line was already
// the same, which lets the caller skip a save.
bool TIniText::SetKeyLine(const std::string& iSection, const std::string& iKey, std::string line) {
    Section* section = Find(iSection);
    if (!section) {
        section = &Add(iSection);
    }
    const auto it = section->keys.find(LowerCase(iKey));
    if (it == section->keys.end()) {
        AddLine(*section, std::move(line));
        return true;
    }
    if (section->lines[it->second] == line) {
        return false;
    }
    section->lines[it->second] = std::move(line);
    return true;
}

// A line that is already there is not added again, so applying the same step twice, as after a
// failed save, does not pile up copies.
void TIniText::AddPlainLine(const std::string& iSection, std::string line) {
    Section* section = Find(iSection);
    if (!section) {
        section = &Add(iSection);
    }
    if (std::find(section->lines.begin(), section->lines.end(), line) == section->lines.end()) {
        AddLine(*section, std::move(line));
    }
}

bool TIniText::Erase(const std::string& iSection) {
    const auto it = sectionIndex_.find(LowerCase(Trim(iSection)));
    if (it == sectionIndex_.end()) {
        return false;
    }
    sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Every section after the erased one has moved down by one, so the stored positions are
    // rebuilt.
    IndexSections();
    return true;
}

void TIniText::IndexSections() {
    sectionIndex_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        sectionIndex_.emplace(LowerCase(sections_[i].name), i);
    }
}

// TSettingsFile

TSettingsFile::TSettingsFile(std::string fileName) : fileName_(std::move(fileName)) {
    std::string text;
    if (ReadSettingsText(fileName_, text)) {
        current_.Parse(text);
        base_ = current_;
    }
}

std::string TSettingsFile::ReadString(const std::string& iSection, const std::string& iKey,
                                      const std::string& iDefault) const {
    const TIniText::Section* section = current_.Find(iSection);
    if (!section) {
        return iDefault;
    }
    const std::string* line = FirstLineOf(*section, LowerCase(Trim(iKey)));
    if (!line) {
        return iDefault;
    }
    std::string result = line->substr(line->find('=') + 1);
    if (result != iDefault && IsQuoted(result)) {
        result = result.substr(1, result.size() - 2);
    }
    return result;
}

// Refuses what Parse would read back as something else. A line break would start a new line, '='
// in the key would move the split, and a key starting with '[' or ';' could turn into a section
// header or a comment. It is static so that WriteSectionValues can check a whole list before
// storing any of it.
void TSettingsFile::CheckSetting(const std::string& iSection, const std::string& iKey,
                                 const std::string& iValue) {
    const std::string key = Trim(iKey);
    if (HasLineBreak(iSection) || HasLineBreak(iKey) || HasLineBreak(iValue)) {
        throw EOndavera("Line break in setting [" + iSection + "] " + iKey);
    }
    if (iKey.find('=') != std::string::npos || (!key.empty() && (key[0] == '[' || key[0] == ';'))) {
        throw EOndavera("Invalid setting key [" + iSection + "] " + iKey);
    }
}

bool TSettingsFile::WriteString(const std::string& iSection, const std::string& iKey,
                                const std::string& iValue) {
    CheckSetting(iSection, iKey, iValue);
    // The reader trims names, so they are stored trimmed: the next run finds them as this one.
    const std::string key = Trim(iKey);
    // Parse trims values, so one with outer spaces needs quotes to keep them: " a" is stored as
    // key=" a". A value that has quotes itself gets a second pair, which marks the inner pair as
    // part of the value.
    const bool quote = Trim(iValue) != iValue || IsQuoted(iValue);
    if (!current_.SetKeyLine(Trim(iSection), key, key + "=" + (quote ? "\"" + iValue + "\"" : iValue))) {
        return false;
    }
    modified_ = true;
    return true;
}

void TSettingsFile::ReadSectionValues(const std::string& iSection, std::vector<std::string>& oLines) const {
    if (const TIniText::Section* section = current_.Find(iSection)) {
        oLines.insert(oLines.end(), section->lines.begin(), section->lines.end());
    }
}

void TSettingsFile::ReadSections(std::vector<std::string>& oSections) const {
    for (const auto& section : current_.Sections()) {
        oSections.push_back(section.name);
    }
}

bool TSettingsFile::EraseSection(const std::string& iSection) {
    if (!current_.Erase(iSection)) {
        return false;
    }
    const std::string folded = LowerCase(Trim(iSection));
    // The section is noted even if it is written again before the save. TakeChanges needs this to
    // tell a replaced section, whose old keys must go, from one that was only added to.
    if (std::find(erased_.begin(), erased_.end(), folded) == erased_.end()) {
        erased_.push_back(folded);
    }
    modified_ = true;
    return true;
}

// Turns the changes since the last call into steps for WriteChanges and makes the present state
// the new base. The order matters: steps from a failed save come first, then erased sections with
// their new contents, then changes in the others. The caller must write the steps or return them
// through GiveBackChanges, since they are not worked out a second time.
std::vector<TSettingsChange> TSettingsFile::TakeChanges() {
    std::vector<TSettingsChange> changes = std::move(givenBack_);
    givenBack_.clear();
    std::vector<std::string> rewritten;
    for (const std::string& folded : erased_) {
        const TIniText::Section* now = current_.Find(folded);
        const TIniText::Section* before = base_.Find(folded);
        // Erased and written back as it was (a list saved whole): nothing changed.
        if ((now && before && SameLines(*now, *before)) || (!now && !before)) {
            continue;
        }
        // A section erased and filled again becomes one Erase followed by all its present lines.
        // It is listed in `rewritten` so the loop below does not add the same lines again.
        changes.push_back({TSettingsChange::Erase, before ? before->name : now->name, "", ""});
        if (now) {
            AddSectionChanges(*now, nullptr, changes);
            rewritten.push_back(folded);
        }
    }
    for (const auto& section : current_.Sections()) {
        if (std::find(rewritten.begin(), rewritten.end(), LowerCase(section.name)) == rewritten.end()) {
            AddSectionChanges(section, base_.Find(section.name), changes);
        }
    }
    base_ = current_;
    erased_.clear();
    modified_ = false;
    return changes;
}

void TSettingsFile::GiveBackChanges(std::vector<TSettingsChange> changes) {
    if (changes.empty()) {
        return;
    }
    // The returned steps are older than anything still waiting here, so they go in front. Changes
    // made during the failed save are not in either list; the next TakeChanges finds them by
    // comparing current_ with base_ and puts them last, so the newest value wins.
    changes.insert(changes.end(), std::make_move_iterator(givenBack_.begin()),
                   std::make_move_iterator(givenBack_.end()));
    givenBack_ = std::move(changes);
    modified_ = true;
}

void TSettingsFile::WriteChanges(const std::string& fileName, const std::vector<TSettingsChange>& changes,
                                 bool holdsSecrets) {
    if (changes.empty()) {
        return;
    }
    TIniText onDisk;
    std::string text;
    // The file is read afresh, because another process may have changed it since this one loaded
    // it. The caller must hold the folder lock from this read until the write, or a save in
    // between would be lost. A file that exists but cannot be read throws before anything is
    // written.
    const bool existed = ReadSettingsText(fileName, text);
    onDisk.Parse(text);
    const std::string before = onDisk.GetText();
    for (const TSettingsChange& change : changes) {
        switch (change.kind) {
        case TSettingsChange::Erase:
            onDisk.Erase(change.section);
            break;
        case TSettingsChange::SetKey:
            onDisk.SetKeyLine(change.section, change.key, change.line);
            break;
        case TSettingsChange::AddLine:
            onDisk.AddPlainLine(change.section, change.line);
            break;
        }
    }
    // Both texts come from GetText, so differences in spacing or comments alone do not cause a
    // rewrite.
    const std::string after = onDisk.GetText();
    // Another process saved the same meanwhile.
    if (existed && after == before && !holdsSecrets) {
        return;
    }
    WriteFileAtomically(fileName, after, 0600);
    if (holdsSecrets) {
        // An older file keeps its mode through the rewrite; one holding a secret must not
        // stay readable by others.
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::perms perms = fs::status(fileName, ec).permissions();
        const fs::perms others = fs::perms::group_all | fs::perms::others_all;
        if (!ec && (perms & others) != fs::perms::none) {
            fs::permissions(fileName, others, fs::perm_options::remove, ec);
            if (ec) {
                throw EOndavera("Cannot restrict access to " + fileName + ": " + ec.message());
            }
        }
    }
}

// TSettingsFolderLock

TSettingsFolderLock::TSettingsFolderLock(const std::string& iFolder) {
    // A signal can interrupt the wait for the lock, in which case it is simply tried again; any
    // other error counts as "cannot lock".
    const auto lock = [](int fd) {
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        return rc == 0;
    };
    // The lock is taken on the folder itself, so no extra file is normally needed. flock belongs
    // to the open descriptor: closing it releases the lock, and a second TSettingsFolderLock on
    // the same folder blocks even within this process, so one thread must not nest them. O_CLOEXEC
    // keeps a started program from inheriting the lock.
    fd_ = ::open(iFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && lock(fd_)) {
        return;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    // A file system that locks only files open for writing.
    fd_ = ::open((iFolder + ".settings.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // With neither lock available fd_ is -1, and the constructor returns without throwing. The
    // caller then carries on without a lock, and the destructor has nothing to close.
    if (fd_ >= 0 && !lock(fd_)) {
        ::close(fd_);
        fd_ = -1;
    }
}

TSettingsFolderLock::~TSettingsFolderLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// TIniFileConfiguration

TIniFileConfiguration::TIniFileConfiguration(const std::string& iFolder) : folder_(iFolder) {
    // File names are made by plain joining, here and in CategoryFileName and the lock, so the
    // folder must end with a slash.
    if (folder_.empty() || folder_.back() != '/') {
        folder_ += '/';
    }
    // Copies of settings (passwords among them) that a save stopped half-way left behind;
    // under the folder's lock, so no save of another process is under way.
    TSettingsFolderLock lock(folder_);
    RemoveInterruptedSaves(folder_);
}

TIniFileConfiguration::~TIniFileConfiguration() {
    {
        // Set under the mutex, so the flusher cannot check its condition, miss the change and then
        // sleep through the notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The thread is joined before the last save. It leaves without saving what is still pending,
    // so the WriteChanged below picks that up, and no other save from this object's thread runs
    // beside it.
    if (flusher_.joinable()) {
        flusher_.join();
    }
    // What is left, in the order the categories were first used; every file is tried.
    std::vector<std::pair<std::string, std::string>> failed;
    // An exception leaving a destructor ends the program, so what WriteChanged throws stops here;
    // failures of single files arrive in `failed` instead.
    try {
        std::lock_guard flush(flushMutex_);
        WriteChanged(failed);
    } catch (...) {
    }
    ReportFailures(failed);
}

// The caller must hold mutex_, which guards both flags and the start of the thread. The thread
// starts with the first change, so a store that is only read never has one.
void TIniFileConfiguration::Changed() {
    changed_ = true;
    if (!flusher_.joinable() && !stopping_) {
        flusher_ = std::thread([this] { FlushLoop(); });
    }
    wake_.notify_all();
}

void TIniFileConfiguration::FlushLoop() {
    SetThreadName("settings");
    // The changes of a moment (a page saving its keys one by one) are written together.
    constexpr auto kGather = std::chrono::milliseconds(250);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return changed_ || stopping_; });
        if (stopping_) {
            return;
        }
        // Waits only for the stop, so further changes do not extend the delay. With writes at 0,
        // 100 and 200 ms, one save follows at about 250 ms; a write at 300 ms sets changed_ again
        // and is saved in the next round.
        if (wake_.wait_for(lock, kGather, [this] { return stopping_; })) {
            return;
        }
        // Cleared before the lock is released, so a change made while the files are being written
        // sets it again and is not missed.
        changed_ = false;
        lock.unlock();
        std::vector<std::pair<std::string, std::string>> failed;
        {
            std::lock_guard flush(flushMutex_);
            WriteChanged(failed);
        }
        ReportFailures(failed);
        lock.lock();
    }
}

// Works in three stages: take the steps under mutex_, write them without it, then note the outcome
// under mutex_ again. The caller must hold flushMutex_, so that two saves cannot write a file's
// steps out of order, and must not hold mutex_, which is locked here.
void TIniFileConfiguration::WriteChanged(std::vector<std::pair<std::string, std::string>>& failed) {
    // One file's share of a save, copied out so that the disk work does not touch the shared
    // TSettingsFile objects. An index stands for the category because Open may add others
    // meanwhile and move the vector's elements; indexes stay valid, as categories are only
    // appended.
    struct Pending {
        std::size_t category;
        std::string fileName;
        std::vector<TSettingsChange> changes;
        bool holdsSecrets;
    };
    std::vector<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < categories_.size(); ++i) {
            TSettingsFile& file = *categories_[i].file;
            if (file.GetModified()) {
                pending.push_back({i, file.GetFileName(), file.TakeChanges(), file.GetHoldsSecrets()});
            }
        }
    }
    if (pending.empty()) {
        return;
    }
    // The disk work goes on outside the store's lock: readers on other threads do not wait.
    std::vector<std::pair<std::size_t, std::string>> errors;
    {
        TSettingsFolderLock folderLock(folder_);
        for (Pending& p : pending) {
            // Each file has its own try, so one that cannot be written does not hold back the
            // others.
            try {
                TSettingsFile::WriteChanges(p.fileName, p.changes, p.holdsSecrets);
                // An empty list is the sign of success that the loop below looks for; after an
                // exception the steps are still there and are given back.
                p.changes.clear();
            } catch (const std::exception& e) {
                errors.emplace_back(p.category, e.what());
            } catch (...) {
                errors.emplace_back(p.category, "unknown error");
            }
        }
    }
    std::lock_guard lock(mutex_);
    for (Pending& p : pending) {
        Category& category = categories_[p.category];
        if (p.changes.empty()) {
            // Forgetting the last error lets the same message be reported again if the file fails
            // anew after a good save.
            category.lastError.clear();
        } else {
            // Marks the file as modified but does not wake the flusher, so a full disk does not
            // lead to endless retries. The steps go out with the next change, Flush or the
            // destructor.
            category.file->GiveBackChanges(std::move(p.changes));
        }
    }
    for (const auto& [index, reason] : errors) {
        failed.emplace_back(categories_[index].file->GetFileName(), reason);
    }
}

void TIniFileConfiguration::ReportFailures(const std::vector<std::pair<std::string, std::string>>& failed) {
    for (const auto& [fileName, reason] : failed) {
        const std::string message = "Error writing settings file " + fileName + ": " + reason;
        {
            std::lock_guard lock(mutex_);
            // The initialised capture is needed because a C++17 lambda cannot capture a structured
            // binding by its name.
            auto it = std::find_if(categories_.begin(), categories_.end(),
                                   [fileName = fileName](const Category& c) { return c.file->GetFileName() == fileName; });
            // A file that keeps failing is reported once, not at every try.
            if (it == categories_.end() || it->lastError == message) {
                continue;
            }
            it->lastError = message;
        }
        // Called after mutex_ is released, so a handler that reads or writes settings does not
        // deadlock.
        ReportSettingsError(message);
    }
}

// Waits for a background save already under way, as that one holds flushMutex_ throughout, and
// then saves the rest. Changes made before the call are thus on disk when it returns normally. It
// must not be called with mutex_ held. With several failed files the exception names the first.
void TIniFileConfiguration::Flush() {
    std::vector<std::pair<std::string, std::string>> failed;
    {
        std::lock_guard flush(flushMutex_);
        WriteChanged(failed);
    }
    if (!failed.empty()) {
        // The caller shows it; the next change or the store's end tries again.
        throw EOndavera("Cannot write settings file " + failed.front().first + ": " + failed.front().second);
    }
}

// The caller must hold mutex_. The returned reference outlives growth of the list, since each file
// sits behind its own pointer. A file is read once, so what other processes save later does not
// show in the values read here.
TSettingsFile& TIniFileConfiguration::Open(const std::string& iCategory) {
    for (auto& category : categories_) {
        if (SameText(category.name, iCategory)) {
            return *category.file;
        }
    }
    CheckConfigCategory(iCategory);
    // Created before the category is listed: if reading throws, nothing is added and the next
    // access tries the file again.
    auto file = std::make_unique<TSettingsFile>(CategoryFileName(folder_, iCategory));
    categories_.push_back(Category{iCategory, std::move(file), {}});
    return *categories_.back().file;
}

// Looks at the disk, not at the loaded categories, so one whose first values are not yet saved
// does not exist here. It does not load the category either, and needs no lock because it only
// uses folder_.
bool TIniFileConfiguration::ConfigExists(const std::string& iCategory) {
    CheckConfigCategory(iCategory);
    struct stat st {};
    return ::stat(CategoryFileName(folder_, iCategory).c_str(), &st) == 0;
}

std::string TIniFileConfiguration::GetInfo() {
    std::lock_guard lock(mutex_);
    std::string info;
    for (const auto& category : categories_) {
        info += category.name + "\r\n";
    }
    return info;
}

std::string TIniFileConfiguration::ReadString(const std::string& iCategory, const std::string& iSection,
                                              const std::string& iKey, const std::string& iDefault) {
    std::lock_guard lock(mutex_);
    return Open(iCategory).ReadString(iSection, iKey, iDefault);
}

std::string TIniFileConfiguration::ReadStringEx(const std::string& iCategory,
                                                const std::vector<std::string>& iSections,
                                                const std::string& iKey, const std::string& iDefault) {
    std::lock_guard lock(mutex_);
    TSettingsFile& file = Open(iCategory);
    std::string result = iDefault;
    for (const auto& section : iSections) {
        // Each section's value becomes the default for the next, so the last section that has the
        // key wins. With {"Common", "User"} a value in "User" overrides the one in "Common", and a
        // missing one leaves it.
        result = file.ReadString(section, iKey, result);
    }
    return result;
}

std::string TIniFileConfiguration::ReadStringSafe(const std::string& iCategory, const std::string& iSection,
                                                  const std::string& iKey, const std::string& iDefault) {
    const std::string result = ReadString(iCategory, iSection, iKey, kSafeMarker);
    return result == kSafeMarker ? iDefault : result;
}

void TIniFileConfiguration::WriteString(const std::string& iCategory, const std::string& iSection,
                                        const std::string& iKey, const std::string& iValue) {
    std::lock_guard lock(mutex_);
    if (Open(iCategory).WriteString(iSection, iKey, iValue)) {
        Changed();
    }
}

std::int32_t TIniFileConfiguration::ReadInteger(const std::string& iCategory, const std::string& iSection,
                                                const std::string& iKey, std::int32_t iDefault) {
    // The key is read with an empty default, so a missing key and text that is no number both end
    // in iDefault.
    return ToInteger(ReadString(iCategory, iSection, iKey, ""), iDefault);
}

std::int32_t TIniFileConfiguration::ReadIntegerEx(const std::string& iCategory,
                                                  const std::vector<std::string>& iSections,
                                                  const std::string& iKey, std::int32_t iDefault) {
    std::lock_guard lock(mutex_);
    TSettingsFile& file = Open(iCategory);
    std::int32_t result = iDefault;
    for (const auto& section : iSections) {
        // Text that is not a number leaves the result of the earlier sections in place, just like
        // a missing key.
        result = ToInteger(file.ReadString(section, iKey, ""), result);
    }
    return result;
}

void TIniFileConfiguration::WriteInteger(const std::string& iCategory, const std::string& iSection,
                                         const std::string& iKey, std::int32_t iValue) {
    std::lock_guard lock(mutex_);
    if (Open(iCategory).WriteString(iSection, iKey, IntToStr(iValue))) {
        Changed();
    }
}

std::string TIniFileConfiguration::ReadPassword(const std::string& iCategory, const std::string& iSection,
                                                const std::string& iKey, const std::string& iDefault) {
    const std::string text = ReadString(iCategory, iSection, iKey, iDefault);
    // 7 is the length of kPasswordPrefix, and the two must change together. Text without the
    // prefix, such as a password typed into the file by hand or the default, is returned as it is.
    if (text.compare(0, 7, kPasswordPrefix) == 0) {
        return DecodeBase64(text.substr(7));
    }
    return text;
}

void TIniFileConfiguration::WritePassword(const std::string& iCategory, const std::string& iSection,
                                          const std::string& iKey, const std::string& iValue) {
    std::lock_guard lock(mutex_);
    TSettingsFile& file = Open(iCategory);
    // Set under the same lock as the write, so the save that carries the password to disk also
    // knows to limit the file's access rights.
    file.SetHoldsSecrets();
    // One line whatever the length: a setting cannot hold a line break.
    if (file.WriteString(iSection, iKey, kPasswordPrefix + EncodeBase64(iValue))) {
        Changed();
    }
}

bool TIniFileConfiguration::ReadOnOff(const std::string& iCategory, const std::string& iSection,
                                      const std::string& iKey, bool iDefault) {
    // The default is passed as text and converted back, so it counts only when the key is missing;
    // a stored text other than "on" or "true" gives false even if the default is true.
    return ToOnOff(ReadString(iCategory, iSection, iKey, OnOffText(iDefault)));
}

bool TIniFileConfiguration::ReadOnOffEx(const std::string& iCategory,
                                        const std::vector<std::string>& iSections, const std::string& iKey,
                                        bool iDefault) {
    std::lock_guard lock(mutex_);
    TSettingsFile& file = Open(iCategory);
    bool result = iDefault;
    for (const auto& section : iSections) {
        // Unlike the integer form, a section holding an unknown text does not fall back to the
        // earlier sections: it turns the result off.
        result = ToOnOff(file.ReadString(section, iKey, OnOffText(result)));
    }
    return result;
}

void TIniFileConfiguration::WriteOnOff(const std::string& iCategory, const std::string& iSection,
                                       const std::string& iKey, bool iValue) {
    WriteString(iCategory, iSection, iKey, OnOffText(iValue));
}

TColor TIniFileConfiguration::ReadColor(const std::string& iCategory, const std::string& iSection,
                                        const std::string& iKey, TColor iDefault) {
    return StrToColorDef(ReadString(iCategory, iSection, iKey, ""), iDefault);
}

TColor TIniFileConfiguration::ReadColorEx(const std::string& iCategory,
                                          const std::vector<std::string>& iSections, const std::string& iKey,
                                          TColor iDefault) {
    std::lock_guard lock(mutex_);
    TSettingsFile& file = Open(iCategory);
    TColor result = iDefault;
    for (const auto& section : iSections) {
        result = StrToColorDef(file.ReadString(section, iKey, ""), result);
    }
    return result;
}

void TIniFileConfiguration::WriteColor(const std::string& iCategory, const std::string& iSection,
                                       const std::string& iKey, TColor iValue) {
    WriteString(iCategory, iSection, iKey, ColorToHexStr(iValue));
}

Ref<IXMLNode> TIniFileConfiguration::ReadXML(const std::string& iCategory, const std::string& iSection,
                                             const std::string& iKey, const std::string& iDefault) {
    std::string text = ReadString(iCategory, iSection, iKey, iDefault);
    // An empty stored value counts as missing here, unlike in ReadString. WriteXMLStorage stores
    // an empty value when there is no object, so reading that back gives the default, or null when
    // that is empty too.
    if (text.empty()) {
        text = iDefault;
    }
    if (text.empty()) {
        return nullptr;
    }
    // Parsed outside the store's lock.
    return ParseXMLDocument(text)->GetDocumentElement();
}

void TIniFileConfiguration::WriteXMLStorage(const std::string& iCategory, const std::string& iSection,
                                            const std::string& iKey, const Ref<IXMLStorage>& iStorage) {
    std::string xml;
    if (iStorage) {
        // The object saves itself under its own lock, before the store's lock is taken.
        const Ref<IXMLDocument> document = CreateXMLDoc();
        if (const Ref<IXMLNode> node = iStorage->SaveAsXML(document)) {
            xml = XMLOnOneLine(node->GetXML());
        }
    }
    WriteString(iCategory, iSection, iKey, xml);
}

void TIniFileConfiguration::ReadFont(const std::string& iCategory, const std::string& iSection,
                                     const std::string& iFontID, TFont& iFont) {
    ReadFontEx(iCategory, {iSection}, iFontID, iFont);
}

void TIniFileConfiguration::ReadFontEx(const std::string& iCategory,
                                       const std::vector<std::string>& iSections, const std::string& iFontID,
                                       TFont& iFont) {
    std::lock_guard lock(mutex_);
    TSettingsFile& file = Open(iCategory);
    // Each attribute has its own key, so sections can override them singly: for the ID "Title" a
    // section holding only TitleFontSize changes the size and leaves name, style and colour as
    // they came in. The fields of iFont on entry are the defaults.
    for (const auto& section : iSections) {
        iFont.Name = file.ReadString(section, iFontID + "FontName", iFont.Name);
        iFont.Size = ToInteger(file.ReadString(section, iFontID + "FontSize", ""), iFont.Size);
        // The mask is applied after the fallback, so unknown bits are removed from a stored number
        // and from the caller's own style alike.
        iFont.Style = static_cast<unsigned>(ToInteger(file.ReadString(section, iFontID + "FontStyle", ""),
                                                      static_cast<std::int32_t>(iFont.Style))) &
                      AllFontStyles;
        iFont.Color = StrToColorDef(file.ReadString(section, iFontID + "FontColor", ""), iFont.Color);
    }
}

void TIniFileConfiguration::WriteFont(const std::string& iCategory, const std::string& iSection,
                                      const std::string& iFontID, const TFont& iFont) {
    std::lock_guard lock(mutex_);
    TSettingsFile& file = Open(iCategory);
    bool changed = file.WriteString(iSection, iFontID + "FontName", iFont.Name);
    // |= rather than ||, which would skip the remaining writes once one of them had changed
    // something.
    changed |= file.WriteString(iSection, iFontID + "FontSize", IntToStr(iFont.Size));
    changed |=
        file.WriteString(iSection, iFontID + "FontStyle", IntToStr(static_cast<std::int32_t>(iFont.Style)));
    changed |= file.WriteString(iSection, iFontID + "FontColor", ColorToHexStr(iFont.Color));
    if (changed) {
        Changed();
    }
}

Ref<IStrings> TIniFileConfiguration::ReadSectionValues(const std::string& iCategory,
                                                       const std::string& iSection) {
    return ReadSectionValuesEx(iCategory, {iSection});
}

void TIniFileConfiguration::WriteSectionValues(const std::string& iCategory, const std::string& iSection,
                                               const Ref<IStrings>& iValues) {
    // Stores the list's key=value lines over what the section holds. Keys the list does not name
    // stay, so a caller who wants to replace the section erases it first. Lines without '=' are
    // passed over, and a null list changes nothing.
    if (!iValues) {
        return;
    }
    // Taken under the list's own lock first: the store's lock stays a leaf.
    std::vector<std::pair<std::string, std::string>> values;
    iValues->BeginRead();
    try {
        const int count = iValues->GetCount();
        for (int i = 0; i < count; ++i) {
            const std::string line = iValues->GetItem(i);
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) {
                values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            }
        }
    } catch (...) {
        // EndRead must match BeginRead on this path too, or the list would stay locked for reading
        // after the exception.
        iValues->EndRead();
        throw;
    }
    iValues->EndRead();
    // All or nothing: a line that cannot be stored leaves the section unchanged.
    for (const auto& [key, value] : values) {
        TSettingsFile::CheckSetting(iSection, key, value);
    }
    std::lock_guard lock(mutex_);
    TSettingsFile& file = Open(iCategory);
    bool changed = false;
    for (const auto& [key, value] : values) {
        changed |= file.WriteString(iSection, key, value);
    }
    if (changed) {
        Changed();
    }
}

Ref<IStrings> TIniFileConfiguration::ReadSectionValuesEx(const std::string& iCategory,
                                                         const std::vector<std::string>& iSections) {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        TSettingsFile& file = Open(iCategory);
        for (const auto& section : iSections) {
            // Lines are appended section after section without merging, so a key present in two
            // sections appears twice, in the order of iSections.
            file.ReadSectionValues(section, lines);
        }
    }
    return LinesToStrings(lines);
}

Ref<IStrings> TIniFileConfiguration::GetSections(const std::string& iCategory) {
    std::vector<std::string> sections;
    {
        std::lock_guard lock(mutex_);
        Open(iCategory).ReadSections(sections);
    }
    return LinesToStrings(sections);
}

void TIniFileConfiguration::EraseSection(const std::string& iCategory, const std::string& iSection) {
    std::lock_guard lock(mutex_);
    if (Open(iCategory).EraseSection(iSection)) {
        Changed();
    }
}

} // namespace ondavera
