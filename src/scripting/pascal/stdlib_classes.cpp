// The engine's classes: string lists as Delphi's TStringList behaves, memory streams, and Free.
#include "scripting/pascal/stdlib.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ondavera::pascal {

using namespace runtime;

namespace {

// Implements the built-in classes scripts can create: string lists, object lists, and memory,
// string and file streams. NewClassObject builds the object whose class name matches, and the
// ClassObject functions at the end pick the helper for its dynamic type from a method name or
// property key. String lists keep text in the inherited lines, with flags, separators and optional
// objects beside them; memory streams use the inherited data and position, while file streams use
// a descriptor with that same position. Growth of lists and memory streams is charged through
// Holding before the contents change. Failures are raised as runtime errors through Fail.
enum Duplicates { kDupIgnore, kDupAccept, kDupError };

// What an object's contents hold, charged to the running script's memory bound up to the most it
// ever held, so that a script filling a list or a stream stops as it does filling an array.
struct Holding {
    Charged charged;
    std::uint64_t held = 0;
    // Sets an absolute total. held is assigned after the charge succeeds, so a refused growth
    // leaves the old total in place and the caller can leave its contents untouched.
    void Set(std::uint64_t bytes) {
        charged.To(bytes); // throws std::bad_alloc past the bound, before anything changes
        held = bytes;
    }
    void Add(std::uint64_t bytes) { Set(held + bytes); }
    // Lowers the running total without touching charged. The min stops the unsigned total from
    // wrapping below zero. With held at 100, Add(50) charges up to 150, Remove(80) leaves 70, and
    // a further Add(50) asks for 120, which is under the earlier peak.
    void Remove(std::uint64_t bytes) { held -= std::min(held, bytes); }
};

// Counts the string object itself plus its characters, so even an empty line costs something and a
// script cannot add empty lines without end. InsertLine, PutLine and EraseLine must use the same
// formula or held drifts.
std::uint64_t Cost(const std::string& line) { return sizeof(std::string) + line.size(); }

struct StringListObject : ClassObject {
    Holding holding;
    // While this is set, lines must stay in CompareItems order for the current caseSensitive,
    // because FindSorted does a binary search on them.
    bool sorted = false;
    bool caseSensitive = false;
    // Holds one of the Duplicates values as a plain number. It is consulted by Add when the list
    // is sorted; an unsorted list takes duplicates whatever this says.
    int duplicates = kDupIgnore;
    char delimiter = ',';
    char quoteChar = '"';
    // When false, blanks and control characters also separate items in delimited text, so items
    // containing them have to be quoted on output.
    bool strictDelimiter = false;
    char nameValueSeparator = '=';
    bool byteOrderMark = false; // loaded from a file that had one: saved with one
    // Objects[i] beside each line; empty while no line has one
    std::vector<Value> objects;
};

// A list of objects: what Delphi's TList of pointers holds in scripts, which have no pointers to
// objects. Items are references: an object stays while a list holds it.
struct ListObject : ClassObject {
    // Each Value is a counted reference, so erasing an item here drops the list's hold on the
    // object. Items may be nil.
    std::vector<Value> items;
    Holding holding;
};

struct StreamObject : ClassObject {
    // Kept apart from the base class so that Hold can tell a stream made here, which is charged,
    // from other stream objects, which are not.
    Holding holding;
};

// A stream on an open file: reads and writes go to the file at the stream's position.
struct FileStreamObject : ClassObject {
    // The open descriptor, owned by this object; -1 means that none is open, either before opening
    // or after Free. Reads and writes use the inherited position as the offset, not the
    // descriptor's own.
    int fd = -1;
    std::string fileName;
    // Closes the file if Free has not done so already. Free sets fd to -1 after closing, which
    // keeps this from closing a number the system may have given to another file since.
    ~FileStreamObject() override {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Walks from the type up through its parents, so a class derived from a built-in one matches too.
// The key must already be in the form NameKey returns; a null type matches nothing.
bool Named(const Type* type, std::string_view key) {
    for (; type; type = type->parent) {
        if (NameKey(type->name) == key) {
            return true;
        }
    }
    return false;
}

// Folds the 26 ASCII letters and leaves other bytes alone, so the bytes of multi-byte characters
// pass through unchanged. It overloads the string version in runtime.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Delphi compares list items as the user's locale does: ASCII letters without case (the default)
// or, with CaseSensitive, lower case before upper case where the letters are the same.
int CompareItems(std::string_view a, std::string_view b, bool caseSensitive) {
    const std::size_t n = std::min(a.size(), b.size());
    int tie = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(Lower(a[i]));
        const auto y = static_cast<unsigned char>(Lower(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
        // Remembers the first difference in case and goes on, since a later difference in letters
        // or length outranks it.
        if (caseSensitive && tie == 0 && a[i] != b[i]) {
            tie = a[i] == x ? -1 : 1; // the lower case one first
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return tie;
}

[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

// Checks a script's index while it is still signed, so that -1 is refused instead of turning into
// a huge size_t. The valid range is 0 to the line count minus one; inserting at the end needs its
// own test in the callers.
std::size_t At(const ClassObject& list, std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(list.lines.size())) {
        Fail("List index out of bounds (" + std::to_string(index) + ")");
    }
    return static_cast<std::size_t>(index);
}

// Gives every line its Objects[] slot, as the first object is set.
void NeedObjects(StringListObject& list) {
    if (list.objects.size() != list.lines.size()) {
        list.holding.Add(sizeof(Value) * (list.lines.size() - list.objects.size()));
        list.objects.resize(list.lines.size(), Value::NilOf(Value::Object));
    }
}

// Inserts at a position the caller has already checked, from 0 to the line count inclusive. A nil
// object on a list without objects leaves objects empty, which saves the slot for each line. Order
// and duplicates are not looked at here; that is the job of Add.
void InsertLine(StringListObject& list, std::size_t index, std::string line, const Value& object = Value()) {
    const bool withObject = object.kind() == Value::Object && object.heap();
    if (withObject) {
        // Must run before the line goes in: it fills slots for the existing lines, and the insert
        // below then adds the one for the new line.
        NeedObjects(list);
    }
    list.holding.Add(Cost(line));
    list.lines.insert(list.lines.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
    if (!list.objects.empty() || withObject) {
        list.holding.Add(sizeof(Value));
        list.objects.insert(list.objects.begin() + static_cast<std::ptrdiff_t>(index),
                            withObject ? object : Value::NilOf(Value::Object));
    }
}

void EraseLine(StringListObject& list, std::size_t index) {
    // The cost has to be taken while the line still exists, so this comes before the erase.
    list.holding.Remove(Cost(list.lines[index]));
    list.lines.erase(list.lines.begin() + static_cast<std::ptrdiff_t>(index));
    if (!list.objects.empty()) {
        list.holding.Remove(sizeof(Value));
        list.objects.erase(list.objects.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

// Puts the lines (and their objects) in the order of `order`, which holds each index once.
void Reorder(StringListObject& list, const std::vector<std::size_t>& order) {
    std::vector<std::string> lines;
    lines.reserve(order.size());
    for (const std::size_t i : order) {
        lines.push_back(std::move(list.lines[i]));
    }
    list.lines = std::move(lines);
    if (!list.objects.empty()) {
        std::vector<Value> objects;
        objects.reserve(order.size());
        for (const std::size_t i : order) {
            objects.push_back(std::move(list.objects[i]));
        }
        list.objects = std::move(objects);
    }
}

// Sorts by `less` over the current indices, as Delphi's sorts compare items where they stand.
template <class Less> void SortBy(StringListObject& list, Less&& less) {
    std::vector<std::size_t> order(list.lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), less);
    Reorder(list, order);
}

// Replaces the text and leaves the object at that index where it is. The new line is charged
// before the old one is released, so for a moment both count toward the bound.
void PutLine(StringListObject& list, std::size_t index, std::string line) {
    list.holding.Add(Cost(line));
    list.holding.Remove(Cost(list.lines[index]));
    list.lines[index] = std::move(line);
}

// Sets the running total straight to zero, as nothing is left to count. Flags such as sorted, the
// delimiter and the case setting survive, so the list can be refilled under the same rules.
void ClearLines(StringListObject& list) {
    list.lines.clear();
    list.objects.clear();
    list.holding.held = 0;
}

// The gate for string list properties: any other class raises an error that names the class
// instead of being read as a list.
StringListObject& List(ClassObject& object) {
    auto* list = dynamic_cast<StringListObject*>(&object);
    if (!list) {
        Fail("Object of class " + object.type->name + " is not a string list");
    }
    return *list;
}

// The first position of `s` in a sorted list, and whether it is there.
bool FindSorted(const StringListObject& list, std::string_view s, std::size_t& index) {
    const auto at = std::lower_bound(list.lines.begin(), list.lines.end(), s,
                                     [&](const std::string& item, std::string_view key) {
                                         return CompareItems(item, key, list.caseSensitive) < 0;
                                     });
    index = static_cast<std::size_t>(at - list.lines.begin());
    return at != list.lines.end() && CompareItems(*at, s, list.caseSensitive) == 0;
}

std::int64_t IndexOf(const StringListObject& list, std::string_view s) {
    if (list.sorted) {
        std::size_t index = 0;
        return FindSorted(list, s, index) ? static_cast<std::int64_t>(index) : -1;
    }
    // Without an order every line has to be tried; the first match wins. The same CompareItems is
    // used as in the sorted branch, so case is treated alike in both.
    for (std::size_t i = 0; i < list.lines.size(); ++i) {
        if (CompareItems(list.lines[i], s, list.caseSensitive) == 0) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

// Returns the index where the line now stands. An unsorted list appends. A sorted list inserts at
// the position FindSorted gives, which keeps the order; with kDupAccept an equal line goes in
// front of those already there.
std::int64_t Add(StringListObject& list, std::string s, const Value& object = Value()) {
    if (!list.sorted) {
        InsertLine(list, list.lines.size(), std::move(s), object);
        return static_cast<std::int64_t>(list.lines.size()) - 1;
    }
    std::size_t index = 0;
    if (FindSorted(list, s, index)) {
        // The existing line wins and its index is returned; both the new text and the object
        // passed with it are dropped.
        if (list.duplicates == kDupIgnore) {
            return static_cast<std::int64_t>(index);
        }
        if (list.duplicates == kDupError) {
            Fail("String list does not allow duplicates");
        }
    }
    InsertLine(list, index, std::move(s), object);
    return static_cast<std::int64_t>(index);
}

void Sort(StringListObject& list) {
    // With no objects to keep in step, the strings can be sorted directly, without the index
    // vector SortBy needs.
    if (list.objects.empty()) {
        std::stable_sort(list.lines.begin(), list.lines.end(), [&](const std::string& a, const std::string& b) {
            return CompareItems(a, b, list.caseSensitive) < 0;
        });
        return;
    }
    SortBy(list, [&](std::size_t a, std::size_t b) {
        return CompareItems(list.lines[a], list.lines[b], list.caseSensitive) < 0;
    });
}

// Guards operations where the caller picks the position or overwrites text, either of which could
// break the order FindSorted depends on.
void RequireUnsorted(const StringListObject& list) {
    if (list.sorted) {
        Fail("Operation not allowed on sorted list");
    }
}

// The text before the first separator, or an empty string when the line has none. For "a=b=c" this
// gives "a" and ValueOf gives "b=c".
std::string NameOf(const StringListObject& list, const std::string& line) {
    const std::size_t at = line.find(list.nameValueSeparator);
    return at == std::string::npos ? std::string() : line.substr(0, at);
}

std::string ValueOf(const StringListObject& list, const std::string& line) {
    const std::size_t at = line.find(list.nameValueSeparator);
    return at == std::string::npos ? std::string() : line.substr(at + 1);
}

// Finds the first line whose part before the separator matches; lines without a separator are
// skipped. It scans from the start even on a sorted list. The view avoids copying each name.
std::int64_t IndexOfName(const StringListObject& list, std::string_view name) {
    for (std::size_t i = 0; i < list.lines.size(); ++i) {
        const std::size_t at = list.lines[i].find(list.nameValueSeparator);
        if (at != std::string::npos &&
            CompareItems(std::string_view(list.lines[i]).substr(0, at), name, list.caseSensitive) == 0) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

// Every line gets a CR LF, the last one too, so "a" and "b" become "a\r\nb\r\n" and an empty list
// becomes an empty string. SetText adds no line for that final break, which lets lines without
// breaks of their own survive the round trip.
std::string JoinedText(const ClassObject& object) {
    std::string text;
    for (const std::string& line : object.lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Lines end at CR, LF or CR LF; a last line break adds no empty line.
void SetText(StringListObject& list, std::string_view text) {
    ClearLines(list);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        Add(list, std::string(text.substr(start, end - start)));
        start = end;
        // The two tests in a row take CR, LF or CR LF as one break. LF followed by CR counts as
        // two, because the CR is met at the start of the next round.
        if (start < text.size() && text[start] == '\r') {
            ++start;
        }
        if (start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
}

// Delimited text as Delphi writes it: an item with a blank or control character (unless the
// delimiter is strict), the quote or the delimiter is quoted with its quotes doubled.
std::string DelimitedText(const StringListObject& list) {
    const char q = list.quoteChar, d = list.delimiter;
    // One empty line is written as two quote characters. Otherwise it would produce an empty
    // string, just as a list with no lines does, and reading it back would lose the line.
    if (list.lines.size() == 1 && list.lines[0].empty()) {
        return std::string(2, q);
    }
    std::string out;
    for (std::size_t i = 0; i < list.lines.size(); ++i) {
        const std::string& s = list.lines[i];
        // Decides for the whole item whether it needs quotes. The cast to unsigned keeps bytes
        // above 127, as in UTF-8 text, from looking like negative values below the blank.
        const bool quote = std::any_of(s.begin(), s.end(), [&](char c) {
            return c == q || c == d || (!list.strictDelimiter && static_cast<unsigned char>(c) <= ' ');
        });
        if (i > 0) {
            out += d;
        }
        if (!quote) {
            out += s;
            continue;
        }
        out += q;
        for (const char c : s) {
            out += c;
            if (c == q) {
                out += q;
            }
        }
        out += q;
    }
    return out;
}

// And read as Delphi reads it: blanks separate items too unless the delimiter is strict; a
// quoted item keeps its blanks and delimiters, a doubled quote in it is one quote.
void SetDelimitedText(StringListObject& list, std::string_view text) {
    const char q = list.quoteChar, d = list.delimiter;
    const bool strict = list.strictDelimiter;
    ClearLines(list);
    // The bounds test belongs to the lambda, so the loops that skip blanks can run to the end of
    // the text without a check of their own.
    auto blank = [&](std::size_t at) {
        return !strict && at < text.size() && text[at] != 0 && static_cast<unsigned char>(text[at]) <= ' ';
    };
    std::size_t p = 0;
    while (blank(p)) {
        ++p;
    }
    while (p < text.size()) {
        std::string item;
        if (text[p] == q) {
            ++p;
            while (p < text.size()) {
                if (text[p] == q) {
                    // Two quotes side by side stand for one in the item, so both are consumed and
                    // the loop goes on. A single quote ends the item, and a quoted item with no
                    // closing quote runs to the end of the text.
                    if (p + 1 < text.size() && text[p + 1] == q) {
                        item += q;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            const std::size_t start = p;
            while (p < text.size() && text[p] != d &&
                   (strict || static_cast<unsigned char>(text[p]) > ' ')) {
                ++p;
            }
            item = std::string(text.substr(start, p - start));
        }
        Add(list, std::move(item));
        while (blank(p)) {
            ++p;
        }
        if (p < text.size() && text[p] == d) {
            // A delimiter as the very last character stands for one more, empty item: "a," gives
            // "a" and "". The outer loop would not add it, as no text remains after the delimiter.
            if (p + 1 == text.size()) {
                Add(list, std::string());
            }
            // Steps over exactly one delimiter and the blanks behind it. A second delimiter is
            // left for the next round, so "a,,b" keeps its empty middle item.
            do {
                ++p;
            } while (blank(p));
        }
    }
}

// Reads in binary mode so that line breaks and byte order marks arrive unchanged for SetText and
// LoadText. An empty file gives an empty string and is not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail("Cannot open file \"" + path + "\". " + std::strerror(errno));
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        Fail("Cannot create file \"" + path + "\". " + std::strerror(errno));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the check because small writes sit in the stream's buffer; without it, an
    // error such as a full disk could go unnoticed until the destructor, which reports nothing.
    out.flush();
    if (!out) {
        Fail("Cannot write file \"" + path + "\"");
    }
}

// Text from a file or a stream: a UTF-8 byte order mark is remembered, not kept in the first line.
void LoadText(StringListObject& list, std::string_view text) {
    // The flag is set anew on each load, so loading text without a mark clears one remembered from
    // an earlier load. Text shorter than three bytes compares as unequal.
    list.byteOrderMark = text.substr(0, 3) == "\xEF\xBB\xBF";
    SetText(list, text.substr(list.byteOrderMark ? 3 : 0));
}

// What goes to files and streams, with the mark put back if the last load had one. The Text
// property uses JoinedText directly and so does not show the mark.
std::string SavedText(const StringListObject& list) {
    return (list.byteOrderMark ? "\xEF\xBB\xBF" : "") + JoinedText(list);
}

// Checks a script argument that should be a stream: nil and string lists raise. The reference
// returned does not add to the object's count, so the Value must outlive its use.
ClassObject& Stream(const Value& v) {
    auto* stream = static_cast<ClassObject*>(v.heap());
    if (!stream) {
        Fail("Access violation: stream is nil");
    }
    if (dynamic_cast<StringListObject*>(stream)) {
        Fail("Object of class " + stream->type->name + " is not a stream");
    }
    return *stream;
}

// Writes at the position, past the end when it is there, and moves the position on.
// Charges a stream's bytes before it grows to them; a stream the host made is not charged.
void Hold(ClassObject& stream, std::size_t size) {
    // Must be called before data grows, so that a request past the bound fails without the memory
    // having been taken.
    if (auto* own = dynamic_cast<StreamObject*>(&stream)) {
        own->holding.Set(size);
    }
}

// Gives null for anything that is not a file stream; the other stream functions use it to choose
// between file calls and the bytes in data.
FileStreamObject* FileOf(ClassObject& stream) { return dynamic_cast<FileStreamObject*>(&stream); }

// Call this when FileOf has already said yes, as the result is dereferenced without a test. It
// turns use after Free into a script error instead of a system call on descriptor -1.
FileStreamObject& OpenFile(ClassObject& stream) {
    auto& file = *FileOf(stream);
    if (file.fd < 0) {
        Fail("Access violation: the file stream is freed");
    }
    return file;
}

// Asks the system each time for a file stream, so growth through another handle is seen.
std::int64_t StreamSize(ClassObject& stream) {
    if (FileOf(stream)) {
        struct stat info {};
        if (::fstat(OpenFile(stream).fd, &info) != 0) {
            Fail(std::string("Stream read error: ") + std::strerror(errno));
        }
        return static_cast<std::int64_t>(info.st_size);
    }
    return static_cast<std::int64_t>(stream.data.size());
}

// The bytes written at the position; fewer (or none) when the file refuses them, as a file
// opened only for reading does.
// Repeats `step(done)` (one pread or pwrite of the rest) until `size` bytes went, the file ends
// or refuses; an interrupted call is made again. The bytes that went.
template <class Step> std::size_t Transfer(std::size_t size, Step step) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t FileWrite(FileStreamObject& file, std::string_view bytes) {
    const std::size_t done = Transfer(bytes.size(), [&](std::size_t at) {
        // pwrite takes the offset as an argument and leaves the descriptor's own offset alone, so
        // position is the single record of where the stream stands.
        return ::pwrite(file.fd, bytes.data() + at, bytes.size() - at,
                        static_cast<off_t>(file.position) + static_cast<off_t>(at));
    });
    // Moves on by what was really written, so after a short write the position still matches the
    // file.
    file.position += static_cast<std::int64_t>(done);
    return done;
}

std::string FileRead(FileStreamObject& file, std::int64_t count) {
    const std::int64_t left = StreamSize(file) - file.position;
    // The clamp turns a negative count, or a position past the end, into an empty read, and limits
    // one call to INT32_MAX bytes. The buffer is sized by what the file has left, so a huge count
    // from a script does not allocate a huge string.
    std::string bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(std::min(count, left), 0, INT32_MAX)), '\0');
    const std::size_t done = Transfer(bytes.size(), [&](std::size_t at) {
        return ::pread(file.fd, bytes.data() + at, bytes.size() - at,
                       static_cast<off_t>(file.position) + static_cast<off_t>(at));
    });
    // The file may have shrunk since its size was taken, or the read may have been refused;
    // cutting the buffer keeps the unused zero bytes out of the result.
    bytes.resize(done);
    file.position += static_cast<std::int64_t>(done);
    return bytes;
}

// Writes everything or raises. The script's write method calls FileWrite itself for files, because
// there a short count is a result and not an error.
void StreamWrite(ClassObject& stream, std::string_view bytes) {
    if (FileOf(stream)) {
        if (FileWrite(OpenFile(stream), bytes) < bytes.size()) {
            Fail("Stream write error");
        }
        return;
    }
    const auto at = static_cast<std::size_t>(stream.position);
    // Grows when the write ends past the data. With 3 bytes held and the position at 8, writing 2
    // bytes makes the size 10 and leaves bytes 3 to 7 zero.
    if (stream.data.size() < at + bytes.size()) {
        Hold(stream, at + bytes.size());
        stream.data.resize(at + bytes.size(), '\0');
    }
    stream.data.replace(at, bytes.size(), bytes);
    stream.position += static_cast<std::int64_t>(bytes.size());
}

// Up to `count` bytes from the position on, moving it past them.
std::string StreamRead(ClassObject& stream, std::int64_t count) {
    if (FileOf(stream)) {
        return FileRead(OpenFile(stream), count);
    }
    const auto size = static_cast<std::int64_t>(stream.data.size());
    // With 10 bytes held and the position at 8, asking for 5 gives 2. Past the end the difference
    // is negative and the clamp makes it 0, which also avoids substr, as that throws when its
    // start lies beyond the string.
    const std::int64_t n = std::clamp<std::int64_t>(std::min(count, size - stream.position), 0, size);
    std::string bytes = n > 0 ? stream.data.substr(static_cast<std::size_t>(stream.position), static_cast<std::size_t>(n))
                              : std::string();
    stream.position += n;
    return bytes;
}

// SetSize and Size :=, on every stream. A file stream moves to the new end, as the class
// library's does (trimmed and written on, the file grows at its end); a memory or string stream
// keeps its position unless it was past the new end.
void SetStreamSize(ClassObject& stream, std::int64_t newSize) {
    const std::int64_t size = std::max<std::int64_t>(newSize, 0);
    if (FileOf(stream)) {
        FileStreamObject& file = OpenFile(stream);
        // Asks for the access mode first, so that a stream opened for reading gets a message that
        // says why rather than the system's general error for ftruncate.
        const int flags = ::fcntl(file.fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
            Fail("Cannot change the size of file \"" + file.fileName + "\": it is open for reading only");
        }
        if (::ftruncate(file.fd, static_cast<off_t>(size)) != 0) {
            Fail("Cannot change the size of file \"" + file.fileName + "\". " + std::strerror(errno));
        }
        file.position = size;
        return;
    }
    Hold(stream, static_cast<std::size_t>(size));
    stream.data.resize(static_cast<std::size_t>(size), '\0');
    // With 100 bytes and the position at 80, a new size of 50 moves the position to 50, while a
    // new size of 200 leaves it at 80.
    stream.position = std::min(stream.position, size);
}

Value StreamMethod(ClassObject& stream, const std::string& name, std::span<Value> args) {
    if (name == "seek") {
        const std::int64_t size = StreamSize(stream);
        // The second argument picks the base: 0 is the start, 1 the current position, and other
        // values the end. On 100 bytes, an offset of -10 from the end gives 90. Results below zero
        // become 0, but a position past the end is allowed, and a later write fills the gap with
        // zeros.
        const std::int64_t base = args[1].i() == 0 ? 0 : args[1].i() == 1 ? stream.position : size;
        stream.position = std::max<std::int64_t>(0, base + args[0].i());
        return Value::MakeInt(stream.position);
    }
    if (name == "write") {
        const std::string bytes = Str(args[0]);
        // The count is limited to the bytes the string has, so a larger one from the script cannot
        // read beyond the buffer.
        const std::size_t n = static_cast<std::size_t>(std::clamp<std::int64_t>(args[1].i(), 0, static_cast<std::int64_t>(bytes.size())));
        if (FileOf(stream)) {
            return Value::MakeInt(static_cast<std::int64_t>(FileWrite(OpenFile(stream), std::string_view(bytes).substr(0, n))));
        }
        StreamWrite(stream, std::string_view(bytes).substr(0, n));
        return Value::MakeInt(static_cast<std::int64_t>(n));
    }
    if (name == "read") {
        const std::string bytes = StreamRead(stream, args[1].i());
        // The bytes go back to the script through the first argument, and the result says how many
        // there were; fewer than asked means the end was reached.
        args[0] = Value::MakeString(bytes);
        return Value::MakeInt(static_cast<std::int64_t>(bytes.size()));
    }
    if (name == "readstring") {
        return Value::MakeString(StreamRead(stream, args[0].i()));
    }
    if (name == "writestring") {
        StreamWrite(stream, Str(args[0]));
        return Value();
    }
    if (name == "copyfrom") {
        ClassObject& source = Stream(args[0]);
        std::int64_t count = args[1].i();
        if (count == 0) {
            // the whole source, from its start
            source.position = 0;
            count = StreamSize(source);
        }
        // The bytes are read into a string of their own before anything is written, so a short
        // source raises with the target untouched, and copying a stream onto itself does not read
        // what it has just written.
        const std::string bytes = StreamRead(source, count);
        if (static_cast<std::int64_t>(bytes.size()) < count) {
            Fail("Stream read error");
        }
        StreamWrite(stream, bytes);
        return Value::MakeInt(count);
    }
    if (name == "clear") {
        stream.data.clear();
        stream.position = 0;
        Hold(stream, 0);
        return Value();
    }
    if (name == "setsize") {
        SetStreamSize(stream, args[0].i());
        return Value();
    }
    if (name == "loadfromfile") {
        std::string bytes = ReadFile(Str(args[0]));
        // The file is already in memory at this point; the charge comes before the stream takes
        // the bytes over, so a refusal leaves the old contents and position.
        Hold(stream, bytes.size());
        stream.data = std::move(bytes);
        stream.position = 0;
        return Value();
    }
    if (name == "savetofile") {
        WriteFile(Str(args[0]), stream.data);
        return Value();
    }
    Fail("'" + name + "' is not implemented");
}

// Takes a Char or the first character of a string, since a script may pass either for a separator.
// An empty string gives the zero character.
char CharOf(const Value& v) {
    if (v.kind() == Value::Char) {
        return static_cast<char>(v.i());
    }
    const std::string_view s = v.str();
    return s.empty() ? '\0' : s[0];
}

std::size_t ItemAt(const ListObject& list, std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(list.items.size())) {
        Fail("List index out of bounds (" + std::to_string(index) + ")");
    }
    return static_cast<std::size_t>(index);
}

// Compares object identity, not contents: two references match when they point at the same heap
// object. A nil argument therefore finds the first nil item. Returns -1 when there is no match.
std::int64_t ItemIndex(const ListObject& list, const Value& item) {
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        if (list.items[i].heap() == item.heap()) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

Value ListMethod(ListObject& list, const std::string& name, std::span<Value> args) {
    auto& items = list.items;
    auto at = [&](std::size_t i) { return items.begin() + static_cast<std::ptrdiff_t>(i); };
    if (name == "add") {
        list.holding.Add(sizeof(Value));
        items.push_back(args[0]);
        return Value::MakeInt(static_cast<std::int64_t>(items.size()) - 1);
    }
    if (name == "clear") {
        items.clear();
        list.holding.held = 0;
        return Value();
    }
    if (name == "delete") {
        items.erase(at(ItemAt(list, args[0].i())));
        list.holding.Remove(sizeof(Value));
        return Value();
    }
    if (name == "exchange") {
        std::swap(items[ItemAt(list, args[0].i())], items[ItemAt(list, args[1].i())]);
        return Value();
    }
    if (name == "indexof") {
        return Value::MakeInt(ItemIndex(list, args[0]));
    }
    if (name == "insert") {
        const std::int64_t index = args[0].i();
        // An index equal to the count means append and is allowed, so it skips ItemAt, which would
        // refuse it. ItemAt is called here for its range check alone.
        if (index != static_cast<std::int64_t>(items.size())) {
            ItemAt(list, index);
        }
        list.holding.Add(sizeof(Value));
        items.insert(at(static_cast<std::size_t>(index)), args[1]);
        return Value();
    }
    if (name == "remove" || name == "extract") {
        const std::int64_t index = ItemIndex(list, args[0]);
        // Copied before the erase so that the object still has a reference when extract hands it
        // back. remove returns the old index or -1, extract the item or nil.
        Value item = index >= 0 ? items[static_cast<std::size_t>(index)] : Value::NilOf(Value::Object);
        if (index >= 0) {
            items.erase(at(static_cast<std::size_t>(index)));
            list.holding.Remove(sizeof(Value));
        }
        return name == "remove" ? Value::MakeInt(index) : item;
    }
    if (name == "first" || name == "last") {
        if (items.empty()) {
            Fail("List index out of bounds (0)");
        }
        return name == "first" ? items.front() : items.back();
    }
    if (name == "move") {
        const std::size_t from = ItemAt(list, args[0].i()), to = ItemAt(list, args[1].i());
        Value item = std::move(items[from]);
        // The target index is the item's place in the finished list. Moving 0 to 2 in A B C D
        // first leaves B C D and then gives B C A D. After the erase the target is at most the
        // size, so the insert stays in range.
        items.erase(at(from));
        items.insert(at(to), std::move(item));
        return Value();
    }
    Fail("'" + name + "' is not implemented");
}

Value StringListMethod(StringListObject& list, const std::string& name, std::span<Value> args) {
    if (name == "add") {
        return Value::MakeInt(Add(list, Str(args[0])));
    }
    if (name == "addobject") {
        return Value::MakeInt(Add(list, Str(args[0]), args[1]));
    }
    if (name == "insertobject") {
        RequireUnsorted(list);
        const std::int64_t index = args[0].i();
        if (index != static_cast<std::int64_t>(list.lines.size())) {
            At(list, index);
        }
        InsertLine(list, static_cast<std::size_t>(index), Str(args[1]), args[2]);
        return Value();
    }
    if (name == "indexofobject") {
        for (std::size_t i = 0; i < list.objects.size(); ++i) {
            // Nil slots are skipped, so looking for nil gives -1 even when some lines have no
            // object.
            if (list.objects[i].heap() && list.objects[i].heap() == args[0].heap()) {
                return Value::MakeInt(static_cast<std::int64_t>(i));
            }
        }
        return Value::MakeInt(-1);
    }
    if (name == "customsort") {
        // the script's function compares the items at two indexes of the list as it stands
        if (!currentProcCaller) {
            Fail("CustomSort is not available here");
        }
        const std::size_t count = list.lines.size();
        // Adopt takes over a reference without adding one, so the count is raised by hand first.
        // self then keeps the list alive during the sort even if the compare function drops the
        // script's last reference.
        ++list.refs;
        const Value self = Value::Adopt(Value::Object, &list);
        const Value compare = args[0];
        SortBy(list, [&](std::size_t a, std::size_t b) {
            std::vector<Value> callArgs{self, Value::MakeInt(static_cast<std::int64_t>(a)),
                                        Value::MakeInt(static_cast<std::int64_t>(b))};
            const Value result = (*currentProcCaller)(compare, callArgs);
            // The script can change the list from inside its compare function. Indexes in the
            // sort's order vector would then no longer fit the lines, so this stops before Reorder
            // uses them.
            if (list.lines.size() != count) {
                Fail("List changed while it was sorted");
            }
            return result.i() < 0;
        });
        return Value();
    }
    if (name == "append") {
        Add(list, Str(args[0]));
        return Value();
    }
    if (name == "addpair") {
        Add(list, Str(args[0]) + list.nameValueSeparator + Str(args[1]));
        ++list.refs; // the result is one more reference to the list itself
        return Value::Adopt(Value::Object, &list);
    }
    if (name == "beginupdate" || name == "endupdate") {
        return Value(); // nothing watches a script's list for changes
    }
    if (name == "addstrings" || name == "assign") {
        auto* source = static_cast<ClassObject*>(args[0].heap());
        // Lines and objects are copied first because the source may be the list itself: assign
        // would clear it before reading, and addstrings would grow it while going through it. A
        // nil source counts as empty, so assigning nil just clears the list.
        const std::vector<std::string> lines = source ? source->lines : std::vector<std::string>();
        auto* sourceList = dynamic_cast<StringListObject*>(source);
        const std::vector<Value> objects = sourceList ? sourceList->objects : std::vector<Value>();
        if (name == "assign") {
            ClearLines(list);
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Going through Add keeps a sorted target sorted and applies its duplicates rule.
            // Objects come along when the source is a string list that has them.
            Add(list, lines[i], i < objects.size() ? objects[i] : Value());
        }
        return Value();
    }
    if (name == "clear") {
        ClearLines(list);
        return Value();
    }
    if (name == "delete") {
        EraseLine(list, At(list, args[0].i()));
        return Value();
    }
    if (name == "exchange") {
        const std::size_t a = At(list, args[0].i()), b = At(list, args[1].i());
        std::swap(list.lines[a], list.lines[b]);
        if (!list.objects.empty()) {
            std::swap(list.objects[a], list.objects[b]);
        }
        return Value();
    }
    if (name == "insert") {
        RequireUnsorted(list);
        const std::int64_t index = args[0].i();
        // An index equal to the line count appends, so it is let through without At, which would
        // refuse it.
        if (index != static_cast<std::int64_t>(list.lines.size())) {
            At(list, index);
        }
        InsertLine(list, static_cast<std::size_t>(index), Str(args[1]));
        return Value();
    }
    if (name == "move") {
        const std::size_t from = At(list, args[0].i()), to = At(list, args[1].i());
        std::string line = std::move(list.lines[from]);
        list.lines.erase(list.lines.begin() + static_cast<std::ptrdiff_t>(from));
        list.lines.insert(list.lines.begin() + static_cast<std::ptrdiff_t>(to), std::move(line));
        if (!list.objects.empty()) {
            Value object = std::move(list.objects[from]);
            list.objects.erase(list.objects.begin() + static_cast<std::ptrdiff_t>(from));
            list.objects.insert(list.objects.begin() + static_cast<std::ptrdiff_t>(to), std::move(object));
        }
        return Value();
    }
    if (name == "indexof") {
        return Value::MakeInt(IndexOf(list, Str(args[0])));
    }
    if (name == "indexofname") {
        return Value::MakeInt(IndexOfName(list, Str(args[0])));
    }
    if (name == "get") {
        return Value::MakeString(list.lines[At(list, args[0].i())]);
    }
    if (name == "sort") {
        Sort(list);
        return Value();
    }
    // The position goes back through the second argument. When a sorted list lacks the item, this
    // is where it would be inserted; an unsorted list gives its line count instead.
    if (name == "find") {
        std::size_t index = 0;
        const std::string s = Str(args[0]);
        bool found = false;
        if (list.sorted) {
            found = FindSorted(list, s, index);
        } else {
            // Find is meant for sorted lists; on others it still answers where the item is
            const std::int64_t at = IndexOf(list, s);
            found = at >= 0;
            index = found ? static_cast<std::size_t>(at) : list.lines.size();
        }
        args[1] = Value::MakeInt(static_cast<std::int64_t>(index));
        return Value::MakeBool(found);
    }
    if (name == "loadfromfile") {
        LoadText(list, ReadFile(Str(args[0])));
        return Value();
    }
    if (name == "savetofile") {
        WriteFile(Str(args[0]), SavedText(list));
        return Value();
    }
    if (name == "loadfromstream") {
        ClassObject& stream = Stream(args[0]);
        // Reads from the stream's current position to its end. Passing the full size as the count
        // is enough, as StreamRead limits it to what is left. A script that has just written the
        // stream has to move back to the start first.
        LoadText(list, StreamRead(stream, StreamSize(stream)));
        return Value();
    }
    if (name == "savetostream") {
        StreamWrite(Stream(args[0]), SavedText(list));
        return Value();
    }
    Fail("'" + name + "' is not implemented");
}

// Delphi's file modes: fmCreate, or an access (fmOpenRead, fmOpenWrite, fmOpenReadWrite) with a
// share mode, of which exclusive and deny-write take an advisory lock as Delphi does on POSIX.
FileStreamObject* OpenFileStream(const std::string& path, std::int64_t mode, std::int64_t rights) {
    constexpr std::int64_t kCreate = 0xFF00, kShareExclusive = 0x10, kShareDenyWrite = 0x20;
    // All bits of the high byte must be set to count as create; in that case the access and share
    // bits are ignored, and the file is emptied if it exists.
    const bool create = (mode & kCreate) == kCreate;
    int flags = O_CLOEXEC;
    if (create) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        switch (mode & 3) {
        case 0: flags |= O_RDONLY; break;
        case 1: flags |= O_WRONLY; break;
        case 2: flags |= O_RDWR; break;
        // An access value of 3 is refused here, before anything has been opened, so there is
        // nothing to close.
        default: Fail("Cannot open file \"" + path + "\". Invalid access mode");
        }
    }
    // The rights matter when the file is created, and the process's umask still takes bits away
    // from them. Zero or a negative number means the usual 0666.
    const int fd = ::open(path.c_str(), flags, rights > 0 ? static_cast<mode_t>(rights) : 0666);
    if (fd < 0) {
        Fail(std::string(create ? "Cannot create file \"" : "Cannot open file \"") + path + "\". " +
             std::strerror(errno));
    }
    auto* file = new FileStreamObject;
    file->fd = fd;
    file->fileName = path;
    const std::int64_t share = create ? 0 : mode & 0xF0;
    // LOCK_NB makes a conflicting lock fail at once instead of blocking the script until the other
    // holder lets go. The lock belongs to this open of the file and ends when it is closed.
    if ((share == kShareExclusive || share == kShareDenyWrite) &&
        ::flock(fd, (share == kShareExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        // Saved before the delete, whose close call may overwrite errno.
        const int error = errno;
        delete file;
        Fail("Cannot open file \"" + path + "\". " + std::strerror(error));
    }
    return file;
}

} // namespace

// Checks the class by name through its parents and returns a new object for the caller to own. A
// file stream needs three arguments: path, mode and rights. A string stream takes an optional
// starting text and begins at position 0.
ClassObject* NewClassObject(const Type* type, std::span<Value> args) {
    ClassObject* object = nullptr;
    if (Named(type, "tstringlist")) {
        object = new StringListObject;
    } else if (Named(type, "tlist")) {
        object = new ListObject;
    } else if (Named(type, "tfilestream")) {
        object = OpenFileStream(Str(args[0]), args[1].i(), args[2].i());
    } else if (Named(type, "tmemorystream")) {
        object = new StreamObject;
    } else if (Named(type, "tstringstream")) {
        auto* stream = new StreamObject;
        object = stream;
        object->data = args.empty() ? std::string() : Str(args[0]);
        try {
            stream->holding.Set(object->data.size());
        } catch (...) {
            // The object is still a bare pointer here, so a refused charge would leak it without
            // this delete.
            delete stream;
            throw;
        }
    } else {
        Fail("Objects of class " + type->name + " cannot be created by scripts");
    }
    // Set for all kinds in one place; messages such as the one in List read the class name through
    // this pointer.
    object->type = type;
    return object;
}

Value NewMemoryStream(std::string bytes) {
    if (!currentMemoryStreamType) {
        Fail("Streams can only be made during a host method call");
    }
    auto* stream = new StreamObject;
    // Adopted before the charge so that the Value frees the stream if Set throws. A new object
    // already has the one reference Adopt takes over, so the count is not raised here.
    Value instance = Value::Adopt(Value::Object, stream);
    stream->type = currentMemoryStreamType;
    stream->holding.Set(bytes.size());
    stream->data = std::move(bytes);
    return instance;
}

std::string ClassObjectBytes(ClassObject& object) {
    if (auto* list = dynamic_cast<StringListObject*>(&object)) {
        return SavedText(*list);
    }
    // The read goes through the stream's own position, so it is saved, set to the start and put
    // back, and the script sees no change.
    const std::int64_t position = object.position;
    object.position = 0;
    std::string bytes = StreamRead(object, StreamSize(object));
    object.position = position;
    return bytes;
}

Value ClassObjectMethod(ClassObject* object, const Method& method, std::span<Value> args) {
    const std::string name = NameKey(method.name);
    // Handled ahead of the nil check, because Free on nil must succeed where other methods raise.
    if (name == "free") {
        // the last reference frees the object; Free on nil does nothing, as in Delphi. A file
        // is closed at once, so that the script may open it again.
        if (auto* file = object ? FileOf(*object) : nullptr; file && file->fd >= 0) {
            ::close(file->fd);
            // Marks the stream as freed: OpenFile raises on later use, and the destructor does not
            // close the descriptor a second time. The object itself lives on while references
            // remain.
            file->fd = -1;
        }
        return Value();
    }
    if (!object) {
        Fail("Access violation: method '" + method.name + "' called on nil");
    }
    // Lists are tried first; whatever is neither kind of list is treated as a stream. Names are
    // compared in the key form made above, so the case the script wrote does not matter.
    if (auto* list = dynamic_cast<StringListObject*>(object)) {
        return StringListMethod(*list, name, args);
    }
    if (auto* list = dynamic_cast<ListObject*>(object)) {
        return ListMethod(*list, name, args);
    }
    return StreamMethod(*object, name, args);
}

// Stream and object list properties come first, since List below raises for anything but a string
// list. A new property of another class has to be placed above that call.
Value ClassObjectProperty(ClassObject& object, const std::string& key) {
    if (key == "position") {
        return Value::MakeInt(object.position);
    }
    if (key == "size") {
        return Value::MakeInt(StreamSize(object));
    }
    if (auto* file = FileOf(object); file && key == "filename") {
        return Value::MakeString(file->fileName);
    }
    if (key == "datastring") {
        return Value::MakeString(object.data);
    }
    if (auto* items = dynamic_cast<ListObject*>(&object); items && key == "count") {
        return Value::MakeInt(static_cast<std::int64_t>(items->items.size()));
    }
    StringListObject& list = List(object);
    if (key == "count") {
        return Value::MakeInt(static_cast<std::int64_t>(list.lines.size()));
    }
    if (key == "text") {
        return Value::MakeString(JoinedText(list));
    }
    if (key == "commatext") {
        // a comma and the double quote whatever the list's delimiter and quote are
        StringListObject comma;
        // A temporary list with the default comma and double quote does the formatting, so the
        // script's own settings stay as they are. Objects are not copied because the text does not
        // show them.
        comma.lines = list.lines;
        comma.strictDelimiter = list.strictDelimiter;
        return Value::MakeString(DelimitedText(comma));
    }
    if (key == "delimitedtext") {
        return Value::MakeString(DelimitedText(list));
    }
    if (key == "delimiter") {
        return Value::MakeChar(static_cast<unsigned char>(list.delimiter));
    }
    if (key == "quotechar") {
        return Value::MakeChar(static_cast<unsigned char>(list.quoteChar));
    }
    if (key == "namevalueseparator") {
        return Value::MakeChar(static_cast<unsigned char>(list.nameValueSeparator));
    }
    if (key == "strictdelimiter") {
        return Value::MakeBool(list.strictDelimiter);
    }
    if (key == "sorted") {
        return Value::MakeBool(list.sorted);
    }
    if (key == "casesensitive") {
        return Value::MakeBool(list.caseSensitive);
    }
    if (key == "duplicates") {
        return Value::MakeInt(list.duplicates);
    }
    Fail("Property '" + key + "' is not available at run time");
}

void SetClassObjectProperty(ClassObject& object, const std::string& key, const Value& value) {
    if (key == "position") {
        // Negative positions become 0, as in seek; StreamWrite and StreamRead rely on this when
        // they use the position as an offset. A value past the end is accepted.
        object.position = std::max<std::int64_t>(0, value.i());
        return;
    }
    if (key == "size" && !dynamic_cast<StringListObject*>(&object) && !dynamic_cast<ListObject*>(&object)) {
        SetStreamSize(object, value.i());
        return;
    }
    StringListObject& list = List(object);
    if (key == "text") {
        SetText(list, Str(value));
    } else if (key == "commatext") {
        // as Delphi does, setting CommaText makes the comma and the double quote the list's own
        list.delimiter = ',';
        list.quoteChar = '"';
        SetDelimitedText(list, Str(value));
    } else if (key == "delimitedtext") {
        SetDelimitedText(list, Str(value));
    } else if (key == "delimiter") {
        list.delimiter = CharOf(value);
    } else if (key == "quotechar") {
        list.quoteChar = CharOf(value);
    } else if (key == "namevalueseparator") {
        list.nameValueSeparator = CharOf(value);
    } else if (key == "strictdelimiter") {
        list.strictDelimiter = value.i() != 0;
    } else if (key == "sorted") {
        // The lines are put in order before the flag goes up, since the flag promises FindSorted
        // an ordered list. Duplicates already in the list stay, whatever the duplicates setting.
        // Turning it off leaves the order as it is.
        if (value.i() && !list.sorted) {
            Sort(list);
        }
        list.sorted = value.i() != 0;
    } else if (key == "casesensitive") {
        const bool changed = list.caseSensitive != (value.i() != 0);
        list.caseSensitive = value.i() != 0;
        // The case setting decides how lines that differ just in case are ordered, so a sorted
        // list has to be sorted again under the new rule or the binary search could miss items.
        if (changed && list.sorted) {
            Sort(list);
        }
    } else if (key == "duplicates") {
        list.duplicates = static_cast<int>(value.i());
    } else {
        Fail("Property '" + key + "' is not available at run time");
    }
}

Value ClassObjectItem(ClassObject& object, const std::string& key, const Value& index) {
    if (auto* items = dynamic_cast<ListObject*>(&object)) {
        return items->items[ItemAt(*items, index.i())];
    }
    StringListObject& list = List(object);
    if (key == "objects") {
        // The index is checked even when no line has an object, so a bad index raises instead of
        // giving nil.
        const std::size_t at = At(list, index.i());
        return list.objects.empty() ? Value::NilOf(Value::Object) : list.objects[at];
    }
    if (key == "values") {
        // Here the index is a name, not a number. An unknown name gives an empty string, the same
        // as a pair with an empty value; the two cannot be told apart this way.
        const std::int64_t at = IndexOfName(list, Str(index));
        return Value::MakeString(at < 0 ? std::string() : ValueOf(list, list.lines[static_cast<std::size_t>(at)]));
    }
    const std::string& line = list.lines[At(list, index.i())];
    if (key == "names") {
        return Value::MakeString(NameOf(list, line));
    }
    if (key == "valuefromindex") {
        return Value::MakeString(ValueOf(list, line));
    }
    return Value::MakeString(line);
}

void SetClassObjectItem(ClassObject& object, const std::string& key, const Value& index,
                        const Value& value) {
    if (auto* items = dynamic_cast<ListObject*>(&object)) {
        items->items[ItemAt(*items, index.i())] = value;
        return;
    }
    StringListObject& list = List(object);
    if (key == "objects") {
        const std::size_t at = At(list, index.i());
        // The first object set on a list creates the slots for all its lines; the index was
        // checked before, so a bad one does not cost the script that memory.
        NeedObjects(list);
        list.objects[at] = value;
        return;
    }
    if (key == "values") {
        const std::string name = Str(index);
        const std::string text = Str(value);
        const std::int64_t at = IndexOfName(list, name);
        // Comes before the check for a sorted list because removing a line cannot disturb the
        // order. Removing a name that is not there does nothing.
        if (text.empty()) {
            // an empty value removes the pair
            if (at >= 0) {
                EraseLine(list, static_cast<std::size_t>(at));
            }
            return;
        }
        // Delphi refuses to write a pair into a sorted list (after adding an empty line, which
        // is left out here)
        RequireUnsorted(list);
        if (at < 0) {
            Add(list, name + list.nameValueSeparator + text);
        } else {
            // An existing pair keeps its place and its object; the name is rewritten in the
            // spelling given now, which may differ in case from the old one.
            PutLine(list, static_cast<std::size_t>(at), name + list.nameValueSeparator + text);
        }
        return;
    }
    const std::size_t at = At(list, index.i());
    RequireUnsorted(list);
    if (key == "valuefromindex") {
        const std::string& line = list.lines[at];
        const std::size_t separator = line.find(list.nameValueSeparator);
        // Keeps the name and the separator and replaces the rest: "a=1" set to 2 becomes "a=2". A
        // line without a separator counts as having an empty name, so its old text is replaced by
        // "=2".
        PutLine(list, at,
                (separator == std::string::npos ? std::string(1, list.nameValueSeparator)
                                                : line.substr(0, separator + 1)) +
                    Str(value));
        return;
    }
    PutLine(list, at, Str(value));
}

// These members forward to the functions above, so a host class built on an engine class gets the
// same methods, checks and messages. As self is a reference, the nil handling in ClassObjectMethod
// does not come into play here.
Value HostClassPart::Invoke(ClassObject& self, const Method& method, std::span<Value> args) {
    return ClassObjectMethod(&self, method, args);
}

Value HostClassPart::Get(ClassObject& self, const std::string& key) { return ClassObjectProperty(self, key); }

void HostClassPart::Set(ClassObject& self, const std::string& key, const Value& value) {
    SetClassObjectProperty(self, key, value);
}

Value HostClassPart::GetItem(ClassObject& self, const std::string& key, const Value& index) {
    return ClassObjectItem(self, key, index);
}

void HostClassPart::SetItem(ClassObject& self, const std::string& key, const Value& index, const Value& value) {
    SetClassObjectItem(self, key, index, value);
}

} // namespace ondavera::pascal
