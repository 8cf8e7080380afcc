#include "core/text/secrets.h"
#include "core/text/text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ondavera {
namespace {

TEST(Text, TrimRemovesBlanksAndControlBytes) {
    EXPECT_EQ(Trim("\t  a b \r\n\x01"), "a b");
    EXPECT_EQ(TrimLeft("\t a b "), "a b ");
    EXPECT_EQ(TrimRight("\t a b \n"), "\t a b");
    EXPECT_EQ(Trim(" \t\r\n"), "");
    // A no-break space (UTF-8 C2 A0) is text, not a blank.
    EXPECT_EQ(Trim("\xC2\xA0x\xC2\xA0 "), "\xC2\xA0x\xC2\xA0");
}

TEST(Text, CaseFoldingIsAscii) {
    EXPECT_TRUE(SameText("Music.MP3", "music.mp3"));
    EXPECT_FALSE(SameText("Äb", "äb"));
    EXPECT_FALSE(SameText("ab", "abc"));
    EXPECT_LT(CompareText("apple", "Banana"), 0);
    EXPECT_GT(CompareText("b", "A"), 0);
    EXPECT_LT(CompareText("abc", "ABCD"), 0);
    EXPECT_EQ(CompareText("[X]", "[x]"), 0);
    // Letters fold to upper case, so "_" sorts after them.
    EXPECT_LT(CompareText("Z", "_"), 0);
    EXPECT_EQ(UpperCase("äbc-1"), "äBC-1");
    EXPECT_EQ(LowerCase("ÄBC-1"), "Äbc-1");
}

TEST(Text, IntegerParsingIsWholeText) {
    struct TCase {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    const TCase int32Cases[] = {
        {"42", true, 42},
        {"  -42", true, -42},
        {"+7", true, 7},
        {"$FF", true, 255},
        {"0x1f", true, 31},
        {"-$10", true, -16},
        {"$FFFFFFFF", true, -1},
        {"$80000000", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"$100000000", false, 0},
        {"42 ", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"-", false, 0},
        {"4x", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"1e3", false, 0},
        {"1.0", false, 0},
        {"\t5", false, 0},
        {"--5", false, 0},
    };
    for (const auto& c : int32Cases) {
        std::int32_t value = 12345;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }
    const TCase int64Cases[] = {
        {"9223372036854775807", true, INT64_MAX}, {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},        {"$FFFFFFFFFFFFFFFF", true, -1},
        {"4294967296", true, 4294967296},         {"$10000000000000000", false, 0},
    };
    for (const auto& c : int64Cases) {
        std::int64_t value = 0;
        EXPECT_EQ(TryStrToInt64(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_EQ(StrToIntDef("x", 5), 5);
    EXPECT_EQ(StrToIntDef("-3", 5), -3);
}

TEST(Text, FloatParsingIsWholeText) {
    const std::pair<const char*, double> good[] = {
        {"1.5", 1.5}, {" -2.5e3 ", -2500}, {".5", 0.5}, {"1.", 1}, {"+3", 3}, {"1E-2", 0.01}, {"0", 0},
    };
    for (const auto& [text, expected] : good) {
        double value = 0;
        EXPECT_TRUE(TryStrToFloat(text, value)) << text;
        EXPECT_DOUBLE_EQ(value, expected) << text;
    }
    for (const char* text :
         {"1,5", "abc", "inf", "nan", "0x10", "", " ", "1.5x", "1e", "1e400", "- 1", "+-1"}) {
        double value = 7;
        EXPECT_FALSE(TryStrToFloat(text, value)) << text;
        EXPECT_EQ(value, 7) << text;
    }
}

TEST(Text, NumberTexts) {
    EXPECT_EQ(IntToStr(-9223372036854775807 - 1), "-9223372036854775808");
    EXPECT_EQ(IntToHex(255, 4), "00FF");
    EXPECT_EQ(IntToHex(0xABCDEF, 2), "ABCDEF");
    EXPECT_EQ(IntToHex(0, 0), "0");
    EXPECT_EQ(FloatToStr(1.5), "1.5");
    EXPECT_EQ(FloatToStr(-0.1), "-0.1");
    EXPECT_EQ(FloatToStr(100), "100");
    EXPECT_EQ(FloatToStr(1e20), "1E20");
    EXPECT_EQ(FloatToStr(0.1 + 0.2), "0.3");
}

TEST(Text, Utf8Validation) {
    for (const char* text : {"ascii", "äöü", "€", "\xF0\x9F\x8E\xB5", "\xEF\xBF\xBF", ""}) {
        EXPECT_TRUE(IsValidUtf8(text)) << text;
    }
    const char* invalid[] = {
        "\xC3",             // cut short
        "a\xC3z",           // continuation missing
        "\xC0\xAF",         // overlong "/"
        "\xE0\x80\xAF",     // overlong
        "\xED\xA0\x80",     // surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xFF",
        "\x80",
    };
    for (const char* text : invalid) {
        EXPECT_FALSE(IsValidUtf8(text)) << testing::PrintToString(std::string(text));
    }
}

TEST(Text, Windows1252Decoding) {
    EXPECT_EQ(Windows1252ToUtf8("Caf\xE9 \x80 \x93x\x94"), "Café € “x”");
    EXPECT_EQ(Windows1252ToUtf8("\x81\x9F\xFF"), "\xC2\x81Ÿÿ");
    std::string all;
    for (int c = 1; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    const std::string decoded = Windows1252ToUtf8(all);
    EXPECT_TRUE(IsValidUtf8(decoded));
    EXPECT_EQ(decoded.substr(0, 127), all.substr(0, 127));
}

TEST(Text, MaskSecretsHidesEveryFormOfCredentials) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"cannot connect to http://source:hackme@icecast:8000/live",
         "cannot connect to http://source:***@icecast:8000/live"},
        // Passwords with the characters that end an address elsewhere.
        {"http://u:pa/ss@host/live", "http://u:***@host/live"},
        {"http://u:pa#ss@host/live", "http://u:***@host/live"},
        {"http://u:pa?ss@host/", "http://u:***@host/"},
        {"'http://u:pa\"ss@host/'", "'http://u:***@host/'"},
        {"\"http://u:pa'ss@host/\"", "\"http://u:***@host/\""},
        {"icecast://u:my pass@host:8000/live failed", "icecast://u:***@host:8000/live failed"},
        {"http://u:p@ss@host/", "http://u:***@host/"},
        {"http://u:@host/", "http://u:@host/"},
        {"RPC http://:s3cret@studio2:9300/bin PLAY", "RPC http://:***@studio2:9300/bin PLAY"},
        // A token as the whole user part.
        {"https://ghp_0123456789abcdef@github.com/x.git", "https://***@github.com/x.git"},
        {"a http://u:1@h1/ and ftp://t@h2/ b", "a http://u:***@h1/ and ftp://***@h2/ b"},
        // Credentials in query strings, whatever the address.
        {"http://h/admin.cgi?pass=hackme&mode=updinfo", "http://h/admin.cgi?pass=***&mode=updinfo"},
        {"/admin/metadata?mode=updinfo&Password=a%20b&song=x",
         "/admin/metadata?mode=updinfo&Password=***&song=x"},
        {"zdbc:postgresql://db/radio?user=ondavera&password=s3cret",
         "zdbc:postgresql://db/radio?user=ondavera&password=***"},
        {"x?token=t1&api_key=k2&secret=s3&access_token=a4&pwd=p5 y",
         "x?token=***&api_key=***&secret=***&access_token=***&pwd=*** y"},
        {"https://h/cb#access_token=abc&state=1", "https://h/cb#access_token=***&state=1"},
        // Without a scheme: settings, connection strings, replies, bare addresses.
        {"Password=hackme", "Password=***"},
        {"login failed: password: hackme (retry)", "login failed: password: *** (retry)"},
        {"Server=db;Uid=radio;Pwd=s3cret;", "Server=db;Uid=radio;Pwd=***;"},
        {"connect source:hackme@icecast:8000 failed", "connect source:***@icecast:8000 failed"},
        {"mount //source:hack@me@icecast/live", "mount //source:***@icecast/live"},
        {"token:abc", "token:***"},
        // Quoted values go whole; blanks may stand around "=".
        {"Password=\"a b\"", "Password=\"***\""},
        {"password = x", "password = ***"},
        {"Password = 'on air' set", "Password = '***' set"},
        {"pwd =\"a;b\";Server=db", "pwd =\"***\";Server=db"},
        {"admin:1234@studio", "admin:***@studio"},
        // Nothing to hide.
        {"see http://host:8000/live, or mail admin@example.org", nullptr},
        {"mailto:admin@example.org at 12:30", nullptr},
        {"password reset at 10:00, key: F5", nullptr},
        {"http://host/?password=", nullptr},
        {"http://host:8000/x failed, mail admin@example.org", nullptr},
        {"http://host/path and me@example.org", nullptr},
        {"user@example.org wrote ?song=Pass the key&mount=/live", nullptr},
        {"x=1 key=2", nullptr},
        {"news at 12:30@studio and 08:15:00@studio2", nullptr},
        {"", nullptr},
    };
    for (Case c : cases) {
        if (c.masked == nullptr) {
            c.masked = c.text;
        }
        EXPECT_EQ(MaskSecrets(c.text), c.masked) << c.text;
        EXPECT_EQ(MaskSecrets(c.masked), c.masked) << "masked twice: " << c.masked;
    }
}

} // namespace
} // namespace ondavera
