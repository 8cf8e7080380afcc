/*
 * Checks the formatter with tables of format, arguments and expected text, then through its
 * variadic and its translating front ends. FormatArgs throws EConvertError when format and
 * arguments do not fit, while FormatSafe and Format hand the format back as it stands. The
 * translation fixture compiles a small German catalogue with the external msgfmt program, so that
 * test needs msgfmt on the search path.
 */
#include "core/text/format.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "support/temp_dir.h"

namespace ondavera {
namespace {

// One table row. The table of failures leaves expected null, because there the result is compared
// with fmt itself.
struct TFormatCase {
    const char* fmt;
    std::vector<TFormatArg> args;
    const char* expected;
};

TEST(Format, FormatsTable) {
    // Fixed rounding works on the decimal digits, not on the exact binary value: 2.675 is stored
    // slightly below 2.675, so plain binary rounding would give 2.67 where the table wants 2.68.
    // For %g and %e the precision counts significant digits: %.3g turns 1234.5 into 1.23E3,
    // because four integer digits exceed three, but 99.96 rounds to 100 and still fits.
    const std::vector<TFormatCase> cases = {
        {"plain text", {}, "plain text"},
        {"100%% of %s", {"it"}, "100% of it"},
        // strings: width and precision count characters, not bytes
        {"[%s]", {"abc"}, "[abc]"},
        {"[%5s]", {"abc"}, "[  abc]"},
        {"[%-5s]", {"abc"}, "[abc  ]"},
        {"[%.2s]", {"abc"}, "[ab]"},
        {"[%.2s]", {"äöü"}, "[äö]"},
        {"[%4s]", {"äö"}, "[  äö]"},
        {"[%.0s]", {"abc"}, "[]"},
        {"[%S]", {"upper-case type"}, "[upper-case type]"},
        // integers: precision pads with zeros after the sign
        {"%d", {42}, "42"},
        {"%d", {-42}, "-42"},
        {"%.5d", {-42}, "-00042"},
        {"[%6.3d]", {7}, "[   007]"},
        {"[%-6d]", {7}, "[7     ]"},
        {"%d", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
        {"%u", {42u}, "42"},
        {"%d", {std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
        {"%x", {255}, "FF"},
        {"%.4x", {255}, "00FF"},
        {"%x", {-1}, "FFFFFFFFFFFFFFFF"},
        {"%d", {true}, "1"},
        // fixed: two decimals by default, rounding half away from zero on the shown digits
        {"%f", {3.14159}, "3.14"},
        {"%f", {5}, "5.00"},
        {"%.0f", {2.5}, "3"},
        {"%.0f", {-2.5}, "-3"},
        {"%.2f", {2.675}, "2.68"},
        {"%.2f", {1.005}, "1.01"},
        {"%.1f", {0.95}, "1.0"},
        {"%.1f", {9.96}, "10.0"},
        {"%.3f", {-0.0004}, "0.000"},
        {"%.2f", {0.004}, "0.00"},
        {"%.2f", {1e20}, "100000000000000000000.00"},
        {"[%8.3f]", {-1.5}, "[  -1.500]"},
        // general: 15 significant digits, scientific outside 1E-4 .. precision
        {"%g", {1.5}, "1.5"},
        {"%g", {0.1}, "0.1"},
        {"%g", {0.0}, "0"},
        {"%g", {-2.5}, "-2.5"},
        {"%g", {1.0 / 3}, "0.333333333333333"},
        {"%g", {2.0 / 3}, "0.666666666666667"},
        {"%g", {123456789012345.0}, "123456789012345"},
        {"%g", {1e15}, "1E15"},
        {"%g", {1e20}, "1E20"},
        {"%g", {0.0001}, "0.0001"},
        {"%g", {0.00001}, "1E-5"},
        {"%g", {-1.25e-7}, "-1.25E-7"},
        {"%.3g", {1234.5}, "1.23E3"},
        {"%.3g", {99.96}, "100"},
        {"%g", {std::nan("")}, "NAN"},
        {"%g", {-HUGE_VAL}, "-INF"},
        // exponent: "E", sign and at least three digits
        {"%e", {1.5}, "1.50000000000000E+000"},
        {"%.3e", {-12345.0}, "-1.23E+004"},
        {"%.2e", {0.000123}, "1.2E-004"},
        {"%.3e", {0.0}, "0.00E+000"},
        // number and money: thousands separators
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%n", {-1234.5}, "-1,234.50"},
        {"%n", {12}, "12.00"},
        {"%.0n", {999.5}, "1,000"},
        {"%.1n", {123456.0}, "123,456.0"},
        {"%m", {1234.5}, "1,234.50"},
        {"%m", {-0.5}, "-0.50"},
        // pointers: every hex digit of the address
        {"%p", {reinterpret_cast<const void*>(0x1234)}, "0000000000001234"},
        // argument index (from 0), and the next plain specifier continues after it
        {"%1:s %0:s", {"a", "b"}, "b a"},
        {"%1:s %s", {"a", "b", "c"}, "b c"},
        {"%0:s%0:s", {"ab"}, "abab"},
        // widths and precisions taken from the arguments
        {"[%*d]", {5, 42}, "[   42]"},
        {"[%-*.*d]", {6, 3, 7}, "[007   ]"},
        {"[%.*s]", {1, "xyz"}, "[x]"},
    };
    // Stars take their values from the arguments in order, before the value to print: "[%-*.*d]"
    // with 6, 3, 7 has width 6 and precision 3, so 7 becomes 007 and is padded on the right to six
    // characters.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatArgs(c.fmt, c.args), c.expected) << "format " << c.fmt;
    }
}

TEST(Format, RaisesWhenTextDoesNotFitArguments) {
    // A star uses up an argument: "%*d" with 5 alone takes it as the width and finds nothing left
    // to print, and with "x" first the width is not an integer. Indexes count from 0, so "%2:s"
    // asks for a third argument.
    const std::vector<TFormatCase> cases = {
        {"%d", {"x"}, nullptr},        {"%d", {1.5}, nullptr},        {"%s", {1}, nullptr},
        {"%x", {"x"}, nullptr},        {"%f", {"1"}, nullptr},        {"%p", {1}, nullptr},
        {"%s and %s", {"a"}, nullptr}, {"%2:s", {"a", "b"}, nullptr}, {"50%", {}, nullptr},
        {"%5", {1}, nullptr},          {"%y", {1}, nullptr},          {"%*d", {"x", 1}, nullptr},
        {"%*d", {5}, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(FormatArgs(c.fmt, c.args), EConvertError) << "format " << c.fmt;
        // The same mismatch must not throw here; the format comes back with its specifiers
        // unreplaced.
        EXPECT_EQ(FormatSafe(c.fmt, c.args), c.fmt) << "format " << c.fmt;
    }
    // Caught by hand because the message is checked too: it quotes the failing specifier '%d' and
    // not the whole format "Error %d".
    try {
        FormatArgs("Error %d", std::vector<TFormatArg>{"x"});
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Format '%d' invalid or incompatible with argument");
    }
}

TEST(Format, TemplateTakesMixedArguments) {
    const std::string name = "Song.mp3";
    const std::string_view reason = "not found";
    // 0.25 is exact in binary, so one decimal is a true tie: away from zero gives 0.3, where
    // rounding to even would give 0.2.
    EXPECT_EQ(Format("Error loading %s: %s (%d, %.1f)", name, reason, 3L, 0.25f),
              "Error loading Song.mp3: not found (3, 0.3)");
    // A null C string counts as an empty text, not as a mismatch.
    EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(Format("%d items"), "%d items");
}

// Returns void because the ASSERT macros leave the function with a plain return.
void RunMsgfmt(const std::filesystem::path& po, const std::filesystem::path& mo) {
    // Named copies, since argv keeps pointers into these strings until the process has been
    // spawned.
    const std::string poText = po.string();
    const std::string moText = mo.string();
    const char* argv[] = {"msgfmt", "-o", moText.c_str(), poText.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so 0 means the program was started.
    ASSERT_EQ(posix_spawnp(&pid, "msgfmt", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only after a normal exit, hence WIFEXITED first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class FormatTrTest : public ::testing::Test {
protected:
    // The order matters: the folder must exist before msgfmt writes into it, and the catalogue
    // must be there before the language is selected.
    void SetUp() override {
        const auto folder = dir_.Path() / "de" / "LC_MESSAGES";
        std::filesystem::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before msgfmt reads it. msgfmt runs without its format check, which lets the
        // entry with %d in place of %s through.
        std::ofstream(dir_.Path() / "de.po") << R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

msgid "Loaded %d items"
msgstr "%d Einträge geladen"

msgid "Error loading %s: %s"
msgstr "Fehler beim Laden von %s: %d"

msgid "%s of %s"
msgstr "%1:s von %0:s"
)";
        RunMsgfmt(dir_.Path() / "de.po", folder / "ondavera.mo");
        SetTranslationLanguage("de", dir_.Path().string());
    }
    // The language is set by a free function and outlives the fixture, so it is reset for the
    // tests that follow.
    void TearDown() override { SetTranslationLanguage(""); }

    test::TTempDir dir_;
};

TEST_F(FormatTrTest, FallsBackToOriginalWhenTranslationDoesNotFit) {
    EXPECT_EQ(FormatTr("Loaded %d items", 3), "3 Einträge geladen");
    // The translation "%1:s von %0:s" picks the second argument first, so word order can change
    // without touching the caller.
    EXPECT_EQ(FormatTr("%s of %s", "Side A", "Disc 1"), "Disc 1 von Side A");
    // The translation takes %d for a text: the original format is used instead.
    EXPECT_EQ(FormatTr("Error loading %s: %s", "a.mp3", "no such file"), "Error loading a.mp3: no such file");
    // Neither fits: the original text as it stands.
    EXPECT_EQ(FormatTr("Error loading %s: %s", 1), "Error loading %s: %s");
    EXPECT_EQ(FormatTr("Not in the catalogue %d", 5), "Not in the catalogue 5");

    SetTranslationLanguage("");
    EXPECT_EQ(FormatTr("Loaded %d items", 3), "Loaded 3 items");
}

} // namespace
} // namespace ondavera
