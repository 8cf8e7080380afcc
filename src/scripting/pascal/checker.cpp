/*
 * Resolves the names, types and constants of a parsed tree and writes the results back into its
 * nodes, throwing a CompileError where a rule is broken. The constructor fills the outermost scope
 * with built-in types and the engine's own unit; host units and routines join that scope before
 * CheckProgram opens a second one for the script. Types and constants of a unit wait in pending_
 * until a lookup or the unit loop asks for them, so their order there is free. CheckStmt hands
 * expressions to Check, which dispatches by node kind and stores the type it finds. Evaluate folds
 * constants from those annotations, so Check has to run first. Variables are numbered as they are
 * declared, interface methods once their interfaces are complete.
 */
#include "scripting/pascal/checker.h"

#include "scripting/pascal/parser.h"
#include "scripting/pascal/stdlib.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ondavera::pascal {

// Folds only the ASCII letters A to Z, so names match without regard to case, other bytes keep
// their value and the locale plays no part. Scope maps and pending_ are keyed by this form:
// "IntToStr" is stored as "inttostr". A lookup with an unfolded name would miss.
std::string NameKey(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            // The lower case letters lie 32 above the upper case ones in ASCII: 'A' is 65 and 'a'
            // is 97.
            c = static_cast<char>(c + 32);
        }
    }
    return key;
}

namespace {

std::string Key(std::string_view name) { return NameKey(name); }

// Names a script may not reach: the window system is not part of the script engine here.
const std::unordered_set<std::string>& FormNames() {
    // The entries are in lower case because they are compared with the result of Key. The set only
    // selects a clearer message: Lookup and LookupType consult it after Find has failed, so a host
    // that declares one of these names makes it usable.
    static const std::unordered_set<std::string> names = {
        "tform", "tcustomform", "tbutton", "tlabel", "tedit", "tmemo", "tpanel", "tcheckbox",
        "tradiobutton", "tlistbox", "tcombobox", "tgroupbox", "tscrollbar", "tcontrol", "twincontrol",
        "ttimer", "tapplication", "application", "showmessage", "messagedlg", "inputbox", "inputquery",
    };
    return names;
}

// Declarations of the engine's own unit. Types that the host's declaration texts use without
// declaring them are here too, so that those methods can be called.
constexpr const char* kSystemUnit = R"(
type
  IUnknown = interface ['{00000000-0000-0000-C000-000000000046}'] end;
  IInterface = IUnknown;
  TObject = class procedure Free; end;
  Exception = class(TObject)
    constructor Create(const Msg: string);
    property Message: string read write;
  end;
  TGUID = record D1: LongWord; D2, D3: Word; D4: array[0..7] of Byte; end;
  XmlString = string;
  XmlChar = Char;
  TSeekOrigin = (soBeginning, soCurrent, soEnd);
  IInterfaceList = interface(IUnknown) ['{285DEA8A-B865-11D1-AAA7-00C04FB17A72}']
    function Get(Index: Integer): IUnknown;
    function GetCapacity: Integer;
    function GetCount: Integer;
    procedure Put(Index: Integer; const Item: IUnknown);
    procedure SetCapacity(NewCapacity: Integer);
    procedure SetCount(NewCount: Integer);
    procedure Clear;
    procedure Delete(Index: Integer);
    procedure Exchange(Index1, Index2: Integer);
    function First: IUnknown;
    function IndexOf(const Item: IUnknown): Integer;
    function Add(const Item: IUnknown): Integer;
    procedure Insert(Index: Integer; const Item: IUnknown);
    function Last: IUnknown;
    function Remove(const Item: IUnknown): Integer;
    procedure Lock;
    procedure Unlock;
  end;
  TColor = Integer;
  TRect = record Left, Top, Right, Bottom: Integer; end;
  TFont = class(TObject) end;
  TCanvas = class(TObject) end;

procedure Delete(var S: string; Index, Count: Integer);
procedure Insert(const Source: string; var S: string; Index: Integer);
function Pos(const SubStr, S: string; Offset: Integer = 1): Integer;
function IntToStr(Value: Int64): string;
function StrToInt(const S: string): Integer;
function StrToIntDef(const S: string; Default: Integer): Integer;
function FloatToStr(Value: Double): string;
function StrToFloat(const S: string): Double;
function UpperCase(const S: string): string;
function LowerCase(const S: string): string;
function Trim(const S: string): string;
function Format(const Fmt: string; const Args: array of const): string;
function Round(Value: Double): Int64;
function Trunc(Value: Double): Int64;
function Now: TDateTime;
function Date: TDateTime;
function Time: TDateTime;
function FormatDateTime(const Fmt: string; DateTime: TDateTime): string;
function EncodeDate(Year, Month, Day: Word): TDateTime;
function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime;
procedure DecodeDate(DateTime: TDateTime; var Year, Month, Day: Word);
procedure DecodeTime(DateTime: TDateTime; var Hour, Min, Sec, MSec: Word);
)";

} // namespace

// Looks at the kind alone. A subrange copies the kind of the type it was cut from, so 1..10 is
// ordinal as well; a Variant is not, even when it may hold a number. The pointer must not be null,
// so callers rule out an expression without a value first.
bool IsOrdinal(const Type* type) {
    switch (type->kind) {
    case TypeKind::Integer: case TypeKind::Boolean: case TypeKind::Char: case TypeKind::Enum:
        return true;
    default:
        return false;
    }
}

bool IsNumeric(const Type* type) {
    return type->kind == TypeKind::Integer || type->kind == TypeKind::Real;
}

// Follows the base links to the type a subrange was cut from: 1..10 and 5..20 are two Type
// objects, yet both lead to Integer. Compatibility rules compare roots where the range should not
// matter and the pointers themselves where it should.
const Type* Root(const Type* type) {
    while (type->base) {
        type = type->base;
    }
    return type;
}

// Builds the text used in messages. Null is accepted because a call of a procedure has no type. A
// declared name wins; an unnamed type is described from its parts by recursion, so an unnamed
// array of sets of Char reads "array of set of Char".
std::string TypeName(const Type* type) {
    if (!type) {
        return "no value";
    }
    if (!type->name.empty()) {
        return type->name;
    }
    switch (type->kind) {
    case TypeKind::Set: return type->element ? "set of " + TypeName(type->element) : "empty set";
    case TypeKind::DynArray: case TypeKind::OpenArray: return "array of " + TypeName(type->element);
    case TypeKind::Array: return "array[" + TypeName(type->index) + "] of " + TypeName(type->element);
    case TypeKind::Record: return "record";
    case TypeKind::Enum: return "enumeration";
    case TypeKind::ProcType: return type->signature.result ? "function" : "procedure";
    case TypeKind::Nil: return "nil";
    case TypeKind::Integer: return "subrange " + std::to_string(type->low) + ".." +
                                   std::to_string(type->high);
    default: return "type";
    }
}

// Both texts are parsed as one unit, so declarations of the standard unit and of the engine's unit
// can refer to each other in either direction.
std::vector<Decl> ParseSystemUnit() {
    return ParseDeclarations(std::string(kSystemUnit) + StandardUnitText());
}

// The first scope has to exist before anything is declared, since NewSymbol counts scopes and
// Declare writes to the last one. The built-in types come next because the unit text names them.
// Routine symbols keep pointers into the declarations passed in, so that vector has to live as
// long as the symbols are used.
Checker::Checker(std::vector<Decl>& system) {
    scopes_.emplace_back();
    DeclareBuiltinTypes();
    DeclareUnits({{"System", &system}});
    // Both names are declared by the engine's unit text, so Find cannot return null here. From
    // this point an interface written without a parent descends from IUnknown and a class without
    // one from TObject.
    unknown_ = Find("IUnknown")->type;
    object_ = Find("TObject")->type;
}

Checker::~Checker() = default;

// types_ owns the object and the caller gets a plain pointer, which stays valid while the list
// grows because the list holds unique_ptrs. Types are told apart by address, so a second call with
// the same name makes a different type.
Type* Checker::NewType(TypeKind kind, std::string name) {
    types_.push_back(std::make_unique<Type>());
    Type* type = types_.back().get();
    type->kind = kind;
    type->name = std::move(name);
    return type;
}

// Creates the symbol without making it visible; that takes a call of Declare. The level is the
// index of the innermost scope at this moment: 0 for host names, 1 for the script's globals, 2 for
// the names of a routine declared at the script's top level.
Symbol* Checker::NewSymbol(SymbolKind kind, const std::string& name, Position pos) {
    symbols_.push_back(std::make_unique<Symbol>());
    Symbol* symbol = symbols_.back().get();
    symbol->kind = kind;
    symbol->name = name;
    symbol->pos = pos;
    symbol->level = static_cast<int>(scopes_.size()) - 1;
    return symbol;
}

// Never returns, which is why callers write no return after it and functions with a result may end
// on it.
void Checker::Fail(Position pos, std::string text) { throw CompileError{pos, std::move(text)}; }

void Checker::Mismatch(Position pos, Type* expected, Type* found) {
    Fail(pos, "Type mismatch: cannot use '" + TypeName(found) + "' as '" + TypeName(expected) + "'");
}

// Adds to the innermost scope, so a name may hide one further out but not repeat one beside it. In
// the host scope a name still waiting in pending_ also counts as taken, except for types and
// constants: those clash when the waiting declaration is itself declared.
void Checker::Declare(Symbol* symbol) {
    auto& scope = scopes_.back();
    const std::string key = Key(symbol->name);
    if (scope.count(key) || (scopes_.size() == 1 && pending_.count(key) &&
                             pending_[key].decl != nullptr && symbol->kind != SymbolKind::Type &&
                             symbol->kind != SymbolKind::Const)) {
        Fail(symbol->pos, "Duplicate identifier '" + symbol->name + "'");
    }
    scope[key] = symbol;
}

// Searches from the innermost scope outwards, so a local name hides a global one and a script name
// hides a host one. Returns null for an unknown name and leaves the used mark alone, which suits
// callers that merely want to know what a name stands for.
Symbol* Checker::Find(const std::string& name) {
    const std::string key = Key(name);
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
        const auto found = scope->find(key);
        if (found != scope->end()) {
            return found->second;
        }
    }
    // A host type or constant is declared the first time something asks for it. The second search
    // looks in the host scope alone because that is where ResolvePending puts the symbol. A name
    // whose own declaration is being resolved has left pending_ already, so an alias or array that
    // mentions itself ends up unknown instead of recursing without end.
    if (pending_.count(key)) {
        ResolvePending(key);
        const auto found = scopes_.front().find(key);
        if (found != scopes_.front().end()) {
            return found->second;
        }
    }
    return nullptr;
}

// Sees host names that are already declared; unlike Find it resolves nothing from pending_ and
// ignores the script's scopes.
Symbol* Checker::FindHost(const std::string& name) {
    const auto found = scopes_.front().find(Key(name));
    return found == scopes_.front().end() ? nullptr : found->second;
}

// Does not return null, unlike Find, and marks the symbol as used. Check comes through here for
// the target of an assignment too, so a variable that is assigned and not read gives no warning.
Symbol* Checker::Lookup(const Name& name) {
    Symbol* symbol = Find(name.text);
    if (!symbol) {
        if (FormNames().count(Key(name.text))) {
            Fail(name.pos, "'" + name.text + "': forms and controls are not available in scripts");
        }
        Fail(name.pos, "Unknown identifier '" + name.text + "'");
    }
    symbol->used = true;
    return symbol;
}

// Accepts type names alone. The result can be an interface that has been announced but not
// completed; its pointer stays the same when the full declaration arrives.
Type* Checker::LookupType(const std::string& name, Position pos) {
    Symbol* symbol = Find(name);
    if (!symbol) {
        if (FormNames().count(Key(name))) {
            Fail(pos, "'" + name + "': forms and controls are not available in scripts");
        }
        Fail(pos, "Unknown type '" + name + "'");
    }
    if (symbol->kind != SymbolKind::Type) {
        Fail(pos, "'" + name + "' is not a type");
    }
    symbol->used = true;
    return symbol->type;
}

void Checker::DeclareBuiltinTypes() {
    auto integer = [&](const char* name, std::int64_t low, std::int64_t high, int size, bool sign) {
        Type* type = NewType(TypeKind::Integer, name);
        type->low = low;
        type->high = high;
        type->size = size;
        type->isSigned = sign;
        return type;
    };
    // Several names may share one Type object. Integer and LongInt are therefore the same type in
    // every rule that compares addresses, var parameters included, and a message about a LongWord
    // variable calls it 'Cardinal', the name stored in the Type.
    auto alias = [&](const char* name, Type* type) {
        Symbol* symbol = NewSymbol(SymbolKind::Type, name, {});
        symbol->type = type;
        symbol->host = true;
        Declare(symbol);
    };
    // These types are kept in members because the checker makes its own results from them: Length
    // yields integer_, a large literal int64_, a set built from numbers byte_. ShortInt and
    // SmallInt are reached through their names alone.
    integer_ = integer("Integer", INT32_MIN, INT32_MAX, 4, true);
    int64_ = integer("Int64", INT64_MIN, INT64_MAX, 8, true);
    cardinal_ = integer("Cardinal", 0, UINT32_MAX, 4, false);
    byte_ = integer("Byte", 0, 255, 1, false);
    word_ = integer("Word", 0, 65535, 2, false);
    alias("Integer", integer_);
    alias("LongInt", integer_);
    alias("Int64", int64_);
    alias("Cardinal", cardinal_);
    alias("LongWord", cardinal_);
    alias("Byte", byte_);
    alias("Word", word_);
    alias("ShortInt", integer("ShortInt", -128, 127, 1, true));
    alias("SmallInt", integer("SmallInt", -32768, 32767, 2, true));
    double_ = NewType(TypeKind::Real, "Double");
    double_->size = 8;
    single_ = NewType(TypeKind::Real, "Single");
    alias("Double", double_);
    // Extended is the same Type as Double, so it has no range or precision of its own.
    alias("Extended", double_);
    alias("Single", single_);
    Type* dateTime = NewType(TypeKind::Real, "TDateTime");
    // TDateTime is a separate type of the same size as Double. CheckArgument compares sizes for
    // real variables, so a TDateTime variable can be passed to a var parameter of type Double.
    dateTime->size = 8;
    alias("TDateTime", dateTime);
    boolean_ = NewType(TypeKind::Boolean, "Boolean");
    boolean_->high = 1;
    alias("Boolean", boolean_);
    char_ = NewType(TypeKind::Char, "Char");
    // The highest ordinal makes Char usable as an array index and as a set element: MakeSet
    // accepts an element type up to 255, so a set of Char just fits.
    char_->high = 255;
    alias("Char", char_);
    alias("AnsiChar", char_);
    string_ = NewType(TypeKind::String, "string");
    alias("string", string_);
    alias("AnsiString", string_);
    variant_ = NewType(TypeKind::Variant, "Variant");
    alias("Variant", variant_);
    pointer_ = NewType(TypeKind::Pointer, "Pointer");
    alias("Pointer", pointer_);
    nil_ = NewType(TypeKind::Nil, "nil");
    // The type of an empty [] when the context gives no set type. It is left without an element,
    // and Assignable and CheckBinary take a set without one as compatible with sets of other
    // element types.
    emptySet_ = NewType(TypeKind::Set, "");

    // False and True are ordinary constants with the values 0 and 1, so Evaluate, case labels and
    // array bounds treat them like other ordinals.
    auto constant = [&](const char* name, std::int64_t value) {
        Symbol* symbol = NewSymbol(SymbolKind::Const, name, {});
        symbol->type = boolean_;
        symbol->value.kind = ConstValue::Int;
        symbol->value.i = value;
        symbol->host = true;
        symbol->readOnly = true;
        Declare(symbol);
    };
    constant("False", 0);
    constant("True", 1);

    // Built-in routines carry a number instead of a signature because a signature could not
    // describe them: Length takes a string or an array, High a type or a value. CheckBuiltin
    // switches on the number. They live in the host scope, so a script may declare a Max of its
    // own and that one is found first.
    const std::pair<const char*, int> builtins[] = {
        {"Length", bLength}, {"SetLength", bSetLength}, {"High", bHigh}, {"Low", bLow},
        {"Ord", bOrd}, {"Chr", bChr}, {"Succ", bSucc}, {"Pred", bPred}, {"Inc", bInc},
        {"Dec", bDec}, {"Copy", bCopy}, {"Assigned", bAssigned}, {"Exit", bExit},
        {"Break", bBreak}, {"Continue", bContinue}, {"Abs", bAbs}, {"Include", bInclude},
        {"Exclude", bExclude}, {"Min", bMin}, {"Max", bMax},
    };
    for (const auto& [name, id] : builtins) {
        Symbol* symbol = NewSymbol(SymbolKind::Builtin, name, {});
        symbol->builtin = id;
        symbol->host = true;
        Declare(symbol);
    }
}

// --- host units

void Checker::DeclareUnits(const std::vector<HostUnit>& units) {
    // Works in three passes. The first gathers the types and constants of all the units in
    // pending_, so one unit can use names of a later one. The second declares those that no lookup
    // has pulled in yet. The third declares routines, whose signatures may need types from the
    // units. Variable declarations are passed over.
    for (const HostUnit& unit : units) {
        unit_ = unit.name;
        for (Decl& decl : *unit.decls) {
            if (decl.kind != Decl::Type && decl.kind != Decl::Const) {
                continue;
            }
            const std::string key = Key(decl.names[0].text);
            const auto existing = pending_.find(key);
            const bool forward = decl.kind == Decl::Type && decl.type->kind == TypeSpec::Interface &&
                                 decl.type->forward;
            if (existing != pending_.end() || scopes_.front().count(key)) {
                // A full interface declaration may follow its announcement: `IFoo = interface;` is
                // waiting in pending_ and the complete one takes its place. Other repeated names
                // are duplicates, including names already declared by an earlier call. An
                // announcement that comes after a known name is simply skipped.
                const bool earlierForward =
                    existing != pending_.end() && existing->second.decl &&
                    existing->second.decl->kind == Decl::Type &&
                    existing->second.decl->type->kind == TypeSpec::Interface &&
                    existing->second.decl->type->forward;
                if (forward) {
                    continue; // an interface may be announced again
                }
                if (!earlierForward) {
                    Fail(decl.names[0].pos, "Duplicate identifier '" + decl.names[0].text + "'");
                }
            }
            pending_[key] = Pending{&decl, unit.name};
        }
    }
    for (const HostUnit& unit : units) {
        unit_ = unit.name;
        for (Decl& decl : *unit.decls) {
            if (decl.kind == Decl::Type || decl.kind == Decl::Const) {
                const std::string key = Key(decl.names[0].text);
                // Comparing addresses picks out the declaration that pending_ kept. A skipped or
                // replaced announcement matches no entry, and a declaration already resolved
                // through a lookup has left the map.
                if (pending_.count(key) && pending_[key].decl == &decl) {
                    ResolvePending(key);
                }
            }
        }
    }
    NumberSlots();
    for (const HostUnit& unit : units) {
        unit_ = unit.name;
        for (Decl& decl : *unit.decls) {
            if (decl.kind == Decl::Routine) {
                Symbol* symbol = NewSymbol(SymbolKind::Routine, decl.routine->header.name.text,
                                           decl.routine->header.name.pos);
                symbol->signature = ResolveSignature(decl.routine->header, true);
                symbol->host = true;
                symbol->decl = decl.routine.get();
                Declare(symbol);
            }
        }
    }
    // An empty unit name tells DeclareConst that the constants it meets from now on belong to the
    // script and not to the host.
    unit_.clear();
}

void Checker::ResolvePending(const std::string& key) {
    const auto found = pending_.find(key);
    if (found == pending_.end()) {
        return;
    }
    // The entry is copied and removed before the declaration is processed. Removing it first keeps
    // a declaration that needs itself from being resolved again inside its own resolution.
    Pending pending = found->second;
    pending_.erase(found);
    const std::string saved = unit_;
    unit_ = pending.unit;
    // host declarations see only host names, whatever scope asked for them
    std::vector<std::unordered_map<std::string, Symbol*>> inner(scopes_.begin() + 1, scopes_.end());
    // The inner scopes are cut off and put back as copies afterwards. A reference or iterator into
    // an inner scope therefore does not survive a Find that resolves something, so take it after
    // the lookups and not before.
    scopes_.resize(1);
    if (pending.decl->kind == Decl::Const) {
        DeclareConst(*pending.decl);
    } else {
        DeclareType(*pending.decl, true);
    }
    scopes_.insert(scopes_.end(), inner.begin(), inner.end());
    unit_ = saved;
}

// --- declarations

void Checker::DeclareDecls(std::vector<Decl>& decls, bool host) {
    // Script declarations are processed in source order, so a script's own name has to be declared
    // above its first use; host names have no such limit. A routine's body is checked as soon as
    // its declaration is reached, and so sees only the globals above it.
    for (Decl& decl : decls) {
        switch (decl.kind) {
        case Decl::Const:
            DeclareConst(decl);
            break;
        case Decl::Type:
            DeclareType(decl, host);
            break;
        case Decl::Var: {
            // The type is resolved once for the whole list of names. In `a, b: array[1..3] of
            // Byte` both variables share a Type and can be assigned to each other; two separate
            // declarations with the same text would make two array types that cannot.
            Type* type = ResolveType(*decl.type, "", host);
            for (const Name& name : decl.names) {
                Symbol* symbol = NewSymbol(SymbolKind::Var, name.text, name.pos);
                symbol->type = type;
                Declare(symbol);
                PlaceVariable(symbol, routine_ != nullptr);
            }
            break;
        }
        case Decl::Routine:
            DeclareRoutine(*decl.routine);
            break;
        }
    }
}

void Checker::DeclareConst(Decl& decl) {
    Type* declared = decl.type ? ResolveType(*decl.type, "", false) : nullptr;
    // Check comes before Evaluate, which reads the types and symbols Check leaves in the nodes.
    // The declared type goes along as a hint, so a set constant takes the element type that was
    // written and not one derived from its items.
    Type* type = Check(*decl.value, declared);
    if (declared) {
        RequireAssignable(declared, type, *decl.value);
    }
    Symbol* symbol = NewSymbol(SymbolKind::Const, decl.names[0].text, decl.names[0].pos);
    symbol->type = declared ? declared : type;
    if (!symbol->type) {
        Fail(decl.value->pos, "Constant expression expected");
    }
    symbol->value = Evaluate(*decl.value);
    // Makes the stored value agree with the type: `const X: Double = 3` folds to the integer 3 and
    // is kept as the real 3.0. Later uses copy the value without looking at the original
    // expression.
    if (symbol->type->kind == TypeKind::Real && symbol->value.kind == ConstValue::Int) {
        symbol->value.kind = ConstValue::Real;
        symbol->value.r = static_cast<double>(symbol->value.i);
    }
    symbol->readOnly = true;
    symbol->host = unit_.size() > 0;
    // Declared last, so the value cannot refer to the constant itself; the same name inside it
    // means one from an outer scope or is unknown.
    Declare(symbol);
}

// Follows one of two orders. Interfaces and classes are declared first and filled afterwards, so
// their methods can name the type they belong to. Other types are resolved first and declared
// afterwards.
void Checker::DeclareType(Decl& decl, bool host) {
    const Name& name = decl.names[0];
    TypeSpec& spec = *decl.type;
    const std::string key = Key(name.text);
    if (spec.kind == TypeSpec::Interface || spec.kind == TypeSpec::Class) {
        const auto existing = scopes_.back().find(key);
        // Completes an announced interface in the Type object created for the announcement.
        // Parameters and variables declared in between already hold its address and so see the
        // full method list without being touched. Another bare announcement changes nothing.
        if (existing != scopes_.back().end() && existing->second->kind == SymbolKind::Type &&
            existing->second->type->kind == TypeKind::Interface && existing->second->type->forward &&
            spec.kind == TypeSpec::Interface) {
            if (!spec.forward) {
                ResolveInterface(spec, name.text, host, existing->second->type);
            }
            return;
        }
        Symbol* symbol = NewSymbol(SymbolKind::Type, name.text, name.pos);
        symbol->host = host;
        symbol->used = true;
        symbol->type = NewType(spec.kind == TypeSpec::Class ? TypeKind::Class : TypeKind::Interface,
                               name.text);
        // Marks the type as incomplete while it is merely announced. ResolveInterface and
        // ResolveClass clear the mark, and an interface that still has it cannot serve as a
        // parent.
        symbol->type->forward = true;
        Declare(symbol);
        if (!spec.forward) {
            try {
                if (spec.kind == TypeSpec::Class) {
                    ResolveClass(spec, name.text, symbol->type);
                } else {
                    ResolveInterface(spec, name.text, host, symbol->type);
                }
            } catch (...) {
                scopes_.back().erase(key); // never leave a half-declared type behind
                throw;
            }
        }
        return;
    }
    if (resolving_.count(key)) {
        Fail(name.pos, "Circular type declaration '" + name.text + "'");
    }
    resolving_.insert(key);
    Type* type = ResolveType(spec, name.text, host);
    resolving_.erase(key);
    // A Named spec is an alias: `TColor = Integer` yields the Integer type itself, whose name has
    // to stay. Other specs take the declared name where none was given, as for sets, which MakeSet
    // creates without one.
    if (spec.kind != TypeSpec::Named && type->name.empty()) {
        type->name = name.text;
    }
    Symbol* symbol = NewSymbol(SymbolKind::Type, name.text, name.pos);
    symbol->type = type;
    symbol->host = host;
    symbol->used = true;
    Declare(symbol);
}

Type* Checker::MakeSet(Type* element, Position pos) {
    if (!IsOrdinal(element)) {
        Fail(pos, "Set element type must be ordinal");
    }
    // Sets cover the ordinals 0 to 255. A set of Byte passes, a set of Integer fails on its
    // negative lower bound and a set of 1..300 on its upper one.
    if (element->low < 0 || element->high > 255) {
        Fail(pos, "Set of '" + TypeName(element) + "' has more than 256 elements");
    }
    Type* type = NewType(TypeKind::Set, "");
    type->element = element;
    return type;
}

// Gives the ordinal number of a constant and, when asked, its type: 'a' gives 97 and Char, True
// gives 1 and Boolean. The type pointer may be null when the caller does not care.
std::int64_t Checker::OrdinalConst(Expr& expr, Type** type) {
    Type* found = Check(expr);
    if (!found || !IsOrdinal(found)) {
        Fail(expr.pos, "Ordinal constant expected");
    }
    const ConstValue value = Evaluate(expr);
    if (type) {
        *type = found;
    }
    return value.i;
}

Type* Checker::ResolveType(TypeSpec& spec, const std::string& name, bool host) {
    // The counter is shared with Check and CheckStmt, so types, expressions and statements nested
    // in one another count together and the native stack stays bounded. It is taken back by hand
    // here because the guard below does not exist yet.
    if (++depth_ > kMaxNesting) {
        --depth_;
        Fail(spec.pos, "Nesting too deep");
    }
    // Takes the step back on every way out, exceptions included. That matters because
    // ResolveInterface catches errors of host methods and goes on; without it, each caught error
    // would leave the counter too high.
    struct Guard {
        int& d;
        ~Guard() { --d; }
    } guard{depth_};
    switch (spec.kind) {
    case TypeSpec::Named:
        return LookupType(spec.name, spec.pos);
    case TypeSpec::Enum: {
        Type* type = NewType(TypeKind::Enum, name);
        std::int64_t next = 0;
        for (EnumItem& item : spec.items) {
            if (item.value) {
                Type* valueType = nullptr;
                // An explicit value restarts the count: (a, b = 5, c) gives 0, 5 and 6. The items
                // become constants after the whole list is read, so a value cannot refer to an
                // earlier item of the same list.
                next = OrdinalConst(*item.value, &valueType);
                if (valueType->kind != TypeKind::Integer) {
                    Fail(item.value->pos, "Integer constant expected");
                }
            }
            if (next < INT32_MIN || next > INT32_MAX) {
                Fail(item.name.pos, "Ordinal value out of range");
            }
            type->values.emplace_back(item.name.text, next);
            ++next;
        }
        // The bounds are searched for because explicit values may go down: (a = 5, b = 1) has the
        // low bound 1 and the high bound 5. The list must hold at least one item, since the search
        // starts from the first.
        type->low = type->high = type->values.front().second;
        for (const auto& [valueName, value] : type->values) {
            type->low = std::min(type->low, value);
            type->high = std::max(type->high, value);
        }
        for (const auto& [valueName, value] : type->values) {
            // Each item becomes a constant of the scope that holds the type, so its name must be
            // free there and is used without the type's name in front. Its position is that of the
            // item, so a duplicate is reported where it stands.
            Symbol* symbol = NewSymbol(SymbolKind::Const, valueName, spec.pos);
            for (const EnumItem& item : spec.items) {
                if (item.name.text == valueName) {
                    symbol->pos = item.name.pos;
                }
            }
            symbol->type = type;
            symbol->value.kind = ConstValue::Int;
            symbol->value.i = value;
            symbol->readOnly = true;
            symbol->host = host;
            Declare(symbol);
        }
        return type;
    }
    case TypeSpec::Subrange: {
        Type* lowType = nullptr;
        Type* highType = nullptr;
        const std::int64_t low = OrdinalConst(*spec.low, &lowType);
        const std::int64_t high = OrdinalConst(*spec.high, &highType);
        // Both ends need the same root, except that two integer types may differ: the ends of
        // 1..3000000000 are an Integer and an Int64. 'a'..5 is refused.
        if (Root(lowType) != Root(highType) &&
            !(lowType->kind == TypeKind::Integer && highType->kind == TypeKind::Integer)) {
            Mismatch(spec.high->pos, lowType, highType);
        }
        if (low > high) {
            Fail(spec.pos, "Lower bound exceeds upper bound");
        }
        // Copying the low end's type brings its kind, size and sign along, so 1..10 is stored like
        // an Integer. The copy also overwrites the name, which is why that is set again. The base
        // points straight at the root, even when the low constant had a subrange type itself.
        Type* type = NewType(lowType->kind, name);
        *type = *lowType;
        type->name = name;
        type->low = low;
        type->high = high;
        type->base = const_cast<Type*>(Root(lowType));
        return type;
    }
    case TypeSpec::Set:
        return MakeSet(ResolveType(*spec.element, "", host), spec.element->pos);
    case TypeSpec::Record: {
        Type* type = NewType(TypeKind::Record, name);
        for (FieldDecl& field : spec.fields) {
            Type* fieldType = ResolveType(*field.type, "", host);
            // Field names are compared without regard to case. The position in this list is what
            // CheckField stores in the node, so fields keep the order in which they were written.
            for (const Name& fieldName : field.names) {
                for (const Field& existing : type->fields) {
                    if (Key(existing.name) == Key(fieldName.text)) {
                        Fail(fieldName.pos, "Duplicate identifier '" + fieldName.text + "'");
                    }
                }
                type->fields.push_back({fieldName.text, fieldType});
            }
        }
        return type;
    }
    case TypeSpec::Array: {
        Type* element = ResolveType(*spec.element, "", host);
        // Several indexes become nested arrays, built from the last to the first: array[1..2,
        // 'a'..'b'] of T turns into an array[1..2] whose elements are array['a'..'b'] of T.
        // CheckIndex takes off one level for each index.
        for (auto index = spec.indexes.rbegin(); index != spec.indexes.rend(); ++index) {
            Type* indexType = ResolveType(**index, "", host);
            if (!IsOrdinal(indexType)) {
                Fail((*index)->pos, "Array index type must be ordinal");
            }
            // The difference is one less than the number of elements, so 16777216 elements are
            // accepted and one more is not. Dimensions are tested one at a time, not by their
            // product.
            if (indexType->high - indexType->low >= (1 << 24)) {
                Fail((*index)->pos, "Array is too large");
            }
            Type* type = NewType(TypeKind::Array, "");
            type->index = indexType;
            type->element = element;
            type->low = indexType->low;
            type->high = indexType->high;
            element = type;
        }
        // The outermost array alone gets the declared name; inner ones stay unnamed and are
        // described by their parts. The index list must not be empty, or the name would go to the
        // element type.
        element->name = name;
        return element;
    }
    case TypeSpec::DynArray: {
        Type* type = NewType(TypeKind::DynArray, name);
        type->element = ResolveType(*spec.element, "", host);
        return type;
    }
    case TypeSpec::ProcType: {
        Type* type = NewType(TypeKind::ProcType, name);
        type->signature = ResolveSignature(*spec.signature, host);
        return type;
    }
    case TypeSpec::Interface:
    case TypeSpec::Class:
        Fail(spec.pos, "An interface or class must be declared as a named type");
    }
    Fail(spec.pos, "Type expected");
}

Type* Checker::ResolveInterface(TypeSpec& spec, const std::string& name, bool host, Type* type) {
    // Cleared before the methods are read, because a method's types may pull in an interface that
    // has this one as its parent, and such a child would otherwise be refused.
    type->forward = false;
    if (!spec.parent.text.empty()) {
        Symbol* parent = Find(spec.parent.text);
        if (!parent || parent->kind != SymbolKind::Type ||
            parent->type->kind != TypeKind::Interface) {
            Fail(spec.parent.pos, "Unknown parent interface '" + spec.parent.text + "' of '" +
                                      name + "'");
        }
        // The mark of this type is already cleared, so naming itself as the parent needs a test of
        // its own. A parent that is merely announced is refused, since its methods could not be
        // counted.
        if (parent->type == type || parent->type->forward) {
            Fail(spec.parent.pos, "Interface '" + spec.parent.text + "' is not yet completely defined");
        }
        type->parent = parent->type;
    } else if (unknown_) {
        type->parent = unknown_;
    }
    type->guid = spec.guid;
    if (!type->guid.empty()) {
        // {8-4-4-4-12} hexadecimal digits
        const std::string& g = type->guid;
        // 38 characters are two braces, 32 digits and four dashes. The first dash stands at 1 + 8
        // = 9, the next ones five further on each time: 14, 19 and 24. An interface may lack a
        // GUID, but then CheckBinary refuses it after `as` and `is`.
        bool ok = g.size() == 38 && g.front() == '{' && g.back() == '}';
        for (std::size_t i = 1; ok && i + 1 < g.size(); ++i) {
            const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
            ok = dash ? g[i] == '-' : std::isxdigit(static_cast<unsigned char>(g[i])) != 0;
        }
        if (!ok) {
            Fail(spec.pos, "Invalid GUID '" + g + "'");
        }
    }
    // Methods are numbered on from those of all ancestors: with parents of 3 and 10 methods the
    // first new one gets slot 13. The numbers are provisional until NumberSlots has run.
    int slot = 0;
    for (Type* p = type->parent; p; p = p->parent) {
        slot += static_cast<int>(p->methods.size());
    }
    for (RoutineHeader& header : spec.methods) {
        Method method;
        method.name = header.name.text;
        method.pos = header.name.pos;
        method.slot = slot++;
        if (host) {
            // A method whose types are unknown keeps its slot so the ones after it stay in place.
            try {
                method.signature = ResolveSignature(header, true);
            } catch (const CompileError& error) {
                // The reason is kept instead of being thrown, so a host interface can be declared
                // with some methods out of reach. CheckField and CheckCall show it when a script
                // names such a method. Its signature stays empty and must not be used for a call.
                method.unusable = error.text;
            }
        } else {
            method.signature = ResolveSignature(header, false);
        }
        // One interface cannot hold two methods of the same name, as there is no choice by
        // argument types. A name of an ancestor may come back; FindMethod then meets the nearer
        // one first.
        for (const Method& existing : type->methods) {
            if (Key(existing.name) == Key(method.name)) {
                Fail(header.name.pos, "Duplicate identifier '" + method.name + "'");
            }
        }
        type->methods.push_back(std::move(method));
    }
    return type;
}

Type* Checker::ResolveClass(TypeSpec& spec, const std::string& name, Type* type) {
    type->forward = false;
    if (!spec.parent.text.empty()) {
        // The parent class has to be reachable by this point, and the test against the type itself
        // is needed because its symbol is already declared when the body is read.
        Symbol* parent = Find(spec.parent.text);
        if (!parent || parent->kind != SymbolKind::Type || parent->type->kind != TypeKind::Class ||
            parent->type == type) {
            Fail(spec.parent.pos, "Unknown parent class '" + spec.parent.text + "' of '" + name + "'");
        }
        type->parent = parent->type;
    } else if (object_) {
        type->parent = object_;
    }
    for (RoutineHeader& header : spec.methods) {
        Method method;
        method.name = header.name.text;
        method.pos = header.name.pos;
        method.isConstructor = header.isConstructor;
        method.signature = ResolveSignature(header, true);
        if (method.isConstructor) {
            // The result is the class that declares the constructor. A call through a descendant's
            // name is typed by that name instead: CheckField and CheckCall return the class
            // written in front, so an inherited Create gives the descendant.
            method.signature.result = type;
        }
        type->methods.push_back(std::move(method));
    }
    for (PropertyDecl& property : spec.properties) {
        // A null index type marks a plain property. CheckField uses it to demand an index where
        // one is needed, and IndexedProperty to pass over properties without one.
        type->properties.push_back({property.name.text, ResolveType(*property.type, "", true),
                                    property.readable, property.writable,
                                    property.index ? ResolveType(*property.index, "", true) : nullptr,
                                    property.isDefault});
    }
    return type;
}

Signature Checker::ResolveSignature(RoutineHeader& header, bool host) {
    Signature signature;
    for (ParamDecl& param : header.params) {
        Type* type = nullptr;
        // An array type written directly in a parameter list is an open array, which takes arrays
        // of any length. Each one gets a fresh Type, so SameSignature compares them by element. A
        // dynamic array type used by its name goes the other way and stays what it is.
        if (param.type->kind == TypeSpec::DynArray) {
            type = NewType(TypeKind::OpenArray, "");
            type->element = ResolveType(*param.type->element, "", host);
        } else {
            type = ResolveType(*param.type, "", host);
        }
        std::shared_ptr<const Expr> defaultValue;
        if (param.defaultValue) {
            // `a, b: Integer = 1` is refused, as are defaults for var and out parameters, which
            // need a variable of the caller.
            if (param.names.size() != 1 || (param.mode != ParamMode::Value && param.mode != ParamMode::Const)) {
                Fail(param.names[0].pos, "Only a single value or const parameter can have a default value");
            }
            // The copy is kept unchecked and shared by the parameter's copies. CheckArgs clones it
            // again for each call that leaves the argument out and checks it there against the
            // parameter's type.
            defaultValue = CloneExpr(*param.defaultValue);
        } else if (!signature.params.empty() && signature.params.back().defaultValue) {
            // CheckArgs fills in arguments from the first missing one to the end, so a parameter
            // without a default behind one with a default could not be left to it.
            Fail(param.names[0].pos, "Parameters after one with a default value need one too");
        }
        for (const Name& name : param.names) {
            for (const Param& existing : signature.params) {
                if (Key(existing.name) == Key(name.text)) {
                    Fail(name.pos, "Duplicate identifier '" + name.text + "'");
                }
            }
            signature.params.push_back({name.text, type, param.mode, defaultValue});
        }
    }
    if (header.result) {
        signature.result = ResolveType(*header.result, "", host);
    }
    return signature;
}

// Types have to be the same object and modes equal, since a call through a procedure value is made
// with the other signature. Integer and LongInt match because they share one Type; Integer and
// 1..10 do not. Parameter names and default values play no part.
bool Checker::SameSignature(const Signature& a, const Signature& b) {
    if (a.params.size() != b.params.size() || (a.result == nullptr) != (b.result == nullptr)) {
        return false;
    }
    auto same = [](Type* x, Type* y) {
        if (x == y) {
            return true;
        }
        if (x->kind == TypeKind::OpenArray && y->kind == TypeKind::OpenArray) {
            return x->element == y->element;
        }
        return false;
    };
    if (a.result && !same(a.result, b.result)) {
        return false;
    }
    for (std::size_t i = 0; i < a.params.size(); ++i) {
        if (a.params[i].mode != b.params[i].mode || !same(a.params[i].type, b.params[i].type)) {
            return false;
        }
    }
    return true;
}

void Checker::DeclareHostRoutine(std::string_view text) {
    hostDecls_.emplace_back();
    Decl decl;
    decl.kind = Decl::Routine;
    decl.routine = std::make_unique<RoutineDecl>();
    decl.routine->header = ParseRoutineHeader(text);
    decl.pos = decl.routine->header.pos;
    hostDecls_.back().push_back(std::move(decl));
    // The reference is taken after the declaration has moved into hostDecls_. The routine itself
    // sits behind a unique_ptr, so the address stored in the symbol holds while more routines are
    // added.
    RoutineDecl& routine = *hostDecls_.back().back().routine;
    Symbol* symbol = NewSymbol(SymbolKind::Routine, routine.header.name.text, routine.header.name.pos);
    symbol->signature = ResolveSignature(routine.header, true);
    symbol->host = true;
    symbol->decl = &routine;
    // Declares into the innermost scope, so the name becomes a host name only while no script
    // scope is open, that is before CheckProgram.
    Declare(symbol);
}

void Checker::DeclareRoutine(RoutineDecl& routine) {
    RoutineHeader& header = routine.header;
    Signature signature = ResolveSignature(header, false);
    const std::string key = Key(header.name.text);
    const auto existing = scopes_.back().find(key);
    Symbol* symbol = nullptr;
    // The second half of a forward declaration keeps the existing symbol, so calls checked in
    // between already point at the right routine. Without the pending mark the name is simply
    // taken and Declare reports it.
    if (existing != scopes_.back().end() && existing->second->kind == SymbolKind::Routine &&
        existing->second->forwardPending) {
        symbol = existing->second;
        if (header.forward) {
            Fail(header.name.pos, "Duplicate identifier '" + header.name.text + "'");
        }
        // The signature of the forward declaration remains the valid one, including its default
        // values; the later header is only compared with it.
        if (!SameSignature(symbol->signature, signature)) {
            Fail(header.name.pos,
                 "Declaration of '" + header.name.text + "' differs from its forward declaration");
        }
        symbol->forwardPending = false;
        symbol->decl = &routine;
    } else {
        symbol = NewSymbol(SymbolKind::Routine, header.name.text, header.name.pos);
        symbol->signature = std::move(signature);
        symbol->forwardPending = header.forward;
        symbol->decl = &routine;
        // Declared before its body is checked, so the routine can call itself.
        Declare(symbol);
    }
    routine.symbol = symbol;
    if (routine.body) {
        CheckRoutineBody(routine);
    }
}

void Checker::WarnUnused(const std::unordered_map<std::string, Symbol*>& scope) {
    std::vector<Symbol*> unused;
    for (const auto& [key, symbol] : scope) {
        // Parameters and handler variables are created as used and so give no warning. Result,
        // read-only variables and parameters passed by reference are left out as well, which
        // leaves variables nothing has named.
        if (symbol->kind == SymbolKind::Var && !symbol->used && !symbol->isResult &&
            symbol->mode == ParamMode::Value && !symbol->readOnly) {
            unused.push_back(symbol);
        }
    }
    // The scope is an unordered map, whose order is not defined. Sorting by row and column makes
    // the warnings follow the source and come out the same on each run.
    std::sort(unused.begin(), unused.end(), [](const Symbol* a, const Symbol* b) {
        return a->pos.row != b->pos.row ? a->pos.row < b->pos.row : a->pos.col < b->pos.col;
    });
    for (const Symbol* symbol : unused) {
        warnings_.push_back({symbol->pos, "Variable '" + symbol->name + "' never used"});
    }
}

void Checker::PlaceVariable(Symbol* symbol, bool local) {
    std::vector<Type*>* slots = local ? localSlots_ : globalSlots_;
    if (!slots) {
        return; // a host declaration: no frame
    }
    symbol->local = local;
    // The slot is the variable's index in the list, so its type is found at the same index. Slots
    // are not reused: a handler's variable keeps its own after its scope has closed.
    symbol->slot = static_cast<int>(slots->size());
    slots->push_back(symbol->type);
}

void Checker::CheckRoutineBody(RoutineDecl& routine) {
    Symbol* symbol = routine.symbol;
    // The frame is laid out by the order of the calls below: parameters, then Result for a
    // function, then the locals, then the variables of exception handlers in the body. Code that
    // fills a frame by position depends on it.
    routine.slots.clear();
    localSlots_ = &routine.slots;
    scopes_.emplace_back();
    std::vector<Symbol*> params;
    for (const Param& param : symbol->signature.params) {
        Symbol* local = NewSymbol(SymbolKind::Var, param.name, symbol->pos);
        local->type = param.type;
        local->mode = param.mode;
        // RequireLValue refuses targets marked this way, parts of a record or fixed array
        // included.
        local->readOnly = param.mode == ParamMode::Const;
        // A parameter may be there to fit a procedure type or a forward declaration, so one the
        // body ignores gives no warning.
        local->used = true;
        // parameters are positioned at the routine's name: the header owns them
        for (const ParamDecl& decl : routine.header.params) {
            for (const Name& name : decl.names) {
                if (name.text == param.name) {
                    local->pos = name.pos;
                }
            }
        }
        Declare(local);
        PlaceVariable(local, true);
    }
    if (symbol->signature.result) {
        // Result is an ordinary variable of the routine's scope and exists in functions only. A
        // parameter or local of that name is therefore a duplicate there, while a procedure may
        // use the name freely.
        Symbol* result = NewSymbol(SymbolKind::Var, "Result", symbol->pos);
        result->type = symbol->signature.result;
        result->isResult = true;
        Declare(result);
        PlaceVariable(result, true);
    }
    Symbol* outer = routine_;
    // Set before the locals are declared, because DeclareDecls asks it whether a variable belongs
    // to a frame or to the globals. CheckStmt later needs it to recognise an assignment to the
    // function's own name.
    routine_ = symbol;
    DeclareDecls(routine.locals, false);
    for (const auto& [key, local] : scopes_.back()) {
        if (local->kind == SymbolKind::Routine && local->forwardPending) {
            Fail(local->pos, "Forward routine '" + local->name + "' has no body");
        }
    }
    CheckStmt(*routine.body);
    routine_ = outer;
    localSlots_ = nullptr;
    // Has to come before the scope is removed, since the scope is the only list of these
    // variables.
    WarnUnused(scopes_.back());
    scopes_.pop_back();
}

// An interface whose method types name a child interface resolves that child before its own
// methods are all known, so slots are counted once every interface is complete.
void Checker::NumberSlots() {
    // Counts afresh from the lengths of the ancestors' lists, so it can run repeatedly: once for
    // each set of units and again after the script's declarations. IUnknown is declared here
    // without methods, so Get of IInterfaceList receives slot 0 and GetCapacity slot 1.
    for (const std::unique_ptr<Type>& type : types_) {
        if (type->kind != TypeKind::Interface) {
            continue;
        }
        int slot = 0;
        for (const Type* p = type->parent; p; p = p->parent) {
            slot += static_cast<int>(p->methods.size());
        }
        for (Method& method : type->methods) {
            method.slot = slot++;
        }
    }
}

void Checker::CheckProgram(Program& program) {
    program.slots.clear();
    globalSlots_ = &program.slots;
    // The script gets a scope above the host's, so it may redeclare host names. This scope is not
    // removed at the end, so the checker serves one program; the tree keeps pointers to its
    // symbols and types and has to be dropped or left unused once the checker is gone.
    scopes_.emplace_back();
    DeclareDecls(program.decls, false);
    // Routine bodies have been checked by now, but their nodes point at the Method objects
    // themselves and so see the final numbers.
    NumberSlots();
    for (const auto& [key, symbol] : scopes_.back()) {
        if (symbol->kind == SymbolKind::Routine && symbol->forwardPending) {
            Fail(symbol->pos, "Forward routine '" + symbol->name + "' has no body");
        }
    }
    CheckStmt(*program.main);
    WarnUnused(scopes_.back());
}

// --- constants

ConstValue Checker::Evaluate(Expr& expr) {
    // Works on a node that Check has annotated: it reads the type to tell characters from strings
    // and reals from integers, and the symbol to find named constants. Something that is not
    // constant throws instead of returning a mark, so callers that merely want to try catch the
    // error.
    ConstValue value;
    auto fail = [&]() -> ConstValue { Fail(expr.pos, "Constant expression expected"); };
    switch (expr.kind) {
    case ExprKind::Integer:
        value.kind = ConstValue::Int;
        // Check has refused literals above the signed 64-bit range, so the cast keeps the value.
        value.i = static_cast<std::int64_t>(expr.integer);
        return value;
    case ExprKind::Real:
        value.kind = ConstValue::Real;
        value.r = expr.real;
        return value;
    case ExprKind::String:
        // A literal of one byte is a Char and folds to its number, 'a' to 97, which lets it serve
        // in ranges and case labels. Check gives that type to texts of length one only, so there
        // is a first byte to read.
        if (expr.type == char_) {
            value.kind = ConstValue::Int;
            value.i = static_cast<unsigned char>(expr.text[0]);
        } else {
            value.kind = ConstValue::Str;
            value.s = expr.text;
        }
        return value;
    case ExprKind::Nil:
        value.kind = ConstValue::Nil;
        return value;
    case ExprKind::Name:
        if (expr.symbol && expr.symbol->kind == SymbolKind::Const) {
            return expr.symbol->value;
        }
        return fail();
    case ExprKind::Call:
        // Of the calls, only a conversion to an ordinal type can be constant, and its operand has
        // to fold to an integer. Built-in routines such as Ord or Length are not folded, even with
        // constant arguments.
        if (expr.isTypeCast && expr.args.size() == 1 && IsOrdinal(expr.type)) {
            value = Evaluate(*expr.args[0]);
            if (value.kind != ConstValue::Int) {
                return fail();
            }
            return value;
        }
        return fail();
    case ExprKind::SetCons:
        value.kind = ConstValue::Set;
        for (ExprPtr& item : expr.args) {
            std::int64_t low, high;
            if (item->kind == ExprKind::Range) {
                low = Evaluate(*item->left).i;
                high = Evaluate(*item->right).i;
            } else {
                low = high = Evaluate(*item).i;
            }
            // Values are clamped to 0..255 to stay inside the set, which also keeps a very wide
            // range from looping long. A range with its ends reversed, such as 5..3, adds nothing.
            for (std::int64_t v = std::max<std::int64_t>(low, 0); v <= std::min<std::int64_t>(high, 255); ++v) {
                value.set.set(static_cast<std::size_t>(v));
            }
        }
        return value;
    case ExprKind::Unary: {
        ConstValue operand = Evaluate(*expr.left);
        if (expr.op == Tok::Minus) {
            if (operand.kind == ConstValue::Int) {
                // Subtracting as unsigned wraps for the lowest 64-bit value, which has no positive
                // counterpart; negating it as signed would be undefined.
                operand.i = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(operand.i));
            } else if (operand.kind == ConstValue::Real) {
                operand.r = -operand.r;
            } else {
                return fail();
            }
        } else if (expr.op == Tok::Not) {
            if (operand.kind != ConstValue::Int) {
                return fail();
            }
            // `not True` turns 1 into 0, while `not 5` inverts the bits and gives -6. The node's
            // type decides, since both operands are stored as integers.
            operand.i = expr.type->kind == TypeKind::Boolean ? !operand.i : ~operand.i;
        } else if (expr.op != Tok::Plus) {
            return fail();
        }
        return operand;
    }
    case ExprKind::Binary: {
        const ConstValue a = Evaluate(*expr.left);
        const ConstValue b = Evaluate(*expr.right);
        // The type Check gave the whole operation picks the arithmetic. 'a' + 'b' has two Char
        // operands, stored as 97 and 98, but is a string: each number becomes a one-character text
        // and the result is "ab".
        if (expr.type->kind == TypeKind::String) {
            auto text = [](const ConstValue& v) {
                return v.kind == ConstValue::Str ? v.s : std::string(1, static_cast<char>(v.i));
            };
            value.kind = ConstValue::Str;
            value.s = text(a) + text(b);
            return value;
        }
        if (expr.type->kind == TypeKind::Real) {
            // An integer operand is widened when the result is real, as in 1 + 2.5. Division with
            // `/` comes here even for two integers, so 1 / 2 gives 0.5.
            auto real = [](const ConstValue& v) {
                return v.kind == ConstValue::Real ? v.r : static_cast<double>(v.i);
            };
            value.kind = ConstValue::Real;
            switch (expr.op) {
            case Tok::Plus: value.r = real(a) + real(b); return value;
            case Tok::Minus: value.r = real(a) - real(b); return value;
            case Tok::Star: value.r = real(a) * real(b); return value;
            case Tok::Slash:
                if (real(b) == 0) {
                    Fail(expr.pos, "Division by zero");
                }
                value.r = real(a) / real(b);
                return value;
            default: return fail();
            }
        }
        // Ordinals are left by now, Booleans among them. Comparisons have a Boolean type and reach
        // the switch below, but no case handles them, so `1 < 2` is not a constant expression; the
        // same goes for `in`.
        if (a.kind != ConstValue::Int || b.kind != ConstValue::Int) {
            return fail();
        }
        // Sums, differences and products are formed as unsigned numbers, where overflow wraps;
        // signed overflow would be undefined.
        const auto ua = static_cast<std::uint64_t>(a.i);
        const auto ub = static_cast<std::uint64_t>(b.i);
        value.kind = ConstValue::Int;
        switch (expr.op) {
        case Tok::Plus: value.i = static_cast<std::int64_t>(ua + ub); break;
        case Tok::Minus: value.i = static_cast<std::int64_t>(ua - ub); break;
        case Tok::Star: value.i = static_cast<std::int64_t>(ua * ub); break;
        case Tok::Div: case Tok::Mod:
            if (b.i == 0) {
                Fail(expr.pos, "Division by zero");
            }
            // The quotient would be 2 to the 63rd, one more than fits, and C++ leaves both the
            // division and the remainder undefined for this pair.
            if (a.i == INT64_MIN && b.i == -1) {
                Fail(expr.pos, "Constant value out of range");
            }
            value.i = expr.op == Tok::Div ? a.i / b.i : a.i % b.i;
            break;
        // The three bitwise operators serve Booleans too, because those are stored as 0 and 1.
        case Tok::And: value.i = a.i & b.i; break;
        case Tok::Or: value.i = a.i | b.i; break;
        case Tok::Xor: value.i = a.i ^ b.i; break;
        // The count is cut to six bits, since shifting by 64 or more is undefined: `shl 65` shifts
        // by 1. Shr works on the unsigned value and fills with zeros, so -1 shr 1 is the highest
        // 64-bit integer and not -1.
        case Tok::Shl: value.i = static_cast<std::int64_t>(ua << (ub & 63)); break;
        case Tok::Shr: value.i = static_cast<std::int64_t>(ua >> (ub & 63)); break;
        default: return fail();
        }
        return value;
    }
    default:
        return fail();
    }
}

// --- assignment rules

bool Checker::Descends(Type* type, Type* ancestor) {
    // A type descends from itself, so the same test covers equal types and real descendants. A
    // null type gives false.
    for (; type; type = type->parent) {
        if (type == ancestor) {
            return true;
        }
    }
    return false;
}

// Answers whether a value of one type may be stored in another. The expression may be null; when
// given, a constant is also tested against the target's range. A type mismatch returns false, but
// a constant outside the range throws, so a caller cannot treat this as a pure question when it
// passes an expression.
bool Checker::Assignable(Type* to, Type* from, Expr* expr) {
    if (!to || !from) {
        return false;
    }
    if (to == from) {
        return true;
    }
    const Type* rto = Root(to);
    const Type* rfrom = Root(from);
    // nil fits reference types, dynamic arrays and Variants. A string is not among them, so
    // clearing one takes an empty literal.
    if (from->kind == TypeKind::Nil) {
        switch (to->kind) {
        case TypeKind::Interface: case TypeKind::Class: case TypeKind::DynArray:
        case TypeKind::ProcType: case TypeKind::Pointer: case TypeKind::Variant:
            return true;
        default:
            return false;
        }
    }
    // The kinds a Variant can take in: sets, records, arrays, objects and procedure values stay
    // out.
    auto simple = [](const Type* t) {
        switch (t->kind) {
        case TypeKind::Integer: case TypeKind::Real: case TypeKind::Boolean: case TypeKind::Char:
        case TypeKind::String: case TypeKind::Variant: case TypeKind::Interface: case TypeKind::Enum:
            return true;
        default:
            return false;
        }
    };
    if (to->kind == TypeKind::Variant) {
        return simple(from);
    }
    if (from->kind == TypeKind::Variant) {
        // The way out of a Variant is narrower than the way in: an enumeration value can be stored
        // in one but needs a written conversion to come back.
        return simple(to) && to->kind != TypeKind::Enum;
    }
    switch (to->kind) {
    case TypeKind::Integer:
        if (from->kind != TypeKind::Integer) {
            return false;
        }
        break;
    case TypeKind::Real:
        // An integer widens to a real by itself. The reverse is refused above, so a script has to
        // call Round or Trunc and thereby say which it means.
        return IsNumeric(from);
    case TypeKind::Boolean:
        return from->kind == TypeKind::Boolean;
    case TypeKind::Char:
        if (from->kind != TypeKind::Char) {
            return false;
        }
        break;
    case TypeKind::String:
        return from->kind == TypeKind::String || from->kind == TypeKind::Char;
    case TypeKind::Enum:
        // Subranges of one enumeration mix freely with each other and with the whole, while two
        // enumerations do not, even with equal ordinals.
        if (rto != rfrom) {
            return false;
        }
        break;
    case TypeKind::Set:
        return from->kind == TypeKind::Set &&
               (from->element == nullptr || Root(from->element) == Root(to->element));
    case TypeKind::DynArray:
        // Two separately written `array of Integer` fit each other because their elements are the
        // same Type object. Fixed arrays and records have no such rule and need the very same
        // type.
        return from->kind == TypeKind::DynArray && from->element == to->element;
    case TypeKind::OpenArray:
        // The elements need the same root besides being assignable: an array of Byte is not
        // accepted for an open array of Integer, although a single Byte fits an Integer, because
        // the elements are not converted.
        return (from->kind == TypeKind::DynArray || from->kind == TypeKind::Array ||
                from->kind == TypeKind::OpenArray) &&
               Assignable(to->element, from->element, nullptr) &&
               Root(to->element) == Root(from->element);
    case TypeKind::Interface:
        return from->kind == TypeKind::Interface && Descends(from, to);
    case TypeKind::Class:
        return from->kind == TypeKind::Class && Descends(from, to);
    case TypeKind::ProcType:
        return from->kind == TypeKind::ProcType && SameSignature(to->signature, from->signature);
    case TypeKind::Pointer:
        return from->kind == TypeKind::Pointer;
    default:
        return false;
    }
    // ordinals: a constant must fit the target's range
    if (expr && (expr->kind == ExprKind::Integer || expr->kind == ExprKind::Unary ||
                 (expr->kind == ExprKind::Name && expr->symbol &&
                  expr->symbol->kind == SymbolKind::Const))) {
        try {
            const ConstValue value = Evaluate(*expr);
            if (value.kind == ConstValue::Int && (value.i < to->low || value.i > to->high)) {
                // The value is held as a signed number, so the upper half of an unsigned 8-byte
                // type would look negative; such a target is exempt from the test.
                if (!(to->kind == TypeKind::Integer && !to->isSigned && to->size == 8)) {
                    Fail(expr->pos, "Constant value " + std::to_string(value.i) +
                                        " out of range of '" + TypeName(to) + "'");
                }
            }
        } catch (const CompileError& error) {
            // Evaluate also throws when the expression is no constant, as for -x with a variable,
            // and that is no error here. The range failure is told apart by its text, so the words
            // "out of range" in the messages above and in Evaluate must stay.
            if (error.text.find("out of range") != std::string::npos) {
                throw;
            }
        }
    }
    return true;
}

// The throwing form of Assignable. A null source type means a procedure was called where a value
// is needed, which gets its own message.
void Checker::RequireAssignable(Type* to, Type* from, Expr& expr) {
    if (!from) {
        Fail(expr.pos, "Expression has no value");
    }
    if (!Assignable(to, from, &expr)) {
        Mismatch(expr.pos, to, from);
    }
}

void Checker::RequireBoolean(Expr& expr) {
    Type* type = Check(expr, boolean_);
    // A Variant passes because its content is known at run time only.
    if (!type || (type->kind != TypeKind::Boolean && type->kind != TypeKind::Variant)) {
        Mismatch(expr.pos, boolean_, type);
    }
}

// The expression must have been checked. With forOut set it has to name real storage, as needed
// for var parameters, Inc or SetLength; without it, properties are accepted too, since an
// assignment can go through their setter. Parts are traced to the variable that holds them: for
// R.F[1] with a fixed array F the test ends at R.
void Checker::RequireLValue(Expr& expr, bool forOut) {
    switch (expr.kind) {
    case ExprKind::Name: {
        Symbol* symbol = expr.symbol;
        if (symbol && symbol->kind == SymbolKind::Var) {
            // Const parameters, the counter of a running for loop and the variable of an exception
            // handler carry this mark; the mode tells the first from the others.
            if (symbol->readOnly) {
                Fail(expr.pos, symbol->mode == ParamMode::Const
                                   ? "Cannot assign to constant parameter '" + symbol->name + "'"
                                   : "Cannot assign to the loop variable '" + symbol->name + "'");
            }
            return;
        }
        if (symbol && symbol->kind == SymbolKind::Const) {
            Fail(expr.pos, "Cannot assign to constant '" + symbol->name + "'");
        }
        break;
    }
    case ExprKind::Field:
        if (expr.left->type && expr.left->type->kind == TypeKind::Record) {
            RequireLValue(*expr.left, forOut);
            return;
        }
        if (expr.left->type && expr.left->type->kind == TypeKind::Class && expr.field >= 0 &&
            !forOut) {
            return; // writability checked where the property is resolved
        }
        break;
    case ExprKind::Index:
        // CheckIndex puts the property's name in the text of an index node, and a plain element
        // access has none there. A property has no address, so it cannot be handed to a var
        // parameter.
        if (!expr.text.empty() && !forOut) {
            return; // an indexed property: writability checked where it is assigned
        }
        // The elements of a dynamic array live apart from the variable, so they can be written
        // even when the array itself is a const parameter or the result of a function. The search
        // stops here for that reason.
        if (expr.left->type && (expr.left->type->kind == TypeKind::DynArray)) {
            return;
        }
        // Here the elements are part of the variable, or belong to a parameter that may be const,
        // so `s[1] := 'x'` needs an s that may be assigned.
        if (expr.left->type && (expr.left->type->kind == TypeKind::Array ||
                                expr.left->type->kind == TypeKind::String ||
                                expr.left->type->kind == TypeKind::OpenArray)) {
            RequireLValue(*expr.left, forOut);
            return;
        }
        break;
    default:
        break;
    }
    Fail(expr.pos, forOut ? "Variable expected" : "Cannot assign to this expression");
}

// --- expressions

Type* Checker::Check(Expr& expr, Type* expected, bool statement) {
    // A link of a flat chain is no deeper than the chain's last operator.
    const int step = expr.link ? 0 : 1;
    // Raised before the children are visited, so a very deep expression ends in a message and not
    // in a stack overflow. A long flat sum such as a + b + c adds no depth for its inner links.
    if ((depth_ += step) > kMaxNesting) {
        depth_ -= step;
        Fail(expr.pos, "Nesting too deep");
    }
    struct Guard {
        int& d;
        int step;
        ~Guard() { d -= step; }
    } guard{depth_, step};
    // The expected type is a hint: it gives a set constructor its element type and turns a
    // routine's name into a procedure value. Callers still have to test whether the result fits.
    // Null means that the expression has no value, which is allowed when it stands as a statement.
    Type* type = nullptr;
    switch (expr.kind) {
    case ExprKind::Integer:
        // A literal carries no sign, a minus being a unary operator around it. 2147483647 is an
        // Integer, 2147483648 an Int64, and beyond the highest Int64 the number is refused.
        type = expr.integer > static_cast<std::uint64_t>(INT32_MAX) ? int64_ : integer_;
        if (expr.integer > static_cast<std::uint64_t>(INT64_MAX)) {
            Fail(expr.pos, "Number too large");
        }
        break;
    case ExprKind::Real:
        type = double_;
        break;
    case ExprKind::String:
        // 'a' is a Char, while '' and 'ab' are strings. A Char fits wherever a string is wanted,
        // so the choice does not get in the way of one-character strings.
        type = expr.text.size() == 1 ? char_ : string_;
        break;
    case ExprKind::Nil:
        type = nil_;
        break;
    case ExprKind::Name:
        type = CheckName(expr, expected, statement);
        break;
    case ExprKind::Field:
        type = CheckField(expr, statement);
        break;
    case ExprKind::Index:
        type = CheckIndex(expr);
        break;
    case ExprKind::Call:
        type = CheckCall(expr, statement);
        break;
    case ExprKind::Unary:
        type = CheckUnary(expr, expected);
        break;
    case ExprKind::Binary:
        type = CheckBinary(expr);
        break;
    case ExprKind::SetCons:
        type = CheckSetCons(expr, expected);
        break;
    case ExprKind::Range:
        // CheckSetCons and the case statement look inside ranges themselves, so one that gets here
        // stands where a single value belongs.
        Fail(expr.pos, "Unexpected range");
    }
    expr.type = type;
    return type;
}

void Checker::RequireValue(Expr& expr, Type* type) {
    if (!type) {
        Fail(expr.pos, "Expression has no value");
    }
}

// A function may be called as a statement, its result being dropped, but a procedure cannot be
// used inside an expression.
Type* Checker::CallResult(Expr& expr, Type* result, bool statement, const std::string& name) {
    if (!result && !statement) {
        Fail(expr.pos, "'" + name + "' does not return a value");
    }
    return result;
}

Type* Checker::CheckName(Expr& expr, Type* expected, bool statement) {
    Symbol* symbol = Lookup(Name{expr.text, expr.pos});
    expr.symbol = symbol;
    switch (symbol->kind) {
    case SymbolKind::Const:
    case SymbolKind::Var:
        return symbol->type;
    case SymbolKind::Type:
        Fail(expr.pos, "'" + expr.text + "' is a type, not a value");
    case SymbolKind::Builtin: {
        // A built-in named without parentheses is checked with an empty argument list. Exit, Break
        // and Continue accept that; the others fail on the count.
        std::vector<ExprPtr> none;
        return CheckBuiltin(expr, symbol, none, statement);
    }
    case SymbolKind::Routine:
        // Where a procedure type is wanted, the bare name means the routine itself and not a call.
        // Elsewhere a bare name is a call without arguments.
        if (expected && expected->kind == TypeKind::ProcType && !statement) {
            if (!SameSignature(expected->signature, symbol->signature)) {
                Fail(expr.pos, "'" + expr.text + "' does not match the procedure type '" +
                                   TypeName(expected) + "'");
            }
            return expected;
        }
        if (!symbol->signature.params.empty()) {
            Fail(expr.pos, "Wrong number of arguments for '" + symbol->name + "': " +
                               std::to_string(symbol->signature.params.size()) +
                               " expected, 0 given");
        }
        return CallResult(expr, symbol->signature.result, statement, symbol->name);
    }
    return nullptr;
}

// Starts at the type and goes up, so a nearer method hides an ancestor's. The pointer leads into
// the type's own list and is kept in tree nodes, so no method may be added to a type once
// expressions have been checked against it.
const Method* Checker::FindMethod(Type* type, const std::string& name) {
    const std::string key = Key(name);
    for (Type* t = type; t; t = t->parent) {
        for (const Method& method : t->methods) {
            if (Key(method.name) == key) {
                return &method;
            }
        }
    }
    return nullptr;
}

Type* Checker::CheckField(Expr& expr, bool statement) {
    // Taken before the left side is checked, because a nested index expression there changes
    // indexing_. Comparing addresses allows an indexed property for the one field directly under
    // the brackets and not for others further down the chain.
    const bool indexed = &expr == indexing_;
    // a class name: constructor call without arguments
    if (expr.left->kind == ExprKind::Name) {
        // Find is used because an unknown name is no failure yet; Check reports it below. A
        // variable that hides the class name is found first, so the member is then looked up in
        // the variable's object.
        Symbol* symbol = Find(expr.left->text);
        if (symbol && symbol->kind == SymbolKind::Type) {
            symbol->used = true;
            expr.left->symbol = symbol;
            expr.left->type = symbol->type;
            if (symbol->type->kind != TypeKind::Class) {
                Fail(expr.pos, "Unknown identifier '" + expr.text + "'");
            }
            const Method* method = FindMethod(symbol->type, expr.text);
            if (!method || !method->isConstructor) {
                Fail(expr.pos, "'" + expr.text + "' is not a constructor of '" + symbol->name + "'");
            }
            expr.method = method;
            if (!method->signature.params.empty()) {
                Fail(expr.pos, "Wrong number of arguments for '" + method->name + "': " +
                                   std::to_string(method->signature.params.size()) +
                                   " expected, 0 given");
            }
            return symbol->type;
        }
    }
    Type* object = Check(*expr.left);
    RequireValue(*expr.left, object);
    const std::string key = Key(expr.text);
    if (object->kind == TypeKind::Record) {
        for (std::size_t i = 0; i < object->fields.size(); ++i) {
            if (Key(object->fields[i].name) == key) {
                expr.field = static_cast<int>(i);
                return object->fields[i].type;
            }
        }
        Fail(expr.pos, "Unknown field '" + expr.text + "' of '" + TypeName(object) + "'");
    }
    if (object->kind == TypeKind::Class) {
        // Properties come before methods, nearest class first. The stored index counts within the
        // class that declares the property, which can be an ancestor, so it means nothing without
        // finding that class again.
        for (Type* t = object; t; t = t->parent) {
            for (std::size_t i = 0; i < t->properties.size(); ++i) {
                if (Key(t->properties[i].name) == key) {
                    if (t->properties[i].index && !indexed) {
                        Fail(expr.pos, "Property '" + t->properties[i].name + "' needs an index");
                    }
                    expr.field = static_cast<int>(i);
                    return t->properties[i].type;
                }
            }
        }
    }
    if (object->kind == TypeKind::Class || object->kind == TypeKind::Interface) {
        const Method* method = FindMethod(object, expr.text);
        if (!method) {
            Fail(expr.pos, std::string(object->kind == TypeKind::Class ? "Unknown member '"
                                                                     : "Unknown method '") +
                               expr.text + "' of '" + TypeName(object) + "'");
        }
        if (!method->unusable.empty()) {
            Fail(expr.pos, "'" + method->name + "' cannot be called: " + method->unusable);
        }
        expr.method = method;
        if (!method->signature.params.empty()) {
            Fail(expr.pos, "Wrong number of arguments for '" + method->name + "': " +
                               std::to_string(method->signature.params.size()) +
                               " expected, 0 given");
        }
        // A method written without parentheses is a call with no arguments; the stored method lets
        // CheckStmt tell it from a property that is merely read.
        return CallResult(expr, method->signature.result, statement, method->name);
    }
    Fail(expr.pos, "'" + TypeName(object) + "' has no member '" + expr.text + "'");
}

namespace {

// An indexed property of a class by name, or its default one for an empty name.
const Property* IndexedProperty(const Type* type, const std::string& key) {
    // With an empty key it looks for the default property, otherwise for the name. Plain
    // properties are passed over in both cases, and null tells the caller to treat the brackets as
    // a normal index.
    for (; type; type = type->parent) {
        for (const Property& property : type->properties) {
            if (property.index && (key.empty() ? property.isDefault : NameKey(property.name) == key)) {
                return &property;
            }
        }
    }
    return nullptr;
}

} // namespace

Type* Checker::CheckIndex(Expr& expr) {
    // Tells CheckField which node may name an indexed property without an index. It is cleared
    // afterwards, before the index expressions themselves are checked.
    indexing_ = expr.left.get();
    Type* type = Check(*expr.left);
    indexing_ = nullptr;
    RequireValue(*expr.left, type);
    // object.Name[i] and object[i]: the Index names the property and holds the object
    const Property* property = nullptr;
    if (expr.left->kind == ExprKind::Field && !expr.left->method && expr.left->left->type &&
        expr.left->left->type->kind == TypeKind::Class) {
        property = IndexedProperty(expr.left->left->type, Key(expr.left->text));
        if (property) {
            // The node is rebuilt: the index now holds the object directly and the field node goes
            // away. The object is moved out first because assigning to expr.left destroys the
            // field that owned it.
            ExprPtr object = std::move(expr.left->left);
            expr.left = std::move(object);
        }
    }
    // otherwise the object the expression gives, as in Memo.Lines[i]
    if (!property && type->kind == TypeKind::Class) {
        property = IndexedProperty(type, "");
        if (!property) {
            Fail(expr.pos, "'" + TypeName(type) + "' has no default property");
        }
    }
    if (property) {
        if (expr.args.size() != 1) {
            Fail(expr.pos, "Property '" + property->name + "' takes one index");
        }
        Type* indexType = Check(*expr.args[0]);
        RequireValue(*expr.args[0], indexType);
        RequireAssignable(property->index, indexType, *expr.args[0]);
        // A filled text is the sign of a property access on which RequireLValue and CheckStmt
        // rely. It is set for a default property as well, so List[i] and List.Items[i] look alike
        // from here on if Items is the default.
        expr.text = property->name;
        return property->type;
    }
    // Each index takes off one level, so M[1, 2] on an array of arrays ends at the inner element.
    // Indexing a string gives a Char, which cannot be indexed again; a Variant remains one, since
    // its content is unknown.
    for (ExprPtr& index : expr.args) {
        Type* indexType = Check(*index);
        RequireValue(*index, indexType);
        switch (type->kind) {
        case TypeKind::String:
            RequireAssignable(integer_, indexType, *index);
            type = char_;
            break;
        case TypeKind::DynArray:
        case TypeKind::OpenArray:
            RequireAssignable(integer_, indexType, *index);
            type = type->element;
            break;
        case TypeKind::Array:
            RequireAssignable(type->index, indexType, *index);
            type = type->element;
            break;
        case TypeKind::Variant:
            RequireAssignable(integer_, indexType, *index);
            break;
        default:
            Fail(index->pos, "'" + TypeName(type) + "' cannot be indexed");
        }
    }
    return type;
}

void Checker::CheckArgument(const Param& param, Expr& arg) {
    if (param.mode == ParamMode::Var || param.mode == ParamMode::Out) {
        Type* type = Check(arg);
        RequireValue(arg, type);
        RequireLValue(arg, true);
        // The callee writes through the parameter, so being assignable is not enough: a Byte
        // variable cannot stand for an Integer. A subrange of the same root and size passes, as do
        // strings among themselves, real types of equal size, and arrays for an open array when
        // their elements share a root.
        bool same = type == param.type;
        if (!same && param.type->kind == TypeKind::OpenArray) {
            same = (type->kind == TypeKind::DynArray || type->kind == TypeKind::Array) &&
                   Root(type->element) == Root(param.type->element);
        }
        if (!same && IsOrdinal(type) && IsOrdinal(param.type)) {
            same = Root(type) == Root(param.type) && type->size == param.type->size &&
                   type->kind == param.type->kind;
        }
        if (!same && type->kind == param.type->kind &&
            (type->kind == TypeKind::String || type->kind == TypeKind::Real)) {
            same = type->size == param.type->size;
        }
        if (!same) {
            Fail(arg.pos, "Type mismatch: a variable of type '" + TypeName(param.type) +
                              "' is needed for '" + param.name + "', not '" + TypeName(type) + "'");
        }
        if (arg.kind == ExprKind::Name && arg.symbol) {
            arg.symbol->used = true;
        }
        return;
    }
    // The parser reads [1, 2] as a set, and only the parameter shows that an array is meant. The
    // items are then checked against the element type one by one, so values a set could not hold
    // are fine. The node's type is set by hand because Check is not called on it.
    if (param.type->kind == TypeKind::OpenArray && arg.kind == ExprKind::SetCons) {
        // an array constructor
        for (ExprPtr& item : arg.args) {
            if (item->kind == ExprKind::Range) {
                Fail(item->pos, "Ranges are not allowed in an array constructor");
            }
            Type* type = Check(*item, param.type->element);
            RequireAssignable(param.type->element, type, *item);
        }
        arg.type = param.type;
        return;
    }
    Type* type = Check(arg, param.type);
    RequireAssignable(param.type, type, arg);
}

void Checker::CheckArgs(const Signature& signature, std::vector<ExprPtr>& args, Position pos,
                        const std::string& name) {
    // Parameters left out take their default values, checked at each call like written ones.
    while (args.size() < signature.params.size() && signature.params[args.size()].defaultValue) {
        // A clone goes into the call itself, so later stages find a full argument list and each
        // call has nodes of its own to annotate. Pos('a', s) has two arguments and receives the
        // literal 1 as its third.
        args.push_back(CloneExpr(*signature.params[args.size()].defaultValue));
    }
    if (args.size() != signature.params.size()) {
        Fail(pos, "Wrong number of arguments for '" + name + "': " +
                      std::to_string(signature.params.size()) + " expected, " +
                      std::to_string(args.size()) + " given");
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        CheckArgument(signature.params[i], *args[i]);
    }
}

// Looser than an assignment but still limited by kind. Ordinals convert into each other, so a
// number can become an enumeration value; a real does not become an integer this way and needs
// Trunc or Round. An interface is accepted for another whatever their relation.
Type* Checker::CheckTypeCast(Expr& expr, Type* target) {
    expr.isTypeCast = true;
    if (expr.args.size() != 1) {
        Fail(expr.pos, "A type conversion takes one value");
    }
    Type* source = Check(*expr.args[0]);
    RequireValue(*expr.args[0], source);
    bool ok = false;
    if (IsOrdinal(target)) {
        ok = IsOrdinal(source) || source->kind == TypeKind::Variant;
    } else if (target->kind == TypeKind::Real) {
        ok = IsNumeric(source) || source->kind == TypeKind::Variant;
    } else if (target->kind == TypeKind::String) {
        ok = source->kind == TypeKind::String || source->kind == TypeKind::Char ||
             source->kind == TypeKind::Variant;
    } else if (target->kind == TypeKind::Variant) {
        ok = Assignable(variant_, source, nullptr);
    } else if (target->kind == TypeKind::Interface) {
        ok = source->kind == TypeKind::Interface || source->kind == TypeKind::Nil;
    } else if (target->kind == TypeKind::Class && source->kind == TypeKind::Class) {
        // a hard cast up or down the class tree; the object keeps its own class
        ok = Assignable(target, source, nullptr) || Assignable(source, target, nullptr);
    } else {
        ok = Assignable(target, source, nullptr);
    }
    if (!ok) {
        Fail(expr.pos, "Invalid type conversion from '" + TypeName(source) + "' to '" +
                           TypeName(target) + "'");
    }
    return target;
}

// Tries three forms of callee in turn: a plain name, a member of a class or object, and an
// expression that yields a procedure value. The first two are handled without Check on the callee,
// which would take the name as a call without arguments and complain about the count.
Type* Checker::CheckCall(Expr& expr, bool statement) {
    Expr& callee = *expr.left;
    if (callee.kind == ExprKind::Name) {
        Symbol* symbol = Lookup(Name{callee.text, callee.pos});
        callee.symbol = symbol;
        expr.symbol = symbol;
        switch (symbol->kind) {
        case SymbolKind::Routine:
            CheckArgs(symbol->signature, expr.args, callee.pos, symbol->name);
            return CallResult(expr, symbol->signature.result, statement, symbol->name);
        case SymbolKind::Builtin:
            return CheckBuiltin(expr, symbol, expr.args, statement);
        case SymbolKind::Type:
            callee.type = symbol->type;
            return CheckTypeCast(expr, symbol->type);
        case SymbolKind::Var:
            // A variable can be called when it holds a procedure value; the arguments are checked
            // against the signature of its type.
            if (symbol->type->kind == TypeKind::ProcType) {
                callee.type = symbol->type;
                CheckArgs(symbol->type->signature, expr.args, callee.pos, symbol->name);
                return CallResult(expr, symbol->type->signature.result, statement, symbol->name);
            }
            [[fallthrough]];
        default:
            Fail(callee.pos, "'" + callee.text + "' is not a routine");
        }
    }
    if (callee.kind == ExprKind::Field) {
        Symbol* classSymbol =
            callee.left->kind == ExprKind::Name ? Find(callee.left->text) : nullptr;
        Type* object = nullptr;
        // A class name in front means a constructor call, and the result is that class even when
        // the constructor is inherited. Name and instance are told apart by the symbol, so the
        // same text can be either in different scopes.
        if (classSymbol && classSymbol->kind == SymbolKind::Type) {
            classSymbol->used = true;
            callee.left->symbol = classSymbol;
            object = classSymbol->type;
            callee.left->type = object;
            const Method* method = object->kind == TypeKind::Class ? FindMethod(object, callee.text)
                                                                   : nullptr;
            if (!method || !method->isConstructor) {
                Fail(callee.pos, "'" + callee.text + "' is not a constructor of '" +
                                     classSymbol->name + "'");
            }
            callee.method = method;
            expr.method = method;
            CheckArgs(method->signature, expr.args, callee.pos, method->name);
            return object;
        }
        // An object that is neither an interface nor a class, such as a record, goes on to the
        // general path below, where a field of procedure type can still be called.
        object = Check(*callee.left);
        RequireValue(*callee.left, object);
        if (object->kind == TypeKind::Interface || object->kind == TypeKind::Class) {
            const Method* method = FindMethod(object, callee.text);
            if (!method) {
                Fail(callee.pos, std::string(object->kind == TypeKind::Class ? "Unknown member '"
                                                                           : "Unknown method '") +
                                     callee.text + "' of '" + TypeName(object) + "'");
            }
            if (!method->unusable.empty()) {
                Fail(callee.pos, "'" + method->name + "' cannot be called: " + method->unusable);
            }
            if (method->isConstructor) {
                Fail(callee.pos, "A constructor is called on its class");
            }
            callee.method = method;
            expr.method = method;
            CheckArgs(method->signature, expr.args, callee.pos, method->name);
            return CallResult(expr, method->signature.result, statement, method->name);
        }
    }
    Type* type = Check(callee);
    if (type && type->kind == TypeKind::ProcType) {
        CheckArgs(type->signature, expr.args, callee.pos, "procedure value");
        return CallResult(expr, type->signature.result, statement, "procedure value");
    }
    Fail(callee.pos, "This expression cannot be called");
}

Type* Checker::CheckBuiltin(Expr& expr, Symbol* symbol, std::vector<ExprPtr>& args,
                            bool statement) {
    const std::string& name = symbol->name;
    // Has to come before the arguments are looked at, since value and typeOrValue index the list
    // without a test of their own.
    auto count = [&](std::size_t low, std::size_t high) {
        if (args.size() < low || args.size() > high) {
            Fail(expr.pos, "Wrong number of arguments for '" + name + "': " +
                               (low == high ? std::to_string(low)
                                            : std::to_string(low) + " to " + std::to_string(high)) +
                               " expected, " + std::to_string(args.size()) + " given");
        }
    };
    auto value = [&](std::size_t i) {
        Type* type = Check(*args[i]);
        RequireValue(*args[i], type);
        return type;
    };
    // High and Low take a type too
    auto typeOrValue = [&](std::size_t i) -> Type* {
        // High(Byte) names a type, which Check would refuse as a value. The name is therefore
        // tested first and the node annotated here; anything else is checked as an ordinary value.
        if (args[i]->kind == ExprKind::Name) {
            Symbol* s = Find(args[i]->text);
            if (s && s->kind == SymbolKind::Type) {
                s->used = true;
                args[i]->symbol = s;
                args[i]->type = s->type;
                return s->type;
            }
        }
        return value(i);
    };
    switch (symbol->builtin) {
    case bLength: {
        count(1, 1);
        Type* type = value(0);
        if (type->kind != TypeKind::String && type->kind != TypeKind::DynArray &&
            type->kind != TypeKind::Array && type->kind != TypeKind::OpenArray &&
            type->kind != TypeKind::Char) {
            Fail(args[0]->pos, "Length needs a string or an array, not '" + TypeName(type) + "'");
        }
        return CallResult(expr, integer_, statement, name);
    }
    case bSetLength: {
        // With no arguments this count cannot succeed, so it throws and the code below can rely on
        // a first argument. The real limit depends on that argument's type and is tested later.
        if (args.empty()) {
            count(2, 2);
        }
        Type* type = value(0);
        RequireLValue(*args[0], true);
        // Counts how many dynamic levels the array has, since a length may be given for each: an
        // `array of array of Integer` takes the variable and one or two lengths. A string takes
        // exactly one.
        std::size_t dims = 0;
        for (Type* t = type; t && t->kind == TypeKind::DynArray; t = t->element) {
            ++dims;
        }
        if (type->kind == TypeKind::String) {
            dims = 1;
        }
        if (dims == 0) {
            Fail(args[0]->pos, "SetLength needs a string or a dynamic array");
        }
        count(2, 1 + dims);
        for (std::size_t i = 1; i < args.size(); ++i) {
            RequireAssignable(integer_, value(i), *args[i]);
        }
        return CallResult(expr, nullptr, statement, name);
    }
    case bHigh:
    case bLow: {
        count(1, 1);
        Type* type = typeOrValue(0);
        // Dynamic arrays, open arrays and strings are indexed by Integer. A fixed array answers in
        // its index type, so High of an array['a'..'z'] is a Char, and an ordinal type or value in
        // its own type.
        if (type->kind == TypeKind::DynArray || type->kind == TypeKind::OpenArray ||
            type->kind == TypeKind::String) {
            return CallResult(expr, integer_, statement, name);
        }
        if (type->kind == TypeKind::Array) {
            return CallResult(expr, type->index, statement, name);
        }
        if (IsOrdinal(type)) {
            return CallResult(expr, type, statement, name);
        }
        Fail(args[0]->pos, name + " needs an ordinal type or an array");
    }
    case bOrd: {
        count(1, 1);
        Type* type = value(0);
        if (!IsOrdinal(type)) {
            Fail(args[0]->pos, "Ord needs an ordinal value, not '" + TypeName(type) + "'");
        }
        return CallResult(expr, type->size == 8 ? int64_ : integer_, statement, name);
    }
    case bChr:
        count(1, 1);
        RequireAssignable(integer_, value(0), *args[0]);
        return CallResult(expr, char_, statement, name);
    case bSucc:
    case bPred: {
        count(1, 1);
        Type* type = value(0);
        if (!IsOrdinal(type)) {
            Fail(args[0]->pos, name + " needs an ordinal value");
        }
        return CallResult(expr, type, statement, name);
    }
    case bInc:
    case bDec: {
        count(1, 2);
        Type* type = value(0);
        RequireLValue(*args[0], true);
        if (!IsOrdinal(type)) {
            Fail(args[0]->pos, name + " needs an ordinal variable");
        }
        if (args.size() == 2) {
            // The step is optional and tested against Int64, so a negative or wide one is accepted
            // whatever the type of the variable.
            RequireAssignable(int64_, value(1), *args[1]);
        }
        return CallResult(expr, nullptr, statement, name);
    }
    case bCopy: {
        count(2, 3);
        Type* type = value(0);
        RequireAssignable(integer_, value(1), *args[1]);
        if (args.size() == 2) {
            // without a count: to the end
            auto all = std::make_unique<Expr>();
            // The missing count is added to the call as the highest Integer, so what runs the tree
            // finds three arguments in both cases. The new node is checked right after like a
            // written one, which gives it its type.
            all->kind = ExprKind::Integer;
            all->pos = args[1]->pos;
            all->integer = INT32_MAX;
            args.push_back(std::move(all));
        }
        RequireAssignable(integer_, value(2), *args[2]);
        // A one-character literal has the type Char, so Copy('a', 1, 1) would fail without this
        // step.
        if (type->kind == TypeKind::Char) {
            type = string_;
        }
        if (type->kind != TypeKind::String && type->kind != TypeKind::DynArray) {
            Fail(args[0]->pos, "Copy needs a string or a dynamic array");
        }
        return CallResult(expr, type, statement, name);
    }
    case bAssigned: {
        count(1, 1);
        Type* type = value(0);
        switch (type->kind) {
        case TypeKind::Interface: case TypeKind::Class: case TypeKind::ProcType:
        case TypeKind::Pointer: case TypeKind::DynArray:
            break;
        default:
            Fail(args[0]->pos, "Assigned needs a reference, not '" + TypeName(type) + "'");
        }
        return CallResult(expr, boolean_, statement, name);
    }
    case bExit:
        count(0, 0);
        return CallResult(expr, nullptr, statement, name);
    case bBreak:
    case bContinue:
        count(0, 0);
        // loops_ counts the loops around the statement being checked, so both words are accepted
        // at any depth inside one.
        if (loops_ == 0) {
            Fail(expr.pos, "'" + name + "' outside a loop");
        }
        return CallResult(expr, nullptr, statement, name);
    case bAbs: {
        count(1, 1);
        Type* type = value(0);
        if (!IsNumeric(type) && type->kind != TypeKind::Variant) {
            Fail(args[0]->pos, "Abs needs a number, not '" + TypeName(type) + "'");
        }
        // A subrange gives its root, because the result may leave the range: for a variable of
        // -5..3 the value -5 becomes 5.
        return CallResult(expr, type->kind == TypeKind::Integer ? const_cast<Type*>(Root(type)) : type,
                          statement, name);
    }
    case bInclude:
    case bExclude: {
        count(2, 2);
        Type* type = value(0);
        RequireLValue(*args[0], true);
        if (type->kind != TypeKind::Set || !type->element) {
            Fail(args[0]->pos, name + " needs a set variable, not '" + TypeName(type) + "'");
        }
        RequireAssignable(type->element, value(1), *args[1]);
        return CallResult(expr, nullptr, statement, name);
    }
    case bMin:
    case bMax: {
        count(2, 2);
        Type* a = value(0);
        Type* b = value(1);
        for (std::size_t i = 0; i < 2; ++i) {
            if (!IsNumeric(i == 0 ? a : b)) {
                Fail(args[i]->pos, name + " needs numbers, not '" + TypeName(i == 0 ? a : b) + "'");
            }
        }
        Type* result = double_;
        if (a->kind == TypeKind::Integer && b->kind == TypeKind::Integer) {
            // Int64 is chosen when one side has 8 bytes or is an unsigned 4-byte type. Cardinal
            // reaches 4294967295 and Integer goes below zero, so a result of either can be held
            // only by the wider type. With a real operand the result is Double.
            const bool wide = a->size == 8 || b->size == 8 || (!a->isSigned && a->size == 4) ||
                              (!b->isSigned && b->size == 4);
            result = wide ? int64_ : integer_;
        }
        return CallResult(expr, result, statement, name);
    }
    default:
        Fail(expr.pos, "Unknown identifier '" + name + "'");
    }
}

Type* Checker::CheckUnary(Expr& expr, Type* expected) {
    if (expr.op == Tok::At) {
        Expr& operand = *expr.left;
        if (operand.kind == ExprKind::Name) {
            Symbol* symbol = Lookup(Name{operand.text, operand.pos});
            operand.symbol = symbol;
            if (symbol->kind == SymbolKind::Routine) {
                if (symbol->host) {
                    Fail(operand.pos, "The address of a host routine cannot be taken");
                }
                // Returning the expected type makes the assignment that follows an exact match.
                // Without one, a new procedure type is made from the routine's signature, and
                // Assignable later compares it by content.
                if (expected && expected->kind == TypeKind::ProcType) {
                    if (!SameSignature(expected->signature, symbol->signature)) {
                        Fail(operand.pos, "'" + operand.text + "' does not match the procedure type '" +
                                              TypeName(expected) + "'");
                    }
                    return expected;
                }
                Type* type = NewType(TypeKind::ProcType, "");
                type->signature = symbol->signature;
                return type;
            }
        }
        Fail(operand.pos, "'@' needs a routine");
    }
    Type* type = Check(*expr.left);
    RequireValue(*expr.left, type);
    if (expr.op == Tok::Not) {
        if (type->kind == TypeKind::Boolean || type->kind == TypeKind::Integer ||
            type->kind == TypeKind::Variant) {
            // Inverting bits can leave a subrange, so the result has the root type; Boolean and
            // Variant stay as they are.
            return type->kind == TypeKind::Integer ? const_cast<Type*>(Root(type)) : type;
        }
        Fail(expr.pos, "'not' needs a Boolean or an integer, not '" + TypeName(type) + "'");
    }
    if (type->kind == TypeKind::Integer) {
        // The narrow types widen to Integer here, since the negative of a Byte does not fit in a
        // Byte.
        return const_cast<Type*>(Root(type))->size == 8 ? int64_ : integer_;
    }
    if (type->kind == TypeKind::Real || type->kind == TypeKind::Variant) {
        return type;
    }
    Fail(expr.pos, "Unary '" + std::string(expr.op == Tok::Minus ? "-" : "+") +
                       "' needs a number, not '" + TypeName(type) + "'");
}

Type* Checker::CheckSetCons(Expr& expr, Type* expected) {
    // The element type comes from the context when there is one and from the first item otherwise.
    // Later items then have to agree with it.
    Type* element = expected && expected->kind == TypeKind::Set ? expected->element : nullptr;
    if (expr.args.empty()) {
        return expected && expected->kind == TypeKind::Set ? expected : emptySet_;
    }
    for (ExprPtr& item : expr.args) {
        std::vector<Expr*> parts;
        if (item->kind == ExprKind::Range) {
            parts = {item->left.get(), item->right.get()};
        } else {
            parts = {item.get()};
        }
        for (Expr* part : parts) {
            Type* type = Check(*part, element);
            RequireValue(*part, type);
            if (!IsOrdinal(type)) {
                Fail(part->pos, "Set elements must be ordinal, not '" + TypeName(type) + "'");
            }
            if (!element) {
                // Numbers are taken as Byte, since a set of Integer would be refused by MakeSet.
                // The other kinds use the root, so ['a', 'z'] is a set of Char.
                element = const_cast<Type*>(Root(type));
                if (element->kind == TypeKind::Integer) {
                    element = byte_;
                }
            } else if (!(element->kind == TypeKind::Integer && type->kind == TypeKind::Integer) &&
                       Root(element) != Root(type)) {
                Mismatch(part->pos, element, type);
            }
            if (element->kind == TypeKind::Integer) {
                // A constant outside 0..255 is refused. Evaluate throws for a variable as well,
                // which is fine here and is dropped; the two are told apart by the words "Set
                // element" in the message, so that text must not change.
                try {
                    const ConstValue v = Evaluate(*part);
                    if (v.i < 0 || v.i > 255) {
                        Fail(part->pos, "Set element out of range 0..255");
                    }
                } catch (const CompileError& error) {
                    if (error.text.find("Set element") != std::string::npos) {
                        throw;
                    }
                }
            }
        }
        // Gives a range node its type, which it cannot get from Check because that rejects ranges.
        item->type = element;
    }
    if (expected && expected->kind == TypeKind::Set) {
        return expected;
    }
    return MakeSet(element, expr.pos);
}

Type* Checker::CheckBinary(Expr& expr) {
    if (expr.op == Tok::As || expr.op == Tok::Is) {
        Type* left = Check(*expr.left);
        RequireValue(*expr.left, left);
        // The right side of `as` and `is` names a type, not a value, so it is looked up directly
        // and not passed to Check.
        if (expr.right->kind != ExprKind::Name) {
            Fail(expr.right->pos, "Type name expected");
        }
        Type* target = LookupType(expr.right->text, expr.right->pos);
        expr.right->type = target;
        if (target->kind == TypeKind::Interface) {
            if (left->kind != TypeKind::Interface && left->kind != TypeKind::Variant) {
                Fail(expr.left->pos, "'" + TypeName(left) + "' is not an interface");
            }
            // The GUID is what an object is asked for at run time, so an interface without one can
            // be declared and used but not be the target of a query.
            if (target->guid.empty()) {
                Fail(expr.right->pos, "Interface '" + target->name + "' has no GUID");
            }
        } else if (target->kind == TypeKind::Class) {
            if (left->kind != TypeKind::Class) {
                Fail(expr.left->pos, "'" + TypeName(left) + "' is not an object");
            }
        } else {
            Fail(expr.right->pos, "'" + target->name + "' is not an interface or class");
        }
        return expr.op == Tok::As ? target : boolean_;
    }
    Type* left = Check(*expr.left);
    RequireValue(*expr.left, left);
    // In `s = [red]` the set on the left gives the constructor its element type.
    Type* right = Check(*expr.right, left->kind == TypeKind::Set ? left : nullptr);
    RequireValue(*expr.right, right);
    // The reverse order, `[1, 2] = s`, is known only after the right side has been checked. The
    // constructor on the left was typed by its own items then and is checked again with the other
    // set as the hint.
    if (left->kind == TypeKind::Set && expr.left->kind == ExprKind::SetCons &&
        right->kind == TypeKind::Set && right != left) {
        left = Check(*expr.left, right);
    }
    const TypeKind lk = left->kind;
    const TypeKind rk = right->kind;
    auto fail = [&]() -> Type* {
        Fail(expr.pos, "Operator " + TokenName(expr.op) + " cannot be applied to '" +
                           TypeName(left) + "' and '" + TypeName(right) + "'");
    };
    auto integers = [&]() {
        // Arithmetic is done in at least an Integer, so 255 + 255 of two Bytes fits. Int64 is used
        // when one side has 8 bytes or is Cardinal, because Cardinal and Integer together need
        // more than 32 bits.
        return (Root(left)->size == 8 || Root(right)->size == 8 ||
                (!Root(left)->isSigned && Root(left)->size == 4) ||
                (!Root(right)->isSigned && Root(right)->size == 4))
                   ? int64_
                   : integer_;
    };
    const bool variant = lk == TypeKind::Variant || rk == TypeKind::Variant;
    auto stringy = [](TypeKind k) { return k == TypeKind::String || k == TypeKind::Char; };
    auto sameSets = [&]() {
        return lk == TypeKind::Set && rk == TypeKind::Set &&
               (!left->element || !right->element || Root(left->element) == Root(right->element));
    };
    switch (expr.op) {
    case Tok::Plus:
        // Two Chars join into a string too. Other operands fall through to the arithmetic shared
        // with minus and times.
        if (stringy(lk) && stringy(rk)) {
            return string_;
        }
        [[fallthrough]];
    case Tok::Minus:
    case Tok::Star:
        if (lk == TypeKind::Integer && rk == TypeKind::Integer) {
            return integers();
        }
        if (IsNumeric(left) && IsNumeric(right)) {
            return double_;
        }
        if (sameSets()) {
            // An empty set has no element type, so the other operand's type is taken and [] + s
            // has the type of s.
            return left->element ? left : right;
        }
        // A Variant combines with numbers, texts and other Variants. A Boolean or an enumeration
        // beside one is refused.
        if (variant && (IsNumeric(left) || IsNumeric(right) || stringy(lk) || stringy(rk) ||
                        (lk == rk))) {
            return variant_;
        }
        return fail();
    case Tok::Slash:
        if (IsNumeric(left) && IsNumeric(right)) {
            return double_;
        }
        if (variant) {
            return variant_;
        }
        return fail();
    case Tok::Div:
    case Tok::Mod:
    case Tok::Shl:
    case Tok::Shr:
        if (lk == TypeKind::Integer && rk == TypeKind::Integer) {
            return integers();
        }
        if (variant) {
            return variant_;
        }
        return fail();
    case Tok::And:
    case Tok::Or:
    case Tok::Xor:
        // The same operators are logical for two Booleans and bitwise for two integers; a mix of
        // the two is refused unless a Variant is involved.
        if (lk == TypeKind::Boolean && rk == TypeKind::Boolean) {
            return boolean_;
        }
        if (lk == TypeKind::Integer && rk == TypeKind::Integer) {
            return integers();
        }
        if (variant) {
            return variant_;
        }
        return fail();
    case Tok::In:
        // Different integer types may meet, as an Integer tested against a set of Byte; otherwise
        // the roots must agree. The empty set is accepted for every ordinal.
        if (!IsOrdinal(left) || rk != TypeKind::Set ||
            (right->element && !(lk == TypeKind::Integer && right->element->kind == TypeKind::Integer) &&
             Root(left) != Root(right->element))) {
            return fail();
        }
        return boolean_;
    case Tok::Equal:
    case Tok::NotEqual:
    case Tok::Less:
    case Tok::Greater:
    case Tok::LessEqual:
    case Tok::GreaterEqual: {
        const bool equality = expr.op == Tok::Equal || expr.op == Tok::NotEqual;
        bool ok = false;
        // The order of the tests matters: two ordinals are judged by their roots before Variants
        // are considered, and numbers and texts before that. Integers of different types therefore
        // compare, while a Boolean and an Integer do not.
        if (IsNumeric(left) && IsNumeric(right)) {
            ok = true;
        } else if (stringy(lk) && stringy(rk)) {
            ok = true;
        } else if (IsOrdinal(left) && IsOrdinal(right)) {
            ok = Root(left) == Root(right);
        } else if (variant) {
            ok = true;
        } else if (sameSets()) {
            // For sets `<=` and `>=` stand for subset and superset; the strict forms are not
            // offered.
            ok = expr.op != Tok::Less && expr.op != Tok::Greater;
        } else if (equality) {
            auto reference = [](TypeKind k) {
                return k == TypeKind::Interface || k == TypeKind::Class || k == TypeKind::Nil ||
                       k == TypeKind::Pointer || k == TypeKind::ProcType || k == TypeKind::DynArray;
            };
            // References can be compared for equality with their own kind or with nil. Two objects
            // of unrelated classes are allowed, since identity needs no common ancestor.
            ok = reference(lk) && reference(rk) &&
                 (lk == rk || lk == TypeKind::Nil || rk == TypeKind::Nil);
        }
        if (!ok) {
            return fail();
        }
        return boolean_;
    }
    default:
        return fail();
    }
}

// --- statements

void Checker::CheckStmt(Stmt& stmt) {
    if (++depth_ > kMaxNesting) {
        --depth_;
        Fail(stmt.pos, "Nesting too deep");
    }
    struct Guard {
        int& d;
        ~Guard() { --d; }
    } guard{depth_};
    switch (stmt.kind) {
    case StmtKind::Empty:
        return;
    case StmtKind::Assign: {
        Expr& target = *stmt.target;
        // the function's own name is its result
        if (target.kind == ExprKind::Name && routine_ && routine_->signature.result) {
            // Assigning to the function's own name sets its result. The node is bound to the
            // Result variable, so later stages see a normal assignment. Comparing symbols leaves a
            // local variable of the same name alone. In other positions the name is a recursive
            // call.
            Symbol* symbol = Find(target.text);
            if (symbol == routine_) {
                symbol = Find("Result");
                target.symbol = symbol;
                target.type = symbol->type;
                symbol->used = true;
                Type* value = Check(*stmt.value, target.type);
                RequireAssignable(target.type, value, *stmt.value);
                return;
            }
        }
        Type* type = Check(target);
        RequireValue(target, type);
        RequireLValue(target, false);
        // RequireLValue has let properties pass, so the right to write is tested here. For an
        // index node the text is the property's name and the left side the object, as CheckIndex
        // left them.
        if ((target.kind == ExprKind::Field || (target.kind == ExprKind::Index && !target.text.empty())) &&
            target.left->type && target.left->type->kind == TypeKind::Class) {
            for (Type* t = target.left->type; t; t = t->parent) {
                for (const Property& property : t->properties) {
                    if (Key(property.name) == Key(target.text) && !property.writable) {
                        Fail(target.pos, "Property '" + property.name + "' is read-only");
                    }
                }
            }
        }
        // The target is checked first because its type is the hint for the value, as for a set
        // constructor or a routine's name.
        Type* value = Check(*stmt.value, type);
        RequireAssignable(type, value, *stmt.value);
        return;
    }
    case StmtKind::Call: {
        Expr& target = *stmt.target;
        if (target.kind != ExprKind::Name && target.kind != ExprKind::Call &&
            target.kind != ExprKind::Field) {
            Fail(target.pos, "Statement expected");
        }
        Check(target, nullptr, true);
        // The node may be valid as an expression and still do nothing as a statement. A variable's
        // name or a property that is read is refused here; routine and method calls pass, with or
        // without parentheses.
        const bool call = target.kind == ExprKind::Call ||
                          (target.kind == ExprKind::Name && target.symbol &&
                           (target.symbol->kind == SymbolKind::Routine ||
                            target.symbol->kind == SymbolKind::Builtin)) ||
                          (target.kind == ExprKind::Field && target.method);
        if (!call) {
            Fail(target.pos, "Statement expected");
        }
        return;
    }
    case StmtKind::Compound:
        for (StmtPtr& child : stmt.body) {
            CheckStmt(*child);
        }
        return;
    case StmtKind::If:
        RequireBoolean(*stmt.condition);
        CheckStmt(*stmt.then);
        if (stmt.otherwise) {
            CheckStmt(*stmt.otherwise);
        }
        return;
    case StmtKind::While:
        // The condition is checked before the loop is counted, so the count covers the body alone.
        RequireBoolean(*stmt.condition);
        ++loops_;
        CheckStmt(*stmt.then);
        --loops_;
        return;
    case StmtKind::Repeat:
        ++loops_;
        for (StmtPtr& child : stmt.body) {
            CheckStmt(*child);
        }
        --loops_;
        RequireBoolean(*stmt.condition);
        return;
    case StmtKind::For: {
        Expr& target = *stmt.target;
        if (target.kind != ExprKind::Name) {
            Fail(target.pos, "The loop variable must be a simple variable");
        }
        Type* type = Check(target);
        if (!target.symbol || target.symbol->kind != SymbolKind::Var || !IsOrdinal(type)) {
            Fail(target.pos, "The loop variable must be an ordinal variable");
        }
        RequireLValue(target, false);
        // Both bounds are checked while the counter can still be written, and both have to fit its
        // type, so constants outside a subrange are reported here.
        RequireAssignable(type, Check(*stmt.value, type), *stmt.value);
        RequireAssignable(type, Check(*stmt.condition, type), *stmt.condition);
        Symbol* counter = target.symbol;
        // While the body is checked the counter cannot be assigned, passed to a var parameter or
        // used by an inner for loop, since all three go through RequireLValue. The mark is taken
        // off afterwards so the variable is usable again.
        counter->readOnly = true;
        ++loops_;
        CheckStmt(*stmt.then);
        --loops_;
        counter->readOnly = false;
        return;
    }
    case StmtKind::Case: {
        Type* type = Check(*stmt.condition);
        RequireValue(*stmt.condition, type);
        const bool text = type->kind == TypeKind::String;
        if (!IsOrdinal(type) && !text) {
            Fail(stmt.condition->pos, "Case needs an ordinal or string selector, not '" +
                                          TypeName(type) + "'");
        }
        // Integer labels are kept as closed ranges, a single label having equal ends, so that
        // values and ranges can be compared with each other across all the branches.
        std::vector<std::pair<std::int64_t, std::int64_t>> seen;
        std::vector<std::string> seenText;
        for (CaseBranch& branch : stmt.branches) {
            for (ExprPtr& label : branch.labels) {
                if (label->kind == ExprKind::Range) {
                    if (text) {
                        Fail(label->pos, "String case labels cannot be ranges");
                    }
                    RequireAssignable(type, Check(*label->left, type), *label->left);
                    RequireAssignable(type, Check(*label->right, type), *label->right);
                    const std::int64_t low = Evaluate(*label->left).i;
                    const std::int64_t high = Evaluate(*label->right).i;
                    if (low > high) {
                        Fail(label->pos, "Lower bound exceeds upper bound");
                    }
                    for (const auto& [a, b] : seen) {
                        // Two closed ranges overlap when each begins no later than the other ends:
                        // 3..7 meets 5..9 because 3 <= 9 and 5 <= 7.
                        if (low <= b && a <= high) {
                            Fail(label->pos, "Duplicate case label");
                        }
                    }
                    seen.emplace_back(low, high);
                } else {
                    RequireAssignable(type, Check(*label, type), *label);
                    const ConstValue value = Evaluate(*label);
                    if (text) {
                        // A one-character label folds to a number even when the selector is a
                        // string, so it is turned back into text before it is compared. Labels are
                        // compared byte by byte, so 'A' and 'a' are different.
                        const std::string s = value.kind == ConstValue::Str
                                                  ? value.s
                                                  : std::string(1, static_cast<char>(value.i));
                        if (std::find(seenText.begin(), seenText.end(), s) != seenText.end()) {
                            Fail(label->pos, "Duplicate case label");
                        }
                        seenText.push_back(s);
                    } else {
                        for (const auto& [a, b] : seen) {
                            if (value.i >= a && value.i <= b) {
                                Fail(label->pos, "Duplicate case label");
                            }
                        }
                        seen.emplace_back(value.i, value.i);
                    }
                }
            }
            CheckStmt(*branch.body);
        }
        if (stmt.otherwise) {
            CheckStmt(*stmt.otherwise);
        }
        return;
    }
    case StmtKind::Try:
        for (StmtPtr& child : stmt.body) {
            CheckStmt(*child);
        }
        if (stmt.hasExcept) {
            // Counts the handlers around a statement, which is what permits a `raise` without an
            // object. The else part is covered too; the finally part comes after the count has
            // been lowered.
            ++handlers_;
            for (Handler& handler : stmt.handlers) {
                Type* type = LookupType(handler.typeName.text, handler.typeName.pos);
                if (type->kind != TypeKind::Class) {
                    Fail(handler.typeName.pos, "'" + handler.typeName.text + "' is not an exception class");
                }
                // Each handler has a scope of its own, so several may call their variable E. The
                // variable still gets a separate slot, and it cannot be assigned.
                scopes_.emplace_back();
                if (!handler.var.text.empty()) {
                    Symbol* var = NewSymbol(SymbolKind::Var, handler.var.text, handler.var.pos);
                    var->type = type;
                    var->readOnly = true;
                    var->used = true;
                    Declare(var);
                    PlaceVariable(var, routine_ != nullptr);
                    handler.symbol = var;
                }
                handler.type = type;
                CheckStmt(*handler.body);
                scopes_.pop_back();
            }
            for (StmtPtr& child : stmt.exceptBody) {
                CheckStmt(*child);
            }
            --handlers_;
        }
        for (StmtPtr& child : stmt.finallyBody) {
            CheckStmt(*child);
        }
        return;
    case StmtKind::Raise:
        if (!stmt.value) {
            if (handlers_ == 0) {
                Fail(stmt.pos, "'raise' without an exception is only allowed in an exception handler");
            }
            return;
        }
        {
            Type* type = Check(*stmt.value);
            RequireValue(*stmt.value, type);
            // An object of any class may be raised; descent from Exception is not demanded here or
            // for the classes named by handlers.
            if (type->kind != TypeKind::Class) {
                Fail(stmt.value->pos, "'raise' needs an object, not '" + TypeName(type) + "'");
            }
        }
        return;
    }
}

} // namespace ondavera::pascal
