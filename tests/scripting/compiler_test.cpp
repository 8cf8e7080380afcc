// The compiler's host interface: units, native routines, messages.
#include "scripting/pascal/compiler.h"

#include <gtest/gtest.h>

namespace ondavera::pascal {
namespace {

TEST(Compiler, NativeRoutinesRegisterOnlyWhileCompiling) {
    Compiler compiler;
    // Outside a compilation the declaration is refused, although the same text is accepted in the
    // handler below.
    EXPECT_FALSE(compiler.AddFunction("procedure SystemLog(iMessage: string);"));
    std::vector<bool> results;
    // The handler runs inside Compile, the one time when AddFunction can succeed. The second
    // declaration names an unknown type and the third is cut short, so both return false without
    // failing the compilation.
    compiler.SetCompileHandler([&](Compiler& c) {
        results.push_back(c.AddFunction("procedure SystemLog(iMessage: string);"));
        results.push_back(c.AddFunction("function Broken(i: TNoSuchType): integer;"));
        results.push_back(c.AddFunction("procedure ("));
    });
    EXPECT_TRUE(compiler.Compile("begin SystemLog('x'); end.")) << compiler.MessageText();
    // Checked before the next Compile, which runs the handler again and appends to the same
    // vector.
    EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
    // a rejected routine is absent: scripts calling it meet the unknown identifier
    EXPECT_FALSE(compiler.Compile("begin Broken(1); end."));
    EXPECT_EQ(compiler.MessageText(), "[Error] (1:7): Unknown identifier 'Broken'\n\r");
    // Once Compile has returned, registration is closed again.
    EXPECT_FALSE(compiler.AddFunction("procedure Later;"));
}

TEST(Compiler, MessagesListWarningsBeforeTheErrorEachEndedByLfCr) {
    Compiler compiler;
    // The unused global in row 1 draws no warning; only the local x of P does. Its column is 5,
    // right after "var ".
    EXPECT_FALSE(compiler.Compile("var unused: integer;\n"
                                  "procedure P;\nvar x: string;\nbegin end;\n"
                                  "begin\n  y := 1;\nend."));
    EXPECT_EQ(compiler.MessageText(),
              "[Warning] (3:5): Variable 'x' never used\n\r"
              "[Error] (6:3): Unknown identifier 'y'\n\r");
}

TEST(Compiler, HostUnitErrorsNameTheUnit) {
    Compiler compiler;
    compiler.AddUnit("Good", "type TA = (aOne, aTwo);");
    compiler.AddUnit("Bad", "type\n  IChild = interface(INoParent) ['{11111111-2222-3333-4444-555555555555}'] end;");
    // the units are parsed once and declared again in every compilation
    for (int i = 0; i < 2; ++i) {
        // Both rounds must give the same single message, placed by row and column within the
        // unit's own text: INoParent starts at column 22 of the unit's second line. The unit Good
        // adds nothing.
        EXPECT_FALSE(compiler.Compile("begin end."));
        EXPECT_EQ(compiler.MessageText(),
                  "[Error] Bad(2:22): Unknown parent interface 'INoParent' of 'IChild'\n\r");
    }
    compiler.AddUnit("Parent", "type INoParent = interface ['{11111111-2222-3333-4444-555555555556}'] end;");
    compiler.AddUnit("Broken", "type T = ;");
    EXPECT_FALSE(compiler.Compile("begin end."));
    // The message about IChild is gone and the syntax error is the only one left; column 10 is the
    // semicolon in "type T = ;".
    EXPECT_EQ(compiler.MessageText(), "[Error] Broken(1:10): Expected expression but found ';'\n\r");
}

TEST(Compiler, UnitsParsedOnceServeEveryCompilation) {
    Compiler compiler;
    // TRange uses lvHighest before the constant is declared, which a unit allows; the range is 1
    // to 12.
    compiler.AddUnit("Types", "type TLevel = (lvLow = 1, lvHigh = 10); TRange = 1..lvHighest;\n"
                              "const lvHighest = 12;");
    for (int i = 0; i < 3; ++i) {
        // Each round compiles a good script and then a bad one, so an error from one round would
        // show in the next if it were carried over. 12 is the last value TRange accepts, 13 the
        // first it refuses.
        EXPECT_TRUE(compiler.Compile("var r: TRange; begin r := 12; if Ord(lvHigh) = 10 then r := 1; end."))
            << compiler.MessageText();
        EXPECT_FALSE(compiler.Compile("var r: TRange; begin r := 13; end."));
        EXPECT_EQ(compiler.MessageText(),
                  "[Error] (1:27): Constant value 13 out of range of 'TRange'\n\r");
    }
}

TEST(Compiler, DeepNestingIsAnErrorNotACrash) {
    const int depth = 100000;
    const std::string expression = std::string(depth, '(') + "1" + std::string(depth, ')');
    std::string statements;
    for (int i = 0; i < depth; ++i) {
        statements += "begin ";
    }
    // Four ways to reach a depth or length of 100000: parentheses, begin blocks, a single type
    // name of that many letters, and nested array types.
    for (const std::string& source : {"begin x := " + expression + "; end.",
                                      "begin " + statements + " end.",
                                      "var a: " + std::string(depth, 's') + ";begin end.",
                                      "type T = " + [&] {
                                          std::string t;
                                          for (int i = 0; i < depth; ++i) t += "array of ";
                                          return t + "integer;";
                                      }() + " begin end."}) {
        Compiler compiler;
        EXPECT_FALSE(compiler.Compile(source));
        // Exactly one message: the compiler gives up at once instead of reporting an error for
        // each open level.
        ASSERT_EQ(compiler.Messages().size(), 1u);
        EXPECT_GT(compiler.Messages()[0].pos.row, 0);
    }
}

// A flat chain of operators is no nesting: 199 of them compile at any level, also inside real
// nesting; a chain of a hundred thousand is refused, not a crash.
TEST(Compiler, AFlatChainIsNoNesting) {
    // The count is of operators, so there is one operand more: chain("1", " + ", 3) is "1 + 1 + 1
    // + 1".
    auto chain = [](const std::string& operand, const std::string& op, int operators) {
        std::string text = operand;
        for (int i = 0; i < operators; ++i) {
            text += op + operand;
        }
        return text;
    };
    // 40 real levels of parentheses around a chain of 199 operators.
    const std::string nested = std::string(40, '(') + chain("1", " + ", 199) + std::string(40, ')');
    // In the last text each of the 200 IntToStr calls holds a chain of its own, 39800 minus signs
    // in all, so what counts is the length of a single chain and not the total in a statement.
    for (const std::string& value : {"s := " + chain("'a'", " + ", 199), "i := " + chain("2", " * ", 199),
                                     "b := " + chain("b", " or ", 199), "i := " + nested,
                                     "s := s + " + chain("IntToStr(" + chain("i", " - ", 199) + ")", " + ", 199)}) {
        Compiler compiler;
        EXPECT_TRUE(compiler.Compile("var s: string; i: Integer; b: Boolean;\nbegin\n  " + value + ";\nend."))
            << value.substr(0, 40) << ": " << compiler.MessageText();
    }
    Compiler compiler;
    EXPECT_FALSE(compiler.Compile("var i: Integer;\nbegin\n  i := " + chain("1", "+", 100000) + ";\nend."));
    // The expression starts at column 8 and the n-th plus sign stands at column 7 + 2n, so 4009 is
    // the 2001st: the chain is refused there, long before its end.
    EXPECT_EQ(compiler.MessageText(), "[Error] (3:4009): Nesting too deep\n\r");
}

TEST(Compiler, RecompilingStartsFresh) {
    Compiler compiler;
    EXPECT_FALSE(compiler.Compile("begin x := 1; end."));
    EXPECT_TRUE(compiler.Compile("var x: integer; begin x := 1; end."));
    EXPECT_TRUE(compiler.Messages().empty());
    ASSERT_NE(compiler.CompiledProgram(), nullptr);
    // Only the variable of the second script; nothing of the failed compilation remains.
    EXPECT_EQ(compiler.CompiledProgram()->decls.size(), 1u);
}

} // namespace
} // namespace ondavera::pascal
