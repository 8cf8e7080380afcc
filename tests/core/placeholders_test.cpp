/*
 * Checks how percent placeholders in a format string are replaced by values from an item, a moment
 * in time and a duration. The tests run through ExpandPlaceholders, either by way of a small
 * helper with one fixed moment or directly when an encoder is wanted, and ResolvePlaceholder is
 * called where the type of a value matters. Fake items supply the values from fields a test can
 * change between two expansions. The later tests cover item getters and encoders that start an
 * expansion of their own while an outer one is under way.
 */
#include "core/text/placeholders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

namespace ondavera {
namespace {

class TFakeItem final : public TInterfacedObject, public virtual IPlaceholderItem {
public:
    std::string artists = "A";
    std::string title = "B";
    std::string endType = "Fade";
    std::map<std::string, std::string> attributes;
    std::optional<std::map<TCuePositionType, TTimeValue>> cues; // not cueable without
    std::string fileName;
    std::map<std::string, std::string> tags;

    std::string GetArtistsString() override { return artists; }
    std::string GetTitle() override { return title; }
    std::string GetEndType() override { return endType; }
    std::string GetUserAttribute(const std::string& iName) override {
        const auto it = attributes.find(iName);
        return it == attributes.end() ? std::string() : it->second;
    }
    // Keeps two cases apart: without a map the item has no cue positions and "%c{CueIn}" gives
    // nothing, while a map that lacks the type still succeeds with 0, so "%c{Ramp1}" gives "0".
    bool GetCuePosition(TCuePositionType iType, TTimeValue& oPosition) override {
        if (!cues) {
            return false;
        }
        const auto it = cues->find(iType);
        oPosition = it == cues->end() ? TTimeValue(0) : it->second;
        return true;
    }
    std::string GetFilename() override { return fileName; }
    std::string GetFileTagData(const std::string& iTag) override {
        const auto it = tags.find(iTag);
        return it == tags.end() ? std::string() : it->second;
    }
};

// Month, day, hour, minute and second are single digits, so padding shows: "%h:%m" gives "09:05",
// while a lone "s" inside %T gives "7".
const TDateTime At = EncodeDateTime(2009, 3, 3, 9, 5, 7, 0);

std::string Expand(std::string_view format, IPlaceholderItem* item = nullptr, TTimeValue duration = {}) {
    return ExpandPlaceholders(format, item, At, duration);
}

TEST(Placeholders, WithoutItem) {
    struct Case {
        const char* format;
        const char* expected;
    };
    // An unknown letter vanishes together with its parameter, but a percent sign before a space or
    // at the end stays. In "100%%b" the second percent sign is taken as the letter, so the b after
    // it is plain text. Without a closing brace only the letter is used up, and a two-byte UTF-8
    // character after the percent sign goes as a whole.
    const Case cases[] = {
        {"%Y", "2009"},
        {"%Y-%M-%D %h:%m:%s", "2009-03-03 09:05:07"},
        {"%h:%m", "09:05"},
        {"%T{yyyy-mm-dd}", "2009-03-03"},
        {"%T{hh:nn 'week' ww}", "09:05 week 10"},
        {"%T{s.u}", "7.u"}, // the tenths letter is not available here
        {"%T{x}", "x"},
        {"a%tb", "a\tb"},
        {"% x", "% x"},
        {"50%", "50%"},
        {"%%", ""},
        {"100%%b", "100b"},
        {"%q", ""},
        {"[%q{param}]", "[]"},
        {"%Y{ignored}", "2009"},
        {"%b{unclosed", "{unclosed"},
        {"%\xC3\xA9!", "!"},
        {"%a|%b|%c{CueIn}|%d|%e|%E|%u{x}|%i{TIT2}|%1|%2|%3", "||||||||||"},
        {"plain text", "plain text"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Expand(c.format), c.expected) << c.format;
    }
}

TEST(Placeholders, ItemLetters) {
    const Ref<TFakeItem> item = MakeRef<TFakeItem>();
    item->attributes["Album"] = "Blue";
    // The map must exist before the next lines dereference the optional. Time values count
    // 10,000,000 to the second, so 1.5 seconds reads back as 15000000.
    item->cues.emplace();
    (*item->cues)[ptCueIn] = SecondsToTimeValue(1.5f);
    (*item->cues)[ptAnchor] = TTimeValue(42);
    item->fileName = "/music/a.b/song.mp3";
    item->tags["TIT2"] = "Tag title";

    struct Case {
        const char* format;
        const char* expected;
    };
    // Cue names are case-sensitive: "cuein" gives nothing. The dot in the folder "a.b" shows that
    // %3 cuts the extension from the file name only.
    const Case cases[] = {
        {"Now: %a - %b", "Now: A - B"},
        {"%c{CueIn}", "15000000"},
        {"%c{Anchor}", "42"},
        {"%c{Ramp1}", "0"},
        {"%c{cuein}", ""},
        {"%c", ""},
        {"%E", "Fade"},
        {"%u{Album}|%u{Missing}", "Blue|"},
        {"%i{TIT2}", "Tag title"},
        {"%1|%2|%3", "/music/a.b/song.mp3|song.mp3|song"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Expand(c.format, item.get()), c.expected) << c.format;
    }

    // Values are never scanned for placeholders.
    item->title = "50%b%%";
    EXPECT_EQ(Expand("%b|%b", item.get()), "50%b%%|50%b%%");

    // Stream-like item: no file, not cueable.
    item->fileName.clear();
    item->cues.reset();
    EXPECT_EQ(Expand("%1|%2|%3|%c{CueIn}", item.get()), "|||");

    item->fileName = "song.mp3";
    // A relative file name is made absolute against the current folder, so the expected text is
    // built at run time.
    EXPECT_EQ(Expand("%1", item.get()), (std::filesystem::current_path() / "song.mp3").string());
}

// 2,059,000,000 is 205.9 seconds; %d cuts this to 205 whole seconds and scales back to
// 2,050,000,000. %e shows the float nearest to 205.347, whose extra digits appear in the text.
TEST(Placeholders, DurationLettersUseSinglePrecisionSeconds) {
    const Ref<TFakeItem> item = MakeRef<TFakeItem>();
    EXPECT_EQ(Expand("%d", item.get(), TTimeValue(2'059'000'000)), "2050000000");
    EXPECT_EQ(Expand("%e", item.get(), TTimeValue(2'053'470'000)), "205.34700012207");
    EXPECT_EQ(Expand("%d %e", item.get(), TTimeValue(0)), "0 0");

    // The value alone would not prove the type, since 2,050,000,000 also fits in 32 bits.
    const TVariant d = ResolvePlaceholder(item.get(), "d", "", TTimeValue(2'059'000'000), At);
    ASSERT_TRUE(d.Is<std::int64_t>());
    EXPECT_EQ(d.As<std::int64_t>(), 2'050'000'000);
    const TVariant e = ResolvePlaceholder(item.get(), "e", "", TTimeValue(2'053'470'000), At);
    ASSERT_TRUE(e.Is<float>());
    EXPECT_EQ(e.As<float>(), 205.347f);
    EXPECT_TRUE(ResolvePlaceholder(nullptr, "d", "", TTimeValue(10), At).IsEmpty());
    EXPECT_TRUE(ResolvePlaceholder(item.get(), "%", "", TTimeValue(10), At).IsEmpty());
}

// An item whose title is itself an expansion, as adapters over other items may build it.
class TNestingItem final : public TInterfacedObject, public virtual IPlaceholderItem {
public:
    std::string GetArtistsString() override { return "A"; }
    // Must not contain %b, which would ask for this title again without end. %q gives nothing,
    // hence the two spaces in "[2009  A]".
    std::string GetTitle() override { return ExpandPlaceholders("[%Y %q %a]", this, At, {}); }
    std::string GetEndType() override { return {}; }
    std::string GetUserAttribute(const std::string&) override { return {}; }
    bool GetCuePosition(TCuePositionType, TTimeValue&) override { return false; }
    std::string GetFilename() override { return {}; }
    std::string GetFileTagData(const std::string&) override { return {}; }
};

TEST(Placeholders, ValuesThatExpandPlaceholdersThemselves) {
    const Ref<TNestingItem> item = MakeRef<TNestingItem>();
    EXPECT_EQ(Expand("%b and %b, by %a%%", item.get()), "[2009  A] and [2009  A], by A");
    int depth = 0;
    // Only the first call expands again, and without an encoder, so the nesting ends there. %D
    // gives "03", which the encoder turns into "<03>03"; the later %h passes through as "09".
    const TPlaceholderEncoder nested = [&depth](std::string_view value) {
        ++depth;
        return depth == 1 ? ExpandPlaceholders("<%M>", nullptr, At, {}) + std::string(value)
                          : std::string(value);
    };
    EXPECT_EQ(ExpandPlaceholders("x%Dy%h", nullptr, At, {}, nested), "x<03>03y09");
}

TEST(Placeholders, EncoderSeesOnlySubstitutedValues) {
    const Ref<TFakeItem> item = MakeRef<TFakeItem>();
    item->title = "O'Brien";
    const TPlaceholderEncoder quoteDoubler = [](std::string_view value) {
        std::string out;
        for (const char c : value) {
            out += c;
            if (c == '\'') {
                out += '\'';
            }
        }
        return out;
    };
    // The quotes written in the format stay single because the encoder never gets literal text;
    // only the one inside O'Brien is doubled.
    EXPECT_EQ(ExpandPlaceholders("INSERT INTO log VALUES ('%b', '%Y')", item.get(), At, {}, quoteDoubler),
              "INSERT INTO log VALUES ('O''Brien', '2009')");

    int calls = 0;
    const TPlaceholderEncoder counter = [&calls](std::string_view value) {
        ++calls;
        return "<" + std::string(value) + ">";
    };
    // The unknown %q still reaches the encoder, as an empty value, which gives "<>" and the first
    // of the two calls.
    EXPECT_EQ(ExpandPlaceholders("x%qy%b", item.get(), At, {}, counter), "x<>y<O'Brien>");
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace ondavera
