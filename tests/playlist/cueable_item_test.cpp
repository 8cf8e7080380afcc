/*
 * Checks how a cueable playlist item keeps its cue positions, sound settings and actions, and what
 * it tells others when they change. The fixture supplies an instance, items built in code or
 * loaded from XML, and a text view of an item's markers. Most checks change an item through its
 * setters or its cue data list, then compare positions, markers, saved XML and the change bits a
 * recorder collected. Notices can travel through the message queue, so tests wait for the instance
 * to be idle before reading a recorder. Cue data and action lists come into being when first asked
 * for, so the order of calls matters: a getter used too early changes which path is tested.
 */
#include "core/lists/xml.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/text/enum_texts.h"
#include "core/text/placeholders.h"
#include "item_fixtures.h"
#include "playlist/actions/action.h"
#include "playlist/items/cueable_item.h"
#include "playlist/items/ramp_times.h"
#include "playlist/storage/regional_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace ondavera::test {
namespace {

// Scales seconds to the integer units that items store, 10000000 to the second, so Sec(1.5) is
// 15000000. The cast cuts any remaining fraction toward zero.
constexpr TTimeValue Sec(double s) {
    return TTimeValue{static_cast<std::int64_t>(s * TimeValuesPerSecond)};
}
// MinSec(2, 50) is Sec(170). Going through Sec keeps the scaling in one place.
constexpr TTimeValue MinSec(int m, double s) {
    return Sec(m * 60 + s);
}

// Does nothing when executed; it gives the action lists something to hold. The class ID is the
// text written to the Class attribute, which the round trip test looks for as "TestAction".
class TTestAction final : public TBaseAction {
public:
    explicit TTestAction(IInstanceData* instance) : TBaseAction(instance) {}
    ONDAVERA_CLASS_ID("TestAction")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TTestAction)

protected:
    void DoExecute(int, int) override {}
};

// GoogleTest builds a new fixture for each test, so registered classes, global options and queued
// messages in the instance do not carry over from one test to the next.
class CueableItemTest : public ::testing::Test {
protected:
    // Loading an action from XML has only its class name to go by, so the factory must know the
    // class before a test reads back an item that was saved with one.
    CueableItemTest() {
        instance_.Factory().RegisterClass(InterfaceTraits<IAction>::iid,
                                          TInstanceObject::GetFactoryClass<TTestAction>());
    }
    Ref<TTestFileItem> NewItem() { return MakeRef<TTestFileItem>(&instance_); }
    // Wraps the given child elements in an item element of class File and reads them into a new
    // item. Exceptions from the load pass through to the caller, which the tests of bad text rely
    // on.
    Ref<TTestFileItem> Load(const std::string& children) {
        auto item = NewItem();
        item->LoadFromXML(ParseElement("<PlaylistItem Class=\"File\">" + children + "</PlaylistItem>"));
        return item;
    }
    // Markers in cue data order as "Type@position" (alternatives with a "~").
    std::vector<std::string> Markers(IPlaylistItem& item) {
        std::vector<std::string> markers;
        // Asking for the cue data makes the list if it does not exist yet. A test of an item
        // without a list must therefore finish its other checks before it calls this helper.
        Ref<ICueData> data = item.GetCueData();
        for (int i = 0; i < data->GetCount(); ++i) {
            auto marker = Query<IBaseMarkerCueDataItem>(data->GetItem(i));
            // An alternative marker also answers to the base marker interface, so it needs a
            // second query to be told apart. The position is divided as an integer: a marker at
            // 1.5 seconds would read "@1".
            markers.push_back((Query<IAlternativeMarkerCueDataItem>(marker) ? "~" : "") +
                              CuePositionTypeToStr(marker->GetPositionType()) + "@" +
                              std::to_string(marker->GetPosition().count() / TimeValuesPerSecond));
        }
        return markers;
    }

    TItemInstance instance_;
};

// The playback end is the earliest of the duration and those of start next, fade out and cue out
// that are set; zero stands for not set. Cue in is then taken off to give the playback duration,
// which stops at zero: cue in at 3:05 with an end at 3:00 gives 0, not minus 0:05. The display end
// counts cue out in either case, but start next and fade out only when the global options include
// them.
TEST_F(CueableItemTest, EffectiveEndsAndDurations) {
    struct Case {
        const char* name;
        TTimeValue duration, cueIn, startNext, fadeOut, cueOut;
        TTimeValue playbackEnd, playbackDuration;
        TTimeValue displayEnd;        // neither option
        TTimeValue displayEndOptions; // both options
    };
    const Case cases[] = {
        {"start next",
         MinSec(3, 0),
         Sec(5),
         MinSec(2, 50),
         {},
         {},
         MinSec(2, 50),
         MinSec(2, 45),
         MinSec(3, 0),
         MinSec(2, 50)},
        {"cue out beyond the end",
         MinSec(3, 0),
         {},
         {},
         {},
         MinSec(3, 10),
         MinSec(3, 0),
         MinSec(3, 0),
         MinSec(3, 0),
         MinSec(3, 0)},
        {"cue out before fade out",
         MinSec(3, 0),
         {},
         {},
         MinSec(2, 40),
         MinSec(2, 30),
         MinSec(2, 30),
         MinSec(2, 30),
         MinSec(2, 30),
         MinSec(2, 30)},
        {"fade out",
         MinSec(3, 0),
         {},
         MinSec(2, 55),
         MinSec(2, 50),
         {},
         MinSec(2, 50),
         MinSec(2, 50),
         MinSec(3, 0),
         MinSec(2, 50)},
        {"cue in beyond the end",
         MinSec(3, 0),
         MinSec(3, 5),
         {},
         {},
         {},
         MinSec(3, 0),
         {},
         MinSec(3, 0),
         MinSec(3, 0)},
    };
    TGlobalOptions both;
    both.Include(goStartNextEffectiveEnd);
    both.Include(goFadeOutEffectiveEnd);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = NewItem();
        item->SetDuration(c.duration);
        // The table gives zero for positions a case does not use. Setting zero on a new item
        // leaves that type without a position, so such a call has no effect on the ends.
        item->SetCuePosition(ptCueIn, c.cueIn);
        item->SetCuePosition(ptStartNext, c.startNext);
        item->SetCuePosition(ptFadeOut, c.fadeOut);
        item->SetCuePosition(ptCueOut, c.cueOut);
        // Checked before this round sets any options. From the second case on, both options are
        // still in force from the round before, and the playback figures must come out the same
        // regardless.
        EXPECT_EQ(item->GetEffectivePlaybackEnd(), c.playbackEnd);
        EXPECT_EQ(item->GetEffectivePlaybackDuration(), c.playbackDuration);
        // The options belong to the instance and change while the item exists, so the display end
        // has to be worked out from the current options on each call rather than kept from an
        // earlier one.
        instance_.SetOptions({});
        EXPECT_EQ(item->GetEffectiveDisplayEnd(), c.displayEnd);
        instance_.SetOptions(both);
        EXPECT_EQ(item->GetEffectiveDisplayEnd(), c.displayEndOptions);
        // For cue in at 3:05 and an end at 3:00 this is minus 0:05, and the expected duration
        // becomes zero. In the start next case it is 2:50 less 0:05, so 2:45.
        const TTimeValue displayDuration = c.displayEndOptions - c.cueIn;
        EXPECT_EQ(item->GetEffectiveDisplayDuration(),
                  displayDuration.count() < 0 ? TTimeValue{} : displayDuration);
    }
}

// With start next at 2:55 and fade out at 2:50, neither option gives 3:00, start next alone 2:55,
// fade out alone 2:50, and both the earlier one, 2:50. Swapping the two positions shows that the
// earlier one wins whichever type it is.
TEST_F(CueableItemTest, DisplayEndsFollowEachGlobalOptionOnItsOwn) {
    struct Case {
        TTimeValue startNext, fadeOut;
        bool startNextOption, fadeOutOption;
        TTimeValue displayEnd;
    };
    // Duration 3:00 and cue in 0:05; the fade out before or after the start next.
    const Case cases[] = {
        {MinSec(2, 55), MinSec(2, 50), false, false, MinSec(3, 0)},
        {MinSec(2, 55), MinSec(2, 50), true, false, MinSec(2, 55)},
        {MinSec(2, 55), MinSec(2, 50), false, true, MinSec(2, 50)},
        {MinSec(2, 55), MinSec(2, 50), true, true, MinSec(2, 50)},
        {MinSec(2, 50), MinSec(2, 55), true, false, MinSec(2, 50)},
        {MinSec(2, 50), MinSec(2, 55), false, true, MinSec(2, 55)},
        {MinSec(2, 50), MinSec(2, 55), true, true, MinSec(2, 50)},
    };
    for (const Case& c : cases) {
        // The cases have no names, so a failure is identified by the raw positions and the two
        // option flags, printed as 0 or 1.
        SCOPED_TRACE(testing::Message() << c.startNext.count() << " " << c.fadeOut.count() << " "
                                        << c.startNextOption << c.fadeOutOption);
        auto item = NewItem();
        item->SetDuration(MinSec(3, 0));
        item->SetCuePosition(ptCueIn, Sec(5));
        item->SetCuePosition(ptStartNext, c.startNext);
        item->SetCuePosition(ptFadeOut, c.fadeOut);
        TGlobalOptions options;
        if (c.startNextOption) {
            options.Include(goStartNextEffectiveEnd);
        }
        if (c.fadeOutOption) {
            options.Include(goFadeOutEffectiveEnd);
        }
        instance_.SetOptions(options);
        EXPECT_EQ(item->GetEffectiveDisplayEnd(), c.displayEnd);
        // No floor at zero is needed here, since each expected end lies well after the cue in at
        // 0:05.
        EXPECT_EQ(item->GetEffectiveDisplayDuration(), c.displayEnd - Sec(5));
        // Playback always counts both.
        EXPECT_EQ(item->GetEffectivePlaybackEnd(), std::min(c.startNext, c.fadeOut));
    }
}

// An alternative marker shares its type with ordinary ones but takes no part in the item's
// position: it is neither read, moved nor removed by SetCuePosition. That is why "~HookIn@31"
// stays through every step while the ordinary marker is added at 30, moved to 40 and finally
// cleared.
TEST_F(CueableItemTest, CuePositionsLiveInMarkers) {
    auto item = NewItem();
    // Added before the recorder listens, so that the first notice examined below is the one for
    // setting the position to 30.
    item->GetCueData()->Add(
        Ref<IInterface>(MakeRef<TAlternativeMarkerCueDataItem>(&instance_, Sec(31), ptHookIn)));
    auto recorder = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    item->AddObserver(recorder->Handle());

    item->SetCuePosition(ptHookIn, Sec(30));
    EXPECT_EQ(Markers(*item), (std::vector<std::string>{"~HookIn@31", "HookIn@30"}));
    item->SetCuePosition(ptHookIn, Sec(40));
    EXPECT_EQ(Markers(*item), (std::vector<std::string>{"~HookIn@31", "HookIn@40"}));
    EXPECT_EQ(item->GetCuePosition(ptHookIn), Sec(40));
    // Repeats the position the item already has. Should this send a notice, it must still carry
    // one of the expected bits, because the loop at the end rejects an empty one.
    item->SetCuePosition(ptHookIn, Sec(40));
    // Puts a second ordinary marker of the type into the list directly, so that setting zero has
    // two to remove and not just the one the setter made.
    item->GetCueData()->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&instance_, Sec(50), ptHookIn)));
    item->SetCuePosition(ptHookIn, TTimeValue{0});
    EXPECT_EQ(Markers(*item), (std::vector<std::string>{"~HookIn@31"}));
    EXPECT_EQ(item->GetCuePosition(ptHookIn), TTimeValue{0});

    instance_.WaitUntilIdle();
    // Moving a marker reaches the cue data as a message of its own, so the count varies;
    // every change is one of positions and cue data, and adding the marker set both.
    const auto changes = ItemChanges(recorder);
    // Stops the test here if there are too few notices, since the next line reads the first
    // element. Four is the least to expect: adding at 30, moving to 40, adding at 50 and clearing.
    ASSERT_GE(changes.size(), 4u);
    EXPECT_EQ(changes[0], cdPIPositionValue | cdPICueData);
    for (auto bits : changes) {
        EXPECT_NE(bits, 0u);
        EXPECT_EQ(bits & ~(cdPIPositionValue | cdPICueData), 0u) << bits;
    }
}

// Built as a connector builds a found song: in one update, nobody listening yet. Whoever
// listens afterwards hears every later change, and a catch-all queue hears the building.
TEST_F(CueableItemTest, AnItemBuiltUnheardTellsOfItsLaterChanges) {
    const auto build = [&] {
        auto item = NewItem();
        // Holds the setters together as a single update until End. Without it, each of the three
        // setters would count as a change of its own, and the checks for one message and an update
        // state of 1 would not hold.
        UpdateScope fill(*item);
        item->SetTitle("Found");
        item->SetCuePosition(ptCueIn, Sec(1));
        item->SetCuePosition(ptFadeOut, Sec(100));
        fill.End();
        return item;
    };
    auto item = build();
    EXPECT_EQ(Markers(*item), (std::vector<std::string>{"CueIn@1", "FadeOut@100"}));
    EXPECT_EQ(item->GetCuePosition(ptFadeOut), Sec(100));
    // The title and two positions were set in one scope, so the state has gone up once and not
    // three times.
    EXPECT_EQ(item->GetUpdateState(), 1);

    auto recorder = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    item->AddObserver(recorder->Handle());
    item->SetCuePosition(ptFadeOut, Sec(90));
    item->SetTitle("Played");
    // A marker changed on its own reaches the item through the cue data.
    Query<ICueDataItem>(item->GetCueData()->GetItem(0))->SetPosition(Sec(2));
    instance_.WaitUntilIdle();
    // The moved marker reaches the item as a message of its own, so the count varies.
    const auto changes = ItemChanges(recorder);
    ASSERT_GE(changes.size(), 3u);
    EXPECT_NE(changes[0] & cdPIPositionValue, 0u);
    // Looks for a notice that is exactly the item data bit: the title change must be told by
    // itself, not merged with the position changes around it.
    EXPECT_NE(std::find(changes.begin(), changes.end(), cdPIItemData), changes.end());
    EXPECT_NE(changes.back() & cdPICueData, 0u);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), Sec(2));

    auto catchAll = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    // A catch-all queue receives messages without being added to the sender as an observer. That
    // is the only way to hear the building, as the item is not available to observe until build
    // returns.
    catchAll->MessageQueue()->SetCatchAll(true);
    auto heard = build();
    instance_.WaitUntilIdle();
    std::vector<std::uint32_t> building;
    // The catch-all queue is not tied to one sender, so records are narrowed to change messages
    // from the item just built. The first data value of such a message holds the change bits.
    for (const auto& record : catchAll->Records()) {
        if (record.message->GetMessageType() == "PLAYLISTITEM_CHANGE" &&
            record.message->GetSender() == heard->GetObjectID()) {
            building.push_back(static_cast<std::uint32_t>(record.message->GetData(0).AsInt64()));
        }
    }
    // One update gives one message, with the bits of everything changed in it joined. The mask
    // below leaves other bits open, so only the three that matter are required.
    ASSERT_EQ(building.size(), 1u);
    EXPECT_EQ(building[0] & (cdPIItemData | cdPIPositionValue | cdPICueData),
              cdPIItemData | cdPIPositionValue | cdPICueData);
}

// Positions set before anyone asked for the cue data give the markers the list would have
// got: the same order, positions, saved text, copies and notices as an item whose list was
// made first.
TEST_F(CueableItemTest, PositionsSetBeforeTheCueDataIsMadeAreItsMarkers) {
    using TStep = std::pair<TCuePositionType, double>;
    // Each row is a list of steps, with zero clearing a type. In the second row the fade out moves
    // to 90 but keeps its place, giving FadeOut then CueIn. In the third the cue in is removed and
    // set again, so its new marker comes after Ramp1. The last two end without markers, one by
    // clearing a set position and one by clearing a position that had never been set.
    const std::vector<std::vector<TStep>> cases = {
        {{ptCueIn, 1}, {ptRamp1, 5}, {ptFadeOut, 100}},
        {{ptFadeOut, 100}, {ptCueIn, 1}, {ptFadeOut, 90}},
        {{ptCueIn, 1}, {ptRamp1, 5}, {ptCueIn, 0}, {ptCueIn, 2}},
        {{ptOutro, 3}, {ptOutro, 0}},
        {{ptCueOut, 0}},
    };
    for (const auto& steps : cases) {
        auto eager = NewItem();
        // The result is not needed; the call makes this item's list before any position is set.
        // The lazy item must not be asked for its list until the comparisons of saved text and
        // copies are done.
        eager->GetCueData();
        auto lazy = NewItem();
        auto eagerHeard = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        auto lazyHeard = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        eager->AddObserver(eagerHeard->Handle());
        lazy->AddObserver(lazyHeard->Handle());
        for (const auto& [type, seconds] : steps) {
            eager->SetCuePosition(type, Sec(seconds));
            lazy->SetCuePosition(type, Sec(seconds));
        }
        instance_.WaitUntilIdle();
        // A moved marker tells the eager item in a second notice; the bits told are the same.
        const auto told = [](const std::vector<std::uint32_t>& changes) {
            std::uint32_t bits = 0;
            for (auto c : changes) {
                EXPECT_EQ(c & ~(cdPIPositionValue | cdPICueData), 0u) << c;
                bits |= c;
            }
            return bits;
        };
        // Joined bits hide how many notices came, which may differ between the two items.
        // Emptiness is compared separately because a notice with no bits set would otherwise look
        // the same as no notice.
        EXPECT_EQ(told(ItemChanges(lazyHeard)), told(ItemChanges(eagerHeard)));
        EXPECT_EQ(ItemChanges(lazyHeard).empty(), ItemChanges(eagerHeard).empty());
        for (int t = 0; t < CuePositionTypeCount; ++t) {
            EXPECT_EQ(lazy->GetCuePosition(static_cast<TCuePositionType>(t)),
                      eager->GetCuePosition(static_cast<TCuePositionType>(t)));
        }
        // Saved and copied without the list ever being asked for.
        EXPECT_EQ(SavedXML(*lazy), SavedXML(*eager));
        // Assigned twice: first from an item without positions, then from one with them. The first
        // copy must not leave anything behind that keeps the second from bringing its markers
        // over.
        auto copy = NewItem();
        copy->Assign(Ref<IPersistentListItem>(NewItem()));
        // A separate item, so that the copy is taken from one whose list nobody has asked for and
        // which has not been saved either.
        auto source = NewItem();
        for (const auto& [type, seconds] : steps) {
            source->SetCuePosition(type, Sec(seconds));
        }
        copy->Assign(Ref<IPersistentListItem>(source));
        EXPECT_EQ(Markers(*copy), Markers(*eager));
        EXPECT_EQ(Markers(*lazy), Markers(*eager));
        // Once made, the list is the one the item reads its positions from.
        if (lazy->GetCueData()->GetCount() > 0) {
            // Rows that end with no markers skip this. For the others, moving the first marker
            // directly must change what the item answers, which shows that it reads the list and
            // no longer the values it held before the list existed.
            auto marker = Query<IBaseMarkerCueDataItem>(lazy->GetCueData()->GetItem(0));
            marker->SetPosition(Sec(33));
            instance_.WaitUntilIdle();
            EXPECT_EQ(lazy->GetCuePosition(marker->GetPositionType()), Sec(33));
        }
    }

    // A position set while another thread makes the list is never lost.
    for (int round = 0; round < 50; ++round) {
        // A new item each round, because the list is made only once per item and the race is over
        // after that. Repeating it gives the two threads more chances to meet at different steps.
        auto raced = NewItem();
        std::thread other([&] {
            for (int i = 1; i <= 20; ++i) {
                // Multiples of three set the cue in and the rest the fade out. The last cue in is
                // therefore 18 and the last fade out 20, while the first step, 1, is a fade out
                // and decides the marker order.
                raced->SetCuePosition(static_cast<TCuePositionType>(i % 3 == 0 ? ptCueIn : ptFadeOut), Sec(i));
            }
        });
        Ref<ICueData> data = raced->GetCueData();
        // All twenty steps must be finished before the markers are compared. The thread also
        // refers to this round's item and has to be joined before its object is destroyed.
        other.join();
        // The first position set was a fade-out's, so its marker comes first.
        EXPECT_EQ(Markers(*raced), (std::vector<std::string>{"FadeOut@20", "CueIn@18"}));
        EXPECT_EQ(raced->GetCuePosition(ptCueIn), Sec(18));
        EXPECT_EQ(raced->GetCuePosition(ptFadeOut), Sec(20));
        EXPECT_TRUE(SameObject(data, raced->GetCueData()));
    }
}

TEST_F(CueableItemTest, LaterMarkerOfATypeWinsAndEditsOfMarkersReachTheItem) {
    auto item = NewItem();
    auto first = MakeRef<TMarkerCueDataItem>(&instance_, MinSec(2, 0), ptOutro);
    item->GetCueData()->Add(Ref<IInterface>(first));
    item->GetCueData()->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&instance_, MinSec(2, 20), ptOutro)));
    EXPECT_EQ(item->GetCuePosition(ptOutro), MinSec(2, 20));

    // Taken after both markers are in, so that a different state below can only come from changing
    // the first marker's type.
    const int state = item->GetUpdateState();
    // Retyping the earlier marker gives the item a cue out at 2:00 and leaves the outro at 2:20,
    // as the later marker was already the one that answered for it.
    first->SetPositionType(ptCueOut);
    instance_.WaitUntilIdle();
    EXPECT_EQ(item->GetCuePosition(ptCueOut), MinSec(2, 0));
    EXPECT_EQ(item->GetCuePosition(ptOutro), MinSec(2, 20));
    // Views that compare the update state see the change.
    EXPECT_NE(item->GetUpdateState(), state);
    const int afterMarkers = item->GetUpdateState();
    item->SetTempo(2.0f);
    EXPECT_NE(item->GetUpdateState(), afterMarkers);
}

TEST_F(CueableItemTest, SettingAPositionMovesTheMarkerItIsReadFromAndZeroClearsTheType) {
    // Two outro markers: the later one answers, so it is the one that moves; both stay stored.
    auto item = Load("<CueData><CueDataItem Position=\"1200000000\" Class=\"Marker\" Type=\"Outro\"/>"
                     "<CueDataItem Position=\"1400000000\" Class=\"Marker\" Type=\"Outro\"/></CueData>");
    // The stored markers are at 120 and 140 seconds. The setter moves the one at 140 to 150 and
    // leaves the one at 120 alone, so a read afterwards returns what was just set.
    item->SetCuePosition(ptOutro, MinSec(2, 30));
    EXPECT_EQ(item->GetCuePosition(ptOutro), MinSec(2, 30));
    EXPECT_EQ(Markers(*item), (std::vector<std::string>{"Outro@120", "Outro@150"}));

    // The only marker of a type goes when its position is cleared, and so does the element.
    auto single = NewItem();
    single->SetCuePosition(ptCueOut, Sec(170));
    single->SetCuePosition(ptCueOut, TTimeValue{0});
    // This makes the list if need be, so the save below also shows that an existing but empty list
    // writes no CueData element.
    EXPECT_TRUE(Markers(*single).empty());
    EXPECT_EQ(single->GetCuePosition(ptCueOut), TTimeValue{0});
    EXPECT_EQ(SavedXML(*single), "<PlaylistItem Class=\"File\"/>");
}

TEST_F(CueableItemTest, LegacyCueElementsFollowTheCueData) {
    // The old elements are turned into markers after those of CueData, even though Ramp stands
    // before it in the text. Ramp becomes a Ramp1 marker at 15 seconds, and its Alternative, whose
    // text is not a number, an alternative marker at 0. The Ramp1 element has no Value or
    // Alternative, so it adds no marker and the position stays at 15.
    auto item = Load("<Ramp><Value>150000000</Value><Alternative>x</Alternative></Ramp>"
                     "<CueData><CueDataItem Position=\"10000000\" Class=\"Marker\" Type=\"CueIn\"/></CueData>"
                     "<Outro><Value>20000000</Value></Outro><Ramp1><Bogus>5</Bogus></Ramp1>");
    EXPECT_EQ(Markers(*item), (std::vector<std::string>{"CueIn@1", "Ramp1@15", "~Ramp1@0", "Outro@2"}));
    EXPECT_EQ(item->GetCuePosition(ptRamp1), Sec(15));
    EXPECT_EQ(item->GetCuePosition(ptOutro), Sec(2));
    EXPECT_EQ(item->GetCuePosition(ptCueIn), Sec(1));
}

TEST_F(CueableItemTest, PlayableAndCueableElementsRoundTrip) {
    for (const auto& format : {CommaFormat(), DotFormat()}) {
        // The decimal separator of this format applies until the end of the round, to both saving
        // and loading. Pitch is then written as -1,5 or -1.5, while whole numbers look the same in
        // both.
        TRegionalFormatScope scope(format);
        auto item = NewItem();
        item->SetTitle("T");
        item->SetFadeDuration(Sec(2));
        item->SetAmplification(-3.0f);
        item->SetTempo(-5.0f); // slower and lower are kept too
        item->SetPitch(-1.5f);
        item->GetStartActions()->Add(Ref<IInterface>(MakeRef<TTestAction>(&instance_)));
        item->SetCuePosition(ptCueOut, Sec(100));

        const std::string xml = SavedXML(*item);
        const std::string sep(1, format.decimalSeparator);
        EXPECT_NE(
            xml.find("<Title>T</Title><FadeDuration>20000000</FadeDuration><Amplification>-3</Amplification>"
                     "<StartActions><Action Class=\"TestAction\""),
            std::string::npos)
            << xml;
        EXPECT_NE(xml.find("</StartActions><Tempo>-5</Tempo><Pitch>-1" + sep +
                           "5</Pitch><CueData><CueDataItem Position=\"1000000000\" Class=\"Marker\" "
                           "Type=\"CueOut\"/></CueData></PlaylistItem>"),
                  std::string::npos)
            << xml;
        // The stop actions were not used, so no element is written for them.
        EXPECT_EQ(xml.find("StopActions"), std::string::npos);
        // A bit in the filter leaves that part out of the save; here it is the cue data.
        EXPECT_EQ(SavedXML(*item, TPlaylistItemDataFilter(1u << pidCueData)).find("CueData"),
                  std::string::npos);

        auto copy = NewItem();
        copy->LoadFromXML(item->SaveAsXML(CreateXMLDoc()));
        EXPECT_EQ(SavedXML(*copy), xml);
        EXPECT_FLOAT_EQ(copy->GetTempo(), -5.0f);
        EXPECT_EQ(copy->GetCuePosition(ptCueOut), Sec(100));
        EXPECT_EQ(copy->GetStartActions()->GetCount(), 1);
    }

    // Amplification, Tempo and Pitch in either decimal form; text that does not convert ends the load.
    auto item = Load("<Amplification>-3,5</Amplification><Tempo>2.5</Tempo><Pitch>1e1</Pitch>");
    EXPECT_FLOAT_EQ(item->GetAmplification(), -3.5f);
    EXPECT_FLOAT_EQ(item->GetTempo(), 2.5f);
    EXPECT_FLOAT_EQ(item->GetPitch(), 10.0f);
    // Covers text that is no number, a number with two separators and an element without text.
    // None of them falls back to zero: the load throws.
    for (const char* bad : {"<Amplification>loud</Amplification>", "<Tempo>1,2,3</Tempo>", "<Pitch/>"}) {
        EXPECT_THROW(Load(bad), EConvertError) << bad;
    }
    // Reading empties the action lists, tempo, pitch and cue data but keeps fade and gain.
    item->GetStartActions()->Add(Ref<IInterface>(MakeRef<TTestAction>(&instance_)));
    item->SetCuePosition(ptCueIn, Sec(1));
    item->LoadFromXML(ParseElement("<PlaylistItem/>"));
    EXPECT_FLOAT_EQ(item->GetAmplification(), -3.5f);
    EXPECT_FLOAT_EQ(item->GetTempo(), 0.0f);
    EXPECT_EQ(item->GetStartActions()->GetCount(), 0);
    EXPECT_EQ(item->GetCueData()->GetCount(), 0);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), TTimeValue{0});
}

// Amplification and envelope values have a lowest level that stands for silence, so minus infinity
// is turned into it. Tempo and pitch have no such level and refuse infinity of either sign. NaN
// and plus infinity are refused for gains too, and a refused call must leave the item as it was.
TEST_F(CueableItemTest, NonFiniteNumbersAreNeverStored) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto item = NewItem();
    item->SetAmplification(-3);
    item->SetTempo(5);
    item->SetPitch(-2);
    item->GetVolumeEnvelope()->Add(Sec(1), -6);
    // Snapshot of the valid values and the one envelope point, against which the item is compared
    // once all refused calls have been made.
    const std::string before = SavedXML(*item);
    // Refused: nothing changes.
    const std::vector<std::function<void()>> refused = {
        [&] { item->SetAmplification(nan); },
        [&] { item->SetAmplification(inf); },
        [&] { item->SetTempo(nan); },
        [&] { item->SetTempo(-inf); },
        [&] { item->SetPitch(inf); },
        [&] { item->GetVolumeEnvelope()->Add(Sec(2), nan); },
        [&] { item->GetVolumeEnvelope()->Add(Sec(2), inf); },
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_THROW(refused[i](), EConvertError) << i;
    }
    EXPECT_EQ(SavedXML(*item), before);

    // The level of a gain of 0 is silence.
    item->SetAmplification(20.0f * std::log10(0.0f));
    item->GetVolumeEnvelope()->Add(Sec(2), -inf);
    EXPECT_EQ(item->GetAmplification(), SilentLevel);
    // Index 1 is the point at 2 seconds, after the one at 1 second. The two refused additions at
    // the same time left no point behind.
    EXPECT_EQ(item->GetVolumeEnvelope()->GetValue(1), SilentLevel);
    auto copy = NewItem();
    copy->LoadFromXML(item->SaveAsXML(CreateXMLDoc()));
    EXPECT_EQ(SavedXML(*copy), SavedXML(*item));
    EXPECT_EQ(copy->GetAmplification(), SilentLevel);

    // Texts beyond the single range: below it is silence, above it does not convert.
    EXPECT_EQ(Load("<Amplification>-1E39</Amplification>")->GetAmplification(), SilentLevel);
    EXPECT_EQ(Load("<VolumeEnvelope><EnvelopePoint Position=\"1\" Value=\"-1e300\"/></VolumeEnvelope>")
                  ->GetVolumeEnvelope()
                  ->GetValue(0),
              SilentLevel);
    // A single reaches about 3.4e38, so 1E39 and 4e38 are both too large. The tempo of -1E39
    // throws although the same text is accepted as silence for an amplification.
    for (const char* bad :
         {"<Amplification>1E39</Amplification>", "<Tempo>-1E39</Tempo>", "<Pitch>1e300</Pitch>",
          "<VolumeEnvelope><EnvelopePoint Position=\"1\" Value=\"4e38\"/></VolumeEnvelope>"}) {
        EXPECT_THROW(Load(bad), EConvertError) << bad;
    }
}

TEST_F(CueableItemTest, AssignCopiesDeeplyAndChecksTheKind) {
    auto source = NewItem();
    source->SetCuePosition(ptCueOut, Sec(100));
    source->SetTempo(3.0f);
    source->SetFadeDuration(Sec(1));
    source->GetStopActions()->Add(Ref<IInterface>(MakeRef<TTestAction>(&instance_)));
    auto copy = Query<IPlaylistItem>(source->Clone());
    EXPECT_EQ(copy->GetCuePosition(ptCueOut), Sec(100));
    EXPECT_FLOAT_EQ(copy->GetTempo(), 3.0f);
    EXPECT_EQ(copy->GetFadeDuration(), Sec(1));
    EXPECT_EQ(copy->GetStopActions()->GetCount(), 1);
    // Equal counts would also hold if both items shared one action, so the objects themselves are
    // compared.
    EXPECT_FALSE(
        SameObject(copy->GetStopActions()->GetListItem(0), source->GetStopActions()->GetListItem(0)));
    // Moves the copy's marker to 50. Were the marker shared, the source would follow and no longer
    // read 100.
    copy->SetCuePosition(ptCueOut, Sec(50));
    EXPECT_EQ(source->GetCuePosition(ptCueOut), Sec(100));
    EXPECT_EQ(Markers(*source), (std::vector<std::string>{"CueOut@100"}));
    EXPECT_EQ(copy->GetCapabilities().Bits(), (1u << picPlayable) | (1u << picCueable));

    // A playable source that is not cueable: the lower layers are copied, then it fails.
    auto playable = MakeRef<TTestPlayableItem>(&instance_);
    playable->SetTitle("Stream");
    // A plain try block is used because the message is checked as well as the type. FAIL returns
    // from the test when nothing is thrown.
    try {
        copy->Assign(Ref<IPersistentListItem>(playable));
        FAIL();
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Item is not cueable");
    }
    // The title was copied before the failure, so an Assign that throws can leave its target
    // partly changed. Callers cannot count on the old state being kept.
    EXPECT_EQ(copy->GetTitle(), "Stream");
    // A source that is not playable at all.
    EXPECT_THROW(copy->Assign(Ref<IPersistentListItem>(MakeRef<TTestItem>(&instance_))), EOndavera);
    EXPECT_EQ(MakeRef<TPlaylistItemCueData>(&instance_, nullptr)->Clone()->GetXMLNodeName(), "CueData");
    // A clone of an item's cue data is cue data of another class, not the one tied to items, yet
    // it keeps the element name it is saved under.
    EXPECT_FALSE(dynamic_cast<TPlaylistItemCueData*>(copy->GetCueData()->Clone().get()));
}

// Actions and cue data are made on first use: until then they read as empty, a save and a
// copy leave them out, and whoever looks first (an observer, another lock, another thread)
// sees what a part made at construction would have shown.
TEST_F(CueableItemTest, PartsMadeOnFirstUseActAsIfAlwaysThere) {
    auto item = NewItem();
    auto recorder = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    item->AddObserver(recorder->Handle());
    // The text of an item with no parts made. It serves as the baseline twice below: after empty
    // parts have been made, and for a clone of an untouched item.
    const std::string fresh = item->GetFilteredXML({});
    EXPECT_EQ(fresh.find("Actions"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("CueData"), std::string::npos) << fresh;

    // The lock a list gives the item before the cue data exists is the one it gets.
    const Ref<IMutex> shared(MakeRef<TMutex>(TLockRank::Playlist));
    item->SetSharedLock(shared);
    Ref<ICueData> data = item->GetCueData();
    EXPECT_EQ(dynamic_cast<TPlaylistItemCueData&>(*data).CurrentLock().get(), shared.get());
    EXPECT_EQ(data->GetCount(), 0);
    EXPECT_TRUE(SameObject(data, item->GetCueData()));
    Ref<IActionList> start = item->GetStartActions();
    EXPECT_EQ(start->GetCount(), 0);
    EXPECT_TRUE(SameObject(start, item->GetStartActions()));
    EXPECT_FALSE(SameObject(start, item->GetStopActions()));
    // Making the parts is not a change to the item's content: while they are empty, the saved text
    // stays the same.
    EXPECT_EQ(item->GetFilteredXML({}), fresh);

    // The observer added before the cue data existed hears its changes.
    data->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&instance_, Sec(7), ptCueIn)));
    instance_.WaitUntilIdle();
    const auto changes = ItemChanges(recorder);
    ASSERT_FALSE(changes.empty());
    EXPECT_NE(changes.back() & cdPICueData, 0u);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), Sec(7));

    // Copying from an item that never made its parts empties the ones made here.
    start->Add(Ref<IInterface>(MakeRef<TTestAction>(&instance_)));
    // The source has no lists to copy from, which must count as empty lists. Skipping them would
    // leave the action and the marker added above in place.
    item->Assign(Ref<IPersistentListItem>(NewItem()));
    EXPECT_EQ(item->GetStartActions()->GetCount(), 0);
    EXPECT_EQ(item->GetCueData()->GetCount(), 0);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), TTimeValue{0});
    auto copy = Query<IPlaylistItem>(NewItem()->Clone());
    EXPECT_EQ(copy->GetFilteredXML({}), fresh);

    // Threads racing for the first use all get the same part.
    for (int round = 0; round < 20; ++round) {
        auto raced = NewItem();
        raced->SetSharedLock(shared);
        // Each thread writes only its own slot, and the slots are compared after the join, so the
        // test itself needs no lock.
        Ref<ICueData> seen[2];
        Ref<IActionList> actions[2];
        std::thread other([&] {
            seen[1] = raced->GetCueData();
            actions[1] = raced->GetStopActions();
        });
        seen[0] = raced->GetCueData();
        actions[0] = raced->GetStopActions();
        other.join();
        EXPECT_TRUE(SameObject(seen[0], seen[1]));
        EXPECT_TRUE(SameObject(actions[0], actions[1]));
        // The list must have the shared lock whichever thread made it.
        EXPECT_EQ(dynamic_cast<TPlaylistItemCueData&>(*seen[0]).CurrentLock().get(), shared.get());
    }
}

TEST_F(CueableItemTest, PlaceholdersAndRampTexts) {
    auto item = NewItem();
    item->SetDuration(MinSec(3, 0));
    item->SetCuePosition(ptCueIn, Sec(1.5));
    item->SetCuePosition(ptRamp1, Sec(10));
    item->SetCuePosition(ptRamp2, MinSec(3, 30)); // beyond the end: counts to the end
    // Position names are matched by case: CueIn gives the stored units of 1.5 seconds, and cuein
    // gives empty text.
    EXPECT_EQ(ExpandPlaceholders("%c{CueIn}|%c{cuein}", item.get(), TDateTime(), TTimeValue{}), "15000000|");

    // Times run from the cue in when no position is given: 10 less 1.5 is 8.5, shown as 00:08. The
    // second ramp is cut to the duration, so 180 less 1.5 is 178.5, shown as 02:58. Fractions are
    // dropped, not rounded.
    EXPECT_EQ(FormatRampTimes(Ref<IPlaylistItem>(item), std::nullopt, false, "nn:ss"), "00:08/02:58");
    EXPECT_EQ(FormatRampTimes(Ref<IPlaylistItem>(item), std::nullopt, true, "nn:ss"), "00:08");
    // At 20 seconds the first ramp, at 10, has passed, so the single time shown is that of the
    // second: 180 less 20 is 160 seconds, or 02:40.
    EXPECT_EQ(FormatRampTimes(Ref<IPlaylistItem>(item), Sec(20), true, "nn:ss"), "02:40");
    // From 5 seconds on, the ramps are 5 and 175 seconds away. The second flag drops the leading
    // zero of the minutes, which turns 00:05 into 0:05.
    EXPECT_EQ(FormatRampTimesEx(Ref<IPlaylistItem>(item), Sec(5), "nn:ss", false, true, true),
              "0:05/2:55/0:00");
    // At 4:00 both ramps are over. The last flag decides whether that reads as a zero time or, as
    // in the next call, as empty text.
    EXPECT_EQ(FormatRampTimesEx(Ref<IPlaylistItem>(item), MinSec(4, 0), "nn:ss", true, false, true), "00:00");
    EXPECT_EQ(FormatRampTimesEx(Ref<IPlaylistItem>(item), MinSec(4, 0), "nn:ss", true, false, false), "");
    EXPECT_EQ(FormatRampTimesEx(Ref<IPlaylistItem>(MakeRef<TTestItem>(&instance_)), std::nullopt, "nn:ss",
                                true, true, true),
              "");
}

TEST_F(CueableItemTest, PlayLogReadsTheItemBeforeTheLogger) {
    // Through the interface, as sources log; lock-rank builds abort when the item (playlist
    // rank) is read under the logger's lock.
    Ref<ILogger> logger(MakeRef<TLogger>(&instance_));
    auto recorder = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    // Observing starts before anything is logged, so that the start message is caught as well as
    // the stop.
    logger->AddObserver(recorder->Handle());
    auto item = NewItem();
    item->SetTitle("Song");
    logger->StartLog(Ref<IPlaylistItem>(item));
    // The played time of 9.99 seconds is logged as 9: whole seconds, cut and not rounded.
    logger->StopLog(Ref<IPlaylistItem>(item), Sec(9.99));
    Ref<ILogEntryList> entries = logger->GetEntries();
    ASSERT_EQ(entries->GetCount(), 2);
    EXPECT_EQ(entries->GetItem(0)->GetMessage(), "Start: File (Song)");
    EXPECT_EQ(entries->GetItem(1)->GetMessage(), "Stop: File (Song) (9 seconds)");
    instance_.WaitUntilIdle();
    std::vector<std::string> published;
    for (const auto& record : recorder->Records()) {
        // Searching backwards from index 0 can only match at the start, so this tests for the
        // prefix. Messages of other types are left out of the comparison.
        if (record.message->GetMessageType().rfind("ITEM_", 0) == 0) {
            // The message carries the item as XML text in its first value, so a listener can read
            // it without having the item itself.
            EXPECT_EQ(record.message->GetData(0).AsString(), item->GetXML());
            published.push_back(record.message->GetMessageType());
        }
    }
    EXPECT_EQ(published, (std::vector<std::string>{"ITEM_START", "ITEM_STOP"}));
}

} // namespace
} // namespace ondavera::test
