/*
 * Checks the rules behind a mixdown: how long each playlist item plays, how those lengths become
 * cue sheet start marks, how render length and progress are computed, which encoder choices are
 * offered and which item gets rendered. The fixture builds playlists in memory from items whose
 * cue points are given in seconds, so expected values can be worked out by hand. Item lengths feed
 * the cue sheet: a track starts at the sum of the lengths before it. The sheet is compared as
 * lines, then written to a temporary folder and loaded back through the playlist's own cue data
 * reader.
 */
#include "dialogs/mixdown/mixdown_rules.h"

#include "core/object/exceptions.h"
#include "core/settings/ini_configuration.h"
#include "playlist/containers/container_item.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/cueable_item.h"
#include "playlist/playlists/playlist.h"
#include "dialog_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ondavera {
namespace {

using test::TDialogFixture;

// The cast truncates toward zero, so a fraction finer than one time value is dropped.
constexpr TTimeValue Sec(double s) {
    return TTimeValue{static_cast<std::int64_t>(s * TimeValuesPerSecond)};
}

class TCuedItem final : public TCueablePlaylistItem {
public:
    explicit TCuedItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("File")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TCuedItem)
};

class MixdownRules : public ::testing::Test, public TDialogFixture {
protected:
    // Every position is set, also the ones left at 0; the length rules treat 0 as a point that
    // isn't there, so a test names only the points it cares about.
    Ref<IPlaylistItem> Item(const std::string& title, double duration, double cueIn = 0, double cueOut = 0,
                            double fadeOut = 0, double startNext = 0) {
        Ref<IPlaylistItem> item(MakeRef<TCuedItem>(&instance));
        item->SetTitle(title);
        item->SetDuration(Sec(duration));
        item->SetCuePosition(ptCueIn, Sec(cueIn));
        item->SetCuePosition(ptCueOut, Sec(cueOut));
        item->SetCuePosition(ptFadeOut, Sec(fadeOut));
        item->SetCuePosition(ptStartNext, Sec(startNext));
        return item;
    }
    Ref<IPlaylist> Playlist(std::initializer_list<Ref<IPlaylistItem>> items) {
        Ref<IPlaylist> playlist = instance.GetFactory()->CreatePlaylist();
        for (const Ref<IPlaylistItem>& item : items) {
            playlist->Add(Ref<IInterface>(item));
        }
        return playlist;
    }
};

TEST_F(MixdownRules, ItemLengthsEndAtTheFirstPointAboveZero) {
    struct Case {
        const char* name;
        double duration, cueIn, cueOut, fadeOut, startNext;
        double expected;
    };
    // With no point above zero the duration is the end. Otherwise the earliest point wins: in
    // "start next first" 170 comes before 185 and 190, and in "fade out first" 120 - 5 gives 115.
    // A point past the duration doesn't lengthen the item, and 30 - 50 yields 0 rather than a
    // negative length.
    const Case cases[] = {
        {"whole", 180, 0, 0, 0, 0, 180},
        {"cue-in and cue-out", 200, 10, 160, 0, 0, 150},
        {"start next first", 200, 0, 190, 185, 170, 170},
        {"fade out first", 200, 5, 190, 120, 0, 115},
        {"points past the duration", 100, 0, 150, 0, 0, 100},
        {"cue-out before cue-in", 200, 50, 30, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Names the failing row, since the expectation itself reads the same for each case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CueSheetItemLength(*Item("x", c.duration, c.cueIn, c.cueOut, c.fadeOut, c.startNext)),
                  Sec(c.expected));
    }
}

TEST_F(MixdownRules, TimesAreMinutesSecondsAndFrames) {
    EXPECT_EQ(CueSheetTime(Sec(0)), "00:00:00");
    EXPECT_EQ(CueSheetTime(Sec(330)), "05:30:00");
    // A cue sheet second has 75 frames, so the half second is 37.5 frames, cut to 37.
    EXPECT_EQ(CueSheetTime(Sec(61.5)), "01:01:37");
    // There is no hours field: 7201 seconds are 120 minutes and 1 second, and the minutes simply
    // grow past two digits.
    EXPECT_EQ(CueSheetTime(Sec(3600 * 2 + 1)), "120:01:00");
}

TEST_F(MixdownRules, TheCueSheetMarksEachItemsStartAndReadsBack) {
    // The lengths are 180 (200 - 20), 150, 240 and 0, because "Gone" has its cue-out before its
    // cue-in. The starts are therefore 0, 180, 330 and 570 seconds, the last being 09:30. An item
    // of no length still gets its track, and quotes in a title are written as they are.
    Ref<IPlaylist> playlist = Playlist({Item("One \"live\"", 200, 20, 200), Item("Two", 150),
                                        Item("Three", 240), Item("Gone", 60, 40, 20)});
    const std::vector<std::string> lines = CueSheetLines("/tmp/a show.wav", *playlist);
    const std::vector<std::string> expected = {
        "FILE \"/tmp/a show.wav\" WAVE",
        "  TRACK 01 AUDIO", "    TITLE \"One \"live\"\"", "    PERFORMER \"\"", "    INDEX 01 00:00:00",
        "  TRACK 02 AUDIO", "    TITLE \"Two\"",          "    PERFORMER \"\"", "    INDEX 01 03:00:00",
        "  TRACK 03 AUDIO", "    TITLE \"Three\"",        "    PERFORMER \"\"", "    INDEX 01 05:30:00",
        "  TRACK 04 AUDIO", "    TITLE \"Gone\"",         "    PERFORMER \"\"", "    INDEX 01 09:30:00",
    };
    EXPECT_EQ(lines, expected);

    test::TTempDir dir;
    const std::string audio = (dir.Path() / "show é.wav").string();
    WriteCueSheet(audio, *playlist);
    // Binary mode keeps the CR LF line ends visible to the comparison on platforms that translate
    // them.
    std::ifstream in(audio + ".cue", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string first = "FILE \"" + audio + "\" WAVE\r\n  TRACK 01 AUDIO\r\n";
    EXPECT_EQ(bytes.str().substr(0, first.size()), first);

    // The second item only lends its cue data object as a reader; the loaded tracks describe the
    // whole sheet.
    Ref<ICueData> cues = playlist->GetItem(1)->GetCueData();
    cues->LoadFromCueSheet(audio + ".cue");
    std::vector<TTimeValue> starts;
    for (int i = 0; i < cues->GetCount(); ++i) {
        // Entries that aren't tracks are passed over. The starts are whole seconds, so they lose
        // nothing in the frame format and compare equal.
        if (auto track = Query<ITrackCueDataItem>(cues->GetItem(i))) {
            starts.push_back(track->GetPosition());
        }
    }
    EXPECT_EQ(starts, (std::vector<TTimeValue>{Sec(0), Sec(180), Sec(330), Sec(570)}));
}

TEST_F(MixdownRules, RenderLengthAndProgress) {
    // The end is the second argument, or the third when the second is 0 or lies beyond it: 100 -
    // 10 = 90, 50 - 10 = 40, then 90 again for 500. A start after the end gives 0, not -10.
    EXPECT_EQ(MixdownRenderLength(Sec(10), Sec(0), Sec(100)), Sec(90));
    EXPECT_EQ(MixdownRenderLength(Sec(10), Sec(50), Sec(100)), Sec(40));
    EXPECT_EQ(MixdownRenderLength(Sec(10), Sec(500), Sec(100)), Sec(90));
    EXPECT_EQ(MixdownRenderLength(Sec(60), Sec(50), Sec(100)), Sec(0));

    // Progress runs from 0 to 10000, so half of the length is 5000. It stops at 10000 when the
    // position passes the length, and a length of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(MixdownProgress(Sec(45), Sec(90)), 5000);
    EXPECT_EQ(MixdownProgress(Sec(1) / 3, Sec(90)), 37); // truncated
    EXPECT_EQ(MixdownProgress(Sec(100), Sec(90)), 10000);
    EXPECT_EQ(MixdownProgress(Sec(5), Sec(0)), 0);
    // Half of 600 days must still be 5000, so the scaling may not overflow with positions this
    // large.
    EXPECT_EQ(MixdownProgress(Sec(3600 * 24 * 300), Sec(3600 * 24 * 600)), 5000);
}

TEST_F(MixdownRules, ChoicesStartWithTheBuiltInWriter) {
    test::TTempDir dir;
    Ref<IConfiguration> config(MakeRef<TIniFileConfiguration>(dir.Path().string()));
    std::vector<TMixdownProfile> rows = MixdownProfileChoices(config.get());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (TMixdownProfile{"WAV (various formats)", "wav", "(internal encoder)"}));
    // The built-in writer is asked for with true and labelled plain "WAV", not with its longer
    // profile name; the stored profile below is asked for with false and uses its own name.
    EXPECT_EQ(MixdownFileFilter(rows[0], true), "WAV (*.wav)|*.wav");

    // Stored profiles follow the built-in row, so Profile0 becomes rows[1].
    config->WriteString(ccMixdown, "Profile0", "Name", "MP3");
    config->WriteString(ccMixdown, "Profile0", "Extension", "mp3");
    config->WriteString(ccMixdown, "Profile0", "Commandline", "lame - $FILENAME");
    rows = MixdownProfileChoices(config.get());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].commandLine, "lame - $FILENAME");
    EXPECT_EQ(MixdownFileFilter(rows[1], false), "MP3 (*.mp3)|*.mp3");
}

TEST_F(MixdownRules, TheItemToRender) {
    // The inner catch checks the message and rethrows, so that EXPECT_THROW can still check the
    // type.
    EXPECT_THROW(
        {
            try {
                MixdownItemOf(&instance, Playlist({}), Sec(2));
            } catch (const EOndavera& e) {
                EXPECT_STREQ(e.what(), "Cannot mixdown an empty playlist.");
                throw;
            }
        },
        EOndavera);
    Ref<IPlaylistItem> single = Item("Only", 10);
    // A single item is returned itself, without a container around it.
    EXPECT_TRUE(SameObject(MixdownItemOf(&instance, Playlist({single}), Sec(2)), single));

    // Two or more items are wrapped in a container that carries the given fade duration and keeps
    // the playlist order.
    Ref<IPlaylistItem> item = MixdownItemOf(&instance, Playlist({Item("A", 10), Item("B", 20)}), Sec(2));
    auto container = Query<IContainerPlaylistItem>(item);
    ASSERT_TRUE(container);
    EXPECT_EQ(item->GetTitle(), "Mixdown");
    EXPECT_EQ(item->GetFadeDuration(), Sec(2));
    ASSERT_EQ(container->GetPlaylist()->GetCount(), 2);
    EXPECT_EQ(container->GetPlaylist()->GetItem(1)->GetTitle(), "B");
}

} // namespace
} // namespace ondavera
