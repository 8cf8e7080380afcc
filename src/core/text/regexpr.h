#pragma once

#include "core/object/exceptions.h"
#include "core/object/interface.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera {

class IStrings;

// A pattern that does not compile, or a match that ran into the engine's limits.
class ERegExpr : public EOndavera {
public:
    using EOndavera::EOndavera;
};

// Perl-like regular expressions over UTF-8 texts. Letter case matters, "." also takes line
// breaks, "$" only matches at the very end, and \d, \s, \w are ASCII classes. Input that is
// not valid UTF-8 is searched as it is: invalid bytes never match a character class.
// Positions are 0-based byte offsets. Not for sharing between threads.
class TOndaveraRegExpr {
public:
    TOndaveraRegExpr();
    explicit TOndaveraRegExpr(std::string_view expression);
    ~TOndaveraRegExpr();
    TOndaveraRegExpr(const TOndaveraRegExpr&) = delete;
    TOndaveraRegExpr& operator=(const TOndaveraRegExpr&) = delete;

    // Compiles on first use; ERegExpr when the pattern is invalid.
    void SetExpression(std::string_view expression);
    const std::string& GetExpression() const { return expression_; }
    void SetInputString(std::string_view input);
    const std::string& GetInputString() const { return input_; }

    // Searches the input from its start, from `offset`, or after the last match.
    // ERegExpr when the match or depth limit is reached (a pattern that backtracks too much).
    bool Exec();
    bool Exec(std::string_view input);
    bool ExecPos(std::size_t offset);
    bool ExecNext();

    // Sets the expression and searches the current input (or `input`).
    bool MatchExpression(std::string_view expression);
    bool MatchExpressionIn(std::string_view expression, std::string_view input);

    // Highest group number of the last match; -1 without a match.
    int GetSubExprMatchCount() const;
    // Group 0 is the whole match; a group that took no part gives "" and position -1.
    std::string GetMatch(int index) const;
    std::ptrdiff_t GetMatchPos(int index) const;
    std::ptrdiff_t GetMatchLen(int index) const;

    // The pieces of `input` between the matches: n matches give n + 1 pieces, empty ones
    // included.
    std::vector<std::string> Split(std::string_view input);
    // The same pieces in place of the lines of `pieces`.
    void Split(std::string_view input, const Ref<IStrings>& pieces);

private:
    struct TCompiled;

    void Compile();
    bool Run(std::size_t offset, bool notEmptyAtStart);

    std::string expression_;
    std::string input_;
    std::unique_ptr<TCompiled> compiled_;
    // Offsets of the groups of the last match, pairs of start and end; empty without a match.
    std::vector<std::ptrdiff_t> groups_;
};

} // namespace ondavera
