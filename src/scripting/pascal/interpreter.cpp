/*
 * Runs a compiled script by walking its checked syntax tree. Script keeps the native bindings and
 * the globals; its Compile links natives to symbols, marks the tree through PrepareStmt and fills
 * the globals with defaults, which must happen before anything runs. Each entry creates a Machine,
 * which owns the call frames, the step count and the exceptions being handled, and runs statements
 * with Exec and expressions with Eval. break, continue and exit travel as Flow results, script
 * exceptions and fatal ends as the C++ exceptions Raised and Fatal. Guarded turns those two into
 * RunError for the host.
 */
#include "scripting/pascal/interpreter.h"
#include "scripting/pascal/stdlib.h"

#include <cmath>
#include <pthread.h>
#include <cstring>
#include <limits>

namespace ondavera::pascal {

namespace {

std::string Key(std::string_view name) { return NameKey(name); }

// A script exception on its way up: the object raised and where.
struct Raised {
    Value object;
    Position pos;
};

// An end no script handler may catch: abort, budget, stack depth.
struct Fatal {
    Position pos;
    std::string text;
};

// Tells how a statement ended. Loops consume Break and treat Continue like Normal; Exit passes
// through them up to ExecBody, which drops it.
enum class Flow { Normal, Break, Continue, Exit };

// The stack a run may use from here: the limit asked for, or less when the calling thread's stack
// has less room left (a host thread may have a small one), keeping a margin for the host.
std::size_t StackRoom(const char* here, std::size_t wanted) {
    // A thread's stack never moves: asked once per thread, as asking costs system calls and
    // events run a script many times a second.
    thread_local const char* const low = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) {
            // Null stands for unknown bounds, for which StackRoom returns the limit asked for.
            return static_cast<const char*>(nullptr);
        }
        void* bottom = nullptr;
        std::size_t size = 0;
        const bool known = pthread_attr_getstack(&attr, &bottom, &size) == 0;
        pthread_attr_destroy(&attr);
        return known ? static_cast<const char*>(bottom) : nullptr;
    }();
    // An address below the thread's own stack means the caller runs on some other stack, whose
    // room cannot be worked out from low.
    if (!low || here < low) {
        return wanted;
    }
    const auto room = static_cast<std::size_t>(here - low);
    constexpr std::size_t kMargin = 256u << 10;
    // With 1024 KiB left and 8 MiB wanted, the run gets 1024 - 256 = 768 KiB. With less than the
    // margin left it gets 0, so the first routine call that measures any use of the stack is
    // refused.
    return room > kMargin ? std::min(wanted, room - kMargin) : 0;
}

// A type counts as its own descendant. Types are compared by address, so both must come from the
// same compilation. A null type descends from nothing.
bool Descends(const Type* type, const Type* ancestor) {
    for (; type; type = type->parent) {
        if (type == ancestor) {
            return true;
        }
    }
    return false;
}

// Walks the ancestors like Descends, for callers that have no Type at hand. name is compared as it
// stands with the key of each type, so it has to be passed in key form.
bool HasName(const Type* type, const char* name) {
    for (; type; type = type->parent) {
        if (Key(type->name) == name) {
            return true;
        }
    }
    return false;
}

// How an integer type cuts values to its storage, as the machine's integers of that size would.
enum WrapCode : std::uint8_t { kNoWrap, kInt8, kUInt8, kInt16, kUInt16, kInt32, kUInt32 };

// PrepareExpr stores the code in each expression, so that WrapTo needs no look at the type while
// the script runs. Types other than integers, and 8-byte integers, are not cut.
std::uint8_t WrapOf(const Type* type) {
    const Type* root = Root(type);
    if (root->kind != TypeKind::Integer) {
        return kNoWrap;
    }
    switch (root->size) {
    case 1: return root->isSigned ? kInt8 : kUInt8;
    case 2: return root->isSigned ? kInt16 : kUInt16;
    case 4: return root->isSigned ? kInt32 : kUInt32;
    default: return kNoWrap;
    }
}

// Keeps the low bits and extends them by the type's sign: 300 becomes 44 as kUInt8, and 200
// becomes -56 as kInt8.
[[gnu::always_inline]] inline std::int64_t WrapTo(std::uint8_t code, std::int64_t v) {
    switch (code) {
    case kInt8: return static_cast<std::int8_t>(v);
    case kUInt8: return static_cast<std::uint8_t>(v);
    case kInt16: return static_cast<std::int16_t>(v);
    case kUInt16: return static_cast<std::uint16_t>(v);
    case kInt32: return static_cast<std::int32_t>(v);
    case kUInt32: return static_cast<std::uint32_t>(v);
    default: return v;
    }
}

std::int64_t Wrap(const Type* type, std::int64_t v) { return WrapTo(WrapOf(type), v); }

// Marks what the interpreter asks of every expression again and again.
void PrepareExpr(Expr* e);

// Compile runs this over the main block and each routine body before the first run. The walk has
// to reach each child that can hold an expression: an unmarked variable name has no slot number
// for VarOf to use. A for statement keeps its start in value and its end in condition, so the
// first three calls cover it too.
void PrepareStmt(Stmt* s) {
    if (!s) {
        return;
    }
    PrepareExpr(s->target.get());
    PrepareExpr(s->value.get());
    PrepareExpr(s->condition.get());
    for (StmtPtr& child : s->body) {
        PrepareStmt(child.get());
    }
    PrepareStmt(s->then.get());
    PrepareStmt(s->otherwise.get());
    for (CaseBranch& branch : s->branches) {
        for (ExprPtr& label : branch.labels) {
            PrepareExpr(label.get());
        }
        PrepareStmt(branch.body.get());
    }
    for (Handler& handler : s->handlers) {
        PrepareStmt(handler.body.get());
    }
    for (StmtPtr& child : s->exceptBody) {
        PrepareStmt(child.get());
    }
    for (StmtPtr& child : s->finallyBody) {
        PrepareStmt(child.get());
    }
}

void PrepareExpr(Expr* e) {
    if (!e) {
        return;
    }
    // A range is a pair of bounds, not a value of its type, so it stays unmarked and no ordinal
    // shortcut takes it for an operand.
    if (e->type && e->kind != ExprKind::Range) {
        e->ordinal = IsOrdinal(e->type);
        e->wrap = WrapOf(e->type);
    }
    // Copies the slot and its scope from the symbol into the node, so that VarOf reaches the
    // variable without going through the symbol. A slot number of 0 or more is also the sign by
    // which Operand and EvalOrd recognise a variable.
    if (e->kind == ExprKind::Name && e->symbol && e->symbol->kind == SymbolKind::Var &&
        e->symbol->slot >= 0) {
        e->varSlot = e->symbol->slot;
        e->localVar = e->symbol->local;
    }
    PrepareExpr(e->left.get());
    PrepareExpr(e->right.get());
    for (ExprPtr& arg : e->args) {
        PrepareExpr(arg.get());
    }
}

// Booleans and characters have value kinds of their own, so a computed ordinal has to be given its
// type back: 65 becomes 'A' for Char and stays 65 for an integer or enumeration.
Value MakeOrd(const Type* type, std::int64_t v) {
    switch (type->kind) {
    case TypeKind::Boolean: return Value::MakeBool(v != 0);
    case TypeKind::Char: return Value::MakeChar(static_cast<unsigned char>(v));
    default: return Value::MakeInt(v);
    }
}

const char* KindName(Value::Kind kind) {
    switch (kind) {
    case Value::Empty: return "Empty";
    case Value::Int: return "Int64";
    case Value::Bool: return "Boolean";
    case Value::Char: case Value::Str: return "String";
    case Value::Real: return "Double";
    default: return "Object";
    }
}

[[noreturn]] void ConversionError(const Value& v, const char* to) {
    throw std::runtime_error(std::string("Could not convert variant of type (") + KindName(v.kind()) +
                             ") into type (" + to + ")");
}

// The implicit conversion to an integer, used for Variants and mixed operands. Booleans and
// characters give their ordinal and Empty gives 0. What cannot be converted throws
// std::runtime_error, which the Machine later turns into a script exception.
std::int64_t ToInt(const Value& v) {
    switch (v.kind()) {
    case Value::Int: case Value::Bool: case Value::Char: return v.i();
    case Value::Real: {
        // Rounds in the current rounding mode, by default to even on a tie: 2.5 gives 2 and 3.5
        // gives 4. The range test is negated so that NaN fails it as well. The bound lies just
        // under 2^63, beyond which the cast would be undefined.
        const double r = std::nearbyint(v.r());
        if (!(r >= -9.2e18 && r <= 9.2e18)) {
            ConversionError(v, "Int64");
        }
        return static_cast<std::int64_t>(r);
    }
    case Value::Str: {
        const std::string text(v.str());
        char* end = nullptr;
        // strtoll reports overflow through errno, which it does not reset on success, so it is
        // cleared first. The text must also be used up to its end: '12' gives 12, while '12x' and
        // '1.5' raise the conversion error.
        errno = 0;
        const long long n = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != 0 || errno != 0) {
            ConversionError(v, "Int64");
        }
        return n;
    }
    case Value::Empty: return 0;
    default: ConversionError(v, "Int64");
    }
}

double ToReal(const Value& v) {
    switch (v.kind()) {
    case Value::Int: case Value::Bool: return static_cast<double>(v.i());
    case Value::Real: return v.r();
    case Value::Str: {
        const std::string text(v.str());
        char* end = nullptr;
        const double r = std::strtod(text.c_str(), &end);
        // Empty text and text with something left after the number are both refused, so '2x'
        // raises instead of giving 2.
        if (text.empty() || *end != 0) {
            ConversionError(v, "Double");
        }
        return r;
    }
    case Value::Empty: return 0;
    default: ConversionError(v, "Double");
    }
}

std::string Text(const Value& v) {
    switch (v.kind()) {
    case Value::Str: return std::string(v.str());
    case Value::Char: return std::string(1, static_cast<char>(v.i()));
    default: return ValueText(v);
    }
}

// Gives the value a variable has before its first assignment, and the one an out argument is reset
// to. Strings, sets, arrays without fixed size and references start as a nil of their own kind, so
// code that tests the kind works before anything is stored. Records and fixed arrays are built
// whole, down to their innermost items.
Value Default(const Type* type) {
    switch (type->kind) {
    case TypeKind::Integer: case TypeKind::Enum: case TypeKind::Pointer:
        // An enumeration starts at its lowest member, which need not be 0.
        return Value::MakeInt(type->kind == TypeKind::Enum ? type->low : 0);
    case TypeKind::Boolean: return Value::MakeBool(false);
    case TypeKind::Char: return Value::MakeChar(0);
    case TypeKind::Real: return Value::MakeReal(0);
    case TypeKind::String: return Value::NilOf(Value::Str);
    case TypeKind::Set: return Value::NilOf(Value::Set);
    case TypeKind::Record: {
        Value record = Value::MakeArray(type->fields.size());
        for (std::size_t i = 0; i < type->fields.size(); ++i) {
            record.items()[i] = Default(type->fields[i].type);
        }
        return record;
    }
    case TypeKind::Array: {
        // Both bounds belong to the array: 3..6 gives 6 - 3 + 1 = 4 items.
        const auto size = static_cast<std::size_t>(type->high - type->low + 1);
        Value array = Value::MakeArray(size);
        const Value item = Default(type->element);
        for (Value& v : array.items()) {
            v = item; // records and arrays are shared until written
        }
        return array;
    }
    case TypeKind::DynArray: case TypeKind::OpenArray: return Value::NilOf(Value::Array);
    case TypeKind::Class: return Value::NilOf(Value::Object);
    case TypeKind::Interface: return Value::NilOf(Value::Interface);
    case TypeKind::ProcType: return Value::MakeProc(nullptr);
    default: return Value();
    }
}

// A value made fit for a variable of the type.
Value Coerce(Value v, const Type* type) {
    // The target type decides what comes out. For classes, interfaces, arrays without fixed size,
    // sets and procedure values there is no conversion: a value of another kind becomes the nil of
    // the target's kind. That is how the interface nil Eval gives for 'nil' becomes an object nil
    // in a class variable. Records and Variants pass unchanged.
    switch (type->kind) {
    case TypeKind::Integer:
        if (v.kind() == Value::Int) {
            // Narrow integers lose their high bits, so 70000 stored in a Word becomes 70000 -
            // 65536 = 4464. Eight bytes hold any Int as it is.
            if (type->size < 8) {
                v.SetInt(Wrap(type, v.i()));
            }
            return v;
        }
        return Value::MakeInt(Wrap(type, ToInt(v)));
    case TypeKind::Enum:
        return v.kind() == Value::Int ? v : Value::MakeInt(ToInt(v));
    case TypeKind::Boolean:
        if (v.kind() == Value::Bool) {
            return v;
        }
        if (v.kind() == Value::Str) {
            const std::string key = Key(v.str());
            // Text converts to Boolean by these two words alone, compared by key. A string such as
            // '1' raises the conversion error instead of being read as a number.
            if (key == "true" || key == "false") {
                return Value::MakeBool(key == "true");
            }
            ConversionError(v, "Boolean");
        }
        return Value::MakeBool(ToInt(v) != 0);
    case TypeKind::Char:
        if (v.kind() == Value::Char) {
            return v;
        }
        if (v.kind() == Value::Str) {
            // A string fits a character when it has exactly one byte; the empty string is refused
            // like a longer one.
            if (v.str().size() != 1) {
                ConversionError(v, "Char");
            }
            return Value::MakeChar(static_cast<unsigned char>(v.str()[0]));
        }
        return Value::MakeChar(static_cast<unsigned char>(ToInt(v)));
    case TypeKind::Real:
        // Going through float gives the value the precision of 4 bytes at once, so a Single
        // variable compares like one held in memory of that size.
        if (type->size == 4) {
            return Value::MakeReal(static_cast<float>(ToReal(v)));
        }
        return v.kind() == Value::Real ? v : Value::MakeReal(ToReal(v));
    case TypeKind::String:
        return v.kind() == Value::Str ? v : Value::MakeString(Text(v));
    case TypeKind::DynArray: case TypeKind::OpenArray:
        return v.kind() == Value::Array ? v : Value::NilOf(Value::Array);
    case TypeKind::Class:
        return v.kind() == Value::Object ? v : Value::NilOf(Value::Object);
    case TypeKind::Interface:
        return v.kind() == Value::Interface ? v : Value::NilOf(Value::Interface);
    case TypeKind::ProcType:
        return v.kind() == Value::Proc ? v : Value::MakeProc(nullptr);
    case TypeKind::Set:
        return v.kind() == Value::Set ? v : Value::NilOf(Value::Set);
    default:
        return v;
    }
}

// Gives the address that stands for a reference. Compare uses it for equality and Assigned for its
// nil test. Nil references give null whatever their kind, so a nil object and a nil interface
// compare equal.
const void* Identity(const Value& v) {
    if (v.kind() == Value::Proc) {
        return v.proc();
    }
    if (v.kind() == Value::Interface && v.heap()) {
        const HostObject* object = static_cast<const InterfaceObject*>(v.heap())->object.get();
        return object ? object->Identity() : nullptr; // one object, any holder
    }
    return v.IsHeap() ? v.heap() : nullptr;
}

// Compares two values; -1, 0, 1, or 2 when they have no order (sets, references).
int Compare(const Value& a, const Value& b) {
    const bool aText = a.kind() == Value::Str || a.kind() == Value::Char;
    const bool bText = b.kind() == Value::Str || b.kind() == Value::Char;
    // Text is compared byte by byte, a character counting as a text of length one, so 'a' comes
    // before 'ab'. ca and cb are declared outside the branches because x and y may point at them
    // until the comparison is done.
    if (aText && bText) {
        char ca, cb;
        std::string_view x = a.str(), y = b.str();
        if (a.kind() == Value::Char) {
            ca = static_cast<char>(a.i());
            x = std::string_view(&ca, 1);
        }
        if (b.kind() == Value::Char) {
            cb = static_cast<char>(b.i());
            y = std::string_view(&cb, 1);
        }
        const int c = x.compare(y);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.IsOrdinal() && b.IsOrdinal()) {
        return a.i() < b.i() ? -1 : a.i() > b.i() ? 1 : 0;
    }
    const bool aNum = a.IsOrdinal() || a.kind() == Value::Real;
    const bool bNum = b.IsOrdinal() || b.kind() == Value::Real;
    // A number against text compares by value after converting the text: 10 = '10' holds, and '12'
    // is greater than 9. Text that is no number makes ToReal throw, which EvalOrdBinary catches.
    if ((aNum && (bNum || bText)) || (bNum && aText)) {
        const double x = ToReal(a), y = ToReal(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.kind() == Value::Set || b.kind() == Value::Set) {
        return a.bits() == b.bits() ? 0 : 2;
    }
    if (a.kind() == Value::Empty && b.kind() == Value::Empty) {
        return 0;
    }
    return Identity(a) == Identity(b) ? 0 : 2;
}

// On two sets, <= and >= mean subset and superset: [1] <= [1, 2] holds because no bit of the left
// is missing on the right. Other values go through Compare, whose result 2 makes <> true and each
// other operator false.
bool Relation(Tok op, const Value& a, const Value& b) {
    if (a.kind() == Value::Set && b.kind() == Value::Set) {
        const auto& x = a.bits();
        const auto& y = b.bits();
        switch (op) {
        case Tok::Equal: return x == y;
        case Tok::NotEqual: return x != y;
        case Tok::LessEqual: return (x & ~y).none();
        case Tok::GreaterEqual: return (y & ~x).none();
        default: return false;
        }
    }
    const int c = Compare(a, b);
    switch (op) {
    case Tok::Equal: return c == 0;
    case Tok::NotEqual: return c != 0;
    case Tok::Less: return c == -1;
    case Tok::Greater: return c == 1;
    case Tok::LessEqual: return c == -1 || c == 0;
    case Tok::GreaterEqual: return c == 1 || c == 0;
    default: return false;
    }
}

// Adds, subtracts and multiplies as unsigned numbers, since signed overflow is undefined in C++;
// results wrap around in 64 bits. A zero divisor throws std::runtime_error, without a script
// position.
inline std::int64_t IntOp(Tok op, std::int64_t a, std::int64_t b) {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    switch (op) {
    case Tok::Plus: return static_cast<std::int64_t>(ua + ub);
    case Tok::Minus: return static_cast<std::int64_t>(ua - ub);
    case Tok::Star: return static_cast<std::int64_t>(ua * ub);
    case Tok::Div:
        if (b == 0) {
            throw std::runtime_error("Division by zero");
        }
        // The smallest Int64 divided by -1 does not fit and stops the process on common hardware,
        // so division by -1 is done as a negation that wraps. The remainder for -1 is 0 for any a,
        // and is returned without dividing.
        return b == -1 ? static_cast<std::int64_t>(0 - ua) : a / b;
    case Tok::Mod:
        if (b == 0) {
            throw std::runtime_error("Division by zero");
        }
        return b == -1 ? 0 : a % b;
    case Tok::And: return a & b;
    case Tok::Or: return a | b;
    case Tok::Xor: return a ^ b;
    // Shift counts are taken modulo 64, as C++ leaves larger ones undefined: a shift by 65 moves
    // one bit.
    case Tok::Shl: return static_cast<std::int64_t>(ua << (ub & 63));
    case Tok::Shr: return static_cast<std::int64_t>(ua >> (ub & 63));
    default: return 0;
    }
}

double RealOp(Tok op, double a, double b) {
    switch (op) {
    case Tok::Plus: return a + b;
    case Tok::Minus: return a - b;
    case Tok::Star: return a * b;
    case Tok::Slash:
        // A real division by zero raises like the integer one instead of giving infinity.
        if (b == 0) {
            throw std::runtime_error("Division by zero");
        }
        return a / b;
    default: return 0;
    }
}

// Operators on Variants: the operands' kinds decide.
Value VariantOp(Tok op, const Value& a, const Value& b) {
    // The rules apply in this order: two texts concatenate under +, a Boolean makes and, or and
    // xor logical, and a real operand or the operator / makes the arithmetic real. What remains is
    // Int64 arithmetic. So '30' + 4 gives 34, 7 / 2 gives 3.5, and 'ab' + 'c' gives 'abc'.
    const bool text = (a.kind() == Value::Str || a.kind() == Value::Char) &&
                      (b.kind() == Value::Str || b.kind() == Value::Char);
    if (op == Tok::Plus && text) {
        return Value::MakeString(Text(a) + Text(b));
    }
    if ((a.kind() == Value::Bool || b.kind() == Value::Bool) &&
        (op == Tok::And || op == Tok::Or || op == Tok::Xor)) {
        const bool x = ToInt(a) != 0, y = ToInt(b) != 0;
        return Value::MakeBool(op == Tok::And ? x && y : op == Tok::Or ? x || y : x != y);
    }
    const bool real = op == Tok::Slash || a.kind() == Value::Real || b.kind() == Value::Real;
    if (real && op != Tok::Div && op != Tok::Mod && op != Tok::And && op != Tok::Or &&
        op != Tok::Xor && op != Tok::Shl && op != Tok::Shr) {
        return Value::MakeReal(RealOp(op, ToReal(a), ToReal(b)));
    }
    return Value::MakeInt(IntOp(op, ToInt(a), ToInt(b)));
}

// Where an assignment writes: a value, or one character of the string held there.
struct Place {
    // Points at a Value that lives elsewhere, in a frame, the globals or an array, and is valid
    // just as long as that storage stays put.
    Value* value = nullptr;
    std::int64_t charIndex = 0; // 1-based; 0 for the value itself
};

// Storage for the frames of routine calls, in blocks that are not reallocated while a frame is in
// them. Var parameters and Places point straight at slots, so one growing vector of Values would
// leave those pointers dangling. Frames have to be popped in the reverse order of pushing, which
// Popping in Invoke takes care of.
class StackChunks {
public:
    // Frames come and go in last-in first-out order: the common case only moves the top.
    Value* Push(std::size_t n) {
        if (static_cast<std::size_t>(end_ - top_) >= n) [[likely]] {
            Value* frame = top_;
            top_ += n;
            return frame;
        }
        return PushChunk(n);
    }
    void Pop(Value* frame, std::size_t n) {
        // Resetting the slots releases what they refer to right away and leaves them Empty for the
        // next frame, which Push hands out without clearing.
        for (std::size_t i = n; i-- > 0;) {
            frame[i] = Value();
        }
        top_ = frame;
        // A chunk that empties is kept in chunks_ for the next deep call. Just the pointers go
        // back to the chunk below, whose top was saved in used.
        if (top_ == base_ && current_ > 0) [[unlikely]] {
            // back to the frames of the chunk before
            --current_;
            Chunk& chunk = chunks_[current_];
            base_ = chunk.values.get();
            end_ = base_ + chunk.size;
            top_ = base_ + chunk.used;
        }
    }

private:
    struct Chunk {
        std::unique_ptr<Value[]> values;
        std::size_t size = 0;
        std::size_t used = 0; // of a chunk below the current one: where its top was
    };

    // Called when the rest of the current chunk is too small. That rest stays unused until the
    // frames above are gone: with 10 slots free, a frame of 20 slots goes to the next chunk and
    // the 10 stay as they are.
    Value* PushChunk(std::size_t n) {
        if (!chunks_.empty()) {
            chunks_[current_].used = static_cast<std::size_t>(top_ - base_);
            if (top_ == base_) {
                // too small for this frame: replace it
                chunks_[current_].values.reset(new Value[n]);
                chunks_[current_].size = n;
                return Enter(n);
            }
            ++current_;
        }
        if (current_ >= chunks_.size()) {
            // A short event call needs little; deep runs get large chunks.
            const std::size_t size = std::max<std::size_t>(n, chunks_.empty() ? 256 : 4096);
            chunks_.push_back(Chunk{std::unique_ptr<Value[]>(new Value[size]), size, 0});
        } else if (chunks_[current_].size < n) {
            // A chunk left over from an earlier, deeper call holds no frame now, so its array can
            // be replaced by a larger one.
            chunks_[current_].values.reset(new Value[n]);
            chunks_[current_].size = n;
        }
        return Enter(n);
    }
    // Makes chunks_[current_] the active chunk, with one frame of n slots at its base. current_
    // must be set and the chunk large enough before this is called.
    Value* Enter(std::size_t n) {
        Chunk& chunk = chunks_[current_];
        base_ = chunk.values.get();
        end_ = base_ + chunk.size;
        top_ = base_ + n;
        return base_;
    }

    std::vector<Chunk> chunks_;
    std::size_t current_ = 0;
    Value* base_ = nullptr;
    Value* top_ = nullptr;
    Value* end_ = nullptr;
};

} // namespace

// One entry into a script: its call stack, step count and the exception being handled.
class Machine {
public:
    // Members are initialised in the order of their declaration, so stackBase_ has to be declared
    // ahead of stackLimit_, which is computed from it. globals_ is a raw pointer into the script's
    // vector, so that vector must not grow or be cleared while a Machine exists.
    Machine(Script& script, std::uint64_t budget)
        : metering_(script.meter_), script_(script), globals_(script.globals_.data()), abort_(script.abort_), budget_(budget),
          stackBase_(static_cast<const char*>(__builtin_frame_address(0))),
          stackLimit_(StackRoom(stackBase_, script.stackLimit_)) {}

    Value Main(const Program& program) {
        // The main block gets no frame: its variables are the globals, and frame_ stays null until
        // a routine is called.
        Guarded([&] { ExecBody(*program.main); });
        return Value();
    }

    // Entry for a call from the host, whose arguments are values instead of expressions. The
    // number of arguments must match exactly. A var or out argument is replaced in args by its
    // coerced value and the frame refers to that element, so args must not be resized before
    // Invoke returns.
    Value Call(const Symbol* routine, std::vector<Value>& args) {
        Value result;
        Guarded([&] {
            const Signature& signature = routine->signature;
            if (args.size() != signature.params.size()) {
                throw RunError({0, 0}, "Wrong number of arguments for '" + routine->name + "': " +
                                           std::to_string(signature.params.size()) +
                                           " expected, " + std::to_string(args.size()) + " given");
            }
            result = Invoke(routine, [&](Value* frame) {
                for (std::size_t i = 0; i < args.size(); ++i) {
                    Value v = Coerce(Detached(args[i]), signature.params[i].type);
                    if (signature.params[i].mode == ParamMode::Var ||
                        signature.params[i].mode == ParamMode::Out) {
                        args[i] = std::move(v);
                        frame[i] = Value::MakeRef(&args[i]);
                    } else {
                        frame[i] = std::move(v);
                    }
                }
            });
        });
        return Detached(result);
    }

    // Text crossing to or from the host is copied: reference counts are not shared between
    // threads, and the host may keep what it got after the script runs again elsewhere.
    static Value Detached(const Value& v) {
        // Strings alone are copied; a value of another kind is handed on as it is.
        if (v.kind() != Value::Str) {
            return v;
        }
        // The copy is the host's: the script's memory does not answer for it.
        MeterScope uncharged(nullptr);
        return Value::MakeString(v.str());
    }

private:
    // Wraps a whole entry, so that the host sees each failure as a RunError. The order of the
    // catches matters: bad_alloc and RunError derive from std::exception and would otherwise end
    // in the last catch, which for a RunError would lose its own position.
    template <typename F>
    void Guarded(F&& body) {
        try {
            body();
        } catch (Raised& raised) {
            throw RunError(raised.pos, ExceptionText(raised.object));
        } catch (Fatal& fatal) {
            throw RunError(fatal.pos, fatal.text);
        } catch (const std::bad_alloc&) {
            // By now each Popping has put current_ back. The position is therefore that of the
            // main block's statement, or 0,0 when the host called the routine directly.
            throw RunError(Here(), "Out of memory");
        } catch (const RunError&) {
            throw;
        } catch (const std::exception& error) {
            throw RunError(Here(), error.what());
        }
    }

    static std::string ExceptionText(const Value& object) {
        if (object.kind() == Value::Object && object.heap()) {
            const auto* instance = static_cast<const ClassObject*>(object.heap());
            // Objects whose class descends from Exception report their message; for any other
            // raised object the class name is the useful part.
            if (instance->type && !HasName(instance->type, "exception")) {
                return "Exception of class " + instance->type->name;
            }
            return instance->message;
        }
        return "Exception";
    }

    // current_ is the statement started last in this routine, so positions are those of
    // statements, not of single expressions.
    Position Here() const { return current_ ? current_->pos : Position{0, 0}; }

    [[noreturn]] void Throw(const std::string& text) {
        throw Raised{NewException(text), Here()};
    }

    // exception_ is the type Compile found under the name Exception. Giving it to the engine's own
    // errors lets a script catch them with an ordinary handler for that class.
    Value NewException(const std::string& text) {
        auto* object = new ClassObject;
        object->type = script_.exception_;
        object->message = text;
        return Value::Adopt(Value::Object, object);
    }

    // A loop turn or a call: the host may stop the script here.
    void Tick() {
        // A relaxed load is enough, because the flag guards no other data and is read again at the
        // next tick.
        if (abort_ && abort_->load(std::memory_order_relaxed)) [[unlikely]] {
            Aborted();
        }
        // A budget of 0 means no limit. With a budget of 3, three ticks pass and the fourth ends
        // the script.
        if (budget_ && ++steps_ > budget_) [[unlikely]] {
            OverBudget();
        }
    }
    [[noreturn, gnu::noinline, gnu::cold]] void Aborted() { throw Fatal{Here(), "Script aborted"}; }
    [[noreturn, gnu::noinline, gnu::cold]] void OverBudget() {
        throw Fatal{Here(), "Script exceeded its budget of " + std::to_string(budget_) + " steps"};
    }

    // Follows a reference one step, so a var parameter reads and writes the caller's variable. One
    // step is enough: a var parameter passed on as a var argument goes through Locate, which calls
    // Slot and refers to the final variable.
    Value& Slot(const Symbol* symbol) {
        Value& v = (symbol->local ? frame_ : globals_)[symbol->slot];
        return v.kind() == Value::Ref ? *v.ref() : v;
    }

    // --- calls

    // Runs a script routine in a new frame the filler sets the parameters of.
    template <typename Fill>
    Value Invoke(const Symbol* routine, Fill&& fill) {
        // The checks come before the frame is pushed, so a refused call leaves nothing to undo.
        Tick();
        // Two limits apply. maxDepth_ counts nested script calls, while the distance from
        // stackBase_ measures the native stack, which long nested expressions use up faster than
        // the count of calls shows. The subtraction relies on a stack that grows downwards.
        if (depth_ >= script_.maxDepth_ ||
            static_cast<std::size_t>(stackBase_ - static_cast<const char*>(__builtin_frame_address(0))) >
                stackLimit_) {
            throw Fatal{Here(), "Stack overflow: too many nested calls"};
        }
        const RoutineDecl* decl = routine->decl;
        const std::size_t size = decl->slots.size();
        Value* frame = stack_.Push(size);
        // Puts the caller's state back on a normal return and on any exception. It is set up
        // before the filler runs, because evaluating the arguments can throw when the frame is
        // already pushed.
        struct Popping {
            Machine& m;
            Value* frame;
            std::size_t size;
            Value* saved;
            const Stmt* current;
            ~Popping() {
                m.frame_ = saved;
                m.current_ = current;
                --m.depth_;
                m.stack_.Pop(frame, size);
            }
        } popping{*this, frame, size, frame_, current_};
        ++depth_;
        const std::size_t params = routine->signature.params.size();
        // frame_ still names the caller's frame here, as the arguments are evaluated in the
        // caller's scope, and is switched after the slots are set. Parameters take the first
        // slots, and a function's result follows at index params. A call inside an argument pushes
        // its frame above this one and pops it again before the filler goes on.
        fill(frame);
        for (std::size_t i = params; i < size; ++i) {
            const Type* type = decl->slots[i];
            frame[i] = type->kind == TypeKind::Integer ? Value::MakeInt(0) : Default(type);
        }
        frame_ = frame;
        try {
            ExecBody(*decl->body);
        } catch (const std::bad_alloc&) {
            // Lack of memory is not turned into a script exception, which would need memory itself
            // and could be caught by a handler. It goes up to Guarded.
            throw;
        } catch (const std::exception& error) {
            // Raised and Fatal do not derive from std::exception, so they pass this block
            // unchanged, with the positions they already have.
            throw Convert(error);
        }
        if (routine->signature.result) {
            // The result is moved out before Popping clears the frame, as the return value is
            // built before local objects are destroyed.
            return std::move(frame[params]);
        }
        return Value();
    }

    void ExecBody(Stmt& body) {
        const Flow flow = Exec(body);
        (void)flow; // exit ends the body; break and continue cannot leave it
    }

    // Fills a script routine's parameters from argument expressions, evaluated in the caller.
    Value CallScript(const Symbol* routine, const Signature& signature, std::vector<ExprPtr>& args) {
        const std::size_t n = args.size();
        bool byReference = false;
        for (const Param& param : signature.params) {
            // One var or out parameter is enough to take the longer way below, with its two
            // vectors for characters and held arrays.
            byReference = byReference || param.mode == ParamMode::Var || param.mode == ParamMode::Out;
        }
        if (!byReference) {
            // the arguments go straight into the new frame, evaluated in the caller's
            return Invoke(routine, [&](Value* f) {
                for (std::size_t i = 0; i < n; ++i) {
                    f[i] = Argument(*args[i], signature.params[i].type);
                }
            });
        }
        // var arguments that are string characters go through a copy
        struct CharArg {
            Place place;
            Value copy;
        };
        std::vector<CharArg> chars;
        std::vector<Value> keep;
        // places taken below point into these: they must not move
        chars.reserve(n);
        keep.reserve(n);
        // the arguments go straight into the new frame, evaluated in the caller's
        Value result = Invoke(routine, [&](Value* f) {
            for (std::size_t i = 0; i < n; ++i) {
                const Param& param = signature.params[i];
                if (param.mode == ParamMode::Var || param.mode == ParamMode::Out) {
                    keep.emplace_back();
                    Place place = Locate(*args[i], keep.back());
                    if (place.charIndex) {
                        chars.push_back({place, ReadPlace(place)});
                        f[i] = Value::MakeRef(&chars.back().copy);
                    } else {
                        // An out parameter starts from the default of its type, not from the
                        // caller's old value.
                        if (param.mode == ParamMode::Out) {
                            *place.value = Default(param.type);
                        }
                        f[i] = Value::MakeRef(place.value);
                    }
                } else {
                    f[i] = Argument(*args[i], param.type);
                }
            }
        });
        // After a normal return the characters go back into their strings: for P(s[2]) the routine
        // worked on a copy, which is now written to position 2. WritePlace checks the index again,
        // since the routine may have shortened s. An exception skips this loop and the copies are
        // dropped.
        for (CharArg& arg : chars) {
            WritePlace(arg.place, Value::MakeChar(static_cast<unsigned char>(ToInt(arg.copy))));
        }
        return result;
    }

    Value Argument(Expr& arg, const Type* type) {
        // Both types are known to be whole numbers here, so the operand is read without making a
        // Value first. An Integer 300 passed to a Byte parameter goes through Wrap and arrives as
        // 44.
        if (arg.ordinal && type->kind == TypeKind::Integer) {
            // a value of the parameter's own type fits it already
            return Value::MakeInt(arg.type == type ? Operand(arg) : Wrap(type, Operand(arg)));
        }
        if (type->kind == TypeKind::OpenArray && arg.kind == ExprKind::SetCons &&
            arg.type == type) {
            // A bracketed list given for an open array parameter is built as a new array, each
            // item coerced to the element type.
            Value array = Value::MakeArray(arg.args.size());
            for (std::size_t i = 0; i < arg.args.size(); ++i) {
                array.items()[i] = Coerce(Eval(*arg.args[i]), type->element);
            }
            return array;
        }
        return Coerce(Eval(arg), type);
    }

    // A host routine or method: arguments copied in, var arguments copied back.
    template <typename F>
    Value CallNative(const Signature& signature, std::vector<ExprPtr>& args, F&& call) {
        // Natives work on copies and do not see script variables. For a var or out parameter the
        // place is remembered, and the changed copy is written there after the call. If the call
        // throws, none of these writes happen.
        const std::size_t n = args.size();
        std::vector<Value> values(n);
        std::vector<Place> places(n);
        std::vector<Value> keep(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Param& param = signature.params[i];
            if (param.mode == ParamMode::Var || param.mode == ParamMode::Out) {
                places[i] = Locate(*args[i], keep[i]);
                values[i] = param.mode == ParamMode::Out ? Default(param.type) : ReadPlace(places[i]);
            } else {
                values[i] = Argument(*args[i], param.type);
            }
        }
        // A native call costs one step, counted after its arguments have been evaluated.
        Tick();
        Value result;
        try {
            result = call(std::span<Value>(values));
        } catch (const RunError& error) {
            // A fatal error keeps its own position and stays out of reach of script handlers. Any
            // other becomes a script exception at the statement that made the call.
            if (error.fatal) {
                throw Fatal{error.pos, error.text};
            }
            Throw(error.text);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& error) {
            Throw(error.what());
        }
        for (std::size_t i = 0; i < n; ++i) {
            // value is null for a parameter passed by value, which has nothing to write back. The
            // others are coerced first, since the native may have left a value of another kind in
            // the copy.
            if (places[i].value) {
                WritePlace(places[i], Coerce(std::move(values[i]), signature.params[i].type));
            }
        }
        return signature.result ? Coerce(std::move(result), signature.result) : Value();
    }

    Value CallRoutine(const Symbol* routine, std::vector<ExprPtr>& args) {
        // A routine with a body is script code. Any other needs the index into natives_ that
        // Compile gives to routines with a binding; without one the call raises.
        if (routine->decl && routine->decl->body) {
            return CallScript(routine, routine->signature, args);
        }
        if (routine->native < 0) {
            Throw("'" + routine->name + "' is not available at run time");
        }
        const NativeFn& fn = script_.natives_[static_cast<std::size_t>(routine->native)];
        return CallNative(routine->signature, args, [&](std::span<Value> values) { return fn(values); });
    }

    Value CallProcValue(const Value& proc, const Signature& signature, std::vector<ExprPtr>& args) {
        // A procedure value is just the routine's symbol. For script code the signature of the
        // variable's type guides how arguments are passed, while a native is called by its own
        // signature.
        const Symbol* routine = proc.kind() == Value::Proc ? proc.proc() : nullptr;
        if (!routine) {
            Throw("Call of a nil procedure value");
        }
        if (routine->decl && routine->decl->body) {
            return CallScript(routine, signature, args);
        }
        return CallRoutine(routine, args);
    }

    // A script routine called by one of the engine's classes, with its arguments as values.
    Value CallWithValues(const Value& proc, std::span<Value> args) {
        const Symbol* routine = proc.kind() == Value::Proc ? proc.proc() : nullptr;
        if (!routine) {
            Throw("Call of a nil procedure value");
        }
        if (!routine->decl || !routine->decl->body) {
            Throw("'" + routine->name + "' cannot be called from here");
        }
        const Signature& signature = routine->signature;
        return Invoke(routine, [&](Value* f) {
            // Arguments beyond the declared parameters are ignored. A var parameter gets a plain
            // value here, so what the routine writes to it stays in its own frame.
            for (std::size_t i = 0; i < args.size() && i < signature.params.size(); ++i) {
                f[i] = Coerce(args[i], signature.params[i].type);
            }
        });
    }

    // Sets one of the engine's thread-locals for the length of a native call.
    template <class T> struct ThreadLocalScope {
        // The earlier value is kept and put back, so a native call nested in another one leaves
        // the outer call's setting intact when it ends.
        ThreadLocalScope(T& slot, T value) : slot(slot), outer(slot) { slot = value; }
        ~ThreadLocalScope() { slot = outer; }
        ThreadLocalScope(const ThreadLocalScope&) = delete;
        ThreadLocalScope& operator=(const ThreadLocalScope&) = delete;
        T& slot;
        T outer;
    };
    // Engine classes reach this through currentProcCaller and so run a script routine in the same
    // Machine, sharing its depth and step count. It captures this, so the Machine has to stay at
    // one address.
    const ScriptProcCaller procCaller_ = [this](const Value& proc, std::span<Value> args) {
        return CallWithValues(proc, args);
    };

    Value CallMethod(Expr& object, const Method& method, std::vector<ExprPtr>& args) {
        // The object is evaluated once and before the arguments. A nil object still goes on to
        // ClassMethod, which passes the null pointer along, while a call on a nil interface raises
        // here.
        Value self = Eval(object);
        if (self.kind() == Value::Object) {
            return CallNative(method.signature, args, [&](std::span<Value> values) {
                const ThreadLocalScope<const ScriptProcCaller*> callBack(currentProcCaller, &procCaller_);
                return ClassMethod(self, method, values);
            });
        }
        // `self` holds the object for the call: no counted copy of its holder.
        HostObject* host = self.kind() == Value::Interface && self.heap()
                               ? static_cast<InterfaceObject*>(self.heap())->object.get()
                               : nullptr;
        if (!host) {
            Throw("Access violation: method '" + method.name + "' called on nil");
        }
        return CallNative(method.signature, args, [&](std::span<Value> values) {
            const ThreadLocalScope<const Type*> streams(currentMemoryStreamType, script_.memoryStream_);
            return host->Invoke(method, values);
        });
    }

    Value Construct(const Type* type, const Method& method, std::vector<ExprPtr>& args) {
        return CallNative(method.signature, args, [&](std::span<Value> values) {
            // Three sources are tried in order: a class the host bound under this type's own name,
            // a descendant of Exception, and the engine's classes. The first looks at the type's
            // name alone, so a descendant of a bound class is not found through its ancestor.
            const auto host = script_.classes_.find(Key(type->name));
            if (host != script_.classes_.end()) {
                return host->second(type, values);
            }
            if (HasName(type, "exception")) {
                auto* object = new ClassObject;
                Value instance = Value::Adopt(Value::Object, object);
                object->type = type;
                // The first argument becomes the message, whichever constructor was called;
                // without arguments the message is empty.
                object->message = values.empty() ? std::string() : Text(values[0]);
                return instance;
            }
            return Value::Adopt(Value::Object, NewClassObject(type, values));
        });
    }

    // The engine's own classes (stdlib_classes.cpp).
    static Value ClassMethod(const Value& self, const Method& method, std::span<Value> args) {
        auto* object = static_cast<ClassObject*>(self.heap());
        // An object that carries a host part is served by it; any other, nil included, goes to the
        // engine's own methods.
        if (object && object->host) {
            return object->host->Invoke(*object, method, args);
        }
        return ClassObjectMethod(object, method, args);
    }

    // A failed property access of a host class: its text as a script exception, or the end of
    // the script for a fatal error.
    [[noreturn]] void HostFailed(const std::runtime_error& error) {
        if (const auto* run = dynamic_cast<const RunError*>(&error); run && run->fatal) {
            throw Fatal{run->pos, run->text};
        }
        Throw(error.what());
    }

    ClassObject& ObjectOf(const Value& self, const std::string& name, const char* access) {
        // The common nil test for property access. The returned object belongs to self, so self
        // must be held for as long as the reference is used.
        auto* object = static_cast<ClassObject*>(self.heap());
        if (!object) {
            Throw("Access violation: property '" + name + "' " + access + " nil");
        }
        return *object;
    }

    Value GetProperty(const Value& self, const std::string& name) {
        ClassObject& object = ObjectOf(self, name, "read from");
        const std::string key = Key(name);
        // message is answered from the object itself before the host part or the engine's classes
        // are asked, for reading here and for writing in SetProperty.
        if (key == "message") {
            return Value::MakeString(object.message);
        }
        // Only runtime errors are translated. A Raised or Fatal thrown by script code that a
        // property access ran passes through untouched.
        try {
            return object.host ? object.host->Get(object, key) : ClassObjectProperty(object, key);
        } catch (const std::runtime_error& error) {
            HostFailed(error);
        }
    }

    void SetProperty(const Value& self, const std::string& name, const Value& v) {
        ClassObject& object = ObjectOf(self, name, "written to");
        const std::string key = Key(name);
        if (key == "message") {
            object.message = Text(v);
            return;
        }
        try {
            if (object.host) {
                object.host->Set(object, key, v);
            } else {
                SetClassObjectProperty(object, key, v);
            }
        } catch (const std::runtime_error& error) {
            HostFailed(error);
        }
    }

    // object.Name[index] and object[index]: e.text names the property, e.left is the object.
    Value GetItem(Expr& e) {
        const Value self = Eval(*e.left);
        const Value index = Eval(*e.args[0]);
        ClassObject& object = ObjectOf(self, e.text, "read from");
        try {
            return object.host ? object.host->GetItem(object, Key(e.text), index)
                               : ClassObjectItem(object, Key(e.text), index);
        } catch (const std::runtime_error& error) {
            HostFailed(error);
        }
    }

    void SetItem(Expr& target, const Value& v) {
        // The caller has evaluated and coerced v already, so side effects come in the order value,
        // object, index.
        const Value self = Eval(*target.left);
        const Value index = Eval(*target.args[0]);
        ClassObject& object = ObjectOf(self, target.text, "written to");
        try {
            if (object.host) {
                object.host->SetItem(object, Key(target.text), index, v);
            } else {
                SetClassObjectItem(object, Key(target.text), index, v);
            }
        } catch (const std::runtime_error& error) {
            HostFailed(error);
        }
    }

    // --- places

    std::int64_t CheckedIndex(std::int64_t index, std::int64_t low, std::size_t count,
                              const char* what) {
        // Returns the distance from low, ready to index items: for bounds 3..6, low is 3 and count
        // 4, so index 5 gives 2 and index 7 raises 'Array index 7 out of range 3..6'. A count of 0
        // refuses any index.
        if (index < low || index - low >= static_cast<std::int64_t>(count)) {
            Throw(std::string(what) + " index " + std::to_string(index) + " out of range " +
                  (count == 0 ? std::string("(empty)")
                              : std::to_string(low) + ".." +
                                    std::to_string(low + static_cast<std::int64_t>(count) - 1)));
        }
        return index - low;
    }

    // The variable an expression names, made unshared down its path so that a write stays in it.
    // keep holds a dynamic array reached through a value for as long as the place is used.
    Place Locate(Expr& e, Value& keep) {
        // Follows the expression from its root variable outwards and returns a pointer to the last
        // slot. Nothing should run between this call and the use of the place that could resize an
        // array on the path.
        switch (e.kind) {
        case ExprKind::Name:
            return Place{&Slot(e.symbol)};
        case ExprKind::Field: {
            Place base = Locate(*e.left, keep);
            Value* record = base.value;
            // Records share their storage until one of them is written. The copy is split off
            // before a pointer into it is handed out, or the write would show in other variables
            // that hold the same record.
            record->Unshare();
            return Place{&record->items()[static_cast<std::size_t>(e.field)]};
        }
        case ExprKind::Index: {
            const Type* type = e.left->type;
            Place place;
            // A dynamic array is a reference: evaluating the left side reaches the same items, so
            // it need not name a variable and may be a function's result. It is deliberately not
            // unshared below, since a write has to show in each variable that refers to the array.
            if (type->kind == TypeKind::DynArray) {
                keep = Eval(*e.left);
                place.value = &keep;
            } else {
                place = Locate(*e.left, keep);
            }
            for (ExprPtr& indexExpr : e.args) {
                const std::int64_t index = EvalOrd(*indexExpr);
                Value* container = place.value;
                switch (type->kind) {
                case TypeKind::String: {
                    // A character has no Value of its own, so the place stays on the string and
                    // remembers the 1-based index. Setting type to null ends the walk, as nothing
                    // can be indexed below a character.
                    CheckedIndex(index, 1, container->Length(), "String");
                    place.charIndex = index;
                    type = nullptr;
                    break;
                }
                case TypeKind::DynArray: case TypeKind::OpenArray: {
                    if (container->kind() != Value::Array || !container->heap()) {
                        // With a count of 0 this check throws for any index, so control does not
                        // reach the items of a nil array.
                        CheckedIndex(index, 0, 0, "Array");
                    }
                    // An open array parameter may share its items with the caller's array, so it
                    // is split off before a write.
                    if (type->kind == TypeKind::OpenArray) {
                        container->Unshare();
                    }
                    const std::int64_t at = CheckedIndex(index, 0, container->items().size(), "Array");
                    place.value = &container->items()[static_cast<std::size_t>(at)];
                    type = type->element;
                    break;
                }
                case TypeKind::Array: {
                    // Fixed arrays are values like records and need the same split before a write.
                    container->Unshare();
                    const std::int64_t at =
                        CheckedIndex(index, type->low, container->items().size(), "Array");
                    place.value = &container->items()[static_cast<std::size_t>(at)];
                    type = type->element;
                    break;
                }
                default:
                    Throw("Variable expected");
                }
                if (!type) {
                    break;
                }
            }
            return place;
        }
        default:
            Throw("Variable expected");
        }
    }

    Value ReadPlace(const Place& place) {
        if (place.charIndex) {
            return Value::MakeChar(static_cast<unsigned char>(
                place.value->str()[static_cast<std::size_t>(place.charIndex - 1)]));
        }
        return *place.value;
    }

    void WritePlace(const Place& place, Value v) {
        if (place.charIndex) {
            std::string& text = place.value->MutableString();
            // The index was checked in Locate, but a routine that ran since then may have given
            // the string another length.
            CheckedIndex(place.charIndex, 1, text.size(), "String");
            text[static_cast<std::size_t>(place.charIndex - 1)] = static_cast<char>(v.i());
            return;
        }
        *place.value = std::move(v);
    }

    // --- expressions

    bool EvalBool(Expr& e) {
        // Conditions of static type Boolean stay plain integers from end to end. For a Variant the
        // value decides: text has to read true or false, and other kinds count as true when their
        // integer value is not 0.
        if (e.type->kind == TypeKind::Boolean) {
            return (e.kind == ExprKind::Binary ? EvalOrdBinary(e) : EvalOrd(e)) != 0;
        }
        const Value v = Eval(e);
        if (v.kind() == Value::Str) {
            return Coerce(v, e.type->kind == TypeKind::Variant ? BooleanType() : e.type).i() != 0;
        }
        return ToInt(v) != 0;
    }

    static const Type* BooleanType() {
        // Coerce needs a target type to read text as a Boolean, and a Variant expression has none
        // to offer. This one is made once and shared by all Machines.
        static const Type boolean = [] {
            Type t;
            t.kind = TypeKind::Boolean;
            t.high = 1;
            return t;
        }();
        return &boolean;
    }

    double EvalReal(Expr& e) {
        // Computes with doubles directly: in (a + b) * 2 neither the sum nor the product is
        // wrapped in a Value. Ordinal operands are evaluated as integers and widened here, so 2
        // becomes 2.0. Expressions of other shapes go through Eval and ToReal.
        if (e.type && IsOrdinal(e.type)) {
            return static_cast<double>(EvalOrd(e));
        }
        if (e.kind == ExprKind::Binary && e.type && e.type->kind == TypeKind::Real) {
            const Tok op = e.op;
            if (op == Tok::Plus || op == Tok::Minus || op == Tok::Star || op == Tok::Slash) {
                const double a = EvalReal(*e.left);
                const double b = EvalReal(*e.right);
                return RealOp(op, a, b);
            }
        }
        if (e.kind == ExprKind::Real) {
            return e.real;
        }
        return ToReal(Eval(e));
    }

    static bool IsStaticOrdinal(const Expr& e) { return e.ordinal; }

    Value& VarOf(const Expr& e) {
        // Reaches the same variable as Slot, but through the marks PrepareExpr left in the node,
        // so it may be used just where varSlot is 0 or more.
        Value& v = (e.localVar ? frame_ : globals_)[e.varSlot];
        return v.kind() == Value::Ref ? *v.ref() : v;
    }

    // An operand of an ordinal operator: variables and literals without a call.
    [[gnu::always_inline]] std::int64_t Operand(Expr& e) {
        if (e.varSlot >= 0) {
            return VarOf(e).i();
        }
        if (e.kind == ExprKind::Integer) {
            return static_cast<std::int64_t>(e.integer);
        }
        return EvalOrd(e);
    }

    // The integer path for ordinal expressions: a Boolean gives 0 or 1, a character its code, an
    // enumeration its number. Function calls and other forms without a shortcut fall out of the
    // switch to Eval at the end, where a Variant result is converted by ToInt.
    std::int64_t EvalOrd(Expr& e) {
        if (e.varSlot >= 0) {
            return VarOf(e).i();
        }
        switch (e.kind) {
        case ExprKind::Integer:
            return static_cast<std::int64_t>(e.integer);
        case ExprKind::String:
            // A character literal as a number: 'A' gives 65. The byte is read unsigned, so codes
            // above 127 do not turn negative.
            return e.text.empty() ? 0 : static_cast<unsigned char>(e.text[0]);
        case ExprKind::Name:
            if (e.symbol->kind == SymbolKind::Var) {
                return Slot(e.symbol).i();
            }
            if (e.symbol->kind == SymbolKind::Const) {
                return e.symbol->value.i;
            }
            break;
        case ExprKind::Unary: {
            if (e.op == Tok::Not) {
                const std::int64_t v = EvalOrd(*e.left);
                // not is logical for Boolean and bitwise for integers: not 5 is -6 in 64 bits,
                // which a Byte cuts to 250.
                return e.type->kind == TypeKind::Boolean ? (v == 0 ? 1 : 0) : WrapTo(e.wrap, ~v);
            }
            if (e.op == Tok::Minus) {
                return WrapTo(e.wrap, IntOp(Tok::Minus, 0, EvalOrd(*e.left)));
            }
            if (e.op == Tok::Plus) {
                return EvalOrd(*e.left);
            }
            break;
        }
        case ExprKind::Binary:
            return EvalOrdBinary(e);
        default:
            break;
        }
        const Value v = Eval(e);
        return v.IsOrdinal() ? v.i() : ToInt(v);
    }

    std::int64_t EvalOrdBinary(Expr& e) {
        const Tok op = e.op;
        switch (op) {
        case Tok::Equal: case Tok::NotEqual: case Tok::Less: case Tok::Greater:
        case Tok::LessEqual: case Tok::GreaterEqual: {
            // With both sides ordinal no Value is made. Both are Int64 by now, so mixed signs
            // compare by value: -1 is less than a Cardinal 1.
            if (IsStaticOrdinal(*e.left) && IsStaticOrdinal(*e.right)) {
                const std::int64_t a = Operand(*e.left);
                const std::int64_t b = Operand(*e.right);
                switch (op) {
                case Tok::Equal: return a == b;
                case Tok::NotEqual: return a != b;
                case Tok::Less: return a < b;
                case Tok::Greater: return a > b;
                case Tok::LessEqual: return a <= b;
                default: return a >= b;
                }
            }
            const Value a = Eval(*e.left);
            const Value b = Eval(*e.right);
            // A comparison may have to convert text to a number. If that fails, the error becomes
            // a script exception here, at the running statement.
            try {
                return Relation(op, a, b);
            } catch (const std::exception& error) {
                Throw(error.what());
            }
        }
        case Tok::In: {
            const std::int64_t a = EvalOrd(*e.left);
            const Value set = Eval(*e.right);
            // Set members lie in 0..255, so a value outside is in no set. The range test must come
            // first, because bitset::test throws for a position out of range.
            return a >= 0 && a < 256 && set.bits().test(static_cast<std::size_t>(a));
        }
        case Tok::Is:
            return Is(e);
        case Tok::And:
            // The right side is evaluated only when the left does not decide, so (i < n) and (a[i]
            // = 0) does not index past the end. On integers the same operator works on bits,
            // further down.
            if (e.type->kind == TypeKind::Boolean) {
                return EvalBool(*e.left) && EvalBool(*e.right);
            }
            break;
        case Tok::Or:
            if (e.type->kind == TypeKind::Boolean) {
                return EvalBool(*e.left) || EvalBool(*e.right);
            }
            break;
        case Tok::Xor:
            if (e.type->kind == TypeKind::Boolean) {
                return EvalBool(*e.left) != EvalBool(*e.right);
            }
            break;
        default:
            break;
        }
        const std::int64_t a = Operand(*e.left);
        const std::int64_t b = Operand(*e.right);
        // In 32 bits, -1 shr 28 is 15. Done on the sign-extended 64-bit number it would leave the
        // low 32 bits all set, which cut to an Integer is -1 again. The count is taken modulo 32
        // here, so a shift by 33 moves one bit.
        if ((op == Tok::Shl || op == Tok::Shr) && Root(e.type)->size == 4) {
            // 32-bit shifts stay in 32 bits, as the type's arithmetic does
            const auto ua = static_cast<std::uint32_t>(a);
            const std::uint32_t r = op == Tok::Shl ? ua << (b & 31) : ua >> (b & 31);
            return WrapTo(e.wrap, r);
        }
        const auto ua = static_cast<std::uint64_t>(a);
        const auto ub = static_cast<std::uint64_t>(b);
        // Gives the same results as IntOp, cut to the expression's type: 200 + 100 is 300, which
        // an unsigned 1-byte result turns into 44. The division cases are written out so that a
        // zero divisor raises with the script's position.
        switch (op) {
        case Tok::Plus: return WrapTo(e.wrap, static_cast<std::int64_t>(ua + ub));
        case Tok::Minus: return WrapTo(e.wrap, static_cast<std::int64_t>(ua - ub));
        case Tok::Star: return WrapTo(e.wrap, static_cast<std::int64_t>(ua * ub));
        case Tok::Div: case Tok::Mod:
            if (b == 0) [[unlikely]] {
                Throw("Division by zero");
            }
            if (b == -1) [[unlikely]] {
                return WrapTo(e.wrap, op == Tok::Div ? static_cast<std::int64_t>(0 - ua) : 0);
            }
            return WrapTo(e.wrap, op == Tok::Div ? a / b : a % b);
        default:
            return WrapTo(e.wrap, IntOp(op, a, b));
        }
    }

    bool Is(Expr& e) {
        // For a class the type chain of the object is searched; for an interface the object is
        // asked for the target's guid. Nil is an instance of nothing and gives false in both
        // cases.
        const Value v = Eval(*e.left);
        const Type* target = e.right->type;
        if (target->kind == TypeKind::Class) {
            return v.kind() == Value::Object && v.heap() &&
                   Descends(static_cast<ClassObject*>(v.heap())->type, target);
        }
        std::shared_ptr<HostObject> host = v.host();
        return host && host->Query(target->guid) != nullptr;
    }

    Value As(Expr& e) {
        Value v = Eval(*e.left);
        const Type* target = e.right->type;
        if (target->kind == TypeKind::Class) {
            // Nil passes any class cast unchanged, while a live object of an unrelated class
            // raises.
            if (v.kind() == Value::Object && !v.heap()) {
                return v;
            }
            if (v.kind() != Value::Object ||
                !Descends(static_cast<ClassObject*>(v.heap())->type, target)) {
                Throw("Invalid class typecast");
            }
            return v;
        }
        std::shared_ptr<HostObject> host = v.host();
        if (!host) {
            // A nil interface and an Empty Variant stay nil through the cast. Any other value
            // without a host object is not an interface at all and raises.
            if (v.kind() == Value::Interface || v.kind() == Value::Empty) {
                return Value::NilOf(Value::Interface);
            }
            Throw("Invalid type cast: not an interface");
        }
        // The result holds what Query returned, which can be a different object from the
        // operand's.
        std::shared_ptr<HostObject> other = host->Query(target->guid);
        if (!other) {
            Throw("Interface not supported: the object has no '" + target->name + "'");
        }
        return Value::MakeInterface(std::move(other));
    }

    Value ConstValueOf(const Symbol* symbol) {
        const ConstValue& c = symbol->value;
        switch (c.kind) {
        case ConstValue::Int: return MakeOrd(symbol->type, c.i);
        case ConstValue::Real: return Value::MakeReal(c.r);
        case ConstValue::Str:
            // A constant of type Char is stored as text, so its one character is turned into a
            // Char value, the kind that character variables hold.
            return symbol->type->kind == TypeKind::Char && c.s.size() == 1
                       ? Value::MakeChar(static_cast<unsigned char>(c.s[0]))
                       : Value::MakeString(c.s);
        case ConstValue::Set: return Value::MakeSet(c.set);
        case ConstValue::Nil: return Default(symbol->type);
        default: return Value();
        }
    }

    // A failure of the library's C++ (a conversion, a bad format) becomes a script exception
    // where the script is: at the end of the routine it happened in, before its frame goes, or at
    // a try statement.
    Raised Convert(const std::exception& error) { return Raised{NewException(error.what()), Here()}; }

    Value Eval(Expr& e) { return EvalInner(e); }

    // Evaluates any expression to a Value, choosing the path by the types the checker left in the
    // tree. Ordinal and real operators are passed to EvalOrd and EvalReal and their result is
    // wrapped once at the end.
    Value EvalInner(Expr& e) {
        switch (e.kind) {
        case ExprKind::Integer:
            return Value::MakeInt(static_cast<std::int64_t>(e.integer));
        case ExprKind::Real:
            return Value::MakeReal(e.real);
        case ExprKind::String:
            if (e.type && e.type->kind == TypeKind::Char) {
                return Value::MakeChar(static_cast<unsigned char>(e.text[0]));
            }
            return Value::MakeString(e.text);
        case ExprKind::Nil:
            // nil carries no type here. Coerce turns it into the nil of the target's kind when it
            // is assigned or passed.
            return Value::NilOf(Value::Interface);
        case ExprKind::Name: {
            const Symbol* symbol = e.symbol;
            switch (symbol->kind) {
            case SymbolKind::Var: return VarOf(e);
            case SymbolKind::Const: return ConstValueOf(symbol);
            case SymbolKind::Routine:
                // A routine's name means either the routine as a value or a call without
                // arguments. A procedure type on the node asks for the value, except when the
                // routine is a function without parameters that returns this very type: then it is
                // called, and its result is what the expression wants.
                if (e.type && e.type->kind == TypeKind::ProcType &&
                    !(symbol->signature.result && symbol->signature.params.empty() &&
                      symbol->signature.result == e.type)) {
                    return Value::MakeProc(symbol);
                }
                {
                    std::vector<ExprPtr> none;
                    return CallRoutine(symbol, none);
                }
            case SymbolKind::Builtin: {
                std::vector<ExprPtr> none;
                return Builtin(e, symbol->builtin, none);
            }
            default:
                Throw("'" + symbol->name + "' has no value");
            }
        }
        case ExprKind::Field: {
            // A method named without parentheses is called with no arguments. In front of a
            // constructor stands a type name, so left is taken for its symbol's type and not
            // evaluated.
            if (e.method) {
                std::vector<ExprPtr> none;
                if (e.method->isConstructor) {
                    return Construct(e.left->symbol->type, *e.method, none);
                }
                return CallMethod(*e.left, *e.method, none);
            }
            Value object = Eval(*e.left);
            if (e.left->type->kind == TypeKind::Record) {
                return object.items()[static_cast<std::size_t>(e.field)];
            }
            return GetProperty(object, e.text);
        }
        case ExprKind::Index:
            return EvalIndex(e);
        case ExprKind::Call:
            return EvalCall(e);
        case ExprKind::Unary:
            if (e.op == Tok::At) {
                return Value::MakeProc(e.left->symbol);
            }
            if (IsStaticOrdinal(e)) {
                return MakeOrd(e.type, EvalOrd(e));
            }
            if (e.type->kind == TypeKind::Real) {
                const double v = EvalReal(*e.left);
                return Value::MakeReal(e.op == Tok::Minus ? -v : v);
            }
            {
                const Value v = Eval(*e.left);
                if (e.op == Tok::Not) {
                    return v.kind() == Value::Bool ? Value::MakeBool(v.i() == 0) : Value::MakeInt(~ToInt(v));
                }
                if (v.kind() == Value::Real) {
                    return Value::MakeReal(e.op == Tok::Minus ? -v.r() : v.r());
                }
                return Value::MakeInt(e.op == Tok::Minus ? IntOp(Tok::Minus, 0, ToInt(v)) : ToInt(v));
            }
        case ExprKind::Binary:
            return EvalBinary(e);
        case ExprKind::SetCons: {
            if (e.type && e.type->kind == TypeKind::OpenArray) {
                Value array = Value::MakeArray(e.args.size());
                for (std::size_t i = 0; i < e.args.size(); ++i) {
                    array.items()[i] = Coerce(Eval(*e.args[i]), e.type->element);
                }
                return array;
            }
            std::bitset<256> bits;
            for (ExprPtr& item : e.args) {
                std::int64_t low, high;
                if (item->kind == ExprKind::Range) {
                    low = EvalOrd(*item->left);
                    high = EvalOrd(*item->right);
                } else {
                    low = high = EvalOrd(*item);
                }
                // A range that runs backwards, such as 5..3, adds nothing, so its bounds are not
                // tested. Otherwise both ends must fit before the loop sets bits.
                if (low <= high && (low < 0 || high > 255)) {
                    Throw("Set element out of range 0..255");
                }
                for (std::int64_t v = low; v <= high; ++v) {
                    bits.set(static_cast<std::size_t>(v));
                }
            }
            return Value::MakeSet(bits);
        }
        case ExprKind::Range:
            break;
        }
        Throw("Expression cannot be evaluated");
    }

    Value EvalBinary(Expr& e) {
        if (e.op == Tok::As) {
            return As(e);
        }
        if (IsStaticOrdinal(e)) {
            return MakeOrd(e.type, EvalOrdBinary(e));
        }
        switch (e.type->kind) {
        case TypeKind::Real:
            return Value::MakeReal(EvalReal(e));
        case TypeKind::String: {
            // left is a Value of this expression, so the right text is appended to it and a chain
            // of + goes on extending one text. MutableString keeps a variable that shares the text
            // unchanged. The size passed is the length of both parts together.
            Value left = Eval(*e.left);
            const Value right = Eval(*e.right);
            if (left.kind() != Value::Str) {
                left = Value::MakeString(Text(left));
            }
            std::string& text = left.MutableString(left.Length() + (right.kind() == Value::Char ? 1 : right.str().size()));
            if (right.kind() == Value::Char) {
                text.push_back(static_cast<char>(right.i()));
            } else {
                text.append(right.str());
            }
            return left;
        }
        case TypeKind::Set: {
            const Value a = Eval(*e.left);
            const Value b = Eval(*e.right);
            std::bitset<256> bits = a.bits();
            // For [1, 2] and [2, 3], + gives [1, 2, 3], - gives [1] and *, the remaining operator,
            // gives [2].
            switch (e.op) {
            case Tok::Plus: bits |= b.bits(); break;
            case Tok::Minus: bits &= ~b.bits(); break;
            default: bits &= b.bits(); break;
            }
            return Value::MakeSet(bits);
        }
        default: {
            if (e.op == Tok::And || e.op == Tok::Or) {
                // Variant Booleans still short-circuit
                const Value a = Eval(*e.left);
                // A left Boolean that settles the result is returned without evaluating the right
                // side. Any other left value needs both operands, and VariantOp decides between
                // logic and bits.
                if (a.kind() == Value::Bool && (e.op == Tok::And ? a.i() == 0 : a.i() != 0)) {
                    return a;
                }
                return VariantOp(e.op, a, Eval(*e.right));
            }
            const Value a = Eval(*e.left);
            const Value b = Eval(*e.right);
            return VariantOp(e.op, a, b);
        }
        }
    }

    Value EvalIndex(Expr& e) {
        if (!e.text.empty()) {
            return GetItem(e);
        }
        // Reads through values and does not call Locate, so nothing is unshared for a read and the
        // left side may be any expression.
        Value current = Eval(*e.left);
        const Type* type = e.left->type;
        for (ExprPtr& indexExpr : e.args) {
            const std::int64_t index = EvalOrd(*indexExpr);
            switch (type->kind) {
            case TypeKind::String: case TypeKind::Variant: {
                // A Variant can hold a single character, which counts as a string of length one
                // and has index 1 alone.
                if (current.kind() == Value::Char) {
                    CheckedIndex(index, 1, 1, "String");
                    return current;
                }
                const std::string_view text = current.str();
                CheckedIndex(index, 1, text.size(), "String");
                return Value::MakeChar(static_cast<unsigned char>(text[static_cast<std::size_t>(index - 1)]));
            }
            case TypeKind::DynArray: case TypeKind::OpenArray: {
                const std::size_t size = current.kind() == Value::Array && current.heap()
                                             ? current.items().size()
                                             : 0;
                // size is 0 for a nil array, and the check then raises for any index, so items is
                // not read.
                const std::int64_t at = CheckedIndex(index, 0, size, "Array");
                // The item is taken out first, because assigning to current can release the array
                // the item lives in.
                Value item = current.items()[static_cast<std::size_t>(at)];
                current = std::move(item);
                type = type->element;
                break;
            }
            case TypeKind::Array: {
                const std::int64_t at = CheckedIndex(index, type->low, current.items().size(), "Array");
                Value item = current.items()[static_cast<std::size_t>(at)];
                current = std::move(item);
                type = type->element;
                break;
            }
            default:
                Throw("Value cannot be indexed");
            }
        }
        return current;
    }

    // Sorts out what the call syntax means, in this order: a type cast, a name (routine, built-in
    // or procedure variable), a method or constructor, and last any expression that yields a
    // procedure value, such as an array item.
    Value EvalCall(Expr& e) {
        Expr& callee = *e.left;
        if (e.isTypeCast) {
            return TypeCast(e);
        }
        if (callee.kind == ExprKind::Name) {
            const Symbol* symbol = callee.symbol;
            switch (symbol->kind) {
            case SymbolKind::Routine: return CallRoutine(symbol, e.args);
            case SymbolKind::Builtin: return Builtin(e, symbol->builtin, e.args);
            case SymbolKind::Var:
                return CallProcValue(Slot(symbol), symbol->type->signature, e.args);
            default: break;
            }
        }
        if (e.method) {
            if (e.method->isConstructor) {
                return Construct(callee.left->symbol->type, *e.method, e.args);
            }
            return CallMethod(*callee.left, *e.method, e.args);
        }
        const Value proc = Eval(callee);
        return CallProcValue(proc, callee.type->signature, e.args);
    }

    Value TypeCast(Expr& e) {
        const Type* target = e.type;
        Expr& arg = *e.args[0];
        if (IsOrdinal(target)) {
            // Between ordinals a cast keeps the number and cuts it to the target: Byte(300) is 44
            // and Char(65) is 'A'. From any other type, Coerce applies the conversion rules and
            // may raise.
            if (arg.type && IsOrdinal(arg.type)) {
                return MakeOrd(target, Wrap(target, EvalOrd(arg)));
            }
            return Coerce(Eval(arg), target);
        }
        if (target->kind == TypeKind::Interface) {
            Value v = Eval(arg);
            if (v.kind() != Value::Interface) {
                return Value::NilOf(Value::Interface);
            }
            std::shared_ptr<HostObject> host = v.host();
            // A target with a guid is requested from the object, which must have it. Without a
            // guid there is nothing to ask for, and the reference passes unchanged.
            if (host && !target->guid.empty()) {
                std::shared_ptr<HostObject> other = host->Query(target->guid);
                if (!other) {
                    Throw("Invalid type cast: the object has no '" + target->name + "'");
                }
                return Value::MakeInterface(std::move(other));
            }
            return v;
        }
        if (target->kind == TypeKind::Variant) {
            return Eval(arg);
        }
        return Coerce(Eval(arg), target);
    }

    // --- built-in routines

    Value Builtin(Expr& e, int id, std::vector<ExprPtr>& args) {
        // Arguments arrive unevaluated, because several built-ins need a place or just a type. The
        // result type, where it matters, is the one the checker put on e.
        switch (id) {
        case bLength: {
            Expr& arg = *args[0];
            // The length of a fixed array follows from its type, 4 for 3..6, so the argument is
            // not evaluated.
            if (arg.type->kind == TypeKind::Array) {
                return Value::MakeInt(arg.type->high - arg.type->low + 1);
            }
            if (arg.kind == ExprKind::Name && arg.symbol->kind == SymbolKind::Var) {
                return Value::MakeInt(static_cast<std::int64_t>(Slot(arg.symbol).Length()));
            }
            return Value::MakeInt(static_cast<std::int64_t>(Eval(arg).Length()));
        }
        case bSetLength: {
            Value keep;
            Place place = Locate(*args[0], keep);
            // Each further argument sizes one more dimension. All of them are evaluated and
            // checked before Resize changes anything, so a bad length leaves the variable as it
            // was.
            std::vector<std::int64_t> sizes;
            for (std::size_t i = 1; i < args.size(); ++i) {
                const std::int64_t n = EvalOrd(*args[i]);
                if (n < 0 || n > (std::int64_t{1} << 31)) {
                    Throw("Invalid length " + std::to_string(n));
                }
                sizes.push_back(n);
            }
            Resize(*place.value, args[0]->type, sizes, 0);
            return Value();
        }
        case bHigh: case bLow: {
            Expr& arg = *args[0];
            const Type* type = arg.type;
            const bool high = id == bHigh;
            // A type name has no value to evaluate: its own bounds are used, or for an array type
            // the bounds of the index.
            if (arg.kind == ExprKind::Name && arg.symbol->kind == SymbolKind::Type) {
                if (type->kind == TypeKind::Array) {
                    return MakeOrd(type->index, high ? type->high : type->low);
                }
                return MakeOrd(type, high ? type->high : type->low);
            }
            switch (type->kind) {
            case TypeKind::DynArray: case TypeKind::OpenArray:
                // An empty array gives High = -1, so a loop from 0 to High makes no turn.
                return Value::MakeInt(high ? static_cast<std::int64_t>(Eval(arg).Length()) - 1 : 0);
            case TypeKind::String:
                return Value::MakeInt(high ? static_cast<std::int64_t>(Eval(arg).Length()) : 1);
            case TypeKind::Array:
                return MakeOrd(type->index, high ? type->high : type->low);
            default:
                return MakeOrd(type, high ? type->high : type->low);
            }
        }
        case bOrd:
            return Value::MakeInt(EvalOrd(*args[0]));
        case bChr:
            return Value::MakeChar(static_cast<unsigned char>(EvalOrd(*args[0])));
        case bSucc: case bPred:
            return MakeOrd(e.type, Wrap(e.type, EvalOrd(*args[0]) + (id == bSucc ? 1 : -1)));
        case bInc: case bDec: {
            // The step is evaluated before the place is taken, so no script code runs between
            // Locate and the write.
            std::int64_t step = args.size() > 1 ? EvalOrd(*args[1]) : 1;
            if (id == bDec) {
                // Dec is an Inc by the negated step, which IntOp lets wrap for the smallest Int64.
                step = IntOp(Tok::Minus, 0, step);
            }
            Value keep;
            Place place = Locate(*args[0], keep);
            const Type* type = args[0]->type;
            // The usual case changes the number in its slot and leaves the kind alone. A character
            // inside a string has no slot and takes the way through ReadPlace and WritePlace
            // below.
            if (!place.charIndex && place.value->IsOrdinal()) {
                place.value->SetInt(Wrap(type, IntOp(Tok::Plus, place.value->i(), step)));
                return Value();
            }
            const Value old = ReadPlace(place);
            WritePlace(place, MakeOrd(type, Wrap(type, IntOp(Tok::Plus, old.i(), step))));
            return Value();
        }
        case bCopy: {
            const Value source = Eval(*args[0]);
            std::int64_t index = EvalOrd(*args[1]);
            std::int64_t count = EvalOrd(*args[2]);
            if (source.kind() == Value::Array) {
                const std::int64_t size = static_cast<std::int64_t>(source.Length());
                // Array positions count from 0 and are forced into range: of 5 items, index 3 and
                // count 10 copy the last 2. A start past the end gives an empty array.
                index = std::clamp<std::int64_t>(index, 0, size);
                count = std::clamp<std::int64_t>(count, 0, size - index);
                Value copy = Value::MakeArray(static_cast<std::size_t>(count));
                for (std::int64_t i = 0; i < count; ++i) {
                    copy.items()[static_cast<std::size_t>(i)] =
                        source.items()[static_cast<std::size_t>(index + i)];
                }
                return copy;
            }
            std::string text = Text(source);
            const std::int64_t size = static_cast<std::int64_t>(text.size());
            // String positions count from 1. Copy('abcdef', 5, 10) is cut to 6 - 5 + 1 = 2
            // characters, 'ef'. A start below 1 becomes 1 without shortening count, so Copy('abc',
            // -1, 2) gives 'ab'.
            if (index < 1) {
                index = 1;
            }
            if (index > size || count <= 0) {
                return Value::MakeString("");
            }
            count = std::min(count, size - index + 1);
            return Value::MakeString(std::string_view(text).substr(
                static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count)));
        }
        case bAssigned:
            return Value::MakeBool(Identity(Eval(*args[0])) != nullptr);
        case bAbs: {
            if (IsStaticOrdinal(e)) {
                const std::int64_t v = EvalOrd(*args[0]);
                // The smallest Int64 has no positive counterpart; IntOp lets the negation wrap,
                // and it comes back unchanged.
                return Value::MakeInt(v < 0 ? IntOp(Tok::Minus, 0, v) : v);
            }
            const Value v = Eval(*args[0]);
            if (v.kind() == Value::Real) {
                return Value::MakeReal(std::fabs(v.r()));
            }
            const std::int64_t i = ToInt(v);
            return Value::MakeInt(i < 0 ? IntOp(Tok::Minus, 0, i) : i);
        }
        case bInclude: case bExclude: {
            const std::int64_t element = EvalOrd(*args[1]);
            Value keep;
            Place place = Locate(*args[0], keep);
            // An element outside 0..255 is ignored without an error, unlike in a set constructor,
            // which raises.
            if (element >= 0 && element < 256) {
                Value set = ReadPlace(place);
                set.MutableBits().set(static_cast<std::size_t>(element), id == bInclude);
                WritePlace(place, std::move(set));
            }
            return Value();
        }
        case bMin: case bMax: {
            // Integers are compared as integers, since a double cannot hold each Int64 exactly.
            // With any other result type both arguments are compared as doubles.
            if (e.type->kind == TypeKind::Integer) {
                const std::int64_t a = EvalOrd(*args[0]), b = EvalOrd(*args[1]);
                return Value::MakeInt(id == bMin ? std::min(a, b) : std::max(a, b));
            }
            const double a = EvalReal(*args[0]), b = EvalReal(*args[1]);
            return Value::MakeReal(id == bMin ? std::min(a, b) : std::max(a, b));
        }
        default:
            Throw("Unknown built-in routine");
        }
    }

    void Resize(Value& target, const Type* type, const std::vector<std::int64_t>& sizes,
                std::size_t level) {
        // Handles one dimension and calls itself for the items: SetLength(a, 2, 3) makes an array
        // of 2 items and gives each a length of 3. Kept items are carried over up to the shorter
        // of the two lengths, new ones get the default of the element type, and a string grows
        // with spaces.
        const auto n = static_cast<std::size_t>(sizes[level]);
        if (type->kind == TypeKind::String) {
            target.MutableString(n).resize(n, ' ');
            return;
        }
        // a new array: references to the old one keep the old items
        Value resized = Value::MakeArray(n);
        const std::size_t old = target.kind() == Value::Array && target.heap() ? target.items().size() : 0;
        for (std::size_t i = 0; i < n; ++i) {
            resized.items()[i] = i < old ? target.items()[i] : Default(type->element);
            if (level + 1 < sizes.size()) {
                resized.items()[i].Unshare();
                Resize(resized.items()[i], type->element, sizes, level + 1);
            }
        }
        target = std::move(resized);
    }

    // --- statements

    Flow ExecList(std::vector<StmtPtr>& list) {
        for (StmtPtr& stmt : list) {
            const Flow flow = Exec(*stmt);
            // The first statement that does not end normally stops the list, and its Flow goes up
            // to the loop or routine it concerns.
            if (flow != Flow::Normal) {
                return flow;
            }
        }
        return Flow::Normal;
    }

    Flow Exec(Stmt& s) {
        // Nested statements overwrite this and do not put it back, which is why the loops set it
        // again after their body.
        current_ = &s;
        return ExecInner(s);
    }

    Flow ExecInner(Stmt& s) {
        switch (s.kind) {
        case StmtKind::Empty:
            return Flow::Normal;
        case StmtKind::Assign:
            Assign(s);
            return Flow::Normal;
        case StmtKind::Call: {
            Expr& target = *s.target;
            // These three are taken before Eval, because a Value cannot express a change of flow.
            // This test covers the bare name, the next one the form with parentheses.
            if (target.kind == ExprKind::Name && target.symbol->kind == SymbolKind::Builtin) {
                switch (target.symbol->builtin) {
                case bExit: return Flow::Exit;
                case bBreak: return Flow::Break;
                case bContinue: return Flow::Continue;
                default: break;
                }
            }
            if (target.kind == ExprKind::Call && target.left->kind == ExprKind::Name &&
                target.left->symbol->kind == SymbolKind::Builtin) {
                switch (target.left->symbol->builtin) {
                case bExit: return Flow::Exit;
                case bBreak: return Flow::Break;
                case bContinue: return Flow::Continue;
                default: break;
                }
            }
            Eval(target);
            return Flow::Normal;
        }
        case StmtKind::Compound:
            return ExecList(s.body);
        case StmtKind::If:
            if (EvalBool(*s.condition)) {
                return Exec(*s.then);
            }
            return s.otherwise ? Exec(*s.otherwise) : Flow::Normal;
        case StmtKind::While:
            // Continue needs no test: it has already ended the body, and the loop goes on as after
            // Normal.
            while (EvalBool(*s.condition)) {
                const Flow flow = Exec(*s.then);
                if (flow == Flow::Break) {
                    break;
                }
                if (flow == Flow::Exit) {
                    return flow;
                }
                // The body moved current_; setting it back places an abort, a used-up budget or an
                // error in the condition at the loop.
                current_ = &s;
                Tick();
            }
            return Flow::Normal;
        case StmtKind::Repeat:
            for (;;) {
                const Flow flow = ExecList(s.body);
                if (flow == Flow::Break) {
                    break;
                }
                if (flow == Flow::Exit) {
                    return flow;
                }
                current_ = &s;
                if (EvalBool(*s.condition)) {
                    break;
                }
                // Counted only when another turn follows, so a loop that ends after its first turn
                // costs no step of its own.
                Tick();
            }
            return Flow::Normal;
        case StmtKind::For:
            return For(s);
        case StmtKind::Case:
            return Case(s);
        case StmtKind::Try:
            return Try(s);
        case StmtKind::Raise: {
            if (!s.value) {
                if (handling_.empty()) {
                    Throw("Re-raise outside an exception handler");
                }
                // A bare raise throws a copy of the innermost exception being handled, with the
                // position where it was first raised.
                throw Raised(handling_.back());
            }
            Value object = Eval(*s.value);
            // Handlers are chosen by the object's class, which nil does not have, so raising nil
            // becomes an ordinary engine exception.
            if (object.kind() != Value::Object || !object.heap()) {
                Throw("Access violation: nil raised");
            }
            throw Raised{std::move(object), s.pos};
        }
        }
        return Flow::Normal;
    }

    // s := s + e1 + ... + en appends to s in place when its text is not shared, so building a
    // text a piece at a time takes time in its length. The operands are read first, against s
    // as it was; one that changed s (a call) gets the plain concatenation. False when the value
    // is no such chain.
    [[gnu::noinline]] bool Append(Expr& target, Expr& value) {
        // Counts the + operators down the left side: s + a + b is held as (s + a) + b, so n is 2
        // and bottom ends at s. Unless bottom is the target variable itself, nothing has been
        // evaluated yet and Assign takes the general way.
        std::size_t n = 0;
        const Expr* bottom = &value;
        for (; bottom->kind == ExprKind::Binary && bottom->op == Tok::Plus && bottom->type &&
               bottom->type->kind == TypeKind::String;
             bottom = bottom->left.get()) {
            ++n;
        }
        if (n == 0 || bottom->kind != ExprKind::Name || bottom->symbol != target.symbol) {
            return false;
        }
        // s as it was, held by a reference of its own: an operand that changes s makes its copy
        Value& before = Slot(target.symbol);
        HeapObject* held = before.kind() == Value::Str ? before.heap() : nullptr;
        if (held) {
            ++held->refs;
        }
        // Gives the extra reference back if an operand throws. held is a C++ reference to the
        // local pointer, so when AppendParts takes the text over and sets it to null, this
        // destructor does nothing.
        struct Holding {
            HeapObject*& held;
            ~Holding() {
                if (held && --held->refs == 0) {
                    delete held;
                }
            }
        } holding{held};
        if (n == 1) {
            const Value part = Eval(*value.right);
            AppendParts(target, held, &part, 1, part.kind() == Value::Char ? 1 : part.str().size());
        } else {
            AppendChain(target, value, held, n);
        }
        return true;
    }

    [[gnu::noinline]] void AppendChain(Expr& target, Expr& value, HeapObject*& held, std::size_t n) {
        // Up to 8 operands are kept in a local array, so a chain of usual length needs no
        // allocation for the list.
        constexpr std::size_t kInline = 8;
        std::size_t added = 0;
        if (n <= kInline) {
            Value parts[kInline];
            EvalParts(value, parts, n, added);
            AppendParts(target, held, parts, n, added);
        } else {
            std::vector<Value> parts(n);
            EvalParts(value, parts.data(), n, added);
            AppendParts(target, held, parts.data(), n, added);
        }
    }

    // s := s + x, the common case of Append.
    [[gnu::noinline]] void AppendOne(Expr& target, Expr& value) {
        // Keeps the old text through a reference of its own while the operand runs. In s := s +
        // F(), where F assigns to s, the result is still the old text followed by F's result, as
        // the language evaluates s first.
        Value& before = Slot(target.symbol);
        HeapObject* held = before.kind() == Value::Str ? before.heap() : nullptr;
        if (held) {
            ++held->refs;
        }
        Value part;
        try {
            part = Eval(*value.right);
        } catch (...) {
            // The operand failed, so the extra reference is returned; it may be the last one if
            // the operand had replaced s before it threw.
            if (held && --held->refs == 0) {
                delete held;
            }
            throw;
        }
        Value& slot = Slot(target.symbol);
        const bool isChar = part.kind() == Value::Char;
        const std::size_t added = isChar ? 1 : part.str().size();
        // The slot still holds the same text, so it can grow in place. The extra reference has to
        // go before MutableString is called, which would otherwise find the text shared and copy
        // it.
        if (slot.kind() == Value::Str && slot.heap() == held) [[likely]] {
            if (held) {
                --held->refs; // the slot still holds it
            }
            std::string& text = slot.MutableString(slot.str().size() + added);
            if (isChar) {
                text.push_back(static_cast<char>(part.i()));
            } else {
                text.append(part.str());
            }
            return;
        }
        // An operand replaced s: the result is built from the old text, and the operand's
        // assignment is overwritten.
        AppendParts(target, held, &part, 1, added);
        if (held && --held->refs == 0) {
            delete held;
        }
    }

    // Appends the parts to s in place when s is still the text `held` (taken from it), or sets s
    // to that text and the parts. Takes the reference held.
    void AppendParts(Expr& target, HeapObject*& held, const Value* parts, std::size_t n, std::size_t added) {
        Value& slot = Slot(target.symbol);
        Value result;
        Value* into = &slot;
        if (slot.kind() == Value::Str && slot.heap() == held) {
            if (held) {
                --held->refs; // the slot still holds it
                held = nullptr;
            }
        } else {
            // s holds another text by now, so the result is made apart: from the old text, whose
            // reference passes to result, or from an empty string if s was nil.
            result = held ? Value::Adopt(Value::Str, held) : Value::MakeString({});
            held = nullptr;
            into = &result;
        }
        std::string& text = into->MutableString(into->Length() + added);
        for (std::size_t i = 0; i < n; ++i) {
            if (parts[i].kind() == Value::Char) {
                text.push_back(static_cast<char>(parts[i].i()));
            } else {
                text.append(parts[i].str());
            }
        }
        if (into == &result) {
            slot = std::move(result);
        }
    }

    // The right operands of a chain of n operators, first to last; `added` sums their lengths.
    void EvalParts(Expr& node, Value* parts, std::size_t n, std::size_t& added) {
        // Goes down to the left end first, so the operands run from left to right: for s + a + b,
        // a fills parts[0] and b fills parts[1].
        if (n > 1) {
            EvalParts(*node.left, parts, n - 1, added);
        }
        parts[n - 1] = Eval(*node.right);
        added += parts[n - 1].kind() == Value::Char ? 1 : parts[n - 1].str().size();
    }

    void Assign(Stmt& s) {
        Expr& target = *s.target;
        Expr& value = *s.value;
        const Type* type = target.type;
        // The ways are tried from the special to the general: appending to a string variable, an
        // ordinal into a variable, an indexed property, a property of a class, and last any place.
        // Each evaluates the value before it touches the target.
        if (target.kind == ExprKind::Name && type->kind == TypeKind::String && value.kind == ExprKind::Binary) {
            if (value.left->kind == ExprKind::Name && value.left->symbol == target.symbol &&
                value.op == Tok::Plus && value.type && value.type->kind == TypeKind::String) {
                // The most common form, s := s + x, goes to AppendOne without counting the chain;
                // longer chains are left to Append.
                AppendOne(target, value);
                return;
            }
            if (Append(target, value)) {
                return;
            }
        }
        if (target.kind == ExprKind::Name && target.ordinal && value.ordinal) {
            const std::int64_t v = WrapTo(target.wrap, EvalOrd(value));
            Value& slot = VarOf(target);
            // SetInt keeps the slot's kind, so a Boolean stays a Boolean; WrapTo has already cut
            // the number to the target's size.
            if (slot.IsOrdinal()) {
                slot.SetInt(v);
            } else {
                slot = MakeOrd(type, v);
            }
            return;
        }
        if (target.kind == ExprKind::Index && !target.text.empty()) {
            SetItem(target, Coerce(Eval(value), type));
            return;
        }
        if (target.kind == ExprKind::Field && target.left->type->kind == TypeKind::Class) {
            Value v = Coerce(Eval(value), type);
            const Value object = Eval(*target.left);
            SetProperty(object, target.text, v);
            return;
        }
        // The place is located after the value is known, because a call in the value could resize
        // or replace an array on the path to it.
        Value v = Coerce(Eval(value), type);
        Value keep;
        const Place place = Locate(target, keep);
        WritePlace(place, std::move(v));
    }

    Flow For(Stmt& s) {
        const Type* type = s.target->type;
        // Both bounds are evaluated once and before the counter is written, so 'for i := i to i +
        // 3' makes four turns from the old i.
        const std::int64_t from = EvalOrd(*s.value);
        const std::int64_t to = EvalOrd(*s.condition);
        Value& counter = Slot(s.target->symbol);
        // An empty range makes no turn and leaves the counter with the value it had.
        if (s.downto ? from < to : from > to) {
            return Flow::Normal;
        }
        counter = MakeOrd(type, from);
        for (std::int64_t i = from;; s.downto ? --i : ++i) {
            // The loop counts in i and copies it to the variable at the start of each turn, so an
            // assignment to the counter in the body does not change the number of turns.
            counter.SetInt(i);
            const Flow flow = Exec(*s.then);
            if (flow == Flow::Break) {
                break;
            }
            if (flow == Flow::Exit) {
                return flow;
            }
            // The end is tested before stepping. With an end at the largest Int64, one more step
            // would overflow, and a test of the form i <= to would always hold.
            if (i == to) {
                break;
            }
            current_ = &s;
            Tick();
        }
        return Flow::Normal;
    }

    Flow Case(Stmt& s) {
        Expr& selector = *s.condition;
        // Strings are compared as text, so a one-character label matches a one-character string
        // although their value kinds differ.
        if (selector.type->kind == TypeKind::String) {
            const std::string text = Text(Eval(selector));
            for (CaseBranch& branch : s.branches) {
                for (ExprPtr& label : branch.labels) {
                    if (Text(Eval(*label)) == text) {
                        return Exec(*branch.body);
                    }
                }
            }
        } else {
            const std::int64_t v = EvalOrd(selector);
            // Branches are tried in the order written, and the first hit ends the search. A range
            // includes both of its ends: 3..5 matches 3, 4 and 5.
            for (CaseBranch& branch : s.branches) {
                for (ExprPtr& label : branch.labels) {
                    const bool hit = label->kind == ExprKind::Range
                                         ? v >= EvalOrd(*label->left) && v <= EvalOrd(*label->right)
                                         : v == EvalOrd(*label);
                    if (hit) {
                        return Exec(*branch.body);
                    }
                }
            }
        }
        return s.otherwise ? Exec(*s.otherwise) : Flow::Normal;
    }

    Flow Try(Stmt& s) {
        if (s.hasFinally) {
            Flow flow;
            // the finally part runs on every way out; an error in it replaces the first
            try {
                flow = ExecList(s.body);
            } catch (const Fatal&) {
                throw; // the script ends at once: its finally parts may be what loops
            } catch (const Raised&) {
                const Flow inner = ExecList(s.finallyBody);
                // A finally part that leaves by break, continue or exit wins over the exception,
                // which is then dropped.
                if (inner != Flow::Normal) {
                    return inner;
                }
                throw;
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& error) {
                // Converted before the finally part runs, because that part moves current_ and
                // with it the position of the failure.
                Raised raised = Convert(error);
                const Flow inner = ExecList(s.finallyBody);
                if (inner != Flow::Normal) {
                    return inner;
                }
                throw raised;
            }
            const Flow inner = ExecList(s.finallyBody);
            // The flow of the finally part goes first; otherwise an exit or break of the body
            // continues on its way.
            return inner != Flow::Normal ? inner : flow;
        }
        // The exception is moved out of the catch block, so the handler runs after the C++
        // exception has ended. Fatal matches none of these catches and passes on to Guarded.
        Raised raised;
        try {
            return ExecList(s.body);
        } catch (Raised& caught) {
            raised = std::move(caught);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& error) {
            raised = Convert(error);
        }
        const Type* type = raised.object.kind() == Value::Object && raised.object.heap()
                               ? static_cast<ClassObject*>(raised.object.heap())->type
                               : nullptr;
        struct Handling {
            std::vector<Raised>& stack;
            ~Handling() { stack.pop_back(); }
        };
        for (Handler& handler : s.handlers) {
            // Handlers are tried in the order written, so one for a class listed after its
            // ancestor is not reached. An exception without a type can be taken by the general
            // part alone.
            if (type && Descends(type, handler.type)) {
                // The copy pushed here is what a bare raise in the handler throws again. Handling
                // removes it however the handler ends, and a try inside the handler pushes its own
                // above it.
                handling_.push_back(raised);
                Handling handling{handling_};
                if (handler.symbol) {
                    Slot(handler.symbol) = raised.object;
                }
                return Exec(*handler.body);
            }
        }
        // None of the typed handlers fits and there is no general part, so the exception goes on
        // up. A try with neither handlers nor statements after except swallows it.
        if (!s.handlers.empty() && s.exceptBody.empty()) {
            throw Raised(std::move(raised));
        }
        handling_.push_back(raised);
        Handling handling{handling_};
        return ExecList(s.exceptBody);
    }

    // Declared first and so destroyed last: the frames and held exceptions below are released
    // while the script's meter is still in force.
    MeterScope metering_;
    Script& script_;
    Value* globals_;
    Value* frame_ = nullptr;
    const std::atomic<bool>* abort_;
    std::uint64_t budget_;
    std::uint64_t steps_ = 0;
    int depth_ = 0;
    const char* stackBase_;
    std::size_t stackLimit_;
    // Points into the syntax tree and is null until the first statement starts, for which Here
    // gives 0,0.
    const Stmt* current_ = nullptr;
    std::vector<Raised> handling_;
    StackChunks stack_;
};

// what() carries the position and the message joined, while pos and text keep them apart for the
// host. The base class is initialised first, so message is still whole there and may be moved
// afterwards.
RunError::RunError(Position where, std::string message)
    : std::runtime_error("(" + std::to_string(where.row) + "," + std::to_string(where.col) + ") " +
                         message),
      pos(where), text(std::move(message)) {}

std::string RunError::Format() const { return what(); }

Value Callable::operator()(std::vector<Value> args) const {
    if (!script_) {
        throw RunError({0, 0}, "No such routine");
    }
    // routine_ points to a symbol of one compilation. The number is compared before the pointer is
    // used, since a later compilation replaces the symbols.
    if (script_->generation_ != generation_) {
        throw RunError({0, 0}, "'" + name_ + "' belongs to an earlier compilation of the script");
    }
    return script_->Run(routine_, &args, script_->callBudget_);
}

const std::string& Callable::Name() const { return name_; }

Script::Script() {
    // The runtime library is bound first, so a host that binds the same name later replaces the
    // library's routine.
    AddRuntimeLibrary([this](std::string_view name, NativeFn fn) { Bind(name, std::move(fn)); });
}

Script::~Script() {
    // What the script holds goes before its hold on the meter.
    globals_.clear();
    meter_->Release();
}

void Script::BindClass(std::string_view name, HostClassFn fn) { classes_[Key(name)] = std::move(fn); }

// A name bound again keeps its index, so symbols that Compile has already linked reach the new
// function. A new name takes effect with the next Compile, which links it to its symbol.
void Script::Bind(std::string_view name, NativeFn fn) {
    const std::string key = Key(name);
    const auto found = nativeIndex_.find(key);
    if (found != nativeIndex_.end()) {
        natives_[static_cast<std::size_t>(found->second)] = std::move(fn);
        return;
    }
    nativeIndex_[key] = static_cast<int>(natives_.size());
    natives_.push_back(std::move(fn));
}

bool Script::Compile(std::string_view source) {
    // A running script walks the tree and the symbols that a compilation replaces.
    if (running_.load()) {
        return false;
    }
    // Counted up even if the compilation then fails, so earlier Callables are refused from here
    // on. The globals are emptied before the compiler runs, because objects in them point to types
    // that belong to the Checker about to be replaced.
    ++generation_;
    globals_.clear();
    exception_ = nullptr;
    memoryStream_ = nullptr;
    if (!compiler_.Compile(source)) {
        return false;
    }
    // The symbols are new after each compilation, so each binding is linked again by name. A
    // binding that no unit declares is passed over.
    for (const auto& [name, index] : nativeIndex_) {
        const Symbol* symbol = compiler_.FindHostSymbol(name);
        if (symbol && symbol->kind == SymbolKind::Routine) {
            const_cast<Symbol*>(symbol)->native = index;
        }
    }
    // Looked up once per compilation, so that raising an engine error or calling a host method
    // needs no search by name. Each stays null if no such type is declared.
    const Symbol* exception = compiler_.FindHostSymbol("Exception");
    exception_ = exception ? exception->type : nullptr;
    const Symbol* memoryStream = compiler_.FindHostSymbol("TMemoryStream");
    memoryStream_ = memoryStream ? memoryStream->type : nullptr;
    Program* program = const_cast<Program*>(compiler_.CompiledProgram());
    for (Decl& decl : program->decls) {
        // External routines and others without a body have no statements to mark.
        if (decl.kind == Decl::Routine && decl.routine->body) {
            PrepareStmt(decl.routine->body.get());
        }
        if (decl.kind == Decl::Routine && decl.routine->header.external && decl.routine->symbol) {
            // a name no host routine can have: the routine's binding is replaced at each compile
            const std::string key = "external " + Key(decl.routine->header.name.text);
            Bind(key, ExternalRoutineCall(*decl.routine));
            decl.routine->symbol->native = nativeIndex_[key];
        }
    }
    PrepareStmt(program->main.get());
    // The globals are filled in slot order, so a symbol's slot number is its index in this vector,
    // which keeps its size until the next compilation.
    globals_.reserve(program->slots.size());
    for (const Type* type : program->slots) {
        globals_.push_back(Default(type));
    }
    return true;
}

// The globals are not reset here: a second Execute begins with the values the first one left,
// until a new Compile sets the defaults again.
void Script::Execute() {
    const Program* program = compiler_.CompiledProgram();
    if (!program) {
        throw RunError({0, 0}, "The script is not compiled");
    }
    Run(nullptr, nullptr, executeBudget_);
}

Value Script::Run(const Symbol* routine, std::vector<Value>* args, std::uint64_t budget) {
    bool expected = false;
    // One atomic exchange both tests and claims the flag, so of two threads that arrive together
    // one gets in. The other is refused at once and does not wait.
    if (!running_.compare_exchange_strong(expected, true)) {
        throw RunError({0, 0}, "The script is already running");
    }
    struct Clearing {
        std::atomic<bool>& flag;
        ~Clearing() { flag.store(false); }
    } clearing{running_};
    // Built after clearing and so destroyed before it: the frames are gone by the time another run
    // can claim the flag.
    Machine machine(*this, budget);
    if (!routine) {
        return machine.Main(*compiler_.CompiledProgram());
    }
    return machine.Call(routine, *args);
}

Value Script::CallEntered(const Symbol* routine, std::vector<Value> args) {
    // Neither tests nor sets running_, so it works while a run is in progress, where Run would
    // refuse. The call gets a Machine of its own, with an empty stack, a new step count and its
    // own measure of the native stack.
    if (!compiler_.CompiledProgram() || !routine || !routine->decl || !routine->decl->body) {
        throw RunError({0, 0}, "The routine cannot be called");
    }
    Machine machine(*this, callBudget_);
    return machine.Call(routine, args);
}

Callable Script::GetProcMethod(std::string_view name) {
    Callable callable;
    const Program* program = compiler_.CompiledProgram();
    if (!program) {
        return callable;
    }
    const std::string key = Key(name);
    // Searches the script's own routines that have a body, so routines of host units and external
    // ones are not found. For an unknown name the Callable stays as it was made, and calling it
    // raises 'No such routine'. A found one keeps a pointer to this Script, which has to outlive
    // it.
    for (const Decl& decl : program->decls) {
        if (decl.kind == Decl::Routine && decl.routine->body && decl.routine->symbol &&
            Key(decl.routine->header.name.text) == key) {
            callable.script_ = this;
            callable.routine_ = decl.routine->symbol;
            callable.generation_ = generation_;
            callable.name_ = decl.routine->symbol->name;
            return callable;
        }
    }
    return callable;
}

} // namespace ondavera::pascal
