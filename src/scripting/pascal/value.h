// Run-time values of the script interpreter. A value is a tag and eight bytes; strings, sets,
// records, arrays and objects live on the heap with a reference count. Counts are not atomic:
// a value belongs to one running script, and what crosses to the host is copied out.
#pragma once

#include "scripting/pascal/types.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ondavera::pascal {

struct HeapObject {
    int refs = 1;
    virtual ~HeapObject() = default;
};

class Value;

// An object the host hands to scripts behind an interface type. Its methods are called by slot;
// a failure is thrown as a std::exception, which the script may catch.
class HostObject {
public:
    virtual ~HostObject() = default;
    virtual Value Invoke(const Method& method, std::span<Value> args);
    // The same object behind the interface with this GUID, or null when it has none.
    virtual std::shared_ptr<HostObject> Query(const std::string& guid);
    // What "the same object" means for this object: several holders may stand for one.
    virtual const void* Identity() const { return this; }
};

class Value {
public:
    // Heap kinds come last: a copy counts a reference only for those.
    enum Kind : std::uint8_t { Empty, Int, Bool, Char, Real, Proc, Ref, Str, Set, Array, Object, Interface };

    Value() : kind_(Empty), i_(0) {}
    Value(const Value& other) : kind_(other.kind_), i_(other.i_) { Retain(); }
    Value(Value&& other) noexcept : kind_(other.kind_), i_(other.i_) {
        other.kind_ = Empty;
        other.i_ = 0;
    }
    Value& operator=(const Value& other) {
        if (this != &other) {
            other.Retain();
            Release();
            kind_ = other.kind_;
            i_ = other.i_;
        }
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            Release();
            kind_ = other.kind_;
            i_ = other.i_;
            other.kind_ = Empty;
            other.i_ = 0;
        }
        return *this;
    }
    ~Value() { Release(); }

    static Value MakeInt(std::int64_t v) { return Value(Int, v); }
    static Value MakeBool(bool v) { return Value(Bool, v ? 1 : 0); }
    static Value MakeChar(unsigned char v) { return Value(Char, v); }
    static Value MakeReal(double v);
    static Value MakeString(std::string_view text);
    static Value MakeProc(const Symbol* routine); // null: nil
    static Value MakeSet(const std::bitset<256>& bits);
    static Value MakeArray(std::size_t size);
    static Value MakeInterface(std::shared_ptr<HostObject> object);
    static Value Adopt(Kind kind, HeapObject* object); // takes the object's one reference
    static Value NilOf(Kind kind) { return Value(kind, 0); }

    Kind kind() const { return kind_; }
    bool IsHeap() const { return kind_ >= Str; }
    bool IsOrdinal() const { return kind_ == Int || kind_ == Bool || kind_ == Char; }

    std::int64_t i() const { return i_; }
    void SetInt(std::int64_t v) { i_ = v; } // for ordinal kinds
    double r() const;
    HeapObject* heap() const { return p_; }
    const Symbol* proc() const { return proc_; }
    static Value MakeRef(Value* target);
    Value* ref() const { return ref_; }

    // Strings: an empty string has no object.
    std::string_view str() const;
    std::string& MutableString(); // makes the text unique first
    // Sets
    const std::bitset<256>& bits() const;
    std::bitset<256>& MutableBits();
    // Records, static and dynamic arrays: items by position
    std::vector<Value>& items() const;
    std::size_t Length() const; // of a string or an array
    // The array or record's own copy, when another value shares it (records, static arrays).
    void Unshare();
    std::shared_ptr<HostObject> host() const;

private:
    Value(Kind kind, std::int64_t v) : kind_(kind), i_(v) {}
    void Retain() const {
        if (kind_ >= Str && p_) {
            ++p_->refs;
        }
    }
    void Release() {
        if (kind_ >= Str && p_ && --p_->refs == 0) {
            delete p_;
        }
    }

    Kind kind_;
    union {
        std::int64_t i_;
        double r_;
        HeapObject* p_;
        const Symbol* proc_;
        Value* ref_;
    };
};

struct StringObject : HeapObject {
    std::string text;
};

struct SetObject : HeapObject {
    std::bitset<256> bits;
};

struct ArrayObject : HeapObject {
    std::vector<Value> items;
};

// An instance of a host class: exceptions and the engine's own classes.
struct ClassObject : HeapObject {
    const Type* type = nullptr;
    std::string message; // Exception and its descendants
    std::vector<std::string> lines; // TStrings
    std::string data;    // TStream
    std::int64_t position = 0;
};

struct InterfaceObject : HeapObject {
    std::shared_ptr<HostObject> object;
};

inline double Value::r() const { return r_; }

} // namespace ondavera::pascal
