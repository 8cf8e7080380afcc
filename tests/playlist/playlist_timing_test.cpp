/*
 * Checks the times a playlist works out for its items: estimated start, time since the last break,
 * effective fixed time, next fixed item and summed durations. A test usually fills the shared
 * list, lets pending item edits settle, runs one pass from a chosen start and compares the results
 * by index. Some tests first move the clock or enter players. One compares a pass continued append
 * by append with a single pass over an equal list, and the last compares the timing read in one go
 * with the item getters.
 */
#include "playlist_fixtures.h"

#include "core/text/format.h"
#include "playlist/items/break_item.h"

namespace ondavera::test {
namespace {

// The manual clock's day; the clock starts at noon.
constexpr double Today = 46000;
// Double days: a millisecond is enough.
constexpr double Tolerance = 0.001 / 86400;

// Times are doubles in days: the whole part is the date and the fraction the time of day, so Today
// + Clock(10, 30) is half past ten today. A time that does not exist is exactly -1, which is why
// those checks use EXPECT_EQ while real times are compared with the tolerance.
class PlaylistTimingTest : public PlaylistTest {
protected:
    PlaylistTimingTest() : list_(MakeRef<TPlayedPlaylist>(&instance_)) {}

    // Returns the item so that a test can keep it or change it straight after adding, as in
    // Add(...)->SetDisabled(true). Such a change still has to settle before a pass can count it.
    Ref<IPlaylistItem> Add(Ref<IPlaylistItem> item) {
        list_->Add(Ref<IInterface>(item));
        return item;
    }
    // `fixedTime` is a time of day without a date; the pass supplies the date. It is set before
    // the item is added, so the list first sees the item with its fixed time in place.
    Ref<IPlaylistItem> AddFixed(const std::string& title, double seconds, double fixedTime) {
        Ref<IPlaylistItem> item = Silence(title, seconds);
        item->SetStartTime(sttFixed, TDateTime(fixedTime));
        return Add(item);
    }
    // The pass from `start` (time of day, today), once the item edits have reached the list
    // and run their own passes.
    void Pass(double start) {
        // Without this, a pass set off by an earlier edit could run after the one below and
        // replace its results.
        Settle();
        list_->CalculateTimes(TDateTime(Today + start));
    }
    double Time(int index, TBacktimingType type) { return list_->GetBacktiming(index, type).Value; }

    // Tests fill its `players` by hand with pairs of item and player; the pass then treats such an
    // item as playing.
    Ref<TPlayedPlaylist> list_;
};

// Start 10:00; A (3 min), B (break), C (2 min, fixed at 10:30), D (1 min).
TEST_F(PlaylistTimingTest, TheWorkedExample) {
    Add(Silence("A", 180));
    Add(NewItem("Break", "B"));
    Ref<IPlaylistItem> c = AddFixed("C", 120, Clock(10, 30));
    Add(Silence("D", 60));
    Pass(Clock(10, 0));

    // C keeps the estimate of 10:03, where A ends, although it is fixed at 10:30. The fixed time
    // moves what follows, so D comes at 10:30 + 2 min = 10:32. The break takes no time and
    // restarts the second column behind it: 0 for C, and 10:32 - 10:03 = 29 min for D. Up to and
    // including the break there is no earlier break to count from, and the value equals the
    // estimate, date included.
    const struct {
        double estimated;
        double sinceLastBreak;
    } expected[] = {
        {Today + Clock(10, 0), Today + Clock(10, 0)},
        {Today + Clock(10, 3), Today + Clock(10, 3)},
        {Today + Clock(10, 3), 0},
        {Today + Clock(10, 32), Clock(0, 29)},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(Time(i, btEstimated), expected[i].estimated, Tolerance) << i;
        EXPECT_NEAR(Time(i, btSinceLastBreak), expected[i].sinceLastBreak, Tolerance) << i;
        EXPECT_EQ(Time(i, btReal), -1) << i;
    }
    EXPECT_NEAR(Time(2, btEffectiveFixed), Today + Clock(10, 30), Tolerance);
    EXPECT_EQ(Time(3, btEffectiveFixed), -1);
    EXPECT_TRUE(SameObject(list_->GetNextFixItem(), c));
    EXPECT_NEAR(list_->GetNextFixTime().Value, Today + Clock(10, 30), Tolerance);
    // The durations add up item lengths, 180 + 120 + 60 = 360 s. The 27 min between the end of A
    // and the fixed time of C are not part of them.
    EXPECT_EQ(list_->GetDuration(), Sec(360));
    EXPECT_EQ(list_->GetActiveDuration(), Sec(360));
    EXPECT_EQ(list_->GetBacktimedDuration(), Sec(360));

    // An anchor 20 s into C puts the anchor on the fixed time.
    c->SetCuePosition(ptAnchor, Sec(20));
    Pass(Clock(10, 0));
    // C now has to start 20 s early, at 10:29:40, and D follows its 2 min later.
    EXPECT_NEAR(Time(2, btEffectiveFixed), Today + Clock(10, 29, 40), Tolerance);
    EXPECT_NEAR(Time(3, btEstimated), Today + Clock(10, 31, 40), Tolerance);
}

TEST_F(PlaylistTimingTest, AStreamOfOpenLengthBreaksTheChainUntilAFixedTime) {
    Add(Silence("A", 60));
    Ref<IPlaylistItem> stream = Add(NewItem("InfiniteStream", "Live"));
    Add(Silence("B", 60));
    AddFixed("C", 60, Clock(11, 0));
    Add(Silence("D", 60));
    Pass(Clock(10, 0));
    EXPECT_NEAR(Time(1, btEstimated), Today + Clock(10, 1), Tolerance);
    // B gets no estimate because the stream before it has no known end.
    EXPECT_EQ(Time(2, btEstimated), -1);
    // The fixed item restarts the chain; it is estimated at the running time.
    EXPECT_NEAR(Time(3, btEstimated), Today + Clock(10, 1), Tolerance);
    // D counts from C's fixed time, 11:00 plus 60 s, and not from C's estimate of 10:01.
    EXPECT_NEAR(Time(4, btEstimated), Today + Clock(11, 1), Tolerance);

    // A stream already played does not break it.
    stream->SetHistoryFlag(true);
    Pass(Clock(10, 0));
    // With the stream left out, B follows A directly, at 10:00 plus 60 s.
    EXPECT_NEAR(Time(2, btEstimated), Today + Clock(10, 1), Tolerance);
}

TEST_F(PlaylistTimingTest, SkippedItemsTakeNoTimeButCountInTheDurations) {
    Add(Silence("A", 60));
    Add(Silence("Disabled", 60))->SetDisabled(true);
    Ref<IPlaylistItem> quiet = Add(Silence("NoBacktiming", 60));
    // The options are read, extended and written back, so the item keeps those it already has.
    TPlaylistItemOptions options = quiet->GetOptions();
    options.Include(pioNoBacktiming);
    quiet->SetOptions(options);
    Add(Silence("History", 60))->SetHistoryFlag(true);
    Add(Silence("B", 60));
    Pass(Clock(10, 0));
    // Indices 1 to 3 are the disabled, the no-backtiming and the history item. B at index 4 starts
    // right after A's 60 s, as if they were not there.
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(Time(i, btEstimated), -1) << i;
    }
    EXPECT_NEAR(Time(4, btEstimated), Today + Clock(10, 1), Tolerance);
    // Five items of 60 s make 300 s. One of the three skipped items drops out of the active
    // duration, leaving 240 s; all three drop out of the backtimed one, leaving A and B with 120
    // s.
    EXPECT_EQ(list_->GetDuration(), Sec(300));
    EXPECT_EQ(list_->GetActiveDuration(), Sec(240));
    EXPECT_EQ(list_->GetBacktimedDuration(), Sec(120));
}

// Items appended one update at a time get the times one pass over the whole list gives; an
// edit, a removal or a move in between is counted too.
TEST_F(PlaylistTimingTest, AppendsContinueThePassAndOtherChangesRedoIt) {
    const TDateTime start(Today + Clock(10, 0));
    // Each call makes new but equal items, so two lists can be compared without sharing any.
    // Breaks are at 1, 5 and 9, item 6 is fixed at 11:00, and the silences last 60 + i seconds, so
    // a missed or misplaced item shows in the times.
    auto make = [&](int n) {
        std::vector<Ref<IPlaylistItem>> items;
        for (int i = 0; i < n; ++i) {
            Ref<IPlaylistItem> item = i % 4 == 1 ? NewItem("Break", Format("B%d", i)) : Silence(Format("S%d", i), 60 + i);
            if (i == 6) {
                item->SetStartTime(sttFixed, TDateTime(Clock(11, 0)));
            }
            items.push_back(item);
        }
        return items;
    };
    // Flattens the results into one row: three values per item, then two durations and the next
    // fixed time, so 12 items give 39 values. Settling comes first so that pending passes are done
    // before the list is read.
    auto times = [&](const Ref<TPlaylist>& list) {
        Settle();
        std::vector<double> values;
        for (int i = 0; i < list->GetCount(); ++i) {
            for (TBacktimingType type : {btEstimated, btSinceLastBreak, btEffectiveFixed}) {
                values.push_back(list->GetBacktiming(i, type).Value);
            }
        }
        values.push_back(static_cast<double>(list->GetDuration().count()));
        values.push_back(static_cast<double>(list->GetBacktimedDuration().count()));
        values.push_back(list->GetNextFixTime().Value);
        return values;
    };
    // The same steps on a list of one pass each time.
    auto expect = [&](const Ref<TPlaylist>& list, const std::vector<Ref<IPlaylistItem>>& items,
                      const std::function<void(const Ref<TPlaylist>&, const std::vector<Ref<IPlaylistItem>>&)>& steps) {
        Ref<TPlaylist> whole = MakeRef<TPlaylist>(&instance_);
        whole->SetBaseTime(start);
        std::vector<Ref<IPlaylistItem>> copies = make(static_cast<int>(items.size()));
        std::vector<Ref<IInterface>> added(copies.begin(), copies.end());
        AddInOneUpdate(*whole, added);
        steps(whole, copies);
        whole->CalculateTimes(start);
        const std::vector<double> got = times(list);
        const std::vector<double> wanted = times(whole);
        ASSERT_EQ(got.size(), wanted.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The tolerance is far below one, so the duration counts in the row have to be equal
            // in effect.
            EXPECT_NEAR(got[i], wanted[i], Tolerance) << i;
        }
    };
    const auto none = [](const Ref<TPlaylist>&, const std::vector<Ref<IPlaylistItem>>&) {};

    Ref<TPlaylist> list = MakeRef<TPlaylist>(&instance_);
    list->SetBaseTime(start);
    std::vector<Ref<IPlaylistItem>> items = make(12);
    // Each Add stands outside an update scope, so the list takes in the items one by one. The
    // fixed item 6 is among these eight.
    for (int i = 0; i < 8; ++i) {
        list->Add(Ref<IInterface>(items[static_cast<std::size_t>(i)]));
    }
    expect(list, {items.begin(), items.begin() + 8}, none);

    // An edited item before the end, then more appends.
    items[2]->SetDuration(Sec(300));
    Settle();
    list->Add(Ref<IInterface>(items[8]));
    list->Add(Ref<IInterface>(items[9]));
    const auto edited = [](const Ref<TPlaylist>&, const std::vector<Ref<IPlaylistItem>>& copies) {
        copies[2]->SetDuration(Sec(300));
    };
    expect(list, {items.begin(), items.begin() + 10}, edited);

    // A removal and a move, each followed by an append.
    list->Delete(0);
    list->Add(Ref<IInterface>(items[10]));
    list->Move(0, 5);
    list->Add(Ref<IInterface>(items[11]));
    // `whole` starts with all 12 items, so the last two are taken out and added back at the end.
    // Deleting from the highest index down keeps the lower indices valid. The move concerns places
    // 0 to 5, so it makes no difference that the list under test got item 10 before it.
    expect(list, items, [&](const Ref<TPlaylist>& whole, const std::vector<Ref<IPlaylistItem>>& copies) {
        edited(whole, copies);
        UpdateScope update(*whole);
        whole->Delete(11);
        whole->Delete(10);
        whole->Delete(0);
        whole->Move(0, 5);
        whole->Add(Ref<IInterface>(copies[10]));
        whole->Add(Ref<IInterface>(copies[11]));
        update.End();
    });

    // Another start redoes the pass.
    list->SetBaseTime(TDateTime(Today + Clock(9, 0)));
    list->Add(Ref<IInterface>(Silence("Last", 30)));
    // The first item's time shows that the append did not just carry on from the pass that began
    // at 10:00.
    EXPECT_NEAR(list->GetBacktiming(0, btEstimated).Value, Today + Clock(9, 0), Tolerance);
}

// A pass over no items still has to leave defined results: durations of 0, no next fixed item and
// a next fixed time of -1.
TEST_F(PlaylistTimingTest, AnEmptyPlaylist) {
    Pass(Clock(10, 0));
    EXPECT_EQ(list_->GetDuration(), Sec(0));
    EXPECT_EQ(list_->GetActiveDuration(), Sec(0));
    EXPECT_EQ(list_->GetBacktimedDuration(), Sec(0));
    EXPECT_FALSE(list_->GetNextFixItem());
    EXPECT_EQ(list_->GetNextFixTime().Value, -1);
}

TEST_F(PlaylistTimingTest, AFixedTimeFallsOnTodaysDateEvenWhenPast) {
    AddFixed("Morning", 60, Clock(5, 0));
    struct Case {
        double now;
        double expected;
    };
    // At 14:00 the fixed time is nine hours past and still falls on today. One minute into the
    // next day it moves along to Today + 1.
    for (const Case& c :
         {Case{Today + Clock(14, 0), Today + Clock(5, 0)}, Case{Today + Clock(4, 0), Today + Clock(5, 0)},
          Case{Today + 1 + Clock(0, 1), Today + 1 + Clock(5, 0)}}) {
        // The clock and the start of the pass move together. Pass() does not fit here, since it
        // would add Today to a value that already has its date.
        clock_.clock.SetNow(TDateTime(c.now));
        Settle();
        list_->CalculateTimes(TDateTime(c.now));
        EXPECT_NEAR(Time(0, btEffectiveFixed), c.expected, Tolerance) << c.now;
        EXPECT_NEAR(list_->GetNextFixTime().Value, c.expected, Tolerance) << c.now;
    }
}

// A fixed time just after midnight whose anchor reaches back before it stays on today's date, at
// the end of the day, rather than moving to the day before.
TEST_F(PlaylistTimingTest, AnAnchorReachingBackOverMidnightStaysWithinTheDay) {
    Ref<IPlaylistItem> item = AddFixed("News", 60, Clock(0, 0, 10));
    item->SetCuePosition(ptAnchor, Sec(20));
    Pass(Clock(12, 0));
    // 0:00:10 less 20 s is 10 s before midnight; keeping just the time of day gives 23:59:50 on
    // today's date.
    EXPECT_NEAR(Time(0, btEffectiveFixed), Today + Clock(23, 59, 50), Tolerance);
    EXPECT_NEAR(list_->GetNextFixTime().Value, Today + Clock(23, 59, 50), Tolerance);
    EXPECT_NEAR(Time(0, btEstimated), Today + Clock(12, 0), Tolerance);
}

TEST_F(PlaylistTimingTest, OnlyTheFirstFixedItemThatIsNotPlayingIsNext) {
    Ref<IPlaylistItem> playing = AddFixed("Playing", 60, Clock(10, 0));
    Ref<IPlaylistItem> first = AddFixed("First", 60, Clock(10, 30));
    AddFixed("Second", 60, Clock(11, 0));
    auto player = MakeRef<TFakePlayer>();
    player->startTime = TDateTime(Today + Clock(10, 0));
    // Its player makes the 10:00 item count as playing, so the search goes past it and stops at
    // 10:30, before the item at 11:00.
    list_->players.emplace_back(playing, player);
    Pass(Clock(10, 0));
    EXPECT_TRUE(SameObject(list_->GetNextFixItem(), first));
    EXPECT_NEAR(list_->GetNextFixTime().Value, Today + Clock(10, 30), Tolerance);
}

TEST_F(PlaylistTimingTest, APlayingItemCountsFromWhenItStarted) {
    Ref<IPlaylistItem> a = Add(Silence("A", 240));
    Add(Silence("B", 60));
    auto player = MakeRef<TFakePlayer>();
    player->position = Sec(120);
    player->startTime = TDateTime(Today + Clock(9, 58));
    list_->players.emplace_back(a, player);
    Pass(Clock(10, 0));
    // A itself is estimated at the running time, but B follows A's real end: 9:58 + 4 min = 10:02.
    // The backtimed duration takes only what is left of A, 240 - 120 + 60 = 180 s.
    EXPECT_NEAR(Time(0, btEstimated), Today + Clock(10, 0), Tolerance);
    EXPECT_NEAR(Time(1, btEstimated), Today + Clock(10, 2), Tolerance);
    EXPECT_EQ(list_->GetBacktimedDuration(), Sec(180));

    // Started from 1 min in: it ends 3 min after its start.
    player->startPos = Sec(60);
    Pass(Clock(10, 0));
    EXPECT_NEAR(Time(1, btEstimated), Today + Clock(10, 1), Tolerance);

    // Stopped while the pass read it: the remaining 2 min count from the running time.
    player->stopAfterFirstState = true;
    Pass(Clock(10, 0));
    EXPECT_NEAR(Time(1, btEstimated), Today + Clock(10, 2), Tolerance);
}

TEST_F(PlaylistTimingTest, APlayingCueableItemRestartsABrokenChain) {
    Add(NewItem("InfiniteStream", "Live"));
    Ref<IPlaylistItem> a = Add(Silence("A", 240));
    Add(Silence("B", 60));
    Pass(Clock(10, 0));
    // Without a player A cannot restart the chain: it has no fixed time and follows a stream
    // without a known end.
    EXPECT_EQ(Time(2, btEstimated), -1);
    auto player = MakeRef<TFakePlayer>();
    player->state = psFading;
    player->position = Sec(200);
    player->startTime = TDateTime(Today + Clock(10, 0));
    list_->players.emplace_back(a, player);
    Pass(Clock(10, 0));
    // A fading item still counts as playing. B's time comes from the player's start, 10:00 + 240 s
    // = 10:04; counting the 40 s left at position 200 would give 10:00:40.
    EXPECT_NEAR(Time(2, btEstimated), Today + Clock(10, 4), Tolerance);
}

// The pass reads each item in one go; what it reads must be what the item answers.
TEST_F(PlaylistTimingTest, TheTimingOfEachItemKindIsWhatItsGettersAnswer) {
    Ref<IPlaylistItem> cued = Silence("Cued", 200, 2, 190, 195, 180);
    cued->SetCuePosition(ptAnchor, Sec(4));
    Ref<IPlaylistItem> container = Query<IPlaylistItem>(NewContainerPlaylistItem(&instance_));
    Query<IContainerPlaylistItem>(container)->GetPlaylist()->Add(
        Ref<IInterface>(Silence("Inner", 30, 1, 20)));
    std::vector<Ref<IPlaylistItem>> items = {cued, container, Silence("Short", 3, 5)};
    for (const char* kind :
         {"File", "Stream", "InfiniteStream", "NetworkFile", "Break", "Command", "Dummy"}) {
        Ref<IPlaylistItem> item = NewItem(kind, kind);
        item->SetDuration(Sec(42));
        items.push_back(item);
    }
    // The kinds follow the three items above, so 3 is File, 4 Stream, 5 InfiniteStream and 6
    // NetworkFile. Another item put in front would shift these settings to the wrong kinds.
    items[3]->SetCuePosition(ptCueOut, Sec(40));
    items[4]->SetHistoryFlag(true);
    items[5]->SetDisabled(true);
    items[6]->SetStartTime(sttFixed, TDateTime(Clock(7, 30)));
    for (const Ref<IPlaylistItem>& item : items) {
        list_->Add(Ref<IInterface>(item));
    }
    Settle();
    for (const Ref<IPlaylistItem>& item : items) {
        auto* base = dynamic_cast<TPlaylistItem*>(item.get());
        ASSERT_TRUE(base);
        // The timing is read inside an open update, once with null and once with the lock the list
        // holds; both ways have to give the same values.
        for (bool held : {false, true}) {
            TPlaylistItemTiming timing;
            list_->BeginUpdate();
            base->GetTiming(timing, held ? list_->HeldLock() : nullptr);
            list_->EndUpdate();
            const std::string name = item->GetTitle();
            EXPECT_EQ(timing.playbackDuration, item->GetEffectivePlaybackDuration()) << name;
            EXPECT_EQ(timing.playbackEnd, item->GetEffectivePlaybackEnd()) << name;
            // For an item that cannot be cued the timing holds an anchor of 0, so the getter is
            // asked only when the item is cueable.
            EXPECT_EQ(timing.anchor, item->IsCueable() ? item->GetCuePosition(ptAnchor) : Sec(0)) << name;
            EXPECT_EQ(timing.fixedTime, item->GetStartTime(sttFixed)) << name;
            EXPECT_EQ(timing.options, item->GetOptions()) << name;
            EXPECT_EQ(timing.history, item->GetHistoryFlag()) << name;
            EXPECT_EQ(timing.disabled, item->GetDisabled()) << name;
        }
    }
}

} // namespace
} // namespace ondavera::test
