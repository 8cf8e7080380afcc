/*
 * Keeps lines of text with a data word each, converts them to and from plain text and XML, and
 * shares such a list behind a lock. In sorted mode new and replaced lines go through AddObject,
 * whose binary search relies on the order that SetSorted set up. Adapter operations pass a lambda
 * to Read or Write, which hold the lock while it runs; Write also opens the list's update mode.
 * Lines from another adapter are first copied under that adapter's lock, and only then is the
 * target locked.
 */
#include "core/lists/strings.h"

#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "core/lists/xml.h"

#include <algorithm>

namespace ondavera {

// ----- TStringList ---------------------------------------------------------------------

TStringList& TStringList::operator=(const TStringList& other) {
    if (this != &other) {
        BeginUpdate();
        // updateCount_ is not copied: it counts the open BeginUpdate calls on this object, and
        // another list's count would unbalance the EndUpdate below.
        lines_ = other.lines_;
        sorted_ = other.sorted_;
        EndUpdate();
    }
    return *this;
}

// The limit is exclusive. With three lines, GetItem accepts 0 to 2, while Insert passes count + 1
// and so also accepts 3, the position after the last line.
void TStringList::CheckIndex(int index, int limit) const {
    if (index < 0 || index >= limit) {
        throw EListError(Format("List index out of bounds (%d)", index));
    }
}

// The reference points into lines_, so a later change to the list can invalidate it.
const std::string& TStringList::GetItem(int index) const {
    CheckIndex(index, GetCount());
    return lines_[static_cast<std::size_t>(index)].text;
}

void TStringList::SetItem(int index, const std::string& value) {
    CheckIndex(index, GetCount());
    // The new text may belong at another position, so the line is taken out and added again with
    // its data word. If another line already equals the value, AddObject adds nothing and the list
    // ends up one line shorter.
    if (sorted_) {
        std::uint32_t data = lines_[static_cast<std::size_t>(index)].data;
        Delete(index);
        AddObject(value, data);
        return;
    }
    lines_[static_cast<std::size_t>(index)].text = value;
}

std::uint32_t TStringList::GetData(int index) const {
    CheckIndex(index, GetCount());
    return lines_[static_cast<std::size_t>(index)].data;
}

// Needs lines in CompareText order, so callers check sorted_ first. When the value is missing,
// index is where it would go: for "beta" in "Alpha", "Gamma" the result is false with index 1. It
// can equal the count.
bool TStringList::Find(const std::string& value, int& index) const {
    auto it = std::lower_bound(lines_.begin(), lines_.end(), value, [](const Line& l, const std::string& v) {
        return CompareText(l.text, v) < 0;
    });
    index = static_cast<int>(it - lines_.begin());
    return it != lines_.end() && CompareText(it->text, value) == 0;
}

int TStringList::AddObject(const std::string& value, std::uint32_t data) {
    if (sorted_) {
        int index = 0;
        // The line already there keeps its own text and data word; the data passed in is dropped.
        if (Find(value, index)) {
            return index;
        }
        lines_.insert(lines_.begin() + index, Line{value, data});
        return index;
    }
    lines_.push_back(Line{value, data});
    return GetCount() - 1;
}

void TStringList::Insert(int index, const std::string& value) {
    if (sorted_) {
        throw EListError("Operation not allowed on sorted list");
    }
    CheckIndex(index, GetCount() + 1);
    lines_.insert(lines_.begin() + index, Line{value, 0});
}

void TStringList::Delete(int index) {
    CheckIndex(index, GetCount());
    lines_.erase(lines_.begin() + index);
}

void TStringList::Clear() {
    lines_.clear();
}

void TStringList::AddStrings(const TStringList& other) {
    // A copy first: the other list may be this one.
    std::vector<Line> copy = other.lines_;
    for (const Line& l : copy) {
        // Going through AddObject keeps a sorted target in order and skips lines it already has.
        AddObject(l.text, l.data);
    }
}

// Only the first "=" splits: "a=b=c" has the name "a" and the value "b=c". A line such as "=x" has
// an empty name, just like a line without "=".
std::string TStringList::GetName(int index) const {
    const std::string& line = GetItem(index);
    std::size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::GetValueFromIndex(int index) const {
    const std::string& line = GetItem(index);
    std::size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

std::string TStringList::GetValue(const std::string& name) const {
    int index = IndexOfName(name);
    return index < 0 ? std::string() : GetValueFromIndex(index);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
    int index = IndexOfName(name);
    // An empty value for a name that is not there changes nothing.
    if (value.empty()) {
        if (index >= 0) {
            Delete(index);
        }
    } else if (index < 0) {
        Add(name + "=" + value);
    } else {
        // The stored spelling of the name stays: setting "title" to "B" on "Title=A" gives
        // "Title=B". SetItem keeps the data word and moves the line if the list is sorted.
        SetItem(index, GetName(index) + "=" + value);
    }
}

int TStringList::IndexOf(const std::string& value) const {
    if (sorted_) {
        int index = 0;
        return Find(value, index) ? index : -1;
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (SameText(lines_[i].text, value)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Searches line by line even when sorted, because the order is that of whole lines, not of names:
// "a b=1" comes before "a=1", since a blank sorts before "=".
int TStringList::IndexOfName(const std::string& name) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string& line = lines_[i].text;
        std::size_t eq = line.find('=');
        if (eq != std::string::npos && SameText(std::string_view(line).substr(0, eq), name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Switching sorting off leaves the lines in their current order.
void TStringList::SetSorted(bool value) {
    if (value == sorted_) {
        return;
    }
    sorted_ = value;
    if (sorted_) {
        // Stable, so lines that differ only in letter case keep their relative order.
        std::stable_sort(lines_.begin(), lines_.end(),
                         [](const Line& a, const Line& b) { return CompareText(a.text, b.text) < 0; });
        // Lines already there twice are kept: only new ones are ignored.
    }
}

std::string TStringList::GetText() const {
    std::string out;
    for (const Line& l : lines_) {
        out += l.text;
        out += "\r\n";
    }
    return out;
}

// The new lines all get data word 0, and a sorted list reorders them and drops repeats. Update
// mode spans the clearing and the adding, so the hooks see one change.
void TStringList::SetText(const std::string& text) {
    BeginUpdate();
    Clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            Add(text.substr(start));
            break;
        }
        Add(text.substr(start, end - start));
        start = end + 1;
        // CR LF counts as one line end. In "a\r\nb" the CR is at 1, start becomes 2, finds the LF
        // there and moves to 3, where "b" begins. Without this step an empty line would appear
        // between the two.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
    EndUpdate();
}

// Only the outermost pair reaches the hook: two nested pairs take the count through 1, 2, 1, 0,
// with one call at the first step and one at the last.
void TStringList::BeginUpdate() {
    if (updateCount_++ == 0) {
        UpdateModeChanged(true);
    }
}

void TStringList::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored, so the count cannot go below zero.
    if (updateCount_ > 0 && --updateCount_ == 0) {
        UpdateModeChanged(false);
    }
}

void TStringListEx::UpdateModeChanged(bool updating) {
    auto& handler = updating ? OnBeginUpdate : OnEndUpdate;
    // Either handler may be unset, and calling an empty std::function throws.
    if (handler) {
        handler(*this);
    }
}

// ----- TUserDataStringList -------------------------------------------------------------

Ref<IXMLElement> TUserDataStringList::SaveAsXML(const Ref<IXMLDocument>& document) const {
    Ref<IXMLElement> attributes = document->CreateElement("Attributes");
    for (int i = 0; i < GetCount(); ++i) {
        std::string name = GetName(i);
        // Skips lines without "=" as well as those that start with it. Data words are not saved
        // either.
        if (name.empty()) {
            continue;
        }
        Ref<IXMLElement> item = document->CreateElement("Item");
        AppendTextElement(item, "Name", name);
        AppendTextElement(item, "Value", GetValueFromIndex(i));
        attributes->AppendChild(item);
    }
    return attributes;
}

void TUserDataStringList::LoadFromXML(const Ref<IXMLNode>& node) {
    BeginUpdate();
    Clear();
    for (Ref<IXMLNode> item = node->GetFirstChild(); item; item = item->GetNextSibling()) {
        // Text between the elements, comments and elements with other names are passed over.
        if (item->GetNodeType() != ELEMENT_NODE || item->GetNodeName() != "Item") {
            continue;
        }
        Ref<IXMLNode> name;
        Ref<IXMLNode> value;
        for (Ref<IXMLNode> c = item->GetFirstChild(); c; c = c->GetNextSibling()) {
            if (c->GetNodeType() != ELEMENT_NODE) {
                continue;
            }
            if (c->GetNodeName() == "Name") {
                name = c;
            } else if (c->GetNodeName() == "Value") {
                value = c;
            }
        }
        // "Value" must be present but may be empty, which gives the line "name=".
        if (name && value && !name->GetText().empty()) {
            Add(name->GetText() + "=" + value->GetText());
        }
    }
    EndUpdate();
}

// ----- TStringsAdapter -----------------------------------------------------------------

TStringsAdapter::TStringsAdapter(std::unique_ptr<TStringList> own, TStringList* strings, Ref<IMutex> lock)
    : own_(std::move(own)), strings_(strings), lock_(std::move(lock)) {
    // Read and Write dereference lock_ without a test, so it must be set from here on.
    if (!lock_) {
        lock_ = MakeRef<TMutex>(TLockRank::Dispatcher);
    }
}

Ref<IStrings> TStringsAdapter::Create() {
    auto own = std::make_unique<TStringList>();
    // Taken before the move below, which leaves own empty.
    TStringList* p = own.get();
    return MakeRef<TStringsAdapter>(std::move(own), p, nullptr);
}

Ref<IStrings> TStringsAdapter::CreateCopy(const TStringList& strings) {
    auto own = std::make_unique<TStringList>();
    // Copies texts and data words but not the sorted flag, so the new list keeps the order and
    // starts unsorted.
    own->AddStrings(strings);
    TStringList* p = own.get();
    return MakeRef<TStringsAdapter>(std::move(own), p, nullptr);
}

// A null own_ marks a wrapper; GetSorted and SetSorted test for it.
Ref<IStrings> TStringsAdapter::CreateWrapper(TStringList& strings, Ref<IMutex> lock) {
    return MakeRef<TStringsAdapter>(nullptr, &strings, std::move(lock));
}

// The plain auto return type drops references, so a line's text leaves as a copy made while the
// lock is held. Read and Write must stay above their callers, which need the deduced type.
template <class F> auto TStringsAdapter::Read(F&& f) {
    ReadScope scope(*lock_);
    return f(*strings_);
}

// The list's update mode brackets each write, so a wrapped list redraws once per operation.
// It is entered under the lock: the update count is list state like any other.
template <class F> auto TStringsAdapter::Write(F&& f) {
    WriteScope scope(*lock_);
    struct UpdateMode {
        TStringList& list;
        explicit UpdateMode(TStringList& l) : list(l) { list.BeginUpdate(); }
        // Runs even if f throws. As mode is declared after scope, it is destroyed first, so the
        // end hook still runs under the write lock.
        ~UpdateMode() { list.EndUpdate(); }
    } mode(*strings_);
    return f(*strings_);
}

std::vector<std::pair<std::string, std::uint32_t>> TStringsAdapter::Snapshot(const Ref<IStrings>& other) {
    std::vector<std::pair<std::string, std::uint32_t>> lines;
    // A null list counts as empty: Assign then clears the target and AddStrings adds nothing.
    if (!other) {
        return lines;
    }
    // Held across the loop so that the count stays valid for the indexes. GetItem and GetData may
    // take the same lock again, so it must allow nested reads by one thread.
    other->BeginRead();
    try {
        int n = other->GetCount();
        lines.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            lines.emplace_back(other->GetItem(i), other->GetData(i));
        }
    } catch (...) {
        other->EndRead();
        throw;
    }
    other->EndRead();
    return lines;
}

int TStringsAdapter::GetCount() {
    return Read([](TStringList& s) { return s.GetCount(); });
}
std::string TStringsAdapter::GetItem(int iIndex) {
    return Read([&](TStringList& s) { return s.GetItem(iIndex); });
}
void TStringsAdapter::Delete(int iIndex) {
    Write([&](TStringList& s) { s.Delete(iIndex); });
}
void TStringsAdapter::Clear() {
    Write([](TStringList& s) { s.Clear(); });
}
void TStringsAdapter::Assign(const Ref<IStrings>& iValue) {
    // Read before this list's lock is taken: no two list locks are ever held together,
    // and assigning a list to itself keeps its lines.
    auto lines = Snapshot(iValue);
    // Clearing and filling share one Write, so readers using this lock never see a half-filled
    // list.
    Write([&](TStringList& s) {
        s.Clear();
        for (auto& [text, data] : lines) {
            s.AddObject(text, data);
        }
    });
}
void TStringsAdapter::Add(const std::string& iValue) {
    Write([&](TStringList& s) { s.Add(iValue); });
}
void TStringsAdapter::AddObject(const std::string& iValue, std::uint32_t iData) {
    Write([&](TStringList& s) { s.AddObject(iValue, iData); });
}
void TStringsAdapter::AddStrings(const Ref<IStrings>& iValues) {
    auto lines = Snapshot(iValues);
    Write([&](TStringList& s) {
        for (auto& [text, data] : lines) {
            s.AddObject(text, data);
        }
    });
}
void TStringsAdapter::Insert(int iIndex, const std::string& iValue) {
    Write([&](TStringList& s) { s.Insert(iIndex, iValue); });
}
std::string TStringsAdapter::GetValue(const std::string& iKey) {
    return Read([&](TStringList& s) { return s.GetValue(iKey); });
}
void TStringsAdapter::SetValue(const std::string& iKey, const std::string& iValue) {
    Write([&](TStringList& s) { s.SetValue(iKey, iValue); });
}
std::string TStringsAdapter::GetValueFromIndex(int iIndex) {
    return Read([&](TStringList& s) { return s.GetValueFromIndex(iIndex); });
}
std::string TStringsAdapter::GetName(int iIndex) {
    return Read([&](TStringList& s) { return s.GetName(iIndex); });
}
int TStringsAdapter::IndexOf(const std::string& iValue) {
    return Read([&](TStringList& s) { return s.IndexOf(iValue); });
}
int TStringsAdapter::IndexOfName(const std::string& iValue) {
    return Read([&](TStringList& s) { return s.IndexOfName(iValue); });
}
bool TStringsAdapter::GetSorted() {
    // A wrapper reports false even if the wrapped list is sorted, though additions still follow
    // that list's order.
    return Read([&](TStringList& s) { return own_ != nullptr && s.GetSorted(); });
}
void TStringsAdapter::SetSorted(bool iValue) {
    // A wrapped list belongs to its owner, who decides how it is ordered.
    if (!own_) {
        return;
    }
    Write([&](TStringList& s) { s.SetSorted(iValue); });
}
Ref<IStrings> TStringsAdapter::Clone() {
    // The copy is made under the read lock but has its own list and lock, even when this is a
    // wrapper.
    return Read([](TStringList& s) { return CreateCopy(s); });
}
std::string TStringsAdapter::GetText() {
    return Read([](TStringList& s) { return s.GetText(); });
}
void TStringsAdapter::SetText(const std::string& iValue) {
    // SetText's own update mode nests inside the one Write opened, reaching a count of 2, so the
    // hooks still run once.
    Write([&](TStringList& s) { s.SetText(iValue); });
}
std::uint32_t TStringsAdapter::GetData(int iIndex) {
    return Read([&](TStringList& s) { return s.GetData(iIndex); });
}
void TStringsAdapter::BeginRead() {
    lock_->BeginRead();
}
void TStringsAdapter::EndRead() {
    lock_->EndRead();
}
// Takes only the lock, not update mode: writes made before EndWrite each open and close their own.
bool TStringsAdapter::BeginWrite() {
    return lock_->BeginWrite();
}
void TStringsAdapter::EndWrite() {
    lock_->EndWrite();
}

} // namespace ondavera
