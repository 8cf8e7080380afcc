// The engine's classes: string lists as Delphi's TStringList behaves, memory streams, and Free.
#include "scripting/pascal/stdlib.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ondavera::pascal {

using namespace runtime;

namespace {

enum Duplicates { kDupIgnore, kDupAccept, kDupError };

// What an object's contents hold, charged to the running script's memory bound up to the most it
// ever held, so that a script filling a list or a stream stops as it does filling an array.
struct Holding {
    Charged charged;
    std::uint64_t held = 0;
    void Set(std::uint64_t bytes) {
        charged.To(bytes); // throws std::bad_alloc past the bound, before anything changes
        held = bytes;
    }
    void Add(std::uint64_t bytes) { Set(held + bytes); }
    void Remove(std::uint64_t bytes) { held -= std::min(held, bytes); }
};

std::uint64_t Cost(const std::string& line) { return sizeof(std::string) + line.size(); }

struct StringListObject : ClassObject {
    Holding holding;
    bool sorted = false;
    bool caseSensitive = false;
    int duplicates = kDupIgnore;
    char delimiter = ',';
    char quoteChar = '"';
    bool strictDelimiter = false;
    char nameValueSeparator = '=';
    bool byteOrderMark = false; // loaded from a file that had one: saved with one
};

// A list of objects: what Delphi's TList of pointers holds in scripts, which have no pointers to
// objects. Items are references: an object stays while a list holds it.
struct ListObject : ClassObject {
    std::vector<Value> items;
    Holding holding;
};

struct StreamObject : ClassObject {
    Holding holding;
};

bool Named(const Type* type, std::string_view key) {
    for (; type; type = type->parent) {
        if (NameKey(type->name) == key) {
            return true;
        }
    }
    return false;
}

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

std::size_t At(const ClassObject& list, std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(list.lines.size())) {
        Fail("List index out of bounds (" + std::to_string(index) + ")");
    }
    return static_cast<std::size_t>(index);
}

void InsertLine(StringListObject& list, std::size_t index, std::string line) {
    list.holding.Add(Cost(line));
    list.lines.insert(list.lines.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
}

void EraseLine(StringListObject& list, std::size_t index) {
    list.holding.Remove(Cost(list.lines[index]));
    list.lines.erase(list.lines.begin() + static_cast<std::ptrdiff_t>(index));
}

void PutLine(StringListObject& list, std::size_t index, std::string line) {
    list.holding.Add(Cost(line));
    list.holding.Remove(Cost(list.lines[index]));
    list.lines[index] = std::move(line);
}

void ClearLines(StringListObject& list) {
    list.lines.clear();
    list.holding.held = 0;
}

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
    for (std::size_t i = 0; i < list.lines.size(); ++i) {
        if (CompareItems(list.lines[i], s, list.caseSensitive) == 0) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

std::int64_t Add(StringListObject& list, std::string s) {
    if (!list.sorted) {
        InsertLine(list, list.lines.size(), std::move(s));
        return static_cast<std::int64_t>(list.lines.size()) - 1;
    }
    std::size_t index = 0;
    if (FindSorted(list, s, index)) {
        if (list.duplicates == kDupIgnore) {
            return static_cast<std::int64_t>(index);
        }
        if (list.duplicates == kDupError) {
            Fail("String list does not allow duplicates");
        }
    }
    InsertLine(list, index, std::move(s));
    return static_cast<std::int64_t>(index);
}

void Sort(StringListObject& list) {
    std::stable_sort(list.lines.begin(), list.lines.end(), [&](const std::string& a, const std::string& b) {
        return CompareItems(a, b, list.caseSensitive) < 0;
    });
}

void RequireUnsorted(const StringListObject& list) {
    if (list.sorted) {
        Fail("Operation not allowed on sorted list");
    }
}

std::string NameOf(const StringListObject& list, const std::string& line) {
    const std::size_t at = line.find(list.nameValueSeparator);
    return at == std::string::npos ? std::string() : line.substr(0, at);
}

std::string ValueOf(const StringListObject& list, const std::string& line) {
    const std::size_t at = line.find(list.nameValueSeparator);
    return at == std::string::npos ? std::string() : line.substr(at + 1);
}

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
    if (list.lines.size() == 1 && list.lines[0].empty()) {
        return std::string(2, q);
    }
    std::string out;
    for (std::size_t i = 0; i < list.lines.size(); ++i) {
        const std::string& s = list.lines[i];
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
            if (p + 1 == text.size()) {
                Add(list, std::string());
            }
            do {
                ++p;
            } while (blank(p));
        }
    }
}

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
    out.flush();
    if (!out) {
        Fail("Cannot write file \"" + path + "\"");
    }
}

// Text from a file or a stream: a UTF-8 byte order mark is remembered, not kept in the first line.
void LoadText(StringListObject& list, std::string_view text) {
    list.byteOrderMark = text.substr(0, 3) == "\xEF\xBB\xBF";
    SetText(list, text.substr(list.byteOrderMark ? 3 : 0));
}

std::string SavedText(const StringListObject& list) {
    return (list.byteOrderMark ? "\xEF\xBB\xBF" : "") + JoinedText(list);
}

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
    if (auto* own = dynamic_cast<StreamObject*>(&stream)) {
        own->holding.Set(size);
    }
}

void StreamWrite(ClassObject& stream, std::string_view bytes) {
    const auto at = static_cast<std::size_t>(stream.position);
    if (stream.data.size() < at + bytes.size()) {
        Hold(stream, at + bytes.size());
        stream.data.resize(at + bytes.size(), '\0');
    }
    stream.data.replace(at, bytes.size(), bytes);
    stream.position += static_cast<std::int64_t>(bytes.size());
}

// Up to `count` bytes from the position on, moving it past them.
std::string StreamRead(ClassObject& stream, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(stream.data.size());
    const std::int64_t n = std::clamp<std::int64_t>(std::min(count, size - stream.position), 0, size);
    std::string bytes = n > 0 ? stream.data.substr(static_cast<std::size_t>(stream.position), static_cast<std::size_t>(n))
                              : std::string();
    stream.position += n;
    return bytes;
}

Value StreamMethod(ClassObject& stream, const std::string& name, std::span<Value> args) {
    if (name == "seek") {
        const auto size = static_cast<std::int64_t>(stream.data.size());
        const std::int64_t base = args[1].i() == 0 ? 0 : args[1].i() == 1 ? stream.position : size;
        stream.position = std::max<std::int64_t>(0, base + args[0].i());
        return Value::MakeInt(stream.position);
    }
    if (name == "write") {
        const std::string bytes = Str(args[0]);
        const std::size_t n = static_cast<std::size_t>(std::clamp<std::int64_t>(args[1].i(), 0, static_cast<std::int64_t>(bytes.size())));
        StreamWrite(stream, std::string_view(bytes).substr(0, n));
        return Value::MakeInt(static_cast<std::int64_t>(n));
    }
    if (name == "read") {
        const std::string bytes = StreamRead(stream, args[1].i());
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
            count = static_cast<std::int64_t>(source.data.size());
        }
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
        const auto size = static_cast<std::size_t>(std::max<std::int64_t>(args[0].i(), 0));
        Hold(stream, size);
        stream.data.resize(size, '\0');
        stream.position = std::min(stream.position, static_cast<std::int64_t>(stream.data.size()));
        return Value();
    }
    if (name == "loadfromfile") {
        std::string bytes = ReadFile(Str(args[0]));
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
        if (index != static_cast<std::int64_t>(items.size())) {
            ItemAt(list, index);
        }
        list.holding.Add(sizeof(Value));
        items.insert(at(static_cast<std::size_t>(index)), args[1]);
        return Value();
    }
    if (name == "remove" || name == "extract") {
        const std::int64_t index = ItemIndex(list, args[0]);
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
        const std::vector<std::string> lines = source ? source->lines : std::vector<std::string>();
        if (name == "assign") {
            ClearLines(list);
        }
        for (const std::string& line : lines) {
            Add(list, line);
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
        std::swap(list.lines[At(list, args[0].i())], list.lines[At(list, args[1].i())]);
        return Value();
    }
    if (name == "insert") {
        RequireUnsorted(list);
        const std::int64_t index = args[0].i();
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
        LoadText(list, StreamRead(stream, static_cast<std::int64_t>(stream.data.size())));
        return Value();
    }
    if (name == "savetostream") {
        StreamWrite(Stream(args[0]), SavedText(list));
        return Value();
    }
    Fail("'" + name + "' is not implemented");
}

} // namespace

ClassObject* NewClassObject(const Type* type, std::span<Value> args) {
    ClassObject* object = nullptr;
    if (Named(type, "tstringlist")) {
        object = new StringListObject;
    } else if (Named(type, "tlist")) {
        object = new ListObject;
    } else if (Named(type, "tmemorystream")) {
        object = new StreamObject;
    } else if (Named(type, "tstringstream")) {
        auto* stream = new StreamObject;
        object = stream;
        object->data = args.empty() ? std::string() : Str(args[0]);
        try {
            stream->holding.Set(object->data.size());
        } catch (...) {
            delete stream;
            throw;
        }
    } else {
        Fail("Objects of class " + type->name + " cannot be created by scripts");
    }
    object->type = type;
    return object;
}

Value ClassObjectMethod(ClassObject* object, const Method& method, std::span<Value> args) {
    const std::string name = NameKey(method.name);
    if (name == "free") {
        // the last reference frees the object; Free on nil does nothing, as in Delphi
        return Value();
    }
    if (!object) {
        Fail("Access violation: method '" + method.name + "' called on nil");
    }
    if (auto* list = dynamic_cast<StringListObject*>(object)) {
        return StringListMethod(*list, name, args);
    }
    if (auto* list = dynamic_cast<ListObject*>(object)) {
        return ListMethod(*list, name, args);
    }
    return StreamMethod(*object, name, args);
}

Value ClassObjectProperty(ClassObject& object, const std::string& key) {
    if (key == "position") {
        return Value::MakeInt(object.position);
    }
    if (key == "size") {
        return Value::MakeInt(static_cast<std::int64_t>(object.data.size()));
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
        object.position = std::max<std::int64_t>(0, value.i());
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
        if (value.i() && !list.sorted) {
            Sort(list);
        }
        list.sorted = value.i() != 0;
    } else if (key == "casesensitive") {
        const bool changed = list.caseSensitive != (value.i() != 0);
        list.caseSensitive = value.i() != 0;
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
    if (key == "values") {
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
    if (key == "values") {
        const std::string name = Str(index);
        const std::string text = Str(value);
        const std::int64_t at = IndexOfName(list, name);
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
            PutLine(list, static_cast<std::size_t>(at), name + list.nameValueSeparator + text);
        }
        return;
    }
    const std::size_t at = At(list, index.i());
    RequireUnsorted(list);
    if (key == "valuefromindex") {
        const std::string& line = list.lines[at];
        const std::size_t separator = line.find(list.nameValueSeparator);
        PutLine(list, at,
                (separator == std::string::npos ? std::string(1, list.nameValueSeparator)
                                                : line.substr(0, separator + 1)) +
                    Str(value));
        return;
    }
    PutLine(list, at, Str(value));
}

} // namespace ondavera::pascal
