#pragma once

#include "core/object/interface.h"
#include "core/object/mutex.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ondavera {

class IXMLDocument;
class IXMLElement;
class IXMLNode;

// A list of text lines, each with a 32-bit data word. Lines of the form name=value have the
// name before the first "="; a line without "=" has an empty name. Names and lines compare
// without regard to ASCII letter case. A sorted list keeps its lines in ascending order
// (case-insensitive) and ignores a line that is already there. Not locked.
class TStringList {
public:
    TStringList() = default;
    TStringList(const TStringList& other) : lines_(other.lines_), sorted_(other.sorted_) {}
    TStringList& operator=(const TStringList& other);
    virtual ~TStringList() = default;

    int GetCount() const { return static_cast<int>(lines_.size()); }
    // EListError outside 0 .. count - 1.
    const std::string& GetItem(int index) const;
    void SetItem(int index, const std::string& value);
    std::uint32_t GetData(int index) const;
    // The index of the new line (of the line already there in a sorted list).
    int Add(const std::string& value) { return AddObject(value, 0); }
    int AddObject(const std::string& value, std::uint32_t data);
    // EListError on a sorted list, and outside 0 .. count.
    void Insert(int index, const std::string& value);
    void Delete(int index);
    void Clear();
    void AddStrings(const TStringList& other);

    std::string GetName(int index) const;
    std::string GetValueFromIndex(int index) const;
    // The value of the first line named `name`; empty when there is none.
    std::string GetValue(const std::string& name) const;
    // Replaces the value of the first line named `name` (keeping its name), appends
    // name=value when there is none, and deletes the line when `value` is empty.
    void SetValue(const std::string& name, const std::string& value);
    int IndexOf(const std::string& value) const;
    int IndexOfName(const std::string& name) const;

    bool GetSorted() const { return sorted_; }
    void SetSorted(bool value);

    // Every line followed by CR LF.
    std::string GetText() const;
    // Splits at CR, LF and CR LF; a line end at the very end adds no empty line.
    void SetText(const std::string& text);

    // Update mode nests; the hooks run on entering and leaving it.
    void BeginUpdate();
    void EndUpdate();

protected:
    virtual void UpdateModeChanged(bool /*updating*/) {}

private:
    struct Line {
        std::string text;
        std::uint32_t data = 0;
    };
    void CheckIndex(int index, int limit) const;
    // Sorted lists: the position of `value`, and whether it is there.
    bool Find(const std::string& value, int& index) const;
    std::vector<Line> lines_;
    bool sorted_ = false;
    int updateCount_ = 0;
};

// A string list that reports when its update mode starts and ends (a window redraws once).
class TStringListEx : public TStringList {
public:
    std::function<void(TStringListEx&)> OnBeginUpdate;
    std::function<void(TStringListEx&)> OnEndUpdate;

protected:
    void UpdateModeChanged(bool updating) override;
};

// The user attributes of a playlist item: name=value lines with an XML form.
class TUserDataStringList : public TStringList {
public:
    // "Attributes" with one "Item" ("Name", "Value") per line with a name; created in
    // `document` and not attached.
    Ref<IXMLElement> SaveAsXML(const Ref<IXMLDocument>& document) const;
    // Clears the list, then adds name=value for every "Item" child with a non-empty "Name"
    // and a "Value" (the last of each counts).
    void LoadFromXML(const Ref<IXMLNode>& node);
};

// A string list behind a lock, handed across interface boundaries.
class IStrings : public virtual IInterface {
public:
    virtual int GetCount() = 0;
    virtual std::string GetItem(int iIndex) = 0;
    virtual void Delete(int iIndex) = 0;
    virtual void Clear() = 0;
    virtual void Assign(const Ref<IStrings>& iValue) = 0;
    virtual void Add(const std::string& iValue) = 0;
    virtual void AddObject(const std::string& iValue, std::uint32_t iData) = 0;
    virtual void AddStrings(const Ref<IStrings>& iValues) = 0;
    virtual void Insert(int iIndex, const std::string& iValue) = 0;
    virtual std::string GetValue(const std::string& iKey) = 0;
    virtual void SetValue(const std::string& iKey, const std::string& iValue) = 0;
    virtual std::string GetValueFromIndex(int iIndex) = 0;
    virtual std::string GetName(int iIndex) = 0;
    virtual int IndexOf(const std::string& iValue) = 0;
    virtual int IndexOfName(const std::string& iValue) = 0;
    virtual bool GetSorted() = 0;
    virtual void SetSorted(bool iValue) = 0;
    virtual Ref<IStrings> Clone() = 0;
    virtual std::string GetText() = 0;
    virtual void SetText(const std::string& iValue) = 0;
    virtual std::uint32_t GetData(int iIndex) = 0;
    // The lock itself, for several operations that must see one consistent list.
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual bool BeginWrite() = 0;
    virtual void EndWrite() = 0;
};

class TStringsAdapter final : public TInterfacedObject, public virtual IStrings {
public:
    // A new, empty list of its own with a new lock.
    static Ref<IStrings> Create();
    // A list of its own filled with a copy of `strings`, with a new lock.
    static Ref<IStrings> CreateCopy(const TStringList& strings);
    // The caller's list, which the caller keeps alive, guarded by `lock` (a new lock when
    // none is given).
    static Ref<IStrings> CreateWrapper(TStringList& strings, Ref<IMutex> lock = nullptr);

    int GetCount() override;
    std::string GetItem(int iIndex) override;
    void Delete(int iIndex) override;
    void Clear() override;
    void Assign(const Ref<IStrings>& iValue) override;
    void Add(const std::string& iValue) override;
    void AddObject(const std::string& iValue, std::uint32_t iData) override;
    void AddStrings(const Ref<IStrings>& iValues) override;
    void Insert(int iIndex, const std::string& iValue) override;
    std::string GetValue(const std::string& iKey) override;
    void SetValue(const std::string& iKey, const std::string& iValue) override;
    std::string GetValueFromIndex(int iIndex) override;
    std::string GetName(int iIndex) override;
    int IndexOf(const std::string& iValue) override;
    int IndexOfName(const std::string& iValue) override;
    bool GetSorted() override;
    void SetSorted(bool iValue) override;
    Ref<IStrings> Clone() override;
    std::string GetText() override;
    void SetText(const std::string& iValue) override;
    std::uint32_t GetData(int iIndex) override;
    void BeginRead() override;
    void EndRead() override;
    bool BeginWrite() override;
    void EndWrite() override;

    TStringsAdapter(std::unique_ptr<TStringList> own, TStringList* strings, Ref<IMutex> lock);

private:
    template <class F> auto Read(F&& f);
    template <class F> auto Write(F&& f);
    // The lines of another adapter (or of this one), taken under its read lock.
    static std::vector<std::pair<std::string, std::uint32_t>> Snapshot(const Ref<IStrings>& other);

    std::unique_ptr<TStringList> own_;
    TStringList* strings_;
    Ref<IMutex> lock_;
};

} // namespace ondavera
