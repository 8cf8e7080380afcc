#include "audio/layer/error.h"

#include <gtest/gtest.h>

namespace oa {
namespace {

TEST(ErrorText, CodesKeepTheirNumbersAndTexts) {
    const struct {
        Err code;
        int number;
        const char* text;
    } cases[] = {
        {Err::FileOpen, 2, "can't open the file (BASS error 2)"},
        {Err::Driver, 3, "can't find a free sound driver (BASS error 3)"},
        {Err::Already, 14, "already initialized/paused/whatever (BASS error 14)"},
        {Err::Decode, 38, "the channel is a \"decoding channel\" (BASS error 38)"},
        {Err::Timeout, 40, "connection timedout (BASS error 40)"},
        {Err::FileForm, 41, "unsupported file format (BASS error 41)"},
        {Err::Codec, 44, "codec is not available/supported (BASS error 44)"},
        {Err::Ended, 45, "the channel/file has ended (BASS error 45)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.code), c.number);
        EXPECT_EQ(errorText(c.code), c.text);
    }
    EXPECT_EQ(errorText(43), "invalid BASS version (used by add-ons) (BASS error 43)");
    EXPECT_EQ(errorText(10), "BASS error 10");
    EXPECT_EQ(errorText(Err::Unknown), "BASS error -1");
}

TEST(ErrorText, ResultCarriesDetail) {
    Result<int> r(Err::FileOpen, "/x/y.wav");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.text(), "can't open the file (BASS error 2): /x/y.wav");
    Result<int> v(7);
    EXPECT_TRUE(v);
    EXPECT_EQ(*v, 7);
}

} // namespace
} // namespace oa
