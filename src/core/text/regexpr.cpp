#include "core/text/regexpr.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/text/format.h"
#include "core/lists/strings.h"

namespace ondavera {

namespace {

// Users write these patterns: a pattern that backtracks without end must fail, not hang.
constexpr std::uint32_t MatchLimit = 1'000'000;
constexpr std::uint32_t DepthLimit = 100'000;
constexpr std::uint32_t HeapLimitKiB = 64 * 1024;

// \C could take half a character, so it is refused; everything else is the engine's
// defaults made explicit.
constexpr std::uint32_t CompileOptions =
    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
        return "error " + std::to_string(code);
    }
    return reinterpret_cast<const char*>(buffer);
}

} // namespace

struct TOndaveraRegExpr::TCompiled {
    pcre2_code* code = nullptr;
    pcre2_match_data* matchData = nullptr;
    pcre2_match_context* matchContext = nullptr;

    ~TCompiled() {
        pcre2_match_context_free(matchContext);
        pcre2_match_data_free(matchData);
        pcre2_code_free(code);
    }
};

TOndaveraRegExpr::TOndaveraRegExpr() = default;

TOndaveraRegExpr::TOndaveraRegExpr(std::string_view expression) {
    SetExpression(expression);
}

TOndaveraRegExpr::~TOndaveraRegExpr() = default;

void TOndaveraRegExpr::SetExpression(std::string_view expression) {
    if (compiled_ && expression == expression_) {
        return;
    }
    compiled_.reset();
    groups_.clear();
    expression_.assign(expression);
}

void TOndaveraRegExpr::SetInputString(std::string_view input) {
    input_.assign(input);
    groups_.clear();
}

void TOndaveraRegExpr::Compile() {
    if (compiled_) {
        return;
    }
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    auto compiled = std::make_unique<TCompiled>();
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression_.data()), expression_.size(),
                                   CompileOptions, &errorCode, &errorOffset, nullptr);
    if (!compiled->code) {
        throw ERegExpr(Format("Invalid regular expression \"%s\": %s at offset %d", expression_,
                              ErrorText(errorCode), static_cast<std::int64_t>(errorOffset)));
    }
    compiled->matchData = pcre2_match_data_create_from_pattern(compiled->code, nullptr);
    compiled->matchContext = pcre2_match_context_create(nullptr);
    if (!compiled->matchData || !compiled->matchContext) {
        throw std::bad_alloc();
    }
    pcre2_set_match_limit(compiled->matchContext, MatchLimit);
    pcre2_set_depth_limit(compiled->matchContext, DepthLimit);
    pcre2_set_heap_limit(compiled->matchContext, HeapLimitKiB);
    compiled_ = std::move(compiled);
}

bool TOndaveraRegExpr::Run(std::size_t offset, bool notEmptyAtStart) {
    Compile();
    groups_.clear();
    if (offset > input_.size()) {
        return false;
    }
    const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(input_.data()), input_.size(),
                               offset, notEmptyAtStart ? PCRE2_NOTEMPTY_ATSTART : 0, compiled_->matchData,
                               compiled_->matchContext);
    if (rc == PCRE2_ERROR_NOMATCH) {
        return false;
    }
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
        throw ERegExpr(
            Format("Regular expression \"%s\" is too complex for its input: %s", expression_, ErrorText(rc)));
    }
    if (rc < 0) {
        throw ERegExpr(Format("Regular expression \"%s\" failed: %s", expression_, ErrorText(rc)));
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(compiled_->matchData);
    // rc counts the groups up to the highest one that took part.
    groups_.resize(static_cast<std::size_t>(rc) * 2);
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        groups_[i] = ovector[i] == PCRE2_UNSET ? -1 : static_cast<std::ptrdiff_t>(ovector[i]);
    }
    return true;
}

bool TOndaveraRegExpr::Exec() {
    return Run(0, false);
}

bool TOndaveraRegExpr::Exec(std::string_view input) {
    SetInputString(input);
    return Run(0, false);
}

bool TOndaveraRegExpr::ExecPos(std::size_t offset) {
    return Run(offset, false);
}

bool TOndaveraRegExpr::ExecNext() {
    if (groups_.empty()) {
        return false;
    }
    const std::size_t start = static_cast<std::size_t>(groups_[0]);
    const std::size_t end = static_cast<std::size_t>(groups_[1]);
    // After an empty match the next one must not be empty at the same place, or the
    // search would stand still.
    return Run(end, start == end);
}

bool TOndaveraRegExpr::MatchExpression(std::string_view expression) {
    SetExpression(expression);
    return Exec();
}

bool TOndaveraRegExpr::MatchExpressionIn(std::string_view expression, std::string_view input) {
    SetExpression(expression);
    SetInputString(input);
    return Exec();
}

int TOndaveraRegExpr::GetSubExprMatchCount() const {
    return static_cast<int>(groups_.size() / 2) - 1;
}

std::string TOndaveraRegExpr::GetMatch(int index) const {
    const std::ptrdiff_t pos = GetMatchPos(index);
    if (pos < 0) {
        return {};
    }
    return input_.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(GetMatchLen(index)));
}

std::ptrdiff_t TOndaveraRegExpr::GetMatchPos(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) * 2 >= groups_.size()) {
        return -1;
    }
    return groups_[static_cast<std::size_t>(index) * 2];
}

std::ptrdiff_t TOndaveraRegExpr::GetMatchLen(int index) const {
    const std::ptrdiff_t pos = GetMatchPos(index);
    if (pos < 0) {
        return -1;
    }
    return groups_[static_cast<std::size_t>(index) * 2 + 1] - pos;
}

std::vector<std::string> TOndaveraRegExpr::Split(std::string_view input) {
    std::vector<std::string> pieces;
    SetInputString(input);
    std::size_t previous = 0;
    if (Exec()) {
        do {
            const auto pos = static_cast<std::size_t>(GetMatchPos(0));
            pieces.push_back(input_.substr(previous, pos - previous));
            previous = pos + static_cast<std::size_t>(GetMatchLen(0));
        } while (ExecNext());
    }
    pieces.push_back(input_.substr(previous));
    return pieces;
}

void TOndaveraRegExpr::Split(std::string_view input, const Ref<IStrings>& pieces) {
    const std::vector<std::string> parts = Split(input);
    pieces->Clear();
    for (const std::string& part : parts) {
        pieces->Add(part);
    }
}

} // namespace ondavera
