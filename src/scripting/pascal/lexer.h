// Tokens of the script language.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera::pascal {

struct Position {
    int row = 1;
    int col = 1;
};

enum class Tok {
    End,
    Identifier,
    Integer,
    Real,
    String, // quoted text and #n codes, already joined
    // symbols
    Plus, Minus, Star, Slash, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
    LParen, RParen, LBracket, RBracket, Comma, Semicolon, Colon, Assign, Dot, DotDot, At, Caret,
    // keywords
    And, Array, As, Begin, Case, Class, Const, Constructor, Div, Do, Downto, Else, EndKw, Except,
    External, Finally, For, Forward, Function, Goto, If, In, Interface, Is, Label, Mod, Nil,
    Not, Of, Or, Out, Procedure, Program, Property, Raise, Record, Repeat, Set, Shl, Shr, Then, To,
    Try, Type, Until, Uses, Var, While, With, Xor,
};

struct Token {
    Tok kind = Tok::End;
    Position pos;
    std::string text;      // identifier as written, or the string literal's bytes
    std::uint64_t integer = 0;
    double real = 0;
};

// Thrown for malformed input; the compiler turns it into an error message.
struct CompileError {
    Position pos;
    std::string text;
};

// Reads a source text token by token; after the last one it answers Tok::End for ever. Words
// "on", "read" and "write" are only keywords where the parser asks for them: they come as
// identifiers.
class TokenStream {
public:
    explicit TokenStream(std::string_view source);
    ~TokenStream();
    TokenStream(const TokenStream&) = delete;
    TokenStream& operator=(const TokenStream&) = delete;
    Token Next();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};


std::string TokenName(Tok kind);

} // namespace ondavera::pascal
