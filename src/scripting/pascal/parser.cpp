/*
 * Parses Pascal scripts, host declarations and single routine headers by recursive descent over a
 * current and a next token. Each parse function builds a Parser on its text and runs one top-level
 * method; the first error throws CompileError and ends the parse. Control runs from declarations
 * through types and routine headers to statements, then into expressions, whose methods are
 * layered by operator precedence. A parsing method starts on the first token of its construct and
 * leaves the current token just past the last. A host flag decides which declarations are
 * accepted, and one shared depth count limits recursion.
 */
#include "scripting/pascal/parser.h"

#include <utility>

namespace ondavera::pascal {

namespace {

// Compares without regard to case by folding only the first argument, so the second must be given
// in lower case. Both must end together: "names" does not match "name".
bool SameWord(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        // Setting bit 0x20 lowers an ASCII letter, so 'R' (0x52) becomes 'r' (0x72). Digits
        // already have the bit, but '_' (0x5F) turns into 0x7F, so this suits words made of
        // letters and digits only.
        const char x = static_cast<char>(a[i] | 0x20);
        if (x != b[i]) {
            return false;
        }
    }
    return i == a.size() && !b[i];
}

// One instance serves one parse: the top-level methods consume the tokens up to the end of input,
// and nothing rewinds the stream.
class Parser {
public:
    Parser(std::string_view source, bool host)
        : stream_(source), cur_(stream_.Next()), next_(stream_.Next()), host_(host) {}

    // The program heading is optional, but the main block and its final dot are not. Declarations
    // simply stops at the first token it cannot use, so the check for 'begin' is what reports a
    // stray token between the declarations and the main block.
    pascal::Program ParseWhole() {
        pascal::Program program;
        if (Accept(Tok::Program)) {
            program.name = Ident();
            Expect(Tok::Semicolon);
        }
        if (At(Tok::Uses)) {
            Fail(Cur().pos, "'uses' is not supported");
        }
        Declarations(program.decls, true);
        if (!At(Tok::Begin)) {
            Fail(Cur().pos, Found("'begin'"));
        }
        program.main = Compound();
        Expect(Tok::Dot);
        // Tok::End is the end of the input, while Tok::EndKw is the word 'end'; mixing them up
        // would break this check and the block parsing.
        if (!At(Tok::End)) {
            Fail(Cur().pos, "Unexpected text after 'end.'");
        }
        return program;
    }

    // Declarations returns quietly on a token that starts no declaration, so the end of input has
    // to be checked here. That is also how a 'var' section in host text gets rejected.
    std::vector<Decl> HostDeclarations() {
        std::vector<Decl> decls;
        Declarations(decls, true);
        if (!At(Tok::End)) {
            Fail(Cur().pos, Found("declaration"));
        }
        return decls;
    }

    // Header skips its first token without looking at it, so the keyword must be verified
    // beforehand. The closing semicolon may be left out.
    RoutineHeader SingleHeader() {
        if (!At(Tok::Procedure) && !At(Tok::Function)) {
            Fail(Cur().pos, Found("'procedure' or 'function'"));
        }
        RoutineHeader header = Header(true);
        Accept(Tok::Semicolon);
        if (!At(Tok::End)) {
            Fail(Cur().pos, Found("end of declaration"));
        }
        return header;
    }

private:
    // Scope guard for the recursive methods: it counts one level for as long as the calling method
    // is active, including when an exception unwinds it.
    struct Depth {
        explicit Depth(Parser& p) : parser(p) {
            // Several methods on one path each take a level, so the limit is reached before 200
            // visible levels. A parenthesis costs three (Expression, Factor, Primary): for x :=
            // ((...)) directly in the main block, 65 pairs around a number use 1 + 3 * 66 = 199
            // levels, and a 66th pair fails.
            if (++parser.depth_ > kMaxNesting) {
                parser.Fail(parser.Cur().pos, "Nesting too deep");
            }
        }
        // Does not run for a guard whose own constructor threw, so the count then stays one too
        // high. Nothing in Parser catches the error, so no parsing continues with that count.
        ~Depth() { --parser.depth_; }
        Parser& parser;
    };

    // Refers to the live token, which Skip overwrites. Whatever is needed from it must be copied
    // before the next Skip, Accept or Expect.
    const Token& Cur() const { return cur_; }
    // one token of lookahead is all the grammar needs
    const Token& Ahead(std::size_t) const { return next_; }
    bool At(Tok kind) const { return Cur().kind == kind; }
    // Serves words that are no keywords of the token stream, such as 'read', 'name' or 'on'. They
    // arrive as identifiers and gain a meaning only where a method asks for them, so scripts can
    // still use them as names elsewhere.
    bool AtWord(const char* word) const {
        return At(Tok::Identifier) && SameWord(Cur().text, word);
    }
    void Skip() {
        // The end token stays current however often this is called, so loops that look for a
        // closing token still see the end of input and can report it.
        if (cur_.kind != Tok::End) {
            cur_ = std::move(next_);
            next_ = stream_.Next();
        }
    }
    bool Accept(Tok kind) {
        if (At(kind)) {
            Skip();
            return true;
        }
        return false;
    }

    // Being noreturn lets callers end a switch case or a branch with it and need no return value
    // after it.
    [[noreturn]] void Fail(Position at, std::string text) { throw CompileError{at, std::move(text)}; }

    std::string Describe(const Token& token) const {
        switch (token.kind) {
        case Tok::Identifier: return "'" + token.text + "'";
        case Tok::Integer: case Tok::Real: return "number";
        case Tok::String: return "string";
        default: return TokenName(token.kind);
        }
    }
    // Describes the current token, so it must be called before that token is skipped, or the
    // message would name the following one.
    std::string Found(const std::string& wanted) const {
        return "Expected " + wanted + " but found " + Describe(Cur());
    }

    void Expect(Tok kind) {
        if (!Accept(kind)) {
            Fail(Cur().pos, Found(TokenName(kind)));
        }
    }

    Name Ident() {
        if (!At(Tok::Identifier)) {
            Fail(Cur().pos, Found("identifier"));
        }
        Name name{Cur().text, Cur().pos};
        Skip();
        return name;
    }

    std::string StringLiteral(const char* what) {
        if (!At(Tok::String)) {
            Fail(Cur().pos, Found(what));
        }
        std::string text = Cur().text;
        Skip();
        return text;
    }

    // Needs at least one name; a trailing comma is an error because Ident must succeed after each
    // comma.
    std::vector<Name> IdentList() {
        std::vector<Name> names{Ident()};
        while (Accept(Tok::Comma)) {
            names.push_back(Ident());
        }
        return names;
    }

    // Called at the start of each declaration round and each statement, so these keywords get
    // their own message instead of a general 'Expected ...' one.
    void Unsupported() {
        if (At(Tok::With)) {
            Fail(Cur().pos, "'with' is not supported");
        }
        if (At(Tok::Goto) || At(Tok::Label)) {
            Fail(Cur().pos, "'goto' and labels are not supported");
        }
    }

    // --- declarations

    void Declarations(std::vector<Decl>& decls, bool routines) {
        // Sections may come in any order and repeat. With routines false, a 'procedure' or
        // 'function' ends the loop, which lets the caller give its own message for nested
        // routines.
        for (;;) {
            Unsupported();
            if (Accept(Tok::Const)) {
                // A section keyword needs at least one entry and then holds further ones for as
                // long as an identifier follows.
                do {
                    ConstDecl(decls);
                } while (At(Tok::Identifier));
            } else if (Accept(Tok::Type)) {
                do {
                    TypeDecl(decls);
                } while (At(Tok::Identifier));
            } else if (!host_ && Accept(Tok::Var)) {
                do {
                    Decl decl;
                    decl.kind = Decl::Var;
                    decl.pos = Cur().pos;
                    decl.names = IdentList();
                    Expect(Tok::Colon);
                    decl.type = TypeSpecOf();
                    Expect(Tok::Semicolon);
                    decls.push_back(std::move(decl));
                } while (At(Tok::Identifier));
            } else if (routines && (At(Tok::Procedure) || At(Tok::Function))) {
                decls.push_back(RoutineDeclaration());
            } else if (At(Tok::Constructor)) {
                Fail(Cur().pos, "Script classes are not supported");
            } else {
                // An unknown token is no error here, since this method cannot tell which token its
                // caller expects next.
                return;
            }
        }
    }

    void ConstDecl(std::vector<Decl>& decls) {
        Decl decl;
        decl.kind = Decl::Const;
        decl.pos = Cur().pos;
        decl.names.push_back(Ident());
        // The type is optional. When it is a subrange, its upper bound must stop before '=', which
        // is why TypeSpecOf parses bounds without relations.
        if (Accept(Tok::Colon)) {
            decl.type = TypeSpecOf();
        }
        Expect(Tok::Equal);
        decl.value = Expression();
        Expect(Tok::Semicolon);
        decls.push_back(std::move(decl));
    }

    void TypeDecl(std::vector<Decl>& decls) {
        Decl decl;
        decl.kind = Decl::Type;
        decl.pos = Cur().pos;
        decl.names.push_back(Ident());
        Expect(Tok::Equal);
        // For a forward interface, TypeSpecOf leaves the semicolon in place, so the Expect below
        // works for that form too.
        decl.type = TypeSpecOf();
        Expect(Tok::Semicolon);
        decls.push_back(std::move(decl));
    }

    // Reads the header and then one of four endings: an external clause, 'forward', nothing at all
    // for a host routine, or local declarations with a body. The first three return with the body
    // unset.
    Decl RoutineDeclaration() {
        Decl decl;
        decl.kind = Decl::Routine;
        decl.pos = Cur().pos;
        decl.routine = std::make_unique<RoutineDecl>();
        RoutineDecl& routine = *decl.routine;
        routine.header = Header(true);
        Expect(Tok::Semicolon);
        // calling conventions are the platform's C convention here
        while (!host_ && (AtWord("cdecl") || AtWord("stdcall"))) {
            // The convention is consumed but not recorded in the tree. Each such word takes its
            // own semicolon, and they must come before 'external' or 'forward'.
            Skip();
            Expect(Tok::Semicolon);
        }
        if (!host_ && Accept(Tok::External)) {
            RoutineHeader& header = routine.header;
            header.external = true;
            header.externalLibrary = StringLiteral("library name");
            // The routine's own name is the default symbol; a 'name' clause or the '@' form below
            // replaces it.
            header.externalName = header.name.text;
            if (AtWord("name")) {
                Skip();
                header.externalName = StringLiteral("symbol name");
            } else if (const std::size_t at = header.externalLibrary.find('@'); at != std::string::npos) {
                // 'symbol@library' with an optional calling convention after a blank
                std::string library = header.externalLibrary.substr(at + 1);
                header.externalName = header.externalLibrary.substr(0, at);
                header.externalLibrary = library.substr(0, library.find(' '));
            }
            Expect(Tok::Semicolon);
            return decl;
        }
        if (Accept(Tok::Forward)) {
            routine.header.forward = true;
            Expect(Tok::Semicolon);
            return decl;
        }
        if (host_) {
            return decl; // a host routine has no body
        }
        {
            // The guard covers the local declarations only and is released before the body is
            // parsed.
            Depth depth(*this);
            Declarations(routine.locals, false);
            if (At(Tok::Procedure) || At(Tok::Function)) {
                Fail(Cur().pos, "Nested routines are not supported");
            }
        }
        if (!At(Tok::Begin)) {
            Fail(Cur().pos, Found("'begin'"));
        }
        routine.body = Compound();
        Expect(Tok::Semicolon);
        return decl;
    }

    // Handles routines, methods and procedural types, the last with named false. The caller has
    // already checked the keyword, which is skipped here unseen, and the caller also deals with
    // whatever follows the header, such as a semicolon.
    RoutineHeader Header(bool named) {
        RoutineHeader header;
        header.pos = Cur().pos;
        header.isFunction = At(Tok::Function);
        header.isConstructor = At(Tok::Constructor);
        Skip();
        if (named) {
            header.name = Ident();
            if (At(Tok::Dot)) {
                Fail(Cur().pos, "Script classes are not supported");
            }
        }
        if (Accept(Tok::LParen)) {
            // An empty pair of parentheses is accepted and gives the same empty parameter list as
            // none at all.
            if (!At(Tok::RParen)) {
                do {
                    ParamDecl param;
                    if (Accept(Tok::Var)) {
                        param.mode = ParamMode::Var;
                    } else if (Accept(Tok::Const)) {
                        param.mode = ParamMode::Const;
                    } else if (Accept(Tok::Out)) {
                        param.mode = ParamMode::Out;
                    }
                    // One ParamDecl stands for a group: in 'const a, b: Integer = 0' both names
                    // share the mode, the type and the default value.
                    param.names = IdentList();
                    if (!At(Tok::Colon)) {
                        Fail(Cur().pos, Found("':'"));
                    }
                    Skip();
                    // Parameters take the narrower ParamType, so an anonymous record, enum or
                    // subrange is rejected there, while a function result may be anything
                    // TypeSpecOf accepts.
                    param.type = ParamType();
                    if (Accept(Tok::Equal)) {
                        param.defaultValue = Expression();
                    }
                    header.params.push_back(std::move(param));
                } while (Accept(Tok::Semicolon));
            }
            Expect(Tok::RParen);
        }
        if (header.isFunction) {
            Expect(Tok::Colon);
            header.result = TypeSpecOf();
        }
        return header;
    }

    // Accepts a type name or 'array of' one name. The array form becomes a dynamic array, so no
    // bounds are allowed.
    TypeSpecPtr ParamType() {
        if (At(Tok::Array)) {
            auto spec = std::make_unique<TypeSpec>();
            spec->kind = TypeSpec::DynArray;
            spec->pos = Cur().pos;
            Skip();
            Expect(Tok::Of);
            // 'array of const' is turned into a dynamic array whose element type is the name
            // Variant, so the tree has no separate form for it.
            if (At(Tok::Const)) {
                spec->element = std::make_unique<TypeSpec>();
                spec->element->pos = Cur().pos;
                spec->element->name = "Variant";
                Skip();
            } else {
                spec->element = NamedType();
            }
            return spec;
        }
        return NamedType();
    }

    // The kind is left at TypeSpec's default, and the Identifier case of TypeSpecOf does likewise:
    // that default is how a plain type name is represented.
    TypeSpecPtr NamedType() {
        auto spec = std::make_unique<TypeSpec>();
        spec->pos = Cur().pos;
        spec->name = Ident().text;
        return spec;
    }

    // The first token selects the form of the type. The guard matters because element, index,
    // field and result types come back here, as in 'array of array of ...'.
    TypeSpecPtr TypeSpecOf() {
        Depth depth(*this);
        auto spec = std::make_unique<TypeSpec>();
        spec->pos = Cur().pos;
        switch (Cur().kind) {
        case Tok::LParen: {
            spec->kind = TypeSpec::Enum;
            Skip();
            do {
                EnumItem item;
                item.name = Ident();
                if (Accept(Tok::Equal)) {
                    item.value = Expression();
                }
                spec->items.push_back(std::move(item));
            } while (Accept(Tok::Comma));
            Expect(Tok::RParen);
            return spec;
        }
        case Tok::Set:
            spec->kind = TypeSpec::Set;
            Skip();
            Expect(Tok::Of);
            spec->element = TypeSpecOf();
            return spec;
        case Tok::Record:
            spec->kind = TypeSpec::Record;
            Skip();
            // The semicolon after the last field is optional, and a record without fields is
            // accepted.
            while (At(Tok::Identifier)) {
                FieldDecl field;
                field.names = IdentList();
                Expect(Tok::Colon);
                field.type = TypeSpecOf();
                spec->fields.push_back(std::move(field));
                if (!Accept(Tok::Semicolon)) {
                    break;
                }
            }
            if (At(Tok::Case)) {
                Fail(Cur().pos, "Variant records are not supported");
            }
            Expect(Tok::EndKw);
            return spec;
        case Tok::Array:
            Skip();
            if (Accept(Tok::LBracket)) {
                spec->kind = TypeSpec::Array;
                do {
                    // Each index is a type of its own, so 'array[0..9, Boolean]' yields two
                    // entries: a subrange and a name.
                    spec->indexes.push_back(TypeSpecOf());
                } while (Accept(Tok::Comma));
                Expect(Tok::RBracket);
            } else {
                spec->kind = TypeSpec::DynArray;
            }
            Expect(Tok::Of);
            spec->element = TypeSpecOf();
            return spec;
        case Tok::Interface:
            spec->kind = TypeSpec::Interface;
            Skip();
            // 'interface;' only announces the type. The semicolon is left for the caller, and
            // Members must not run, since there is no 'end' to consume.
            if (At(Tok::Semicolon)) {
                spec->forward = true;
                return spec;
            }
            if (Accept(Tok::LParen)) {
                spec->parent = Ident();
                Expect(Tok::RParen);
            }
            if (Accept(Tok::LBracket)) {
                if (!At(Tok::String)) {
                    Fail(Cur().pos, Found("GUID string"));
                }
                spec->guid = Cur().text;
                Skip();
                Expect(Tok::RBracket);
            }
            Members(*spec);
            return spec;
        case Tok::Class:
            if (!host_) {
                Fail(Cur().pos, "Script classes are not supported");
            }
            spec->kind = TypeSpec::Class;
            Skip();
            if (Accept(Tok::LParen)) {
                spec->parent = Ident();
                Expect(Tok::RParen);
            }
            Members(*spec);
            return spec;
        case Tok::Procedure:
        case Tok::Function:
            spec->kind = TypeSpec::ProcType;
            // Header consumes the keyword itself, so there must be no Skip before it.
            spec->signature = std::make_unique<RoutineHeader>(Header(false));
            if (At(Tok::Of)) {
                Fail(Cur().pos, "Method pointers are not supported");
            }
            return spec;
        case Tok::Identifier:
            // The next token decides between a type name and a subrange that starts with a
            // constant: 'Low..High' falls through to the bounds, 'Integer' does not.
            if (Ahead(1).kind != Tok::DotDot) {
                spec->name = Cur().text;
                Skip();
                return spec;
            }
            [[fallthrough]];
        default:
            spec->kind = TypeSpec::Subrange;
            // Relations are off so that a bound ends at '='. In 'const n: 1..5 = 3;' the upper
            // bound would otherwise swallow '5 = 3', and ConstDecl would find no '=' left.
            spec->low = Expression(false);
            Expect(Tok::DotDot);
            spec->high = Expression(false);
            return spec;
        }
    }

    // Shared by classes and interfaces, and it consumes the closing 'end'. Properties and
    // constructors are accepted for classes only.
    void Members(TypeSpec& spec) {
        for (;;) {
            if (At(Tok::Procedure) || At(Tok::Function) || At(Tok::Constructor)) {
                if (At(Tok::Constructor) && spec.kind != TypeSpec::Class) {
                    Fail(Cur().pos, "Interfaces have no constructors");
                }
                spec.methods.push_back(Header(true));
                Expect(Tok::Semicolon);
            } else if (spec.kind == TypeSpec::Class && At(Tok::Property)) {
                Skip();
                PropertyDecl property;
                property.name = Ident();
                if (Accept(Tok::LBracket)) {
                    if (At(Tok::Const)) {
                        Skip();
                    }
                    // The index parameter's name is required but dropped; only its type is kept.
                    Ident();
                    Expect(Tok::Colon);
                    property.index = NamedType();
                    Expect(Tok::RBracket);
                }
                Expect(Tok::Colon);
                property.type = NamedType();
                for (;;) {
                    if (AtWord("read")) {
                        property.readable = true;
                    } else if (AtWord("write")) {
                        property.writable = true;
                    } else {
                        break;
                    }
                    Skip();
                    // Accessor names are optional. In 'read GetX write SetX' both names are
                    // skipped; in 'read write' the second word must stay, or the property would
                    // not be marked writable.
                    if (At(Tok::Identifier) && !AtWord("write")) {
                        Skip(); // the accessor's name is the host's business
                    }
                }
                Expect(Tok::Semicolon);
                // 'default' follows the property's own semicolon and carries another one. It is
                // looked for only after an indexed property.
                if (property.index && AtWord("default")) {
                    Skip();
                    Expect(Tok::Semicolon);
                    property.isDefault = true;
                }
                spec.properties.push_back(std::move(property));
            } else {
                break;
            }
        }
        Expect(Tok::EndKw);
    }

    // --- statements

    StmtPtr Compound() {
        // Takes no nesting level itself; nested blocks are counted by the Statement call that
        // leads here.
        auto stmt = std::make_unique<Stmt>();
        stmt->kind = StmtKind::Compound;
        stmt->pos = Cur().pos;
        Expect(Tok::Begin);
        StatementList(stmt->body, "'end'");
        Expect(Tok::EndKw);
        return stmt;
    }

    // Accepts each word that can close some statement list, not just the one the caller wants. The
    // caller's own Expect or Accept then checks for the right one.
    bool AtListEnd() const {
        switch (Cur().kind) {
        case Tok::EndKw: case Tok::Until: case Tok::Except: case Tok::Finally: case Tok::End:
            return true;
        default:
            return false;
        }
    }

    // A statement that follows without ';' most likely misses it; anything else misses the
    // list's closing word.
    void StatementList(std::vector<StmtPtr>& list, const char* closer) {
        for (;;) {
            // The list gets at least one entry, because Statement returns an Empty node at a
            // closing word. So 'begin end' holds one Empty, and 'begin a; end' holds a and an
            // Empty.
            list.push_back(Statement());
            if (Accept(Tok::Semicolon)) {
                continue;
            }
            if (!AtListEnd()) {
                switch (Cur().kind) {
                case Tok::Identifier: case Tok::Begin: case Tok::If: case Tok::While: case Tok::For:
                case Tok::Repeat: case Tok::Case: case Tok::Try: case Tok::Raise:
                    Fail(Cur().pos, Found("';'"));
                default:
                    Fail(Cur().pos, Found(closer));
                }
            }
            return;
        }
    }

    StmtPtr Statement() {
        Depth depth(*this);
        Unsupported();
        auto stmt = std::make_unique<Stmt>();
        stmt->pos = Cur().pos;
        switch (Cur().kind) {
        case Tok::Begin:
            return Compound();
        case Tok::If:
            stmt->kind = StmtKind::If;
            Skip();
            stmt->condition = Expression();
            Expect(Tok::Then);
            // The inner statement is parsed first and takes an 'else' if it can, so in 'if a then
            // if b then x else y' the 'else' belongs to 'if b'.
            stmt->then = Statement();
            if (Accept(Tok::Else)) {
                stmt->otherwise = Statement();
            }
            return stmt;
        case Tok::While:
            stmt->kind = StmtKind::While;
            Skip();
            stmt->condition = Expression();
            Expect(Tok::Do);
            stmt->then = Statement();
            return stmt;
        case Tok::Repeat:
            stmt->kind = StmtKind::Repeat;
            Skip();
            StatementList(stmt->body, "'until'");
            Expect(Tok::Until);
            stmt->condition = Expression();
            return stmt;
        case Tok::For:
            stmt->kind = StmtKind::For;
            Skip();
            // The loop reuses the general fields: 'for i := 10 downto 1' stores i in target, 10 in
            // value, 1 in condition and sets downto. Primary stops before ':=', leaving it for
            // Expect.
            stmt->target = Primary();
            Expect(Tok::Assign);
            stmt->value = Expression();
            if (Accept(Tok::Downto)) {
                stmt->downto = true;
            } else {
                Expect(Tok::To);
            }
            stmt->condition = Expression();
            Expect(Tok::Do);
            stmt->then = Statement();
            return stmt;
        case Tok::Case:
            return CaseStatement(std::move(stmt));
        case Tok::Try:
            return TryStatement(std::move(stmt));
        case Tok::Raise:
            stmt->kind = StmtKind::Raise;
            Skip();
            // A bare 'raise' leaves value null. The tokens tested are the ones that can follow a
            // statement, 'else' included for 'if a then raise else ...'.
            if (!At(Tok::Semicolon) && !AtListEnd() && !At(Tok::Else)) {
                stmt->value = Expression();
            }
            return stmt;
        // None of these tokens is consumed, since each belongs to the enclosing construct. 'else'
        // is here so that 'if a then else b' gets an empty first branch.
        case Tok::Semicolon: case Tok::EndKw: case Tok::Until: case Tok::Else: case Tok::Except:
        case Tok::Finally:
            stmt->kind = StmtKind::Empty;
            return stmt;
        case Tok::End:
            Fail(Cur().pos, Found("'end'"));
        default:
            break;
        }
        // Assignments and calls both begin with a Primary, and only the token after it tells them
        // apart. A call without parentheses, such as 'Run;', is stored with a plain Name as target
        // rather than a Call node.
        ExprPtr target = Primary();
        if (Accept(Tok::Assign)) {
            stmt->kind = StmtKind::Assign;
            stmt->target = std::move(target);
            stmt->value = Expression();
        } else {
            stmt->kind = StmtKind::Call;
            stmt->target = std::move(target);
        }
        return stmt;
    }

    // Takes over the node made by Statement, whose position is already that of the 'case' keyword;
    // TryStatement works the same way.
    StmtPtr CaseStatement(StmtPtr stmt) {
        stmt->kind = StmtKind::Case;
        Skip();
        stmt->condition = Expression();
        Expect(Tok::Of);
        while (!At(Tok::Else) && !At(Tok::EndKw)) {
            CaseBranch branch;
            do {
                ExprPtr label = Expression();
                // Expression stops at '..' because that is no operator, so '1..3, 7:' gives two
                // labels: a Range from 1 to 3 and the value 7.
                if (At(Tok::DotDot)) {
                    auto range = std::make_unique<Expr>();
                    range->kind = ExprKind::Range;
                    range->pos = label->pos;
                    Skip();
                    range->left = std::move(label);
                    range->right = Expression();
                    label = std::move(range);
                }
                branch.labels.push_back(std::move(label));
            } while (Accept(Tok::Comma));
            Expect(Tok::Colon);
            branch.body = Statement();
            stmt->branches.push_back(std::move(branch));
            // Without a semicolon no further branch can follow, but 'else' or 'end' still may, so
            // both 'a; else' and 'a else' are accepted.
            if (!Accept(Tok::Semicolon)) {
                break;
            }
        }
        if (Accept(Tok::Else)) {
            // The 'else' part may hold several statements without 'begin', so they are wrapped in
            // a Compound to fit the single otherwise slot.
            auto block = std::make_unique<Stmt>();
            block->kind = StmtKind::Compound;
            block->pos = Cur().pos;
            StatementList(block->body, "'end'");
            stmt->otherwise = std::move(block);
        }
        Expect(Tok::EndKw);
        return stmt;
    }

    StmtPtr TryStatement(StmtPtr stmt) {
        stmt->kind = StmtKind::Try;
        Skip();
        StatementList(stmt->body, "'except' or 'finally'");
        if (Accept(Tok::Except)) {
            stmt->hasExcept = true;
            // An except part is either a series of 'on' handlers or a plain statement list.
            // exceptBody holds the plain list or, when there are handlers, the statements of their
            // 'else'.
            if (AtWord("on")) {
                while (AtWord("on")) {
                    Skip();
                    Handler handler;
                    // The current token is an identifier in both forms, so the colon after it
                    // tells 'on E: EError do' from 'on EError do'. The Skip below then drops that
                    // colon.
                    if (Ahead(1).kind == Tok::Colon) {
                        handler.var = Ident();
                        Skip();
                    }
                    handler.typeName = Ident();
                    Expect(Tok::Do);
                    handler.body = Statement();
                    stmt->handlers.push_back(std::move(handler));
                    if (!Accept(Tok::Semicolon)) {
                        break;
                    }
                }
                if (Accept(Tok::Else)) {
                    StatementList(stmt->exceptBody, "'end'");
                }
            } else {
                StatementList(stmt->exceptBody, "'end'");
            }
            // A try statement has either an except or a finally part; using both takes two nested
            // ones.
            if (At(Tok::Finally)) {
                Fail(Cur().pos, Found("'end'"));
            }
        } else if (Accept(Tok::Finally)) {
            stmt->hasFinally = true;
            StatementList(stmt->finallyBody, "'end'");
        } else {
            Fail(Cur().pos, Found("'except' or 'finally'"));
        }
        Expect(Tok::EndKw);
        return stmt;
    }

    // --- expressions

    ExprPtr Make(ExprKind kind, Position pos) {
        auto expr = std::make_unique<Expr>();
        expr->kind = kind;
        expr->pos = pos;
        return expr;
    }

    // These operators bind loosest. 'as' is not among them: Term handles it together with
    // multiplication.
    static bool IsRelation(Tok kind) {
        switch (kind) {
        case Tok::Equal: case Tok::NotEqual: case Tok::Less: case Tok::LessEqual:
        case Tok::Greater: case Tok::GreaterEqual: case Tok::In: case Tok::Is:
            return true;
        default:
            return false;
        }
    }

    // `links` counts the operators of the flat chain so far: an earlier operator's node is a
    // link of the chain, which does not count as nesting.
    ExprPtr Binary(Tok op, ExprPtr left, ExprPtr right, Position pos, int& links) {
        // In a + b + c the second '+' finds links at 1 and marks the a + b node as a link, while
        // the outermost node stays unmarked. For the first operator, left is an operand and is not
        // marked, so in a * b + c the product still counts as nesting.
        if (links > 0) {
            left->link = true;
        }
        // The count is raised before the test, so 2000 operators pass and the next one fails. Each
        // level keeps its own count.
        if (++links > kMaxChain) {
            Fail(pos, "Nesting too deep");
        }
        ExprPtr expr = Make(ExprKind::Binary, pos);
        expr->op = op;
        expr->left = std::move(left);
        expr->right = std::move(right);
        return expr;
    }

    // A relation may be left out where an "=" would end a constant's subrange bound.
    ExprPtr Expression(bool relations = true) {
        // Operands come from Simple, so 'and' and 'or' bind tighter than comparisons: 'a > 0 and b
        // > 0' is read as (a > (0 and b)) > 0, and conditions need parentheses.
        Depth depth(*this);
        ExprPtr left = Simple();
        int links = 0;
        while (relations && IsRelation(Cur().kind)) {
            // Operator and position are copied before Skip replaces the current token. Simple and
            // Term do the same.
            const Tok op = Cur().kind;
            const Position pos = Cur().pos;
            Skip();
            // The tree so far becomes the left operand of the new node, which makes operators of
            // one level group from the left: a - b - c is (a - b) - c.
            left = Binary(op, std::move(left), Simple(), pos, links);
        }
        return left;
    }

    ExprPtr Simple() {
        ExprPtr left = Term();
        int links = 0;
        while (At(Tok::Plus) || At(Tok::Minus) || At(Tok::Or) || At(Tok::Xor)) {
            const Tok op = Cur().kind;
            const Position pos = Cur().pos;
            Skip();
            left = Binary(op, std::move(left), Term(), pos, links);
        }
        return left;
    }

    ExprPtr Term() {
        ExprPtr left = Factor();
        int links = 0;
        for (;;) {
            switch (Cur().kind) {
            case Tok::Star: case Tok::Slash: case Tok::Div: case Tok::Mod: case Tok::And:
            case Tok::Shl: case Tok::Shr: case Tok::As: {
                const Tok op = Cur().kind;
                const Position pos = Cur().pos;
                Skip();
                left = Binary(op, std::move(left), Factor(), pos, links);
                break;
            }
            default:
                return left;
            }
        }
    }

    // A prefix operator applies to the next factor only, so '-a * b' is (-a) * b and 'not a = b'
    // is (not a) = b. Repeated prefixes recurse here, which is why a guard is needed besides the
    // one in Primary.
    ExprPtr Factor() {
        Depth depth(*this);
        const Position pos = Cur().pos;
        switch (Cur().kind) {
        case Tok::Not: case Tok::Minus: case Tok::Plus: case Tok::At: {
            ExprPtr expr = Make(ExprKind::Unary, pos);
            expr->op = Cur().kind;
            Skip();
            expr->left = Factor();
            return expr;
        }
        default:
            return Primary();
        }
    }

    // Reads an operand and then its selectors. Integers, reals, nil and set constructors return at
    // once and take none; strings, parenthesised expressions and names go on to the loop below.
    ExprPtr Primary() {
        Depth depth(*this);
        const Position pos = Cur().pos;
        ExprPtr expr;
        switch (Cur().kind) {
        case Tok::Integer:
            expr = Make(ExprKind::Integer, pos);
            expr->integer = Cur().integer;
            Skip();
            return expr;
        case Tok::Real:
            expr = Make(ExprKind::Real, pos);
            expr->real = Cur().real;
            Skip();
            return expr;
        case Tok::String:
            expr = Make(ExprKind::String, pos);
            expr->text = Cur().text;
            Skip();
            break;
        case Tok::Nil:
            Skip();
            return Make(ExprKind::Nil, pos);
        case Tok::LParen:
            Skip();
            // Parentheses leave no node of their own; the inner tree is returned as it is. The
            // call uses the default argument, so relations are allowed inside even where the
            // enclosing bound forbids them.
            expr = Expression();
            Expect(Tok::RParen);
            break;
        case Tok::LBracket:
            expr = Make(ExprKind::SetCons, pos);
            Skip();
            if (!At(Tok::RBracket)) {
                do {
                    ExprPtr item = Expression();
                    if (At(Tok::DotDot)) {
                        ExprPtr range = Make(ExprKind::Range, item->pos);
                        Skip();
                        range->left = std::move(item);
                        range->right = Expression();
                        item = std::move(range);
                    }
                    expr->args.push_back(std::move(item));
                } while (Accept(Tok::Comma));
            }
            Expect(Tok::RBracket);
            return expr;
        case Tok::Identifier:
            expr = Make(ExprKind::Name, pos);
            expr->text = Cur().text;
            Skip();
            break;
        default:
            Fail(pos, Found("expression"));
        }
        // selectors
        int chain = 0;
        for (;;) {
            // Selectors grow the tree to the left without recursion here, so Depth does not see
            // them, yet a recursive walk such as CloneExpr goes down one level for each. The last
            // pass, which finds no selector, counts too, so 199 selectors are the most that
            // succeed.
            if (++chain > kMaxNesting) {
                Fail(Cur().pos, "Nesting too deep");
            }
            // A dot is taken only with a name behind it; otherwise it stays for the caller, whose
            // own check reports it.
            if (At(Tok::Dot) && Ahead(1).kind == Tok::Identifier) {
                ExprPtr field = Make(ExprKind::Field, Ahead(1).pos);
                Skip();
                field->text = Cur().text;
                Skip();
                field->left = std::move(expr);
                expr = std::move(field);
            } else if (At(Tok::LBracket)) {
                ExprPtr index = Make(ExprKind::Index, Cur().pos);
                Skip();
                // 'a[1, 2]' makes one Index node with two arguments, while 'a[1][2]' makes two
                // nested nodes.
                do {
                    index->args.push_back(Expression());
                } while (Accept(Tok::Comma));
                Expect(Tok::RBracket);
                index->left = std::move(expr);
                expr = std::move(index);
            } else if (At(Tok::LParen)) {
                // Takes the callee's position rather than the parenthesis. For 'obj.Run(1)' that
                // is the place of 'Run', because a Field node carries the position of its name.
                ExprPtr call = Make(ExprKind::Call, expr->pos);
                call->parens = true;
                Skip();
                if (!At(Tok::RParen)) {
                    do {
                        call->args.push_back(Expression());
                    } while (Accept(Tok::Comma));
                }
                Expect(Tok::RParen);
                call->left = std::move(expr);
                expr = std::move(call);
            } else if (At(Tok::Caret)) {
                Fail(Cur().pos, "Pointers cannot be dereferenced");
            } else {
                return expr;
            }
        }
    }

    // The order of these three members matters: members are initialised in the order of
    // declaration, so the stream must exist before cur_ takes the first token and next_ the
    // second.
    TokenStream stream_;
    Token cur_;
    Token next_;
    int depth_ = 0;
    // True for host declarations and single headers: classes are then allowed, while 'var'
    // sections, external clauses and routine bodies are not.
    bool host_;
};

} // namespace

Program ParseProgram(std::string_view source) { return Parser(source, false).ParseWhole(); }

std::vector<Decl> ParseDeclarations(std::string_view source) {
    return Parser(source, true).HostDeclarations();
}

RoutineHeader ParseRoutineHeader(std::string_view source) {
    return Parser(source, true).SingleHeader();
}

// Makes a deep copy that shares no nodes with the source. Fields are copied one by one, so a field
// added to Expr is lost in copies unless it is added here.
ExprPtr CloneExpr(const Expr& expr) {
    auto copy = std::make_unique<Expr>();
    copy->kind = expr.kind;
    copy->pos = expr.pos;
    copy->op = expr.op;
    copy->text = expr.text;
    copy->integer = expr.integer;
    copy->real = expr.real;
    // Missing children stay null. The recursion goes one level deeper for each operator of a flat
    // chain, which kMaxChain limits for parsed trees.
    copy->left = expr.left ? CloneExpr(*expr.left) : nullptr;
    copy->right = expr.right ? CloneExpr(*expr.right) : nullptr;
    for (const ExprPtr& arg : expr.args) {
        // Entries of args must not be null, unlike left and right, since they are dereferenced
        // without a test.
        copy->args.push_back(CloneExpr(*arg));
    }
    copy->parens = expr.parens;
    // The mark must be carried over, or a copied long chain would look like deep nesting.
    copy->link = expr.link;
    return copy;
}

} // namespace ondavera::pascal
