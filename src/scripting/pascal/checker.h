// Resolves declarations and checks the types of a script against the engine's and the host's
// declarations. Errors are thrown as CompileError; warnings are collected.
#pragma once

#include "scripting/pascal/ast.h"
#include "scripting/pascal/types.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ondavera::pascal {

// A host unit's parsed declarations; the checker annotates them, they outlive it.
struct HostUnit {
    std::string name;
    std::vector<Decl>* decls = nullptr;
};

struct Warning {
    Position pos;
    std::string text;
};

// The declarations of the engine's own unit (root types, the standard library's types and
// routines, and the types host texts use without declaring them).
std::vector<Decl> ParseSystemUnit();

class Checker {
public:
    // system: the engine's own unit, from ParseSystemUnit
    explicit Checker(std::vector<Decl>& system);
    ~Checker();

    // Declares every unit; the unit being declared when an error is thrown is CurrentUnit().
    void DeclareUnits(const std::vector<HostUnit>& units);
    const std::string& CurrentUnit() const { return unit_; }

    // Declares a native routine from its header; throws on a bad declaration.
    void DeclareHostRoutine(std::string_view text);

    void CheckProgram(Program& program);

    // A symbol of the engine's and the host units' scope.
    Symbol* FindHost(const std::string& name);

    std::vector<Warning>& Warnings() { return warnings_; }

private:
    struct Pending {
        Decl* decl = nullptr;
        std::string unit;
    };

    // memory
    Type* NewType(TypeKind kind, std::string name);
    Symbol* NewSymbol(SymbolKind kind, const std::string& name, Position pos);

    // scopes
    void Declare(Symbol* symbol);
    Symbol* Find(const std::string& name);
    Symbol* Lookup(const Name& name);
    Type* LookupType(const std::string& name, Position pos);

    // declarations
    void DeclareBuiltinTypes();
    void DeclareDecls(std::vector<Decl>& decls, bool host);
    void DeclareConst(Decl& decl);
    void DeclareType(Decl& decl, bool host);
    void ResolvePending(const std::string& key);
    Type* ResolveType(TypeSpec& spec, const std::string& name, bool host);
    Type* ResolveInterface(TypeSpec& spec, const std::string& name, bool host, Type* shell);
    Type* ResolveClass(TypeSpec& spec, const std::string& name, Type* shell);
    Type* MakeSet(Type* element, Position pos);
    Signature ResolveSignature(RoutineHeader& header, bool host);
    void DeclareRoutine(RoutineDecl& routine);
    void CheckRoutineBody(RoutineDecl& routine);
    void NumberSlots();
    void WarnUnused(const std::unordered_map<std::string, Symbol*>& scope);

    // constants
    ConstValue Evaluate(Expr& expr);
    std::int64_t OrdinalConst(Expr& expr, Type** type);

    // expressions
    Type* Check(Expr& expr, Type* expected = nullptr, bool statement = false);
    Type* CheckName(Expr& expr, Type* expected, bool statement);
    Type* CheckField(Expr& expr, bool statement);
    Type* CheckIndex(Expr& expr);
    Type* CheckCall(Expr& expr, bool statement);
    Type* CheckUnary(Expr& expr, Type* expected);
    Type* CheckBinary(Expr& expr);
    Type* CheckSetCons(Expr& expr, Type* expected);
    Type* CheckBuiltin(Expr& expr, Symbol* symbol, std::vector<ExprPtr>& args, bool statement);
    Type* CheckTypeCast(Expr& expr, Type* target);
    void CheckArgs(const Signature& signature, std::vector<ExprPtr>& args, Position pos,
                   const std::string& name);
    void CheckArgument(const Param& param, Expr& arg);
    Type* CallResult(Expr& expr, Type* result, bool statement, const std::string& name);
    const Method* FindMethod(Type* type, const std::string& name);
    void RequireValue(Expr& expr, Type* type);

    // assignment rules
    bool Assignable(Type* to, Type* from, Expr* expr);
    void RequireAssignable(Type* to, Type* from, Expr& expr);
    bool SameSignature(const Signature& a, const Signature& b);
    bool Descends(Type* type, Type* ancestor);
    void RequireLValue(Expr& expr, bool forOut);
    void RequireBoolean(Expr& expr);

    // statements
    void CheckStmt(Stmt& stmt);

    [[noreturn]] void Fail(Position pos, std::string text);
    [[noreturn]] void Mismatch(Position pos, Type* expected, Type* found);

    std::vector<std::unique_ptr<Type>> types_;
    std::vector<std::unique_ptr<Symbol>> symbols_;
    std::vector<std::unordered_map<std::string, Symbol*>> scopes_;
    std::unordered_map<std::string, Pending> pending_;
    std::unordered_set<std::string> resolving_;
    std::vector<std::vector<Decl>> hostDecls_;
    std::vector<Warning> warnings_;
    std::string unit_;
    int depth_ = 0;
    const Expr* indexing_ = nullptr; // the Field an Index is checking: it may name an indexed property

    // frame slots of variables
    void PlaceVariable(Symbol* symbol, bool local);
    std::vector<Type*>* globalSlots_ = nullptr;
    std::vector<Type*>* localSlots_ = nullptr;

    // context of the routine being checked
    Symbol* routine_ = nullptr;
    int loops_ = 0;
    int handlers_ = 0;

public:
    // well-known types
    Type* integer_ = nullptr;
    Type* int64_ = nullptr;
    Type* cardinal_ = nullptr;
    Type* byte_ = nullptr;
    Type* word_ = nullptr;
    Type* double_ = nullptr;
    Type* single_ = nullptr;
    Type* boolean_ = nullptr;
    Type* char_ = nullptr;
    Type* string_ = nullptr;
    Type* variant_ = nullptr;
    Type* pointer_ = nullptr;
    Type* nil_ = nullptr;
    Type* emptySet_ = nullptr;
    Type* unknown_ = nullptr; // IUnknown
    Type* object_ = nullptr;
};

} // namespace ondavera::pascal
