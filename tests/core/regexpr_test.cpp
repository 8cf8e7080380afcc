#include "core/text/regexpr.h"

#include "core/lists/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondavera {
namespace {

using Pieces = std::vector<std::string>;

TEST(RegExpr, GroupsAreNumberedByOpeningParenthesis) {
    TOndaveraRegExpr re;
    ASSERT_TRUE(re.MatchExpressionIn("((\\d+):(\\d+))", "at 12:34!"));
    EXPECT_EQ(re.GetSubExprMatchCount(), 3);
    EXPECT_EQ(re.GetMatch(0), "12:34");
    EXPECT_EQ(re.GetMatchPos(0), 3);
    EXPECT_EQ(re.GetMatchLen(0), 5);
    EXPECT_EQ(re.GetMatch(1), "12:34");
    EXPECT_EQ(re.GetMatch(2), "12");
    EXPECT_EQ(re.GetMatch(3), "34");
    EXPECT_EQ(re.GetMatch(4), "");

    // A group that took no part has no position.
    ASSERT_TRUE(re.MatchExpressionIn("(a)|(b)", "xb"));
    EXPECT_EQ(re.GetMatch(1), "");
    EXPECT_EQ(re.GetMatchPos(1), -1);
    EXPECT_EQ(re.GetMatch(2), "b");
    EXPECT_EQ(re.GetMatchPos(2), 1);

    // MatchExpression runs a new expression on the same input.
    re.SetInputString("key = value");
    EXPECT_TRUE(re.MatchExpression("^(\\w+)\\s*=\\s*(.*?)$"));
    EXPECT_EQ(re.GetMatch(2), "value");
    EXPECT_FALSE(re.MatchExpression("^\\d"));
    EXPECT_EQ(re.GetSubExprMatchCount(), -1);
    EXPECT_EQ(re.GetMatch(0), "");
}

TEST(RegExpr, EngineDefaults) {
    TOndaveraRegExpr re;
    EXPECT_FALSE(re.MatchExpressionIn("abc", "ABC")) << "letter case matters";
    EXPECT_TRUE(re.MatchExpressionIn("(?i)abc", "ABC"));
    EXPECT_TRUE(re.MatchExpressionIn("a.b", "a\nb")) << "dot takes line breaks";
    EXPECT_FALSE(re.MatchExpressionIn("^x$", "x\n")) << "$ only at the very end";
    EXPECT_FALSE(re.MatchExpressionIn("^x$", "y\nx")) << "^ only at the start";
    EXPECT_FALSE(re.MatchExpressionIn("^\\d$", "\xD9\xA3")) << "\\d is ASCII";
    EXPECT_TRUE(re.MatchExpressionIn("\\{(.*?)\\}", "{a}b}"));
    EXPECT_EQ(re.GetMatch(1), "a") << "lazy quantifier";
}

TEST(RegExpr, CharactersAreNeverSplit) {
    TOndaveraRegExpr re;
    ASSERT_TRUE(re.MatchExpressionIn("%(\\S)", "%\xC3\xA9!"));
    EXPECT_EQ(re.GetMatch(1), "\xC3\xA9");

    // Invalid input is searched as it is; the bad bytes match nothing.
    ASSERT_TRUE(re.MatchExpressionIn("\\S+", "ab\xFF\xC3 cd"));
    EXPECT_EQ(re.GetMatch(0), "ab");
    ASSERT_TRUE(re.ExecNext());
    EXPECT_EQ(re.GetMatch(0), "cd");
    EXPECT_FALSE(re.ExecNext());
    EXPECT_FALSE(re.MatchExpressionIn("%\\S", "%\xC3"));
    EXPECT_FALSE(re.MatchExpressionIn(".", "\x80\xBF"));

    // \C would take a single byte of a character.
    EXPECT_THROW(re.MatchExpressionIn("\\C", "\xC3\xA9"), ERegExpr);
}

TEST(RegExpr, BadPatternsAndRunawayMatchesFail) {
    TOndaveraRegExpr re;
    EXPECT_THROW(re.MatchExpressionIn("(unclosed", "x"), ERegExpr);
    EXPECT_THROW(re.MatchExpressionIn("a{2,1}", "x"), ERegExpr);
    EXPECT_THROW(re.MatchExpressionIn("\xFF", "x"), ERegExpr) << "pattern not UTF-8";

    // Exponential backtracking ends at the limit with an error, not after hours.
    const std::string input = std::string(40, 'a') + "!";
    EXPECT_THROW(re.MatchExpressionIn("^(\\w+\\s?)*$", input), ERegExpr);
    // The object stays usable.
    EXPECT_TRUE(re.MatchExpressionIn("a+!", input));
}

TEST(RegExpr, ExecNextWalksThroughEmptyMatches) {
    TOndaveraRegExpr re("x*");
    std::vector<std::ptrdiff_t> positions;
    for (bool found = re.Exec("axxb"); found; found = re.ExecNext()) {
        positions.push_back(re.GetMatchPos(0));
        ASSERT_LT(positions.size(), 10u);
    }
    EXPECT_EQ(positions, (std::vector<std::ptrdiff_t>{0, 1, 3, 4}));

    ASSERT_TRUE(re.ExecPos(2));
    EXPECT_EQ(re.GetMatch(0), "x");
    EXPECT_FALSE(re.ExecPos(99));
}

TEST(RegExpr, SplitAtMatches) {
    struct Case {
        const char* expression;
        const char* input;
        Pieces pieces;
    };
    const Case cases[] = {
        {",\\s*", "a, b,,c", {"a", "b", "", "c"}},
        {",", "a,", {"a", ""}},
        {",", "abc", {"abc"}},
        {",", "", {""}},
        {"\\s+", " x  y", {"", "x", "y"}},
        {"(?=b)", "abab", {"a", "ba", "b"}},
    };
    for (const Case& c : cases) {
        TOndaveraRegExpr re(c.expression);
        EXPECT_EQ(re.Split(c.input), c.pieces) << c.expression << " on " << c.input;
    }

    const Ref<IStrings> list = TStringsAdapter::Create();
    list->Add("old");
    TOndaveraRegExpr re(";");
    re.Split("PLAYER 1 START;;STOP", list);
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetItem(0), "PLAYER 1 START");
    EXPECT_EQ(list->GetItem(1), "");
    EXPECT_EQ(list->GetItem(2), "STOP");
}

} // namespace
} // namespace ondavera
