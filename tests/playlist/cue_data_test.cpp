#include "core/object/exceptions.h"
#include "core/lists/xml.h"
#include "item_fixtures.h"
#include "playlist/items/cue_data.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ondavera::test {
namespace {

class CueDataTest : public ::testing::Test {
protected:
    std::string Sheet(const std::string& bytes) {
        const auto path = dir_.Path() / ("sheet" + std::to_string(++files_) + ".cue");
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    Ref<TCueData> NewCueData() { return MakeRef<TCueData>(&instance_); }
    Ref<ITrackCueDataItem> Track(ICueData& data, int index) {
        return Query<ITrackCueDataItem>(data.GetItem(index));
    }

    TItemInstance instance_;
    TTempDir dir_;
    int files_ = 0;
};

TEST_F(CueDataTest, CueSheetTracksGetExactPositions) {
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

TEST_F(CueDataTest, CueSheetLinesThatAreNotRecognised) {
    auto data = NewCueData();
    data->LoadFromCueSheet(Sheet("    INDEX 01 01:00:00\n" // before any track
                                 "TRACK 01 AUDIO\n"        // not indented
                                 "  track 02 audio\n"      // lower case
                                 "  TRACK  03 AUDIO\n"     // two blanks
                                 "  TRACK 04 AUDIO\n"
                                 "    PERFORMER \"A\"\n    PERFORMER \"B\"\n"
                                 "    TITLE \"Caf\xE9\"\n")); // Windows-1252
    ASSERT_EQ(data->GetCount(), 1);
    auto track = Track(*data, 0);
    EXPECT_EQ(track->GetPosition(), TTimeValue{0});
    EXPECT_EQ(track->GetParameters(), "A/B - Caf\xC3\xA9");
}

TEST_F(CueDataTest, CueSheetFailures) {
    auto data = NewCueData();
    data->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&instance_, TTimeValue{5}, ptOutro)));
    EXPECT_THROW(data->LoadFromCueSheet((dir_.Path() / "missing.cue").string()), EOndavera);
    EXPECT_EQ(data->GetCount(), 1);

    // A minute count beyond 32 bits is a conversion error; the tracks before it stay.
    EXPECT_THROW(data->LoadFromCueSheet(Sheet("  TRACK 01 AUDIO\n    INDEX 01 00:01:00\n"
                                              "  TRACK 02 AUDIO\n    INDEX 01 99999999999:00:00\n")),
                 EConvertError);
    ASSERT_EQ(data->GetCount(), 1);
    EXPECT_EQ(data->GetItem(0)->GetPosition(), TTimeValue{10'000'000});

    // The largest minute count that fits is exact.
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
    data->LoadFromXML(ParseElement("<CueData><CueDataItem Position=\"x\" Class=\"Marker\" Type=\"Ramp\"/>"
                                   "<CueDataItem Class=\"Marker\" Type=\"hookin\"/></CueData>"));
    ASSERT_EQ(data->GetCount(), 2);
    for (int i = 0; i < 2; ++i) {
        auto marker = Query<IBaseMarkerCueDataItem>(data->GetItem(i));
        EXPECT_EQ(marker->GetPositionType(), ptCueIn);
        EXPECT_EQ(marker->GetPosition(), TTimeValue{0});
    }
    try {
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

    auto meta = MakeRef<TMetaCueDataItem>(&instance_, Ref<ICueDataItem>(marker), TTimeValue{42});
    EXPECT_EQ(meta->GetPosition(), TTimeValue{42});
    EXPECT_TRUE(SameObject(meta->GetItem(), marker));
    EXPECT_EQ(meta->GetParameters(), "");
    EXPECT_EQ(meta->GetDescription(), "TMetaCueDataItem");
}

TEST_F(CueDataTest, RegisteredClasses) {
    auto names = [&](const TGUID& category) {
        std::vector<std::string> ids;
        for (const auto& c : instance_.Factory().GetClasses(category)) {
            ids.push_back(c->GetClassID());
        }
        return ids;
    };
    EXPECT_EQ(names(InterfaceTraits<ICueDataItem>::iid),
              (std::vector<std::string>{"Marker", "AlternativeMarker", "Track"}));
    EXPECT_EQ(names(InterfaceTraits<IAddableCueDataItem>::iid), (std::vector<std::string>{"Track"}));
}

} // namespace
} // namespace ondavera::test
