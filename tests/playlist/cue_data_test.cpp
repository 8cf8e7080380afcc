/*
 * Checks how cue data is read from cue sheets and from XML, how it is written back, and how its
 * items describe themselves. Most sheet tests write exact bytes to a temporary file, load it into
 * a TCueData and compare the resulting tracks, with positions counted in units of 100 ns. Several
 * tests load into an object that already holds items, because a failed load must leave those
 * untouched while a successful one replaces them. The rest build items directly or go through the
 * factory.
 */
#include "core/object/exceptions.h"
#include "core/lists/xml.h"
#include "item_fixtures.h"
#include "playlist/items/cue_data.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace ondavera::test {
namespace {

// Each test gets its own instance, directory and file counter. Cue data made by NewCueData keeps
// using the instance, so it must not outlive the fixture.
class CueDataTest : public ::testing::Test {
protected:
    // Binary mode keeps line ends and byte-order marks as given. The counter gives each sheet its
    // own name, so one test can hold several, and the temporary stream closes the file before its
    // path is returned.
    std::string Sheet(const std::string& bytes) {
        const auto path = dir_.Path() / ("sheet" + std::to_string(++files_) + ".cue");
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    Ref<TCueData> NewCueData() { return MakeRef<TCueData>(&instance_); }
    // Gives null when the item at this index is not a track, so use it only where a track is
    // expected.
    Ref<ITrackCueDataItem> Track(ICueData& data, int index) {
        return Query<ITrackCueDataItem>(data.GetItem(index));
    }

    TItemInstance instance_;
    TTempDir dir_;
    int files_ = 0;
};

TEST_F(CueDataTest, CueSheetTracksGetExactPositions) {
    // This sheet has a UTF-8 mark and a last line that ends in a lone carriage return. TITLE and
    // PERFORMER before the first TRACK belong to the whole disc and must not reach track 2, which
    // has none. INDEX 00 marks the gap, so INDEX 01 gives the position.
    auto data = NewCueData();
    data->LoadFromCueSheet(
        Sheet("\xEF\xBB\xBFTITLE \"Show\"\r\nPERFORMER \"Host\"\r\nFILE \"show.mp3\" MP3\r\n"
              "  TRACK 01 AUDIO\r\n    TITLE \"Intro\"\r\n    PERFORMER \"Band\"\r\n"
              "    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    REM x\r\n"
              "    INDEX 00 03:20:00\r\n    INDEX 01 03:25:37\r"));
    ASSERT_EQ(data->GetCount(), 2);
    auto first = Track(*data, 0);
    EXPECT_EQ(first->GetPosition(), TTimeValue{0});
    EXPECT_EQ(first->GetTitle(), "Intro");
    EXPECT_EQ(first->GetArtistsString(), "Band");
    auto second = Track(*data, 1);
    // 3 min 25 s and 37 of 75 frames: 205.49333... s, truncated to 100 ns.
    EXPECT_EQ(second->GetPosition(), TTimeValue{2'054'933'333});
    EXPECT_EQ(second->GetTitle(), "");
    EXPECT_EQ(second->GetArtists()->GetCount(), 0);
}

TEST_F(CueDataTest, CueSheetsAsRippersWriteThem) {
    auto data = NewCueData();
    data->LoadFromCueSheet(Sheet("PERFORMER \"Disc artist\"\n"
                                 "    INDEX 01 01:00:00\n" // before any track
                                 "FILE \"disc.flac\" WAVE\n"
                                 "  track 01 audio\n" // lower case
                                 "    title \"One\"\n    performer \"A\"\n    Performer \"B\"\n"
                                 "    index 01 00:00:00\n"
                                 "  TRACK 02  AUDIO\n"     // two blanks
                                 "    TITLE \"Caf\xE9\"\n" // Windows-1252
                                 "    INDEX 00 03:00:00\n"
                                 "    INDEX   01\t03:02:01\n"
                                 "  TRACK 03 MODE1/2352\n" // data tracks end the track before
                                 "    TITLE \"Data\"\n    INDEX 01 04:00:00\n"
                                 "  TRACK 04 CDG\n"
                                 "    INDEX 01 05:00:00\n"
                                 "TRACK 5 AUDIO\n" // not indented
                                 "\tTITLE \"Five\"\n"
                                 "\tINDEX 1 06:00:00\n"));
    // Tracks 1, 2 and 5 remain: the data track and the CDG track are left out, and their titles
    // and times must not leak into the track before them.
    ASSERT_EQ(data->GetCount(), 3);
    EXPECT_EQ(Track(*data, 0)->GetPosition(), TTimeValue{0});
    // Repeated PERFORMER lines add up to several artists instead of the last one winning.
    EXPECT_EQ(Track(*data, 0)->GetParameters(), "A/B - One");
    // 3 min 2 s and 1 of 75 frames: 182.01333... s, again truncated to 100 ns.
    EXPECT_EQ(Track(*data, 1)->GetPosition(), TTimeValue{1'820'133'333});
    EXPECT_EQ(Track(*data, 1)->GetParameters(), "Caf\xC3\xA9");
    EXPECT_EQ(Track(*data, 2)->GetPosition(), TTimeValue{3'600'000'000});
    EXPECT_EQ(Track(*data, 2)->GetTitle(), "Five");
}

// `text` (UTF-8) as UTF-16 with its byte-order mark.
std::string Utf16WithMark(const std::string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    auto unit = [&](char32_t u) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow, and the shifted mask keeps its payload bits:
        // 0x1F for one, 0x0F for two, 0x07 for three.
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += 1 + extra;
        if (cp >= 0x10000) {
            // F0 9F 8E B5 decodes to 0x1F3B5. Less 0x10000 that is 0xF3B5, whose upper bits give
            // 0xD83C and whose lower ten bits give 0xDFB5.
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

TEST_F(CueDataTest, CueSheetByteOrderMarks) {
    const std::string text = "  TRACK 01 AUDIO\r\n    TITLE \"Caf\xC3\xA9 \xF0\x9F\x8E\xB5\"\r\n";
    // The same text in three encodings has to give the same title. The note sign lies beyond
    // 0xFFFF, so it also tests surrogate pairs in both byte orders.
    for (const std::string& bytes :
         {"\xEF\xBB\xBF" + text, Utf16WithMark(text, false), Utf16WithMark(text, true)}) {
        auto data = NewCueData();
        data->LoadFromCueSheet(Sheet(bytes));
        ASSERT_EQ(data->GetCount(), 1);
        EXPECT_EQ(Track(*data, 0)->GetTitle(), "Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    }
}

TEST_F(CueDataTest, CueSheetWithOneFilePerTrackGivesTheTracksOfTheItemsFile) {
    // Track 02 has its INDEX 00 under the first FILE and its INDEX 01 under the second. The file
    // that holds INDEX 01 owns the track, so "Two" belongs to the second file and not to the
    // first.
    const std::string sheet = Sheet("FILE \"01 - One.flac\" WAVE\n"
                                    "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                                    "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 00 04:10:00\n"
                                    "FILE \"02 - Two.flac\" WAVE\n" // the gap stays with the file before
                                    "    TITLE \"Side two\"\n    PERFORMER \"Side artist\"\n" // the file's
                                    "    INDEX 01 00:00:00\n"
                                    "    INDEX 02 00:30:00\n"
                                    "  TRACK 03 AUDIO\n    TITLE \"Hidden\"\n    INDEX 01 02:00:00\n"
                                    "FILE \"C:\\Rips\\03 - Three.flac\" WAVE\n"
                                    "  TRACK 04 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:00:30\n");
    struct Case {
        std::string audio;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {(dir_.Path() / "02 - Two.flac").string(), {"Two", "Hidden"}},
        {(dir_.Path() / "sub" / ".." / "01 - One.flac").string(), {"One"}},
        // Moved, or written elsewhere: the file's own name decides.
        {"/music/03 - Three.flac", {"Three"}},
        // Re-encoded after ripping: without an exact name, the name without its extension.
        {"/music/02 - Two.mp3", {"Two", "Hidden"}},
    };
    for (const Case& c : cases) {
        auto data = NewCueData();
        data->LoadFromCueSheet(sheet, c.audio);
        std::vector<std::string> titles;
        for (int i = 0; i < data->GetCount(); ++i) {
            titles.push_back(Track(*data, i)->GetTitle());
        }
        EXPECT_EQ(titles, c.titles) << c.audio;
    }
    auto data = NewCueData();
    data->LoadFromCueSheet(sheet, "/music/03 - Three.flac");
    // Positions count from the start of the track's own file: 30 of 75 frames are 0.4 s.
    EXPECT_EQ(Track(*data, 0)->GetPosition(), TTimeValue{4'000'000});
    data->LoadFromCueSheet(sheet, (dir_.Path() / "02 - Two.flac").string());
    EXPECT_EQ(Track(*data, 0)->GetParameters(), "Two") << "a file's title and performer are no track's";

    data->LoadFromCueSheet(sheet, "/music/03 - Three.flac");
    // No file of the item, or no item: the sheet is refused and nothing changes.
    for (const std::string& audio : {std::string("/music/other.flac"), std::string()}) {
        // The object holds "Three" from the load above, which is how the checks after the catch
        // can tell that a refused sheet changed nothing. The two messages differ: with no audio
        // name the sheet is ambiguous, with an unknown one it has no match.
        try {
            data->LoadFromCueSheet(sheet, audio);
            ADD_FAILURE() << audio;
        } catch (const EOndavera& e) {
            EXPECT_EQ(std::string(e.what()),
                      audio.empty() ? "The cue sheet \"" + sheet + "\" holds the tracks of 3 files"
                                    : "The cue sheet \"" + sheet + "\" holds no tracks of \"" + audio + "\"");
        }
        ASSERT_EQ(data->GetCount(), 1);
        EXPECT_EQ(Track(*data, 0)->GetTitle(), "Three");
    }
    // One file, whatever its name: every track.
    data->LoadFromCueSheet(Sheet("FILE \"show.wav\" WAVE\n  TRACK 01 AUDIO\n  TRACK 02 AUDIO\n"), "/x/y.mp3");
    EXPECT_EQ(data->GetCount(), 2);
}

TEST_F(CueDataTest, CueSheetFailuresLeaveTheCueDataAsItWas) {
    auto data = NewCueData();
    // A marker that no cue sheet could produce, so a partly loaded sheet would be noticed at once.
    data->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&instance_, TTimeValue{5}, ptOutro)));
    const auto fifo = dir_.Path() / "pipe.cue";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto large = dir_.Path() / "large.cue";
    std::ofstream(large) << "  TRACK 01 AUDIO\n";
    // One byte over the limit. The content starts with a valid track, so the size is what has to
    // get it refused.
    std::filesystem::resize_file(large, MaxCueSheetBytes + 1);
    struct Case {
        std::string file;
        std::string error;
    };
    const std::string track = "  TRACK 01 AUDIO\n    INDEX 01 00:01:00\n  TRACK 02 AUDIO\n";
    const Case cases[] = {
        {(dir_.Path() / "missing.cue").string(), "No such file or directory"},
        {fifo.string(), "Not a regular file"}, // with no writer: must not block
        {large.string(), "The file is larger than 1048576 bytes"},
        // A minute count beyond 32 bits.
        {Sheet(track + "    INDEX 01 99999999999:00:00\n"), "'99999999999' is not a valid integer value"},
        {Sheet(track + "    INDEX 01 00:60:00\n"), "'00:60:00' is not a valid cue sheet time"},
        {Sheet(track + "    INDEX 01 00:00:75\n"), "'00:00:75' is not a valid cue sheet time"},
    };
    for (const Case& c : cases) {
        try {
            data->LoadFromCueSheet(c.file);
            ADD_FAILURE() << c.file;
        } catch (const EOndavera& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
            EXPECT_NE(text.find(c.file), std::string::npos) << text;
            // The messages that start with a quote are the conversion errors. They must keep the
            // type EConvertError, although the file name and line have been added to the text.
            if (c.error.starts_with('\'')) {
                EXPECT_TRUE(dynamic_cast<const EConvertError*>(&e)) << text;
                EXPECT_NE(text.find(", line 4)"), std::string::npos) << text;
            }
        }
        ASSERT_EQ(data->GetCount(), 1);
        EXPECT_EQ(data->GetItem(0)->GetPosition(), TTimeValue{5});
    }

    // The largest times that fit are exact.
    data->LoadFromCueSheet(Sheet("  TRACK 01 AUDIO\n    INDEX 01 2147483647:59:74\n"));
    EXPECT_EQ(data->GetItem(0)->GetPosition(),
              TTimeValue{(2147483647LL * 60 + 59) * 10'000'000 + 74LL * 10'000'000 / 75});
}

TEST_F(CueDataTest, XMLRoundTripOfMarkersAndTracks) {
    auto data = NewCueData();
    data->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&instance_, TTimeValue{125'000'000}, ptOutro)));
    data->Add(Ref<IInterface>(MakeRef<TAlternativeMarkerCueDataItem>(&instance_, TTimeValue{7}, ptRamp2)));
    auto track = MakeRef<TTrackCueDataItem>(&instance_, TTimeValue{3});
    track->GetArtists()->Add("A");
    // An empty artist has to survive as an element of its own, so that the number of artists stays
    // the same after reading.
    track->GetArtists()->Add("");
    data->Add(Ref<IInterface>(track));

    Ref<IXMLNode> saved = data->SaveAsXML(CreateXMLDoc());
    EXPECT_EQ(
        saved->GetXML(),
        "<CueData><CueDataItem Position=\"125000000\" Class=\"Marker\" Type=\"Outro\"/>"
        "<CueDataItem Position=\"7\" Class=\"AlternativeMarker\" Type=\"Ramp2\"/>"
        "<CueDataItem Position=\"3\" Class=\"Track\"><Artist>A</Artist><Artist/></CueDataItem></CueData>");

    auto copy = NewCueData();
    copy->LoadFromXML(saved);
    ASSERT_EQ(copy->GetCount(), 3);
    // Comparing the whole text covers the order, positions and types of the items. The checks
    // after it make sure that the right classes were created.
    EXPECT_EQ(copy->GetXML(), data->GetXML());
    auto marker = Query<IMarkerCueDataitem>(copy->GetItem(0));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->GetPositionType(), ptOutro);
    EXPECT_TRUE(Query<IAlternativeMarkerCueDataItem>(copy->GetItem(1)));
    auto trackCopy = Track(*copy, 2);
    EXPECT_EQ(trackCopy->GetArtists()->GetCount(), 2);
    EXPECT_EQ(trackCopy->GetTitle(), "");
}

TEST_F(CueDataTest, ReadingOddElements) {
    auto data = NewCueData();
    // A position that is no number, or is missing, reads as 0. A Type that is not known exactly as
    // written, here "Ramp" and "hookin", falls back to ptCueIn. Neither stops the load.
    data->LoadFromXML(ParseElement("<CueData><CueDataItem Position=\"x\" Class=\"Marker\" Type=\"Ramp\"/>"
                                   "<CueDataItem Class=\"Marker\" Type=\"hookin\"/></CueData>"));
    ASSERT_EQ(data->GetCount(), 2);
    for (int i = 0; i < 2; ++i) {
        auto marker = Query<IBaseMarkerCueDataItem>(data->GetItem(i));
        EXPECT_EQ(marker->GetPositionType(), ptCueIn);
        EXPECT_EQ(marker->GetPosition(), TTimeValue{0});
    }
    try {
        // Unlike a bad value, an unknown class is an error, since there is no item to create for
        // it.
        data->LoadFromXML(ParseElement("<CueData><CueDataItem Position=\"1\" Class=\"Chapter\"/></CueData>"));
        FAIL();
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Unknown class: Chapter");
    }
}

TEST_F(CueDataTest, DescriptionsAndParameters) {
    auto marker = MakeRef<TMarkerCueDataItem>(&instance_, TTimeValue{0}, ptHookIn);
    EXPECT_EQ(marker->GetDescription(), "Cue Marker");
    EXPECT_EQ(marker->GetParameters(), "Hook In");
    EXPECT_EQ(MakeRef<TAlternativeMarkerCueDataItem>(&instance_)->GetDescription(), "Alternative Cue Marker");

    struct Case {
        std::vector<std::string> artists;
        std::string title;
        std::string parameters;
    };
    // The dash appears only when there are both artists and a title, so neither part leaves a
    // stray separator when the other is empty.
    const Case cases[] = {{{"A", "B"}, "T", "A/B - T"}, {{}, "T", "T"}, {{"A"}, "", "A"}, {{}, "", ""}};
    for (const auto& c : cases) {
        auto track = MakeRef<TTrackCueDataItem>(&instance_);
        for (const auto& a : c.artists) {
            track->GetArtists()->Add(a);
        }
        track->SetTitle(c.title);
        EXPECT_EQ(track->GetParameters(), c.parameters);
        EXPECT_EQ(track->GetDescription(), "Track Marker");
    }

    // The wrapper has a position of its own, 42, while the marker inside stays at 0. It returns
    // the very same marker object but does not pass on its parameters, which would read "Hook In".
    auto meta = MakeRef<TMetaCueDataItem>(&instance_, Ref<ICueDataItem>(marker), TTimeValue{42});
    EXPECT_EQ(meta->GetPosition(), TTimeValue{42});
    EXPECT_TRUE(SameObject(meta->GetItem(), marker));
    EXPECT_EQ(meta->GetParameters(), "");
    EXPECT_EQ(meta->GetDescription(), "TMetaCueDataItem");
}

TEST_F(CueDataTest, RegisteredClasses) {
    // Collects the class IDs in the factory's order, so the comparisons below check the order too.
    // The category is the interface's own ID.
    auto names = [&](const TGUID& category) {
        std::vector<std::string> ids;
        for (const auto& c : instance_.Factory().GetClasses(category)) {
            ids.push_back(c->GetClassID());
        }
        return ids;
    };
    EXPECT_EQ(names(InterfaceTraits<ICueDataItem>::iid),
              (std::vector<std::string>{"Marker", "AlternativeMarker", "Track"}));
    // Only tracks are offered for adding, although both kinds of marker are registered and can be
    // loaded.
    EXPECT_EQ(names(InterfaceTraits<IAddableCueDataItem>::iid), (std::vector<std::string>{"Track"}));
}

} // namespace
} // namespace ondavera::test
