/*
 * These tests exercise a playlist item on its own: the XML it saves and loads, the change bits its
 * observers receive, what Assign and Clone carry over, and the calls that raise for an item that
 * is neither playable nor cueable. The XML tests fill an item through its setters, compare the
 * saved text as a whole, then parse it into a second item. The change tests attach a recorder
 * before an edit and read it once the instance is idle, because messages arrive after the setter
 * has returned. Items and recorders of a test are created on the instance held by the fixture.
 */
#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "core/settings/ini_configuration.h"
#include "core/text/datetime.h"
#include "core/text/placeholders.h"
#include "item_fixtures.h"
#include "playlist/items/playlist_item.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ondavera::test {
namespace {

class PlaylistItemTest : public ::testing::Test {
protected:
    Ref<TTestItem> NewItem() { return MakeRef<TTestItem>(&instance_); }
    // Takes just the child elements and wraps them in a Break element. An exception from the load
    // passes to the caller and the item is lost with it, so a test that inspects an item after a
    // failed load has to create it itself.
    Ref<TTestItem> Load(const std::string& children) {
        auto item = NewItem();
        item->LoadFromXML(
            Ref<IXMLNode>(ParseElement("<PlaylistItem Class=\"Break\">" + children + "</PlaylistItem>")));
        return item;
    }
    // Each call attaches a fresh recorder. A test that has already drained the queue through
    // Changes() can therefore call this again and read just the edits made since.
    Ref<TMessageRecorder> Watch(IPlaylistItem& item) {
        auto recorder = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        item.AddObserver(recorder->Handle());
        return recorder;
    }
    std::vector<std::uint32_t> Changes(const Ref<TMessageRecorder>& recorder) {
        // Without this wait the recorder could still lack messages that the last edits posted, and
        // the comparison would depend on thread timing.
        instance_.WaitUntilIdle();
        return ItemChanges(recorder);
    }

    // Being a fixture member, it outlives the items and recorders that a test body keeps in local
    // variables.
    TItemInstance instance_;
};

TEST_F(PlaylistItemTest, NewItemSavesBareElement) {
    auto item = NewItem();
    EXPECT_EQ(SavedXML(*item), "<PlaylistItem Class=\"Break\"/>");
    EXPECT_EQ(item->GetXMLNodeName(), "Break");
    // -1 means that no time is set. Zero cannot serve for that, because it is midnight, a valid
    // fixed time that is saved as 00:00:00.
    EXPECT_EQ(item->GetStartTime(sttFixed).Value, -1.0);
    EXPECT_TRUE(item->GetPicture()->IsEmpty());
    EXPECT_EQ(item->GetVolumeEnvelope()->GetCount(), 0);
}

TEST_F(PlaylistItemTest, EveryElementRoundTripsInOrder) {
    // Regional settings reach the saved text in two places, the date order of LastPlayed and the
    // decimal separator of the envelope value, so the round trip runs under a comma and a dot
    // format. FixTime and Duration read the same in both.
    for (const auto& format : {CommaFormat(), DotFormat()}) {
        TRegionalFormatScope scope(format);
        auto item = NewItem();
        item->GetArtists()->Add("A");
        // An empty artist is stored as an empty element, not dropped, so the number and positions
        // of the artists survive a load.
        item->GetArtists()->Add("");
        item->SetTitle("Song");
        item->SetComment("Note");
        item->SetItemType(pitSponsorhip);
        // The raw count is what gets saved. At 10,000,000 per second, the scale seen where Sec(1)
        // is saved in the storage tests, this is 180 seconds.
        item->SetDuration(TTimeValue{1'800'000'000});
        item->SetEndType("Cold");
        item->SetStartTime(sttReal, EncodeDateTime(2024, 12, 31, 23, 59, 58, 0));
        item->SetStartTime(sttFixed, EncodeTime(7, 30, 5, 0));
        item->SetStartTime(sttPlanned, EncodeTime(8, 0, 0, 0));
        item->SetDatabase("Music");
        // The two identifiers are separate values. The saved DatabaseID element holds the
        // persistent "42", and setting the runtime identifier afterwards must not overwrite it.
        // After a load both start from the stored one, so GetDatabaseID() returns "42".
        item->SetPersistentDatabaseID("42");
        item->SetDatabaseID("runtime");
        // The number keeps red in its lowest byte while the text puts red first: 0x0080FF has red
        // FF, green 80 and blue 00, and is written as #FF8000.
        item->SetColor(0x0080FF);
        // Needed for the Color element to appear at all; a colour set without this flag is not
        // saved.
        item->SetColored(true);
        item->GetAttributes()->SetValue("Key", "Value");
        item->GetPicture()->LoadFromXML(ParseElement(
            std::string("<Picture><Extension>png</Extension><Data>") + TinyPNG + "</Data></Picture>"));
        TPlaylistItemOptions options;
        options.Include(pioNoLogging);
        options.Include(pioLinked);
        item->SetOptions(options);
        item->GetVolumeEnvelope()->Add(TTimeValue{5}, -6.5f);
        item->SetDisabled(true);
        item->SetHistoryFlag(true);

        const std::string xml = SavedXML(*item);
        const std::string separator(1, format.decimalSeparator);
        const std::string lastPlayed =
            format.decimalSeparator == ',' ? "31.12.2024 23:59:58" : "12/31/2024 23:59:58";
        EXPECT_EQ(xml, "<PlaylistItem Class=\"Break\"><Artist>A</Artist><Artist/><Title>Song</Title>"
                       "<Comment>Note</Comment><Type>Sponsorhip</Type><Duration>1800000000</Duration>"
                       "<EndType>Cold</EndType><LastPlayed>" +
                           lastPlayed +
                           "</LastPlayed><Database>Music</Database><DatabaseID>42</DatabaseID>"
                           "<FixTime>07:30:05</FixTime><Color>#FF8000</Color>"
                           "<Attributes><Item><Name>Key</Name><Value>Value</Value></Item></Attributes>"
                           "<Picture><Extension>png</Extension><Data>" +
                           TinyPNG +
                           "</Data></Picture><Options><NoLogging/><Linked/></Options>"
                           "<VolumeEnvelope><EnvelopePoint Position=\"5\" Value=\"-6" +
                           separator + "5\"/></VolumeEnvelope></PlaylistItem>");

        auto copy = NewItem();
        copy->LoadFromXML(item->SaveAsXML(CreateXMLDoc()));
        // Saving the copy again and comparing the text covers every stored element at once,
        // including ones without an assertion of their own below.
        EXPECT_EQ(SavedXML(*copy), xml);
        // What does not come back: the runtime record identifier, the planned time and flags.
        EXPECT_EQ(copy->GetDatabaseID(), "42");
        EXPECT_EQ(copy->GetStartTime(sttPlanned).Value, -1.0);
        EXPECT_FALSE(copy->GetDisabled());
        EXPECT_FALSE(copy->GetHistoryFlag());
        EXPECT_EQ(copy->GetColor(), 0x0080FF);
        // The stored text holds whole seconds and the time was set with 0 milliseconds, so just
        // floating-point rounding may differ. The tolerance of 1e-8 days is a little under a
        // millisecond.
        EXPECT_NEAR(copy->GetStartTime(sttReal).Value, item->GetStartTime(sttReal).Value, 1e-8);
    }
}

TEST_F(PlaylistItemTest, PicturesThatShowNothingNowAreWrittenBackAsStored) {
    const char* const TinyBMP =
        "Qk06AAAAAAAAADYAAAAoAAAAAQAAAAEAAAABABgAAAAAAAQAAAATCwAAEwsAAAAAAAAAAAAAAAD/AA==";
    const char* const TinyGIF = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
    TTempDir share;
    // The "offline" folder does not exist yet, so this link leads nowhere while the loop below
    // runs.
    const std::string linked = (share.Path() / "offline" / "logo.png").string();
    const std::string pictures[] = {
        std::string("<Picture><Extension>bmp</Extension><Data>") + TinyBMP + "</Data></Picture>",
        std::string("<Picture><Extension>gif</Extension><Data>") + TinyGIF + "</Data></Picture>",
        "<Picture><Filename>" + linked + "</Filename></Picture>",
    };
    for (const std::string& picture : pictures) {
        SCOPED_TRACE(picture);
        const std::string xml =
            "<PlaylistItem Class=\"Break\"><Title>T</Title>" + picture + "</PlaylistItem>";
        auto item = Load("<Title>T</Title>" + picture);
        EXPECT_TRUE(item->GetPicture()->IsEmpty());
        EXPECT_EQ(SavedXML(*item), xml);
        auto copy = NewItem();
        // Assign has to carry the stored form of the picture as well. Copying just what can be
        // shown would give an empty picture, and the copy would save without its Picture element.
        copy->Assign(Ref<IPersistentListItem>(item));
        EXPECT_EQ(SavedXML(*copy), xml);
    }

    // Once the share is back, the link shows again.
    std::filesystem::create_directories(share.Path() / "offline");
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the next line loads an item that links to it.
    std::ofstream(linked, std::ios::binary) << DecodeBase64(TinyPNG);
    EXPECT_FALSE(Load("<Title>T</Title>" + pictures[2])->GetPicture()->IsEmpty());
}

TEST_F(PlaylistItemTest, ConditionsOfSingleElements) {
    auto item = NewItem();
    // A negative duration is left out of the XML, whereas the zero fixed time on the next line is
    // midnight and is written.
    item->SetDuration(TTimeValue{-5});
    item->SetStartTime(sttFixed, TDateTime(0.0));
    item->SetDatabase("Music"); // no persistent identifier: neither element
    item->SetColor(0x0000FF);
    EXPECT_EQ(SavedXML(*item), "<PlaylistItem Class=\"Break\"><FixTime>00:00:00</FixTime></PlaylistItem>");
    item->SetColored(true);
    item->SetPersistentDatabaseID("7");
    item->GetArtists()->Add("A");
    item->SetTitle("T");
    item->SetComment("C");
    item->SetItemType(pitMusic);
    item->SetDuration(TTimeValue{10});
    item->GetAttributes()->SetValue("K", "V");
    // The filter names the data to leave out. With all seven entries set, FixTime and Color still
    // remain, since none of the entries covers them; pidDatabaseLink drops both Database and
    // DatabaseID.
    TPlaylistItemDataFilter all;
    for (auto d :
         {pidArtist, pidTitle, pidDuration, pidItemType, pidAttributes, pidDatabaseLink, pidComment}) {
        all.Include(d);
    }
    EXPECT_EQ(
        SavedXML(*item, all),
        "<PlaylistItem Class=\"Break\"><FixTime>00:00:00</FixTime><Color>#FF0000</Color></PlaylistItem>");
    EXPECT_EQ(item->GetFilteredXML(all), SavedXML(*item, all));
}

TEST_F(PlaylistItemTest, ReadingTypesDurationsAndOptions) {
    struct Case {
        const char* text;
        TPlaylistItemType type;
    };
    // Type names must match the stored spelling exactly, letter case included. Anything else, such
    // as "music", reads as pitUnknown without an error, so altering a name here changes how
    // existing files load.
    for (auto c : {Case{"Sponsorhip", pitSponsorhip}, Case{"Sponsorship", pitUnknown},
                   Case{"music", pitUnknown}, Case{"Custom4", pitCustom4}}) {
        EXPECT_EQ(Load(std::string("<Type>") + c.text + "</Type>")->GetItemType(), c.type) << c.text;
    }
    // An unreadable duration or last-played time is tolerated and gives 0 or -1. Colours and fixed
    // times are stricter: there a bad text ends the load with an exception.
    EXPECT_EQ(Load("<Duration>abc</Duration>")->GetDuration(), TTimeValue{0});
    EXPECT_EQ(Load("<LastPlayed>yesterday</LastPlayed>")->GetStartTime(sttReal).Value, -1.0);
    // Unknown names are skipped, both the Loud option and the Unknown element. UserData is read
    // into the attributes, although saving writes them as Attributes.
    auto item = Load("<Options><NoLogging/><Linked/><Loud/></Options><UserData><Item><Name>K</Name>"
                     "<Value>V</Value></Item></UserData><Unknown/>");
    EXPECT_TRUE(item->GetOptions().Contains(pioNoLogging));
    EXPECT_TRUE(item->GetOptions().Contains(pioLinked));
    // The enumerators are bit positions. Comparing the whole mask shows that the unknown option
    // set no stray bit, which the two Contains checks would miss.
    EXPECT_EQ(item->GetOptions().Bits(), (1u << pioNoLogging) | (1u << pioLinked));
    EXPECT_EQ(item->GetAttributes()->GetValue("K"), "V");
}

TEST_F(PlaylistItemTest, EveryOptionSurvivesASaveAndALoad) {
    // Rows stand in the order in which an item writes its options, because the text expected for
    // the full set is joined in this order. A new option needs a row at its place.
    const std::pair<TPlaylistItemOption, const char*> options[] = {
        {pioSpecialItem, "SpecialItem"},
        {pioNoBacktiming, "NoBacktiming"},
        {pioNoLogging, "NoLogging"},
        {pioSoftFixedTime, "SoftFixedTime"},
        {pioSkipInAutomation, "SkipInAutomation"},
        {pioFadeOutAll, "FadeOutAll"},
        {pioAdjustTime, "AdjustTime"},
        {pioFadeOnStop, "FadeOnStop"},
        {pioLinked, "Linked"},
        {pioDontMoveToHistory, "DontMoveToHistory"},
    };
    TPlaylistItemOptions all;
    std::string allElements;
    for (const auto& [option, name] : options) {
        SCOPED_TRACE(name);
        TPlaylistItemOptions one;
        one.Include(option);
        all.Include(option);
        allElements += std::string("<") + name + "/>";
        auto item = NewItem();
        item->SetOptions(one);
        // The exact text matters here: if two names were swapped in both the writer and the
        // reader, the round trip below would still succeed.
        EXPECT_EQ(SavedXML(*item), std::string("<PlaylistItem Class=\"Break\"><Options><") + name +
                                       "/></Options></PlaylistItem>");
        auto copy = NewItem();
        copy->LoadFromXML(item->SaveAsXML(CreateXMLDoc()));
        EXPECT_EQ(copy->GetOptions(), one);
    }
    auto item = NewItem();
    item->SetOptions(all);
    EXPECT_EQ(SavedXML(*item),
              "<PlaylistItem Class=\"Break\"><Options>" + allElements + "</Options></PlaylistItem>");
    auto copy = NewItem();
    copy->LoadFromXML(item->SaveAsXML(CreateXMLDoc()));
    EXPECT_EQ(copy->GetOptions(), all);
}

TEST_F(PlaylistItemTest, ReadingFixTimesAndColours) {
    // Times written under other regional settings still read.
    for (const char* text : {"07:30:05", "07.30.05", "7:30:05 AM", "7:30"}) {
        const TDateTime time = Load(std::string("<FixTime>") + text + "</FixTime>")->GetStartTime(sttFixed);
        // A time is a fraction of a day, so 7:30:05 is 27005 / 86400, about 0.31256. The text
        // without seconds must read as 7:30:00, or 27000 / 86400.
        const double seconds = std::string(text) == "7:30" ? 0 : 5;
        EXPECT_NEAR(time.Value, (7 * 3600 + 30 * 60 + seconds) / 86400.0, 1e-9) << text;
    }
    EXPECT_NEAR(Load("<FixTime>7:30:05 PM</FixTime>")->GetStartTime(sttFixed).Value,
                (19 * 3600 + 30 * 60 + 5) / 86400.0, 1e-9);

    // The same byte order as when saving, seen from the other side: blue comes last in the text
    // and sits in the highest of the three bytes of the number.
    auto blue = Load("<Color>#0000FF</Color>");
    EXPECT_EQ(blue->GetColor(), 0xFF0000);
    EXPECT_TRUE(blue->GetColored());

    auto item = NewItem();
    item->SetColor(0x123456);
    item->SetColored(true);
    // The text "0" means not coloured. It clears the flag but leaves the colour number as it was,
    // so switching the flag on again brings back the earlier colour. The element has no Class
    // attribute, which a load into an existing item accepts.
    item->LoadFromXML(ParseElement("<PlaylistItem><Color>0</Color></PlaylistItem>"));
    EXPECT_EQ(item->GetColor(), 0x123456);
    EXPECT_FALSE(item->GetColored());

    // Texts that do not convert end the load; what was read before stays.
    for (const char* bad : {"<Color>#FF</Color>", "<Color>#GG0000</Color>", "<Color></Color>",
                            "<FixTime>noon</FixTime>", "<FixTime>25:00:00</FixTime>"}) {
        // Elements are applied in document order, so the title is already set when the bad text
        // raises and the comment after it is not reached. A caller that must not keep a half-read
        // item has to load into a new one.
        auto target = NewItem();
        EXPECT_THROW(target->LoadFromXML(ParseElement(std::string("<PlaylistItem><Title>Kept</Title>") + bad +
                                                      "<Comment>Lost</Comment></PlaylistItem>")),
                     EConvertError)
            << bad;
        EXPECT_EQ(target->GetTitle(), "Kept");
        EXPECT_EQ(target->GetComment(), "");
    }
}

// Loading into a used item is not the same as loading into a new one. Title and duration keep
// their old values when their elements are missing, while artists, database, colour flag and
// envelope are cleared first. Code that reuses an item must not count on a blank start.
TEST_F(PlaylistItemTest, ReadingResetsWhatItStores) {
    auto item = NewItem();
    item->SetTitle("Keep");
    item->SetDuration(TTimeValue{9});
    item->GetArtists()->Add("Gone");
    item->SetDatabase("Gone");
    item->SetColored(true);
    item->GetVolumeEnvelope()->Add(TTimeValue{1}, 1.0f);
    item->LoadFromXML(ParseElement("<PlaylistItem Class=\"Break\"/>"));
    EXPECT_EQ(item->GetTitle(), "Keep");
    EXPECT_EQ(item->GetDuration(), TTimeValue{9});
    EXPECT_EQ(item->GetArtists()->GetCount(), 0);
    EXPECT_EQ(item->GetDatabase(), "");
    EXPECT_FALSE(item->GetColored());
    EXPECT_EQ(item->GetVolumeEnvelope()->GetCount(), 0);
}

TEST_F(PlaylistItemTest, ChangeMessagesAreMergedPerOutermostUpdate) {
    auto item = NewItem();
    auto recorder = Watch(*item);
    item->SetTitle("A");
    // Setting the value it already has posts nothing, so the single change expected below belongs
    // to the first call.
    item->SetTitle("A");
    EXPECT_EQ(Changes(recorder), (std::vector<std::uint32_t>{cdPIItemData}));
    // One edit reaches the observer as two messages, the general list item change first and then
    // the playlist item change.
    EXPECT_EQ(recorder->Types(), (std::vector<std::string>{"LISTITEM_CHANGE", "PLAYLISTITEM_CHANGE"}));

    auto nested = Watch(*item);
    // Until the matching EndUpdate the bits of the three setters are gathered and then go out
    // joined in a single message. Without the pair there would be one message per setter, as in
    // the part that follows.
    item->BeginUpdate();
    item->SetTitle("B");
    item->SetComment("C");
    item->SetStartTime(sttPlanned, TDateTime(1.0));
    item->EndUpdate();
    EXPECT_EQ(Changes(nested), (std::vector<std::uint32_t>{cdPIItemData | cdPIComment | cdPIStartTimes}));

    auto options = Watch(*item);
    TPlaylistItemOptions linked;
    linked.Include(pioLinked);
    // Switching pioLinked adds its own bit to the item data bit. An option change that leaves it
    // alone reports no cdPILinked, which the test of Assign relies on.
    item->SetOptions(linked);
    item->GetArtists()->Add("X");
    item->GetAttributes()->SetValue("K", "V"); // sets no bits: posts nothing
    item->SetColor(5);
    EXPECT_EQ(Changes(options),
              (std::vector<std::uint32_t>{cdPIItemData | cdPILinked, cdPIItemData, cdPIColor}));
}

TEST_F(PlaylistItemTest, AssignCopiesWhatTheItemStores) {
    auto source = NewItem();
    source->GetArtists()->Add("A");
    source->SetTitle("T");
    source->SetDatabase("Music");
    source->SetDatabaseID("runtime");
    // Given a value unlike the runtime identifier so that the checks below can tell which one
    // Assign copies: the target ends up with "runtime" in both places, not "stored".
    source->SetPersistentDatabaseID("stored");
    source->SetDisabled(true);
    source->SetHistoryFlag(true);
    source->GetAttributes()->SetValue("K", "V");
    source->GetVolumeEnvelope()->Add(TTimeValue{3}, -2.0f);
    TPlaylistItemOptions noLogging;
    noLogging.Include(pioNoLogging);
    source->SetOptions(noLogging);

    auto target = NewItem();
    auto recorder = Watch(*target);
    target->Assign(Ref<IPersistentListItem>(source));
    // Assign reports one merged message with every detail bit except cdPILinked, because neither
    // item has that option yet. The second Assign below brings the option in, and the bit appears.
    EXPECT_EQ(Changes(recorder), (std::vector<std::uint32_t>{AllPlaylistItemChangedDetails & ~cdPILinked}));
    EXPECT_EQ(target->GetArtistsString(), "A");
    EXPECT_EQ(target->GetTitle(), "T");
    EXPECT_EQ(target->GetDatabaseID(), "runtime");
    EXPECT_EQ(target->GetPersistentDatabaseID(), "runtime");
    EXPECT_FALSE(target->GetDisabled());
    EXPECT_FALSE(target->GetHistoryFlag());
    EXPECT_EQ(target->GetAttributes()->GetValue("K"), "V");
    EXPECT_EQ(target->GetVolumeEnvelope()->GetCount(), 1);
    // The target needs an envelope object of its own; with a shared one, editing either item would
    // change the other.
    EXPECT_FALSE(SameObject(target->GetVolumeEnvelope(), source->GetVolumeEnvelope()));

    TPlaylistItemOptions linked;
    linked.Include(pioLinked);
    // SetOptions replaces the whole set, so NoLogging is gone from the source and Linked is its
    // one option.
    source->SetOptions(linked);
    auto again = Watch(*target);
    target->Assign(Ref<IPersistentListItem>(source));
    EXPECT_EQ(Changes(again), (std::vector<std::uint32_t>{AllPlaylistItemChangedDetails}));

    // Not a playlist item: nothing is copied.
    auto marker = MakeRef<TMarkerCueDataItem>(&instance_);
    EXPECT_THROW(target->Assign(Ref<IPersistentListItem>(marker)), EOndavera);
    EXPECT_EQ(target->GetTitle(), "T");

    // A clone keeps the class of its source, which the node name shows.
    auto clone = Query<IPlaylistItem>(source->Clone());
    EXPECT_EQ(clone->GetXMLNodeName(), "Break");
    EXPECT_EQ(clone->GetTitle(), "T");
}

TEST_F(PlaylistItemTest, OperationsOfOtherKindsRaise) {
    auto item = NewItem();
    // The helper checks the exact text, so a call that raises for the wrong reason fails too. A
    // call that returns normally is recorded as a failure and the remaining calls still run.
    auto expect = [](const std::function<void()>& call, const char* text) {
        try {
            call();
            ADD_FAILURE() << text;
        } catch (const EOndavera& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    const char* playable = "Item is not playable";
    const char* cueable = "Item is not cueable";
    expect([&] { item->GetStartActions(); }, playable);
    expect([&] { item->GetStopActions(); }, playable);
    expect([&] { item->SetFadeDuration(TTimeValue{1}); }, playable);
    expect([&] { item->GetAmplification(); }, playable);
    // The null arguments do no harm because the item refuses by its kind before it uses them.
    expect([&] { item->BuildSource(nullptr, nullptr); }, playable);
    expect([&] { item->GetCuePosition(ptCueIn); }, cueable);
    expect([&] { item->SetTempo(1); }, cueable);
    expect([&] { item->GetCueData(); }, cueable);
    expect([&] { item->SetVolumeEnvelope(item->GetVolumeEnvelope()); }, cueable);
    expect([&] { item->AutoSearchPosition(ptCueIn); }, "Item does not support auto cue");
    EXPECT_FALSE(item->IsPlayable());
    EXPECT_FALSE(item->IsCueable());
}

TEST_F(PlaylistItemTest, TextsReadFromTheItem) {
    auto item = NewItem();
    for (const char* a : {"A", "", "B"}) {
        item->GetArtists()->Add(a);
    }
    item->SetTitle("Song");
    item->SetEndType("Fade");
    item->GetAttributes()->SetValue("Mood", "calm");
    // Empty artists are skipped in the joined text, although the list and the XML keep them.
    EXPECT_EQ(item->GetArtistsString(), "A/B");
    EXPECT_EQ(item->GetSummary(), "Break (Song)");
    // Placeholders without a value expand to nothing instead of raising: the item has no "None"
    // attribute and is not cueable, so just the space between the two is left before the full
    // stop.
    EXPECT_EQ(
        ExpandPlaceholders("%a - %b [%E] %u{Mood}%u{None} %c{CueIn}.", item.get(), TDateTime(), TTimeValue{}),
        "A/B - Song [Fade] calm .");
}

TEST_F(PlaylistItemTest, ItemElementsOfEveryFormCreateTheirClass) {
    // An element named after MP3File instead of PlaylistItem still creates an item, of class File,
    // and its children are read as usual.
    auto file = CreatePlaylistItemFromXML(&instance_, ParseElement("<MP3File><Title>Old</Title></MP3File>"));
    EXPECT_EQ(file->GetXMLNodeName(), "File");
    EXPECT_EQ(file->GetTitle(), "Old");
    auto item = CreatePlaylistItemFromXML(&instance_, ParseElement("<PlaylistItem Class=\"Break\"/>"));
    EXPECT_EQ(item->GetXMLNodeName(), "Break");
    try {
        // Class names are case-sensitive, so "break" does not find the class registered as
        // "Break".
        CreatePlaylistItemFromXML(&instance_, ParseElement("<PlaylistItem Class=\"break\"/>"));
        FAIL();
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Invalid PlaylistItem Class: break");
    }
}

} // namespace
} // namespace ondavera::test
