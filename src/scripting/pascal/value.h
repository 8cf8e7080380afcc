// Run-time values of the script interpreter. A value is a tag and eight bytes; strings, sets,
// records, arrays and objects live on the heap with a reference count. Counts are not atomic:
// a value belongs to one running script, and what crosses to the host is copied out.
#pragma once

#include "scripting/pascal/types.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <new>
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

class MemoryMeter;

// The meter of the script running on this thread (null outside a run: nothing is charged), and
// bytes already charged to it that this thread hands out without touching the shared count.
struct MeterCredit {
    MemoryMeter* meter = nullptr;
    std::uint64_t credit = 0;
};
inline thread_local MeterCredit currentMeter;

// What a script's strings and arrays hold together. Past the limit an allocation fails as
// when memory runs out (std::bad_alloc), before the memory is taken. The script and every
// object it charged keep the meter: it goes with the last of them, on whatever thread.
class MemoryMeter {
public:
    static MemoryMeter* Create(std::size_t limit) { return new MemoryMeter(limit); }
    // The script's own hold.
    void Release() { Return(kHeld); }
    void SetLimit(std::size_t limit) { limit_ = limit; }

    // Charges go through the running thread's credit, a chunk at a time.
    void Take(std::uint64_t bytes) {
        MeterCredit& local = currentMeter;
        if (local.meter == this && local.credit >= bytes) [[likely]] {
            local.credit -= bytes;
            return;
        }
        TakeMore(bytes);
    }
    void Give(std::uint64_t bytes) {
        MeterCredit& local = currentMeter;
        if (local.meter == this && local.credit + bytes <= 2 * kChunk) [[likely]] {
            local.credit += bytes;
            return;
        }
        GiveMore(bytes);
    }

private:
    friend class MeterScope;
    static constexpr std::uint64_t kHeld = std::uint64_t{1} << 62;
    static constexpr std::uint64_t kChunk = 64u << 10;
    explicit MemoryMeter(std::size_t limit) : limit_(limit) {}
    void TakeMore(std::uint64_t bytes);
    void GiveMore(std::uint64_t bytes);

    void Charge(std::uint64_t bytes) {
        const std::uint64_t now = used_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (now > kHeld && now - kHeld > limit_) [[unlikely]] {
            Return(bytes);
            throw std::bad_alloc();
        }
    }
    void Return(std::uint64_t bytes) {
        if (used_.fetch_sub(bytes, std::memory_order_acq_rel) == bytes) {
            delete this;
        }
    }

    std::atomic<std::uint64_t> used_{kHeld};
    std::size_t limit_;
};

// Charges the objects made on this thread to `meter` for the scope's life; the credit of the
// meter it replaces goes back first.
class MeterScope {
public:
    explicit MeterScope(MemoryMeter* meter) : previous_(currentMeter.meter) {
        Settle();
        currentMeter.meter = meter;
    }
    ~MeterScope() {
        Settle();
        currentMeter.meter = previous_;
    }
    MeterScope(const MeterScope&) = delete;
    MeterScope& operator=(const MeterScope&) = delete;

private:
    static void Settle() {
        if (currentMeter.meter && currentMeter.credit) {
            currentMeter.meter->Return(currentMeter.credit);
        }
        currentMeter.credit = 0;
    }
    MemoryMeter* previous_;
};

// A heap object's share of a meter: the bytes charged for it, given back when it goes.
struct Charged {
    MemoryMeter* meter = nullptr;
    std::uint64_t bytes = 0;
    // Charges up to `total` bytes to the running script's meter (the object's own once it has one).
    void To(std::uint64_t total) {
        if (total <= bytes) {
            return;
        }
        MemoryMeter* to = meter ? meter : currentMeter.meter;
        if (!to) {
            return;
        }
        to->Take(total - bytes);
        meter = to;
        bytes = total;
    }
    ~Charged() {
        if (meter) {
            meter->Give(bytes);
        }
    }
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
    // The same, with room for `size` bytes charged and reserved before the text grows to it.
    std::string& MutableString(std::size_t size);
    std::string& GrowString(std::size_t size);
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
    Charged charged;
};

struct SetObject : HeapObject {
    std::bitset<256> bits;
};

struct ArrayObject : HeapObject {
    std::vector<Value> items;
    Charged charged;
};

struct ClassObject;

// The host's part of a class object whose class the host made (forms and controls): it takes
// the object's method calls and property accesses. Each default does what the engine does for
// its own classes. A failure is thrown as a std::exception.
class HostClassPart {
public:
    virtual ~HostClassPart() = default;
    virtual Value Invoke(ClassObject& self, const Method& method, std::span<Value> args);
    virtual Value Get(ClassObject& self, const std::string& key);
    virtual void Set(ClassObject& self, const std::string& key, const Value& value);
    virtual Value GetItem(ClassObject& self, const std::string& key, const Value& index);
    virtual void SetItem(ClassObject& self, const std::string& key, const Value& index, const Value& value);
};

// An instance of a host class: exceptions, the engine's own classes and the host's.
struct ClassObject : HeapObject {
    const Type* type = nullptr;
    std::string message; // Exception and its descendants
    std::vector<std::string> lines; // TStrings
    std::string data;    // TStream
    std::int64_t position = 0;
    std::shared_ptr<HostClassPart> host; // null for the engine's classes
};

struct InterfaceObject : HeapObject {
    std::shared_ptr<HostObject> object;
};

inline double Value::r() const { return r_; }

inline std::string_view Value::str() const {
    if (kind_ != Str || !p_) {
        return {};
    }
    return static_cast<StringObject*>(p_)->text;
}

inline std::size_t Value::Length() const {
    if (kind_ == Str) {
        return str().size();
    }
    if (kind_ == Array && p_) {
        return static_cast<ArrayObject*>(p_)->items.size();
    }
    return kind_ == Char ? 1 : 0;
}

inline std::string& Value::MutableString(std::size_t size) {
    if (kind_ == Str && p_ && p_->refs == 1) {
        std::string& text = static_cast<StringObject*>(p_)->text;
        if (size <= text.capacity()) {
            return text;
        }
    }
    return GrowString(size);
}

} // namespace ondavera::pascal
