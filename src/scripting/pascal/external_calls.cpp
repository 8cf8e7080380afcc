// Routines a script declares `external 'lib' name 'symbol'`: bound from a shared library on the
// first call and called through libffi. Only values the engine can hand over whole pass:
// integers, Booleans, characters, enumerations, pointers, reals, and strings as a pointer to
// their zero-ended bytes (PAnsiChar), which the routine may read during the call only.
#include "scripting/pascal/stdlib.h"

#include <dlfcn.h>
#include <ffi.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ondavera::pascal {

namespace {

enum class Pass { Void, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, Float, Double, Text, Pointer };

// Picks the C type a script value crosses as, from the root type's kind and size: an unsigned
// 2-byte Integer becomes UInt16. A null type is the missing result of a procedure and gives Void.
// Kinds without a case, such as records, throw, and Bind turns that text into problem_.
Pass PassOf(const Type* type, bool result, const std::string& routine) {
    if (!type) {
        return Pass::Void;
    }
    const Type* root = Root(type);
    switch (root->kind) {
    case TypeKind::Integer:
        switch (root->size) {
        case 1: return root->isSigned ? Pass::Int8 : Pass::UInt8;
        case 2: return root->isSigned ? Pass::Int16 : Pass::UInt16;
        case 4: return root->isSigned ? Pass::Int32 : Pass::UInt32;
        default: return Pass::Int64;
        }
    case TypeKind::Boolean: return Pass::UInt8;
    case TypeKind::Char: return Pass::Int8;
    case TypeKind::Enum: return Pass::Int32;
    case TypeKind::Real: return root->size == 8 ? Pass::Double : Pass::Float;
    case TypeKind::String: return Pass::Text;
    case TypeKind::Pointer: return Pass::Pointer;
    default:
        throw std::runtime_error("External routine '" + routine + "' cannot pass a " +
                                 (result ? "result" : "parameter") + " of type '" + TypeName(type) + "'");
    }
}

ffi_type* FfiType(Pass pass) {
    switch (pass) {
    case Pass::Void: return &ffi_type_void;
    case Pass::Int8: return &ffi_type_sint8;
    case Pass::UInt8: return &ffi_type_uint8;
    case Pass::Int16: return &ffi_type_sint16;
    case Pass::UInt16: return &ffi_type_uint16;
    case Pass::Int32: return &ffi_type_sint32;
    case Pass::UInt32: return &ffi_type_uint32;
    case Pass::Int64: return &ffi_type_sint64;
    case Pass::Float: return &ffi_type_float;
    case Pass::Double: return &ffi_type_double;
    case Pass::Text: case Pass::Pointer: return &ffi_type_pointer;
    }
    return &ffi_type_void;
}

// One argument's storage, as wide as any type it may hold.
union Slot {
    std::int8_t i8;
    std::uint8_t u8;
    std::int16_t i16;
    std::uint16_t u16;
    std::int32_t i32;
    std::uint32_t u32;
    std::int64_t i64;
    float f;
    double d;
    const void* p;
};

// Holds the declared types of one routine, the library handle and the prepared call description.
// The constructor loads nothing; the first Call runs Bind, so a script whose library is absent
// still compiles and fails when the routine is called. It keeps Type pointers, not copies, so the
// types must live as long as calls are made.
class ExternalRoutine {
public:
    ExternalRoutine(std::string routine, std::string library, std::string symbol, const Signature& signature)
        : routine_(std::move(routine)), library_(std::move(library)), symbol_(std::move(symbol)) {
        for (const Param& param : signature.params) {
            // Noted instead of thrown, so that the error surfaces in Call, where the script can be
            // told.
            if (param.mode == ParamMode::Var || param.mode == ParamMode::Out) {
                problem_ = "External routine '" + routine_ + "' cannot take a var or out parameter";
            }
            params_.push_back(param.type);
        }
        result_ = signature.result;
    }
    // function_ points into the library, so the handle is held until the object itself goes.
    ~ExternalRoutine() {
        if (handle_) {
            dlclose(handle_);
        }
    }
    ExternalRoutine(const ExternalRoutine&) = delete;
    ExternalRoutine& operator=(const ExternalRoutine&) = delete;

    // Converts the arguments, makes the foreign call and wraps the result. args needs one value
    // per declared parameter: passes_ is read with the same index, and libffi reads as many values
    // as Bind described. A failure recorded by Bind is thrown at each call, not just the first.
    Value Call(std::span<Value> args) {
        std::call_once(bound_, [this] { Bind(); });
        if (!function_) {
            throw std::runtime_error(problem_);
        }
        // Sized once and not grown afterwards, because values holds addresses of slots, and a slot
        // may hold the address of a text's bytes.
        std::vector<Slot> slots(args.size());
        std::vector<std::string> texts(args.size());
        std::vector<void*> values(args.size());
        for (std::size_t i = 0; i < args.size(); ++i) {
            Slot& slot = slots[i];
            const Value& v = args[i];
            switch (passes_[i]) {
            case Pass::Int8: slot.i8 = static_cast<std::int8_t>(v.i()); break;
            case Pass::UInt8: slot.u8 = static_cast<std::uint8_t>(v.i()); break;
            case Pass::Int16: slot.i16 = static_cast<std::int16_t>(v.i()); break;
            case Pass::UInt16: slot.u16 = static_cast<std::uint16_t>(v.i()); break;
            case Pass::Int32: slot.i32 = static_cast<std::int32_t>(v.i()); break;
            case Pass::UInt32: slot.u32 = static_cast<std::uint32_t>(v.i()); break;
            case Pass::Int64: slot.i64 = v.i(); break;
            case Pass::Float: slot.f = static_cast<float>(v.r()); break;
            case Pass::Double: slot.d = v.r(); break;
            case Pass::Text:
                texts[i] = runtime::Str(v); // a copy of its own, zero-ended, for the call's length
                slot.p = texts[i].c_str();
                break;
            case Pass::Pointer: slot.p = reinterpret_cast<const void*>(static_cast<std::intptr_t>(v.i())); break;
            case Pass::Void: break;
            }
            values[i] = &slot;
        }
        // ffi widens small integer results to a full register
        union {
            ffi_arg integer;
            float f;
            double d;
            const char* p;
        } out{};
        ffi_call(&cif_, reinterpret_cast<void (*)()>(function_), &out, values.data());
        switch (resultPass_) {
        case Pass::Void: return Value();
        // Char shares Int8 with signed one-byte integers, so the declared type decides: the byte
        // 0xE9 comes back as character 233, or as -23 for an integer.
        case Pass::Int8:
            return Root(result_)->kind == TypeKind::Char
                       ? Value::MakeChar(static_cast<unsigned char>(out.integer))
                       : Value::MakeInt(static_cast<std::int8_t>(out.integer));
        // A foreign Boolean may be any nonzero byte. The bits above the low byte are masked off,
        // so 2 counts as true and 0x100 as false.
        case Pass::UInt8:
            return Root(result_)->kind == TypeKind::Boolean ? Value::MakeBool((out.integer & 0xFF) != 0)
                                                            : Value::MakeInt(static_cast<std::uint8_t>(out.integer));
        case Pass::Int16: return Value::MakeInt(static_cast<std::int16_t>(out.integer));
        case Pass::UInt16: return Value::MakeInt(static_cast<std::uint16_t>(out.integer));
        case Pass::Int32: return Value::MakeInt(static_cast<std::int32_t>(out.integer));
        case Pass::UInt32: return Value::MakeInt(static_cast<std::uint32_t>(out.integer));
        case Pass::Int64: return Value::MakeInt(static_cast<std::int64_t>(out.integer));
        case Pass::Float: return Value::MakeReal(out.f);
        case Pass::Double: return Value::MakeReal(out.d);
        // The bytes are copied up to the first zero, and a null pointer gives an empty string. The
        // returned pointer is not freed here.
        case Pass::Text: return Value::MakeString(out.p ? std::string_view(out.p) : std::string_view());
        case Pass::Pointer:
            return Value::MakeInt(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(out.p)));
        }
        return Value();
    }

private:
    // Runs once, through bound_. It ends with either function_ set or a text in problem_, and Call
    // tests function_ to tell the two apart. That is why function_ is assigned last, after the
    // types, the library, the symbol and the call description have all succeeded.
    void Bind() {
        if (!problem_.empty()) {
            return;
        }
        try {
            for (const Type* type : params_) {
                passes_.push_back(PassOf(type, false, routine_));
            }
            resultPass_ = PassOf(result_, true, routine_);
        } catch (const std::runtime_error& error) {
            problem_ = error.what();
            return;
        }
        handle_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A name without '.so' gets a second try with the suffix: 'foo' is tried as 'foo' and then
        // as 'foo.so'. A name such as 'libfoo.so.2' contains it already and is tried once.
        if (!handle_ && library_.find(".so") == std::string::npos) {
            handle_ = dlopen((library_ + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        if (!handle_) {
            const char* error = dlerror();
            problem_ = "External library '" + library_ + "' cannot be loaded" +
                       (error ? std::string(": ") + error : std::string());
            return;
        }
        dlerror();
        void* function = dlsym(handle_, symbol_.c_str());
        if (!function) {
            problem_ = "External function '" + symbol_ + "' not found in '" + library_ + "'";
            return;
        }
        for (const Pass pass : passes_) {
            types_.push_back(FfiType(pass));
        }
        // libffi keeps the pointer to the argument types inside cif_, so types_ is a member and
        // must not change after this call.
        if (ffi_prep_cif(&cif_, FFI_DEFAULT_ABI, static_cast<unsigned>(types_.size()), FfiType(resultPass_),
                         types_.data()) != FFI_OK) {
            problem_ = "External routine '" + routine_ + "' cannot be called";
            return;
        }
        function_ = function;
    }

    std::string routine_, library_, symbol_;
    std::vector<const Type*> params_;
    const Type* result_ = nullptr;
    std::string problem_;
    std::once_flag bound_;
    std::vector<Pass> passes_;
    Pass resultPass_ = Pass::Void;
    std::vector<ffi_type*> types_;
    ffi_cif cif_{};
    void* handle_ = nullptr;
    void* function_ = nullptr;
};

} // namespace

// The returned function shares ownership of the routine, so copies of it use one binding, and the
// library is closed when the last copy is gone.
NativeFn ExternalRoutineCall(const RoutineDecl& routine) {
    const RoutineHeader& header = routine.header;
    auto external = std::make_shared<ExternalRoutine>(header.name.text, header.externalLibrary,
                                                      header.externalName, routine.symbol->signature);
    return [external](std::span<Value> args) { return external->Call(args); };
}

} // namespace ondavera::pascal
