/*
 * Turns source text into tokens in one forward pass, without backtracking over anything consumed.
 * Each request skips blanks and comments, notes the position, then picks a scanning path from the
 * first character and fills in a single token. The read index and the row/column position move
 * together, one byte at a time, so every error can name its place. Malformed input leaves through
 * a thrown CompileError. One keyword table serves both directions: classifying words while
 * scanning and naming token kinds for messages.
 */
#include "scripting/pascal/lexer.h"

#include <cctype>
#include <cmath>
#include <unordered_map>

namespace ondavera::pascal {

namespace {

// Goes through unsigned char because tolower is undefined for negative values, which a plain char
// may hold for bytes above 127.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Keys are lower case, so a lookup must lower its word first. The table is built once on first
// use, which C++ makes safe across threads, and is only read afterwards. A keyword added to Tok
// needs an entry here, or it scans as an identifier and TokenName falls back to "token".
const std::unordered_map<std::string, Tok>& Keywords() {
    static const std::unordered_map<std::string, Tok> keywords = {
        {"and", Tok::And}, {"array", Tok::Array}, {"as", Tok::As}, {"begin", Tok::Begin},
        {"case", Tok::Case}, {"class", Tok::Class}, {"const", Tok::Const},
        {"constructor", Tok::Constructor}, {"div", Tok::Div}, {"do", Tok::Do},
        {"downto", Tok::Downto}, {"else", Tok::Else}, {"end", Tok::EndKw}, {"except", Tok::Except},
        {"external", Tok::External}, {"finally", Tok::Finally}, {"for", Tok::For},
        {"forward", Tok::Forward}, {"function", Tok::Function}, {"goto", Tok::Goto}, {"if", Tok::If},
        {"in", Tok::In}, {"interface", Tok::Interface}, {"is", Tok::Is}, {"label", Tok::Label},
        {"mod", Tok::Mod}, {"nil", Tok::Nil}, {"not", Tok::Not}, {"of", Tok::Of}, {"or", Tok::Or},
        {"out", Tok::Out}, {"procedure", Tok::Procedure}, {"program", Tok::Program},
        {"property", Tok::Property}, {"raise", Tok::Raise}, {"record", Tok::Record},
        {"repeat", Tok::Repeat}, {"set", Tok::Set}, {"shl", Tok::Shl}, {"shr", Tok::Shr},
        {"then", Tok::Then}, {"to", Tok::To}, {"try", Tok::Try}, {"type", Tok::Type},
        {"until", Tok::Until}, {"uses", Tok::Uses}, {"var", Tok::Var}, {"while", Tok::While},
        {"with", Tok::With}, {"xor", Tok::Xor},
    };
    return keywords;
}

// Holds a view of the source, not a copy, so the text must outlive the lexer. Tokens own their
// text and don't depend on it.
class Lexer {
public:
    explicit Lexer(std::string_view source) : src_(source) {}

    Token NextToken() {
        SkipBlanks();
        Token token;
        // Taken after the blanks are skipped, so it marks the token's first character, or the end
        // of the text for Tok::End.
        token.pos = pos_;
        // At the end of the text the token keeps its default kind, Tok::End, and nothing advances,
        // so further calls give the same answer.
        if (i_ < src_.size()) {
            Next(token);
        }
        return token;
    }

private:
    // Past the end it yields '\0', which matches no digit, quote or operator test, so lookahead
    // needs no bounds check. A loop that runs until a delimiter must still test i_ itself, because
    // a NUL byte in the source looks the same as the end.
    char Peek(std::size_t ahead = 0) const {
        return i_ + ahead < src_.size() ? src_[i_ + ahead] : '\0';
    }

    // Needs i_ inside the source. Columns count bytes from 1, so a tab or a '\r' is one column;
    // only '\n' starts a new row.
    void Advance() {
        if (src_[i_] == '\n') {
            ++pos_.row;
            pos_.col = 1;
        } else {
            ++pos_.col;
        }
        ++i_;
    }

    [[noreturn]] void Fail(Position at, std::string text) { throw CompileError{at, std::move(text)}; }

    // Loops because blanks and comments can follow each other in any mix. It runs before operators
    // are scanned, so "//" and "(*" never reach Next as a slash or a parenthesis.
    void SkipBlanks() {
        for (;;) {
            if (i_ >= src_.size()) {
                return;
            }
            const char c = Peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                Advance();
            } else if (c == '/' && Peek(1) == '/') {
                while (i_ < src_.size() && Peek() != '\n') {
                    Advance();
                }
            } else if (c == '{') {
                // Kept so that an unterminated comment is reported where it opens instead of at
                // the end of the text. Comments don't nest: the first '}' closes this one,
                // whatever braces came before.
                const Position start = pos_;
                while (i_ < src_.size() && Peek() != '}') {
                    Advance();
                }
                if (i_ >= src_.size()) {
                    Fail(start, "Unterminated comment");
                }
                Advance();
            } else if (c == '(' && Peek(1) == '*') {
                const Position start = pos_;
                // Both opening characters are consumed before the search for "*)", so the star in
                // "(*)" can't also serve as the closing one.
                Advance();
                Advance();
                while (i_ < src_.size() && !(Peek() == '*' && Peek(1) == ')')) {
                    Advance();
                }
                if (i_ >= src_.size()) {
                    Fail(start, "Unterminated comment");
                }
                Advance();
                Advance();
            } else {
                return;
            }
        }
    }

    static bool IsIdentStart(char c) {
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
    }
    static bool IsIdentChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }

    // Requires at least one unread character. Each path either consumes a whole token or throws.
    void Next(Token& token) {
        const char c = Peek();
        if (IsIdentStart(c)) {
            const std::size_t start = i_;
            while (i_ < src_.size() && IsIdentChar(Peek())) {
                Advance();
            }
            token.text = std::string(src_.substr(start, i_ - start));
            token.kind = Tok::Identifier;
            // no keyword is longer than "constructor"
            if (token.text.size() <= 11) {
                // Only the lookup key is lowered; token.text keeps the spelling as written, so
                // "BEGIN" becomes Tok::Begin with the text "BEGIN".
                const auto found = Keywords().find(Lower(token.text));
                if (found != Keywords().end()) {
                    token.kind = found->second;
                }
            }
            return;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            Number(token);
            return;
        }
        if (c == '$') {
            Advance();
            if (!std::isxdigit(static_cast<unsigned char>(Peek()))) {
                Fail(token.pos, "Invalid number");
            }
            std::uint64_t value = 0;
            while (std::isxdigit(static_cast<unsigned char>(Peek()))) {
                const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(Peek())));
                // A set bit among the top four would be shifted out by the next digit.
                // $FFFFFFFFFFFFFFFF (16 digits) passes, a 17th digit fails, and leading zeros cost
                // nothing.
                if (value >> 60) {
                    Fail(token.pos, "Number too large");
                }
                value = value * 16 + static_cast<std::uint64_t>(d <= '9' ? d - '0' : d - 'a' + 10);
                Advance();
            }
            token.kind = Tok::Integer;
            token.integer = value;
            return;
        }
        if (c == '\'' || c == '#') {
            StringLiteral(token);
            return;
        }
        // The first character is consumed up front, so Peek() in the cases below sees the second
        // one. Two-character operators are tried first: "<=" is one token, "< =" is two.
        Advance();
        switch (c) {
        case '+': token.kind = Tok::Plus; return;
        case '-': token.kind = Tok::Minus; return;
        case '*': token.kind = Tok::Star; return;
        case '/': token.kind = Tok::Slash; return;
        case '=': token.kind = Tok::Equal; return;
        case '(': token.kind = Tok::LParen; return;
        case ')': token.kind = Tok::RParen; return;
        case '[': token.kind = Tok::LBracket; return;
        case ']': token.kind = Tok::RBracket; return;
        case ',': token.kind = Tok::Comma; return;
        case ';': token.kind = Tok::Semicolon; return;
        case '@': token.kind = Tok::At; return;
        case '^': token.kind = Tok::Caret; return;
        case '<':
            if (Peek() == '>') { Advance(); token.kind = Tok::NotEqual; return; }
            if (Peek() == '=') { Advance(); token.kind = Tok::LessEqual; return; }
            token.kind = Tok::Less;
            return;
        case '>':
            if (Peek() == '=') { Advance(); token.kind = Tok::GreaterEqual; return; }
            token.kind = Tok::Greater;
            return;
        case ':':
            if (Peek() == '=') { Advance(); token.kind = Tok::Assign; return; }
            token.kind = Tok::Colon;
            return;
        case '.':
            if (Peek() == '.') { Advance(); token.kind = Tok::DotDot; return; }
            token.kind = Tok::Dot;
            return;
        default:
            break;
        }
        const unsigned char byte = static_cast<unsigned char>(c);
        Fail(token.pos, byte >= 32 && byte < 127 ? std::string("Invalid character '") + c + "'"
                                                 : "Invalid character #" + std::to_string(byte));
    }

    // Scans an unsigned decimal number; a leading minus is a token of its own. A fraction or an
    // exponent makes it real, so "1e3" is Tok::Real even though its value is whole.
    void Number(Token& token) {
        const std::size_t start = i_;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
            Advance();
        }
        bool real = false;
        // "1..5" is a range, not a real
        if (Peek() == '.' && std::isdigit(static_cast<unsigned char>(Peek(1)))) {
            real = true;
            Advance();
            while (std::isdigit(static_cast<unsigned char>(Peek()))) {
                Advance();
            }
        }
        if (Peek() == 'e' || Peek() == 'E') {
            std::size_t ahead = 1;
            if (Peek(1) == '+' || Peek(1) == '-') {
                ahead = 2;
            }
            // The exponent counts only if a digit follows the 'e' and its optional sign. Nothing
            // is consumed before that is known, so "2e+" gives the integer 2, then the identifier
            // "e", then a plus.
            if (std::isdigit(static_cast<unsigned char>(Peek(ahead)))) {
                real = true;
                for (std::size_t k = 0; k < ahead; ++k) {
                    Advance();
                }
                while (std::isdigit(static_cast<unsigned char>(Peek()))) {
                    Advance();
                }
            }
        }
        const std::string text(src_.substr(start, i_ - start));
        if (real) {
            token.kind = Tok::Real;
            token.real = std::strtod(text.c_str(), nullptr);
            // strtod returns infinity on overflow, so a literal such as 1e999 is rejected here.
            if (!std::isfinite(token.real)) {
                Fail(token.pos, "Number too large");
            }
            return;
        }
        std::uint64_t value = 0;
        for (char d : text) {
            const std::uint64_t digit = static_cast<std::uint64_t>(d - '0');
            // Tests before multiplying, so the sum can't wrap. For 18446744073709551615 the last
            // step compares 1844674407370955161 with (UINT64_MAX - 5) / 10, which is equal, and
            // passes; a final 6 lowers the bound by one and fails.
            if (value > (UINT64_MAX - digit) / 10) {
                Fail(token.pos, "Number too large");
            }
            value = value * 10 + digit;
        }
        token.kind = Tok::Integer;
        token.integer = value;
    }

    // Joins quoted parts and character codes that touch into one token: 'a'#13#10'b' holds four
    // bytes. The first character that is neither a quote nor '#' ends it, so a blank between two
    // quoted parts makes two tokens.
    void StringLiteral(Token& token) {
        token.kind = Tok::String;
        for (;;) {
            if (Peek() == '\'') {
                Advance();
                for (;;) {
                    // A quoted part must close on its own line. The index test comes first because
                    // Peek()'s '\0' at the end would otherwise be appended as text.
                    if (i_ >= src_.size() || Peek() == '\n' || Peek() == '\r') {
                        Fail(token.pos, "Unterminated string");
                    }
                    if (Peek() == '\'') {
                        Advance();
                        // A doubled quote stands for one quote: 'it''s' gives it's, and '''' gives
                        // a single quote. Any other character after the quote means the part is
                        // closed.
                        if (Peek() == '\'') {
                            token.text += '\'';
                            Advance();
                            continue;
                        }
                        break;
                    }
                    token.text += Peek();
                    Advance();
                }
            } else if (Peek() == '#') {
                const Position at = pos_;
                Advance();
                unsigned value = 0;
                bool any = false;
                if (Peek() == '$') {
                    Advance();
                    while (std::isxdigit(static_cast<unsigned char>(Peek()))) {
                        const char d =
                            static_cast<char>(std::tolower(static_cast<unsigned char>(Peek())));
                        value = value * 16 + static_cast<unsigned>(d <= '9' ? d - '0' : d - 'a' + 10);
                        any = true;
                        Advance();
                        // Checked after each digit, so value can't grow far enough to overflow.
                        // #255 and #$FF are the largest codes accepted.
                        if (value > 255) {
                            Fail(at, "Invalid character code");
                        }
                    }
                } else {
                    while (std::isdigit(static_cast<unsigned char>(Peek()))) {
                        value = value * 10 + static_cast<unsigned>(Peek() - '0');
                        any = true;
                        Advance();
                        if (value > 255) {
                            Fail(at, "Invalid character code");
                        }
                    }
                }
                // A bare '#' or "#$" has no digits. The error points at this code's own '#', not
                // at the start of the whole literal.
                if (!any) {
                    Fail(at, "Invalid character code");
                }
                token.text += static_cast<char>(value);
            } else {
                return;
            }
        }
    }

    std::string_view src_;
    std::size_t i_ = 0;
    Position pos_;
};

} // namespace

struct TokenStream::Impl {
    explicit Impl(std::string_view source) : lexer(source) {}
    Lexer lexer;
};

TokenStream::TokenStream(std::string_view source) : impl_(std::make_unique<Impl>(source)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
TokenStream::~TokenStream() = default;

Token TokenStream::Next() { return impl_->lexer.NextToken(); }

// Symbols and literal kinds are named in the switch; keywords come from a linear search of the
// table, where each kind appears once. Tok::End is "end of file", while the keyword EndKw gives
// "'end'".
std::string TokenName(Tok kind) {
    switch (kind) {
    case Tok::End: return "end of file";
    case Tok::Identifier: return "identifier";
    case Tok::Integer: case Tok::Real: return "number";
    case Tok::String: return "string";
    case Tok::Plus: return "'+'";
    case Tok::Minus: return "'-'";
    case Tok::Star: return "'*'";
    case Tok::Slash: return "'/'";
    case Tok::Equal: return "'='";
    case Tok::NotEqual: return "'<>'";
    case Tok::Less: return "'<'";
    case Tok::LessEqual: return "'<='";
    case Tok::Greater: return "'>'";
    case Tok::GreaterEqual: return "'>='";
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::LBracket: return "'['";
    case Tok::RBracket: return "']'";
    case Tok::Comma: return "','";
    case Tok::Semicolon: return "';'";
    case Tok::Colon: return "':'";
    case Tok::Assign: return "':='";
    case Tok::Dot: return "'.'";
    case Tok::DotDot: return "'..'";
    case Tok::At: return "'@'";
    case Tok::Caret: return "'^'";
    default: break;
    }
    for (const auto& [word, tok] : Keywords()) {
        if (tok == kind) {
            return "'" + word + "'";
        }
    }
    return "token";
}

} // namespace ondavera::pascal
