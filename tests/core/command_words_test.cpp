/*
 * Checks the parsing helpers for command texts: splitting a line at semicolons, reading capped
 * numbers, taking an option and its ON/OFF word apart, and finding the argument after a word. They
 * work on string views and report success by their return value, with the results in reference
 * parameters. Tables of inputs pin down the edge cases.
 */
#include "core/text/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondavera {
namespace {

// Copies each view into a string of its own so that the parts can be compared with a plain vector.
std::vector<std::string> Split(std::string_view text) {
    std::vector<std::string> parts;
    for (std::string_view part : SplitCommands(text)) {
        parts.emplace_back(part);
    }
    return parts;
}

TEST(CommandWords, CommandsSplitAtSemicolonsWithoutBlanksOrEmptyParts) {
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    };
    // Control characters such as \x01 are trimmed like blanks, but \x7f is not: it stays in "B
    // \x7f" and keeps the blank before it from being trimmed.
    const Case cases[] = {
        {"PLAYER 1-1 START", {"PLAYER 1-1 START"}},
        {"  A ; B;C  ;", {"A", "B", "C"}},
        {";;\t; ;", {}},
        {"", {}},
        {"A\r\n;\x01 B \x7f", {"A", "B \x7f"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Split(c.text), c.parts) << c.text;
    }
    // A long line of many commands: every one, in order.
    std::string line;
    for (int i = 0; i < 20000; ++i) {
        line += "PLAYER " + std::to_string(i) + "-1 START;";
    }
    const std::vector<std::string> parts = Split(line);
    ASSERT_EQ(parts.size(), 20000u);
    EXPECT_EQ(parts.back(), "PLAYER 19999-1 START");
}

TEST(CommandWords, NumbersReadWithACapAndStopAtTheFirstOtherCharacter) {
    struct Case {
        const char* text;
        bool read;
        std::int64_t value;
        std::size_t end;
    };
    // A number above the cap of 1000 is read as 1000, yet its whole run of digits is consumed, so
    // the end is 26 for the 26 digits. A sign is no digit, so "-5" is not read.
    const Case cases[] = {
        {"42", true, 42, 2},
        {"007x", true, 7, 3},
        {"99999999999999999999999999", true, 1000, 26},
        {"1000", true, 1000, 4},
        {"x1", false, 0, 0},
        {"", false, 0, 0},
        {"-5", false, 0, 0},
    };
    for (const Case& c : cases) {
        std::size_t at = 0;
        // Starting at -1 shows that a failed read still sets the value to 0, while the position
        // stays where it was.
        std::int64_t value = -1;
        EXPECT_EQ(ReadNumber(c.text, at, 1000, value), c.read) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(at, c.end) << c.text;
    }
}

TEST(CommandWords, OptionsAndWordsWithArguments) {
    struct Case {
        const char* rest;
        bool split;
        const char* option;
        const char* word;
    };
    // The text must begin with a blank and end exactly in ON, OFF or ON/OFF. Only one blank before
    // the last word is taken away, so two blanks leave "Auto Load " with one at its end.
    const Case cases[] = {
        {" AutoLoad ON", true, "AutoLoad", "ON"},
        {"\tAuto Load  ON/OFF", true, "Auto Load ", "ON/OFF"},
        {" x OFF", true, "x", "OFF"},
        {" ON", false, "", ""},
        {"x ON", false, "", ""},
        {" x ONE", false, "", ""},
        {" x on", false, "", ""},
        {" x ON ", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string_view option;
        std::string_view word;
        EXPECT_EQ(SplitOption(c.rest, option, word), c.split) << c.rest;
        if (c.split) {
            EXPECT_EQ(option, c.option) << c.rest;
            EXPECT_EQ(word, c.word) << c.rest;
        }
    }
    std::string_view argument;
    // The whole run of blanks after the word is skipped, but the blank inside the argument stays.
    // A longer word such as LOADED does not match, nor does the word with nothing after it.
    EXPECT_TRUE(WordWithArgument("LOAD \t /x y.m3u", "LOAD", argument));
    EXPECT_EQ(argument, "/x y.m3u");
    EXPECT_FALSE(WordWithArgument("LOADED x", "LOAD", argument));
    EXPECT_FALSE(WordWithArgument("LOAD", "LOAD", argument));
    EXPECT_EQ(SkipBlanks(" \t\r\n\f\vx", 0), 6u);
}

} // namespace
} // namespace ondavera
