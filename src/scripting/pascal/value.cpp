#include "scripting/pascal/value.h"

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

Value Value::MakeString(std::string_view text) {
    if (text.empty()) {
        return Value(Str, 0);
    }
    auto* object = new StringObject;
    object->text.assign(text);
    return Adopt(Str, object);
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
    auto* object = new ArrayObject;
    object->items.resize(size);
    return Adopt(Array, object);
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

std::string_view Value::str() const {
    if (kind_ != Str || !p_) {
        return {};
    }
    return static_cast<StringObject*>(p_)->text;
}

std::string& Value::MutableString() {
    if (kind_ != Str) {
        Release();
        kind_ = Str;
        p_ = nullptr;
    }
    if (!p_) {
        p_ = new StringObject;
    } else if (p_->refs > 1) {
        auto* copy = new StringObject;
        copy->text = static_cast<StringObject*>(p_)->text;
        --p_->refs;
        p_ = copy;
    }
    return static_cast<StringObject*>(p_)->text;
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

std::vector<Value>& Value::items() const { return static_cast<ArrayObject*>(p_)->items; }

std::size_t Value::Length() const {
    if (kind_ == Str) {
        return str().size();
    }
    if (kind_ == Array && p_) {
        return items().size();
    }
    if (kind_ == Char) {
        return 1;
    }
    return 0;
}

void Value::Unshare() {
    if (kind_ == Array && p_ && p_->refs > 1) {
        auto* copy = new ArrayObject;
        copy->items = items();
        --p_->refs;
        p_ = copy;
    }
}

std::shared_ptr<HostObject> Value::host() const {
    if (kind_ != Interface || !p_) {
        return nullptr;
    }
    return static_cast<InterfaceObject*>(p_)->object;
}

} // namespace ondavera::pascal
