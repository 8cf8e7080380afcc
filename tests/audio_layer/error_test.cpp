/*
 * Pins down how error codes turn into texts for the user and lines for the log. A code gives a
 * plain sentence, while its number goes to a sink set with routeLibraryMessages; a Result adds a
 * detail such as a path to the sentence. The sink outlives a single call, so the tests that set
 * one also take it away again.
 */
#include "audio/layer/error.h"
#include "audio/layer/library_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oa {
namespace {

// The texts say what went wrong in the user's words: no library names, no error numbers.
TEST(ErrorText, CodesKeepTheirNumbersAndSayWhatWentWrong) {
    const struct {
        Err code;
        int number;
        const char* text;
    } cases[] = {
        {Err::FileOpen, 2, "can't open the file"},
        {Err::Driver, 3, "can't find a free sound driver"},
        {Err::Init, 8, "the sound output is not started"},
        {Err::Already, 14, "already started or paused"},
        {Err::Decode, 38, "the channel only decodes and cannot play"},
        {Err::Timeout, 40, "the connection timed out"},
        {Err::FileForm, 41, "unsupported file format"},
        {Err::Codec, 44, "codec is not available/supported"},
        {Err::Ended, 45, "the file has ended"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.code), c.number);
        EXPECT_EQ(errorText(c.code), c.text);
    }
    EXPECT_EQ(errorText(43), "a decoder add-on does not fit this version");
    EXPECT_EQ(errorText(10), "unknown audio error");
    EXPECT_EQ(errorText(Err::Unknown), "unknown audio error");
    // The range takes in numbers without a text of their own, such as 10, so the fallback text is
    // held to the same rule as the others.
    for (int code = -1; code <= 50; ++code) {
        const std::string text = errorText(code);
        EXPECT_EQ(text.find("BASS"), std::string::npos) << code << ": " << text;
        EXPECT_EQ(text.find(std::to_string(code)), std::string::npos) << code << ": " << text;
    }
}

// The number goes to the debug log, through the layer's sink.
TEST(ErrorText, TheNumberGoesToTheLogOnly) {
    static std::vector<std::string> lines;
    // The vector is static so that the lambda can use it without a capture. It therefore keeps its
    // lines if the test is repeated in one process, and has to be emptied first.
    lines.clear();
    routeLibraryMessages([](std::string_view text) { lines.emplace_back(text); });
    const std::string text = errorText(Err::FileForm);
    // Comes before the ASSERT, which returns from the test on failure and would leave the lambda
    // in place.
    routeLibraryMessages(nullptr);
    EXPECT_EQ(text, "unsupported file format");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "audio error 41: unsupported file format");
}

// A library message with its own line break (PulseAudio's through ALSA) is one log line.
TEST(ErrorText, LibraryLinesLoseTheirOwnLineBreaks) {
    static std::vector<std::string> lines;
    lines.clear();
    routeLibraryMessages([](std::string_view text) { lines.emplace_back(text); });
    logLibraryText("ALSA lib pulse.c:242:(pulse_connect) PulseAudio: Unable to connect\n");
    logLibraryText("JACK: no server\r\n");
    routeLibraryMessages(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"ALSA lib pulse.c:242:(pulse_connect) PulseAudio: Unable to connect",
                                               "JACK: no server"}));
}

TEST(ErrorText, ResultCarriesDetail) {
    // An Err as the first argument makes a failed result; a plain int, as in the second case, is a
    // value.
    Result<int> r(Err::FileOpen, "/x/y.wav");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.text(), "can't open the file: /x/y.wav");
    Result<int> v(7);
    EXPECT_TRUE(v);
    EXPECT_EQ(*v, 7);
}

} // namespace
} // namespace oa
