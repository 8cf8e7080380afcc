#include "core/object/message.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

TEST(Message, GetInfoShowsTheKindsTheDescriptionKnows) {
    struct TCase {
        TVariant value;
        std::string text;
    };
    const TCase cases[] = {
        {TVariant(std::int32_t(-5)), "-5"},
        {TVariant(std::int16_t(7)), "7"},
        {TVariant(true), "T"},
        {TVariant(false), "F"},
        {TVariant("a\tb\nc"), "a_b_c"},
        {TVariant(1.5), "1.5"},
        {TVariant(0.25f), "0.25"},
        {TVariant(1e20), "1E20"},
        {TVariant(1e-5), "1E-5"},
        {TVariant(EncodeDate(2024, 3, 9)), "09/03/2024"},
        // Kinds the description leaves empty.
        {TVariant(std::int64_t(5)), ""},
        {TVariant(std::uint32_t(5)), ""},
        {TVariant(std::uint8_t(5)), ""},
        {TVariant(), ""},
    };
    for (const auto& c : cases) {
        auto m = MakeMessage("TYPE", {c.value}, 0xABCD);
        EXPECT_EQ(m->GetInfo(), "TYPE 0000ABCD " + c.text) << c.text;
    }
    auto m = MakeMessage("PLAYLISTITEM_CHANGE", {std::int32_t(5), "a\tb", true}, 0x1234ABCD9);
    EXPECT_EQ(m->GetInfo(), "PLAYLISTITEM_CHANGE 1234ABCD9 5 a_b T");
    EXPECT_EQ(MakeMessage("LIST_CHANGE")->GetInfo(), "LIST_CHANGE 00000000");
}

TEST(Message, GetInfoHidesPasswordsOfAddresses) {
    auto m = MakeMessage("ITEM_START", {"<Item URL=\"http://user:secret@host:8000/live\"/> ftp://a@b/"});
    // A user part without a password is a token.
    EXPECT_EQ(m->GetInfo(),
              "ITEM_START 00000000 <Item URL=\"http://user:***@host:8000/live\"/> ftp://***@b/");
}

TEST(Message, ParametersAndRange) {
    auto m = MakeMessage("X", {std::int32_t(1), "two"}, 42);
    EXPECT_EQ(m->GetSender(), 42);
    EXPECT_EQ(m->GetMessageType(), "X");
    ASSERT_EQ(m->GetDataCount(), 2);
    EXPECT_EQ(m->GetData(0).AsInt64(), 1);
    EXPECT_EQ(m->GetData(1).AsString(), "two");
    EXPECT_THROW(m->GetData(2), EListError);
    EXPECT_THROW(m->GetData(-1), EListError);
    EXPECT_THROW(m->GetData(1).AsInt64(), EConvertError);
}

} // namespace
} // namespace ondavera
