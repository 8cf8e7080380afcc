// Types, constant values and symbols the checker works with.
#pragma once

#include "scripting/pascal/ast.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera::pascal {

enum class TypeKind {
    Integer, Real, Boolean, Char, String, Variant, Enum, Set, Record, Array, DynArray, OpenArray,
    Interface, Class, ProcType, Pointer, Nil,
};

struct Param {
    std::string name;
    Type* type = nullptr;
    ParamMode mode = ParamMode::Value;
    std::shared_ptr<const Expr> defaultValue; // null: the caller must pass it
};

struct Signature {
    std::vector<Param> params;
    Type* result = nullptr; // null for a procedure
};

struct Method {
    std::string name;
    Position pos;
    Signature signature;
    bool isConstructor = false;
    int slot = 0;            // position among all methods of the interface, parents first
    std::string unusable;    // why a host method cannot be called; empty when it can
};

struct Field {
    std::string name;
    Type* type = nullptr;
};

struct Property {
    std::string name;
    Type* type = nullptr;
    bool readable = false;
    bool writable = false;
    Type* index = nullptr; // an indexed property's index type
    bool isDefault = false; // the indexed property `object[i]` stands for
};

struct Type {
    TypeKind kind = TypeKind::Integer;
    std::string name;
    // ordinal range; for Integer also its storage size in bytes and signedness
    std::int64_t low = 0, high = 0;
    int size = 4;
    bool isSigned = true;
    Type* base = nullptr;     // a subrange's or alias' underlying ordinal type
    Type* element = nullptr;  // Set, Array, DynArray, OpenArray
    Type* index = nullptr;    // Array (one dimension; more dimensions nest)
    std::vector<std::pair<std::string, std::int64_t>> values; // Enum
    std::vector<Field> fields;                                // Record
    Type* parent = nullptr;                                   // Interface, Class
    std::string guid;
    bool forward = false;
    std::vector<Method> methods;  // own methods
    std::vector<Property> properties;
    Signature signature;          // ProcType
};

struct ConstValue {
    enum Kind { None, Int, Real, Str, Set, Nil };
    Kind kind = None;
    std::int64_t i = 0;
    double r = 0;
    std::string s;
    std::bitset<256> set;
};

// The routines the engine knows by name (Symbol::builtin).
enum Builtin {
    bLength = 1, bSetLength, bHigh, bLow, bOrd, bChr, bSucc, bPred, bInc, bDec, bCopy, bAssigned,
    bExit, bBreak, bContinue, bAbs, bInclude, bExclude, bMin, bMax,
};

enum class SymbolKind { Const, Type, Var, Routine, Builtin };

struct Symbol {
    SymbolKind kind = SymbolKind::Var;
    std::string name;
    Position pos;
    Type* type = nullptr;
    ConstValue value;           // Const
    Signature signature;        // Routine
    int builtin = 0;            // Builtin
    bool host = false;          // declared by the engine or a host unit
    bool used = false;
    bool readOnly = false;      // const parameters, for-loop counters, constants
    bool forwardPending = false;
    bool isResult = false;
    ParamMode mode = ParamMode::Value;
    int level = 0;              // 0 global, 1 routine
    RoutineDecl* decl = nullptr;
    // run time: a variable's place in the global or its routine's frame
    int slot = -1;
    bool local = false;
    int native = -1;            // a host routine's binding, set by the interpreter
};

// A name as the language compares names: ASCII letters in lower case.
std::string NameKey(std::string_view name);

bool IsOrdinal(const Type* type);
bool IsNumeric(const Type* type);
// The type subranges and aliases of an ordinal reduce to.
const Type* Root(const Type* type);
std::string TypeName(const Type* type);

} // namespace ondavera::pascal
