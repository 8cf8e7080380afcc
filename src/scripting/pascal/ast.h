// Syntax tree of a script or of a host declaration text. The checker annotates expressions with
// their types and symbols.
#pragma once

#include "scripting/pascal/lexer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ondavera::pascal {

struct Type;
struct Symbol;
struct Method;
struct TypeSpec;
struct Expr;
struct Stmt;
struct RoutineDecl;

using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using TypeSpecPtr = std::unique_ptr<TypeSpec>;

struct Name {
    std::string text;
    Position pos;
};

enum class ParamMode { Value, Const, Var, Out };

struct ParamDecl {
    std::vector<Name> names;
    ParamMode mode = ParamMode::Value;
    TypeSpecPtr type; // a DynArray spec here is an open array
    ExprPtr defaultValue; // what a call that leaves the parameter out passes
};

struct RoutineHeader {
    Position pos;
    Name name;
    bool isFunction = false;
    bool isConstructor = false;
    std::vector<ParamDecl> params;
    TypeSpecPtr result;
    bool forward = false;
    bool external = false;       // bound from a shared library at run time
    std::string externalLibrary; // `external 'lib' name 'symbol'`
    std::string externalName;
};

struct PropertyDecl {
    Name name;
    TypeSpecPtr type;
    bool readable = false;
    bool writable = false;
    TypeSpecPtr index;      // an indexed property's one index
    bool isDefault = false;
};

struct EnumItem {
    Name name;
    ExprPtr value; // fixed ordinal, or null
};

struct FieldDecl {
    std::vector<Name> names;
    TypeSpecPtr type;
};

struct TypeSpec {
    enum Kind { Named, Enum, Subrange, Set, Record, Array, DynArray, Interface, Class, ProcType };
    Kind kind = Named;
    Position pos;
    std::string name;                    // Named
    std::vector<EnumItem> items;         // Enum
    ExprPtr low, high;                   // Subrange
    TypeSpecPtr element;                 // Set, Array, DynArray
    std::vector<TypeSpecPtr> indexes;    // Array
    std::vector<FieldDecl> fields;       // Record
    Name parent;                         // Interface, Class (empty: the root)
    std::string guid;                    // Interface
    bool forward = false;                // Interface: "interface;"
    std::vector<RoutineHeader> methods;  // Interface, Class
    std::vector<PropertyDecl> properties;// Class
    std::unique_ptr<RoutineHeader> signature; // ProcType
};

struct Decl {
    enum Kind { Const, Type, Var, Routine };
    Kind kind = Const;
    Position pos;
    std::vector<Name> names; // Var may name several
    TypeSpecPtr type;
    ExprPtr value;
    std::unique_ptr<RoutineDecl> routine;
};

struct RoutineDecl {
    RoutineHeader header;
    std::vector<Decl> locals;
    StmtPtr body; // null for a forward or host declaration
    // checker
    Symbol* symbol = nullptr;
    std::vector<Type*> slots; // types of the frame's variables: parameters, Result, locals
};

enum class ExprKind { Integer, Real, String, Nil, Name, Field, Index, Call, Unary, Binary, SetCons, Range };

struct Expr {
    ExprKind kind = ExprKind::Name;
    Position pos;
    Tok op = Tok::End;            // Unary, Binary
    std::string text;             // Name, Field: the identifier; String: the bytes
    std::uint64_t integer = 0;
    double real = 0;
    ExprPtr left, right;          // operands; Field/Index/Call: left is the object or callee
    std::vector<ExprPtr> args;    // Index, Call, SetCons
    bool parens = false;          // a Call written with parentheses
    bool link = false;            // Binary: the left operand of the next operator of a flat chain
    // checker
    Type* type = nullptr;
    Symbol* symbol = nullptr;
    const Method* method = nullptr; // Field/Call of an interface or class method
    int field = -1;                 // Field: index of a record field or class property
    bool isTypeCast = false;        // Call: a type name used as a conversion
    // interpreter, set once after checking
    bool ordinal = false;           // an ordinal value of a known type (not a Variant)
    std::uint8_t wrap = 0;          // how an integer result is cut to its type's size
    bool localVar = false;          // Name of a variable: in the routine's frame, else global
    std::int32_t varSlot = -1;      // Name of a variable: its slot
};

// A copy of the parsed expression, without what the checker added.
ExprPtr CloneExpr(const Expr& expr);

enum class StmtKind { Empty, Assign, Call, Compound, If, Case, While, Repeat, For, Try, Raise };

struct CaseBranch {
    std::vector<ExprPtr> labels; // Range for a..b
    StmtPtr body;
};

struct Handler {
    Name var;        // may be empty
    Name typeName;   // empty for the "else" part
    StmtPtr body;
    // checker
    Symbol* symbol = nullptr; // the variable, when named
    Type* type = nullptr;
};

struct Stmt {
    StmtKind kind = StmtKind::Empty;
    Position pos;
    ExprPtr target, value, condition; // Assign: target := value; For: target := value to condition
    std::vector<StmtPtr> body;        // Compound, Repeat, Try (the protected part)
    StmtPtr then, otherwise;          // If; While/For body in then; Case else in otherwise
    std::vector<CaseBranch> branches;
    bool downto = false;
    bool hasExcept = false, hasFinally = false;
    std::vector<Handler> handlers;    // on ... do
    std::vector<StmtPtr> exceptBody;  // except part without handlers, or the handlers' else
    std::vector<StmtPtr> finallyBody;
};

struct Program {
    Name name;
    std::vector<Decl> decls;
    StmtPtr main;
    // checker
    std::vector<Type*> slots; // types of the global variables
};

} // namespace ondavera::pascal
