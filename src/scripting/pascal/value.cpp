/*
 * Builds and copies the script values that need a heap object, and does the slower half of the
 * memory accounting for them. Strings and arrays are charged to the running script's meter; a
 * charge that fails throws std::bad_alloc, and the object under construction is freed on the way
 * out. Objects are shared by reference count, so code that wants to write first calls
 * MutableString, MutableBits or Unshare to get an object of its own. Nil and empty values keep
 * their kind with a null pointer, so readers test the pointer as well.
 */
#include "scripting/pascal/value.h"

#include <algorithm>
#include <stdexcept>

namespace ondavera::pascal {

Value HostObject::Invoke(const Method& method, std::span<Value>) {
    throw std::runtime_error("'" + method.name + "' is not implemented");
}

std::shared_ptr<HostObject> HostObject::Query(const std::string&) { return nullptr; }

Value Value::MakeReal(double v) {
    Value value(Real, 0);
    value.r_ = v;
    return value;
}

void MemoryMeter::TakeMore(std::uint64_t bytes) {
    MeterCredit& local = currentMeter;
    if (local.meter == this) {
        try {
            // One shared update pays for this request and 64 KB more. With 100 bytes of credit and
            // 1,000 asked for, 66,536 are charged and the credit becomes 65,636, so the next small
            // requests leave the shared count alone.
            Charge(bytes + kChunk);
            local.credit += kChunk;
            return;
        } catch (const std::bad_alloc&) {
            // the last bytes under the limit, without a chunk for later
        }
    }
    Charge(bytes);
}

void MemoryMeter::GiveMore(std::uint64_t bytes) {
    MeterCredit& local = currentMeter;
    if (local.meter == this) {
        local.credit += bytes;
        // With 100 KB of credit and 50 KB given back, 86 KB go to the shared count and 64 KB stay.
        // What stays is still charged, so this Return cannot reach zero and delete the meter.
        Return(local.credit - kChunk);
        local.credit = kChunk;
        return;
    }
    Return(bytes);
}

namespace {

// What a string of that capacity takes: the object, and the text when it does not fit inside.
// What a std::string holds without a buffer of its own.
const std::size_t kInside = std::string().capacity();

std::uint64_t StringBytes(std::size_t capacity) {
    // The extra byte is the terminating null: if 15 characters fit inside, a capacity of 15 adds
    // nothing and 16 adds 17.
    return sizeof(StringObject) + (capacity > kInside ? capacity + 1 : 0);
}

// A string of that text, charged before its memory is taken.
StringObject* NewString(std::string_view text) {
    auto* object = new StringObject;
    try {
        object->charged.To(StringBytes(text.size()));
        object->text.assign(text);
        // The string may have taken more room than asked for. The difference is charged too, and
        // if that fails the delete below gives back what was charged.
        const std::uint64_t bytes = StringBytes(object->text.capacity());
        if (bytes != object->charged.bytes) [[unlikely]] {
            object->charged.To(bytes);
        }
    } catch (...) {
        delete object;
        throw;
    }
    return object;
}

} // namespace

Value Value::MakeString(std::string_view text) {
    if (text.empty()) {
        return Value(Str, 0);
    }
    return Adopt(Str, NewString(text));
}

Value Value::MakeProc(const Symbol* routine) {
    Value value(Proc, 0);
    value.proc_ = routine;
    return value;
}

Value Value::MakeRef(Value* target) {
    Value value(Ref, 0);
    value.ref_ = target;
    return value;
}

Value Value::MakeSet(const std::bitset<256>& bits) {
    auto* object = new SetObject;
    object->bits = bits;
    return Adopt(Set, object);
}

Value Value::MakeArray(std::size_t size) {
    // Adopted before the charge, so that a throw from To or resize frees the object through
    // `array`.
    Value array = Adopt(Array, new ArrayObject);
    auto* object = static_cast<ArrayObject*>(array.p_);
    object->charged.To(sizeof(ArrayObject) + size * sizeof(Value));
    object->items.resize(size);
    return array;
}

Value Value::MakeInterface(std::shared_ptr<HostObject> object) {
    if (!object) {
        return Value(Interface, 0);
    }
    auto* holder = new InterfaceObject;
    holder->object = std::move(object);
    return Adopt(Interface, holder);
}

Value Value::Adopt(Kind kind, HeapObject* object) {
    Value value(kind, 0);
    value.p_ = object;
    return value;
}

std::string& Value::MutableString() {
    if (kind_ != Str) {
        Release();
        // Made an empty string before NewString runs, so a throw there leaves a valid value and
        // not a pointer to the released object.
        kind_ = Str;
        p_ = nullptr;
    }
    if (!p_) {
        p_ = NewString({});
    } else if (p_->refs > 1) {
        StringObject* copy = NewString(static_cast<StringObject*>(p_)->text);
        --p_->refs;
        p_ = copy;
    }
    return static_cast<StringObject*>(p_)->text;
}

std::string& Value::GrowString(std::size_t size) {
    if (kind_ == Str && p_ && p_->refs > 1) {
        // The copy has the room at once.
        auto* copy = new StringObject;
        try {
            copy->charged.To(StringBytes(size));
            copy->text.reserve(size);
            copy->text.assign(static_cast<StringObject*>(p_)->text);
            copy->charged.To(StringBytes(copy->text.capacity()));
        } catch (...) {
            delete copy;
            throw;
        }
        --p_->refs;
        p_ = copy;
        return copy->text;
    }
    std::string& text = MutableString();
    if (size > text.capacity()) {
        // Grown the way the string itself grows, so appending a piece at a time stays linear.
        const std::size_t room = std::max(size, 2 * text.capacity());
        auto* object = static_cast<StringObject*>(p_);
        object->charged.To(StringBytes(room));
        text.reserve(room);
        object->charged.To(StringBytes(text.capacity()));
    }
    return text;
}

const std::bitset<256>& Value::bits() const {
    static const std::bitset<256> empty;
    return kind_ == Set && p_ ? static_cast<SetObject*>(p_)->bits : empty;
}

std::bitset<256>& Value::MutableBits() {
    if (kind_ != Set || !p_) {
        *this = MakeSet({});
    } else if (p_->refs > 1) {
        *this = MakeSet(bits());
    }
    return static_cast<SetObject*>(p_)->bits;
}

// Needs a value with an array object: neither the kind nor the pointer is checked here.
std::vector<Value>& Value::items() const { return static_cast<ArrayObject*>(p_)->items; }

void Value::Unshare() {
    if (kind_ == Array && p_ && p_->refs > 1) {
        Value copy = Adopt(Array, new ArrayObject);
        auto* object = static_cast<ArrayObject*>(copy.p_);
        object->charged.To(sizeof(ArrayObject) + items().size() * sizeof(Value));
        // Only this level is copied. Nested arrays gain a reference and stay shared until they are
        // unshared themselves.
        object->items = items();
        *this = std::move(copy);
    }
}

std::shared_ptr<HostObject> Value::host() const {
    if (kind_ != Interface || !p_) {
        return nullptr;
    }
    return static_cast<InterfaceObject*>(p_)->object;
}

} // namespace ondavera::pascal
