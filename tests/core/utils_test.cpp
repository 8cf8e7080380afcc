/*
 * Checks the small text, number, colour and path helpers, mostly as tables of input and expected
 * output. Many cases pin down what happens on malformed input: some functions return the caller's
 * default, others throw. The last part compares LongestCommonSubsequence with a plain table-based
 * version written here, first on known lists and then on random ones. That comparison covers which
 * of several equally long answers is chosen, not just the length.
 */
#include "core/text/utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/object/exceptions.h"
#include "core/platform/version.h"
#include "support/temp_dir.h"

namespace ondavera {
namespace {

TEST(Utils, VersionStringFromBuild) {
    // The expected texts come from the version macros, so a new version number needs no change
    // here.
    const std::string majorMinor =
        std::to_string(ONDAVERA_VERSION_MAJOR) + "." + std::to_string(ONDAVERA_VERSION_MINOR);
    const std::string release = majorMinor + "." + std::to_string(ONDAVERA_VERSION_RELEASE);
    EXPECT_EQ(GetVersionString(false, false), majorMinor);
    // The build number appears only together with the release; asking for it alone gives the short
    // form.
    EXPECT_EQ(GetVersionString(true, false), majorMinor);
    EXPECT_EQ(GetVersionString(false, true), release);
    EXPECT_EQ(GetVersionString(true, true), release + " Build " + std::to_string(ONDAVERA_VERSION_BUILD));
}

TEST(Utils, SafeNumberParsing) {
    // The value needs more than 32 bits. SafeStrToInt has no room for it and returns the caller's
    // default of 7 for the same text below.
    EXPECT_EQ(SafeStrToInt64("12345678901"), 12345678901);
    // A leading $ marks hexadecimal, so "$10" is 16.
    EXPECT_EQ(SafeStrToInt64("$10"), 16);
    // Trailing text makes the whole input invalid; the leading 12 is not used.
    EXPECT_EQ(SafeStrToInt64("12 apples"), 0);
    EXPECT_EQ(SafeStrToInt64(""), 0);
    EXPECT_EQ(SafeStrToInt("-17", 5), -17);
    EXPECT_EQ(SafeStrToInt("x", -1), -1);
    EXPECT_EQ(SafeStrToInt("12345678901", 7), 7);
}

TEST(Utils, NumberAndByteTexts) {
    // The first argument is a minimum length: 42 gets three zeros to reach 5, while 123 is longer
    // than 2 and is not cut.
    EXPECT_EQ(Int64ToZeroPaddedStr(5, 42), "00042");
    EXPECT_EQ(Int64ToZeroPaddedStr(2, 123), "123");
    EXPECT_EQ(Int64ToZeroPaddedStr(0, 0), "0");
    // The sign counts towards the length and the zeros go in front of it.
    EXPECT_EQ(Int64ToZeroPaddedStr(5, -42), "00-42");

    const std::uint8_t bytes[] = {0x00, 0x0A, 0x7F, 0xFF};
    EXPECT_EQ(BytesToHexStr(bytes), "00 0A 7F FF");
    EXPECT_EQ(BytesToHexStr({}), "");
}

TEST(Utils, URLEncode) {
    // The characters = and ? pass through unencoded, while &, %, # and + do not. UTF-8 is encoded
    // byte by byte, so "ä" becomes two escapes. One row gives its length of 4 explicitly, because
    // a plain literal would end at the embedded zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"a b&c", "a%20b%26c"},
        {"a=1?x", "a=1?x"},
        {"#%&*+/<>[]", "%23%25%26%2A%2B%2F%3C%3E%5B%5D"},
        {"!\"$'(),-.:;@\\^_`{|}~", "!\"$'(),-.:;@\\^_`{|}~"},
        // DEL and 0x80 are encoded too: copied as they are they break the URL.
        {"\x7F\x80\x81", "%7F%80%81"},
        {"ä", "%C3%A4"},
        {std::string("\t\n\0x", 4), "%09%0A%00x"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(URLEncode(text), expected) << text;
    }
}

TEST(Utils, GainToDecibel) {
    EXPECT_EQ(GainToDecibel(1.0f), 0.0f);
    // 20 * log10(0.5) is about -6.0206, so halving or doubling the gain moves the level by the
    // same amount.
    EXPECT_NEAR(GainToDecibel(0.5f), -6.0206f, 1e-4);
    EXPECT_NEAR(GainToDecibel(2.0f), 6.0206f, 1e-4);
    // The logarithm of 0 has no finite value, so silence is reported as the fixed floor of -999.
    EXPECT_EQ(GainToDecibel(0.0f), -999.0f);
}

TEST(Utils, SameGUID) {
    const TGUID a{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    TGUID b = a;
    EXPECT_TRUE(SameGUID(a, b));
    // Changing only the last byte shows that the comparison covers the whole structure.
    b.D4[7] = 9;
    EXPECT_FALSE(SameGUID(a, b));
}

TEST(Utils, ExtractFileNameWithoutExt) {
    // Only the last dot of the last path component starts an extension. The dot in "/music.d/"
    // therefore does not count, "archive.tar.gz" loses just ".gz", and ".hidden" is all extension
    // and leaves an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"/music/Song.mp3", "Song"},
        {"/music.d/Song", "Song"},
        {"archive.tar.gz", "archive.tar"},
        {"noext", "noext"},
        {"/dir/", ""},
        {"/dir/.hidden", ""},
        {"", ""},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(ExtractFileNameWithoutExt(path), expected) << path;
    }
}

TEST(Utils, ResolveShortcutFollowsSymbolicLinks) {
    test::TTempDir dir;
    namespace fs = std::filesystem;
    const fs::path target = dir.Path() / "song.mp3";
    std::ofstream(target) << "x";
    fs::create_directory(dir.Path() / "links");
    // A relative link target counts from the folder of the link, so "../song.mp3" is found from
    // inside "links" and not from the working directory.
    fs::create_symlink("../song.mp3", dir.Path() / "links" / "relative.lnk");
    fs::create_symlink(dir.Path() / "links" / "relative.lnk", dir.Path() / "chain.lnk");
    fs::create_symlink(dir.Path() / "gone.mp3", dir.Path() / "broken.lnk");

    // The temporary folder may itself be reached through a link, so the expected path is made
    // canonical too.
    const std::string expected = fs::canonical(target).string();
    EXPECT_EQ(ResolveShortcut((dir.Path() / "links" / "relative.lnk").string()), expected);
    EXPECT_EQ(ResolveShortcut((dir.Path() / "chain.lnk").string()), expected);
    // An ordinary file, a link whose target is gone and a path that does not exist all come back
    // exactly as given.
    for (const fs::path& unchanged : {target, dir.Path() / "broken.lnk", dir.Path() / "missing.lnk"}) {
        EXPECT_EQ(ResolveShortcut(unchanged.string()), unchanged.string());
    }
}

TEST(Utils, ColourTexts) {
    // TColor keeps red in the lowest byte and blue in the third, the reverse of the "#RRGGBB"
    // text.
    EXPECT_EQ(StrToColorDef("#FF0000", 1), 0x0000FF);
    EXPECT_EQ(StrToColorDef("#00FF00", 1), 0x00FF00);
    EXPECT_EQ(StrToColorDef("#0000ff", 1), 0xFF0000);
    EXPECT_EQ(StrToColorDef("", 7), 7);
    EXPECT_EQ(StrToColorDef("blue", 7), 7);
    EXPECT_EQ(StrToColorDef("255", 7), 255);
    EXPECT_EQ(StrToColorDef("$FF00000F", 7), static_cast<TColor>(0xFF00000F));
    // A text starting with # claims to be a colour, so a wrong length or digit throws despite the
    // default. The last entry starts with a space and therefore just gives the default.
    for (const char* bad : {"#GG0000", "#FFF", "#", "#FF00001", " #FF0000x"}) {
        if (bad[0] == '#') {
            EXPECT_THROW(StrToColorDef(bad, 0), EConvertError) << bad;
        } else {
            EXPECT_EQ(StrToColorDef(bad, 3), 3) << bad;
        }
    }

    EXPECT_EQ(ColorToHexStr(0x0000FF), "#FF0000");
    EXPECT_EQ(ColorToHexStr(0xFF0000), "#0000FF");
    // The bytes are read from the lowest up: 56 is red, 34 green and 12 blue.
    EXPECT_EQ(ColorToHexStr(0x123456), "#563412");
    // System colours: window, button face and highlight (old and new flag).
    EXPECT_EQ(ColorToHexStr(static_cast<TColor>(0xFF000005)), "#FFFFFF");
    EXPECT_EQ(ColorToHexStr(static_cast<TColor>(0xFF00000F)), "#F0F0F0");
    EXPECT_EQ(ColorToHexStr(static_cast<TColor>(0x8000000D)), "#3399FF");
    // The default of -1 equals none of the tested colours, so a failed parse cannot pass as a
    // round trip.
    for (const TColor c : {0x000000, 0x0080FF, 0xABCDEF, 0xFFFFFF}) {
        EXPECT_EQ(StrToColorDef(ColorToHexStr(c), -1), c);
    }
}

// The table of counts the routine's results are defined by, kept whole.
std::vector<const void*> PlainLongestCommonSubsequence(const std::vector<const void*>& a,
                                                       const std::vector<const void*>& b) {
    std::vector<const void*> result;
    if (a.empty() || b.empty()) {
        return result;
    }
    // Equal elements at both ends belong to the result without further work; only the part between
    // them goes through the table.
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // Subtracting the prefix keeps an element from being counted at both ends. For "aaaa" and "aa"
    // the prefix is 2, which leaves no room for a suffix in the shorter list.
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::size_t n = a.size() - prefix - suffix;
    const std::size_t m = b.size() - prefix - suffix;
    // table[i][j] holds the best length for the first i and first j elements of the middle. Row 0
    // and column 0 stay 0 and stand for an empty side.
    std::vector<std::vector<std::uint32_t>> table(n + 1, std::vector<std::uint32_t>(m + 1, 0));
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            table[i][j] = a[prefix + i - 1] == b[prefix + j - 1] ? table[i - 1][j - 1] + 1
                                                                 : std::max(table[i - 1][j], table[i][j - 1]);
        }
    }
    std::vector<const void*> middle;
    // Walks from the far corner back to an edge. On equal counts j is lowered, which decides
    // between answers of the same length: for "ab" and "ba" both neighbours hold 1, so B's "a" is
    // dropped and "b" is found.
    for (std::size_t i = n, j = m; i > 0 && j > 0;) {
        if (a[prefix + i - 1] == b[prefix + j - 1]) {
            // The walk finds matches from last to first, so each goes in at the front.
            middle.insert(middle.begin(), a[prefix + i - 1]);
            --i;
            --j;
        } else if (table[i][j - 1] < table[i - 1][j]) {
            --i;
        } else {
            --j;
        }
    }
    result.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(prefix));
    result.insert(result.end(), middle.begin(), middle.end());
    result.insert(result.end(), a.end() - static_cast<std::ptrdiff_t>(suffix), a.end());
    return result;
}

// Turns texts into lists of pointers, one address per character, so that lists can be written and
// compared as strings. Equal characters give equal pointers; the items themselves are not used for
// their values.
class LongestCommonSubsequenceTest : public ::testing::Test {
protected:
    std::vector<const void*> List(std::string_view names) const {
        std::vector<const void*> list;
        for (const char c : names) {
            list.push_back(&items_[static_cast<unsigned char>(c)]);
        }
        return list;
    }
    std::vector<const void*> Lcs(std::string_view a, std::string_view b) const {
        // The result starts with a leftover element, so a routine that appended instead of
        // replacing would fail every known case.
        std::vector<const void*> result{&items_[0]};
        LongestCommonSubsequence(List(a), List(b), result);
        return result;
    }

    int items_[256] = {};
};

TEST_F(LongestCommonSubsequenceTest, KnownLists) {
    EXPECT_EQ(Lcs("abcd", "axcd"), List("acd"));
    EXPECT_EQ(Lcs("xy", "yx"), List("y"));
    EXPECT_EQ(Lcs("", "abc"), List(""));
    EXPECT_EQ(Lcs("abc", ""), List(""));
    EXPECT_EQ(Lcs("abc", "abc"), List("abc"));
    EXPECT_EQ(Lcs("abc", "def"), List(""));
    // On a tie the walk back drops B's element first.
    EXPECT_EQ(Lcs("ab", "ba"), List("b"));
    // The shared "abc" is matched first, then "xy" against "yx" is a tie that leaves "y".
    EXPECT_EQ(Lcs("abcxy", "abcyx"), List("abcy"));
    EXPECT_EQ(Lcs("aaaa", "aa"), List("aa"));
}

TEST_F(LongestCommonSubsequenceTest, MatchesPlainTableOnRandomLists) {
    // The fixed seed gives the same lists on every run, so a failure can be repeated.
    std::mt19937 random(20261212);
    const std::string alphabet = "abcdefghij";
    for (int round = 0; round < 3000; ++round) {
        // Between 1 and 10 different symbols: few of them give many equal elements and ties, many
        // give sparse matches. Lengths run from 0 to 39, so empty lists occur as well.
        const std::size_t symbols = 1 + random() % alphabet.size();
        auto make = [&] {
            std::string text(random() % 40, ' ');
            for (char& c : text) {
                c = alphabet[random() % symbols];
            }
            return text;
        };
        const std::string a = make();
        const std::string b = make();
        std::vector<const void*> result;
        LongestCommonSubsequence(List(a), List(b), result);
        ASSERT_EQ(result, PlainLongestCommonSubsequence(List(a), List(b))) << a << " / " << b;
    }
}

} // namespace
} // namespace ondavera
