/*
 * Tests for the behaviour audio sources share, driven through a probe source that records the
 * calls to its own DoStart, DoStop and the like. Each test makes an item, wraps it in a probe with
 * chosen options, moves the manual clock and then compares the recorded calls, the play log, the
 * action journal and the posted messages. Log lines and action runs may come after Start or Stop
 * has returned, so a test calls Settle before it looks at them. Looking at the play log with Take
 * also empties it, so each check sees only what happened since the last one.
 */
#include "source_fixtures.h"

#include "playlist/items/cueable_item.h"

#include <condition_variable>

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;

// Turns seconds into time values, ten million to the second: Sec(2) is 20000000, the figure seen
// in the fade test. Parts smaller than one time value are cut off.
constexpr TTimeValue Sec(double s) {
    return TTimeValue{static_cast<std::int64_t>(s * TimeValuesPerSecond)};
}

// Builds the set from a braced list; empty braces give a source that neither logs nor runs action
// lists.
TAudioSourceOptions Options(std::initializer_list<TAudioSourceOption> options) {
    TAudioSourceOptions set;
    for (TAudioSourceOption option : options) {
        set.Include(option);
    }
    return set;
}

// An item that wants to know when its source starts; it notes it in the play log.
class TNotifiedItem final : public TCueablePlaylistItem, public virtual INotifyItemStarted {
public:
    explicit TNotifiedItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("NotifiedTest")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TNotifiedItem)

    void ItemStarted(const Ref<IAudioSource>& iSource) override {
        // Writes to the play log itself, so the order of being told and being logged can be read
        // from one list. A call with a source other than the expected one shows as a longer line
        // and fails the comparison.
        log->lines.Add(std::string("told") + (SameObject(iSource, expected) ? "" : " by another source"));
    }

    // Must be set before a source that logs starts this item, as ItemStarted uses it unchecked.
    TPlayLog* log = nullptr;
    IAudioSource* expected = nullptr;
};

class AudioSourceTest : public SourceTest {
protected:
    // The options are set before the source is handed out, so no test can start it with others.
    Ref<TProbeSource> Probe(const Ref<IPlaylistItem>& item, TAudioSourceOptions options) {
        auto source = Watch(MakeRef<TProbeSource>(&instance_, item));
        source->SetOptions(options);
        return source;
    }
    // A silence item with journal actions "started" and "stopped".
    Ref<IPlaylistItem> Song() {
        Ref<IPlaylistItem> item = NewItem("Silence", "Song");
        item->GetStartActions()->Copy(Ref<IPersistentList>(JournalActions("started")));
        item->GetStopActions()->Copy(Ref<IPersistentList>(JournalActions("stopped")));
        return item;
    }
    // Works on its own copy; for lines whose order depends on which thread runs first.
    static std::vector<std::string> Sorted(std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_F(AudioSourceTest, StartAndStopAreLoggedWithThePlayedTime) {
    auto source = Probe(Song(), Options({asoLogging}));
    source->Start();
    // The played time comes from this clock and not from real time: 3500 ms are logged as exactly
    // 35000000.
    clock_.clock.Advance(3500ms);
    source->Stop();
    Settle();
    EXPECT_EQ(source->Calls(), (std::vector<std::string>{"DoStart", "DoStop"}));
    EXPECT_EQ(playLog_->lines.Take(), (std::vector<std::string>{"start Song", "stop Song 35000000"}));
    // Without asoWorkActionLists no action runs.
    EXPECT_TRUE(actionJournal.Take().empty());
}

TEST_F(AudioSourceTest, RepeatedCallsAndCallsWhileStoppedChangeNothing) {
    auto source = Probe(Song(), Options({asoLogging, asoWorkActionLists}));
    // The source has never been started, so these three must reach neither the probe nor the log
    // nor the action lists.
    source->Pause();
    source->Stop();
    source->FadeOut(Sec(1));
    Settle();
    EXPECT_TRUE(source->Calls().empty());
    EXPECT_TRUE(playLog_->lines.Take().empty());
    EXPECT_TRUE(actionJournal.Take().empty());

    source->Start();
    // A start while playing is ignored as a whole: no second DoStart, log line or action run.
    source->Start();
    Settle();
    EXPECT_EQ(source->Calls(), (std::vector<std::string>{"DoStart"}));
    EXPECT_EQ(playLog_->lines.Take(), (std::vector<std::string>{"start Song"}));
    EXPECT_EQ(actionJournal.Take(), (std::vector<std::string>{"started on other"}));
    EXPECT_TRUE(source->GetIsPlaying());
}

TEST_F(AudioSourceTest, PauseIsLoggedAsAStopAndTheNextStartStartsAgain) {
    auto source = Probe(Song(), Options({asoLogging, asoWorkActionLists}));
    source->Start();
    clock_.clock.Advance(1000ms);
    source->Pause();
    // These four seconds fall in the pause and count in neither entry: the first stop logs 1
    // second, and the second only the half second since the new start.
    clock_.clock.Advance(4000ms);
    source->Start();
    clock_.clock.Advance(500ms);
    source->Stop();
    Settle();
    EXPECT_EQ(source->Calls(), (std::vector<std::string>{"DoStart", "DoPause", "DoStart", "DoStop"}));
    EXPECT_EQ(playLog_->lines.Take(), (std::vector<std::string>{"start Song", "stop Song 10000000", "start Song",
                                                                "stop Song 5000000"}));
    // Each list runs on a thread of its own, so only the set of runs is fixed.
    EXPECT_EQ(Sorted(actionJournal.Take()), (std::vector<std::string>{"started on other", "started on other",
                                                                      "stopped on other", "stopped on other"}));
}

TEST_F(AudioSourceTest, LoggingFollowsTheSourceTheItemAndTheAir) {
    struct Case {
        const char* name;
        bool sourceLogs;
        bool itemNoLogging;
        bool onAir;
        bool noLoggingOffAir;
        bool logged;
    };
    // The off-air option matters only off air: the first case has it set and is still logged. The
    // source's own option and the item's pioNoLogging each suffice to silence the log on air.
    const Case cases[] = {
        {"on air", true, false, true, true, true},
        {"source does not log", false, false, true, false, false},
        {"item not to be logged", true, true, true, false, false},
        {"off air, no logging off air", true, false, false, true, false},
        {"off air, logging off air", true, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IPlaylistItem> item = Song();
        if (c.itemNoLogging) {
            // Reads the options, adds one and writes them back, so the item keeps those it had.
            TPlaylistItemOptions options = item->GetOptions();
            options.Include(pioNoLogging);
            item->SetOptions(options);
        }
        instance_.SetOnAir(c.onAir);
        // The default set already holds goNoLoggingOffAir, so a case only ever has to take it out.
        TGlobalOptions global = DefaultGlobalOptions;
        if (!c.noLoggingOffAir) {
            global.Exclude(goNoLoggingOffAir);
        }
        instance_.SetOptions(global);
        auto track = MakeRef<TTrackCueDataItem>(&instance_, Sec(1));
        track->SetTitle("Intro");
        track->GetArtists()->Add("Band");
        auto source = Probe(item, c.sourceLogs ? Options({asoLogging}) : Options({}));

        source->Start();
        source->BeginUpdate();
        // Reaching a track is logged like a start, with title and artist, and follows the same
        // rule as the song: either all three lines appear or none.
        source->Reach(Ref<ICueDataItem>(track));
        source->EndUpdate();
        source->Stop();
        Settle();
        const std::vector<std::string> expected =
            c.logged ? std::vector<std::string>{"start Song", "start Intro by Band", "stop Song 0"}
                     : std::vector<std::string>{};
        EXPECT_EQ(playLog_->lines.Take(), expected);
    }
}

TEST_F(AudioSourceTest, AnEndAfterAStopPostsTheEndWithoutASecondStop) {
    auto source = Probe(Song(), Options({asoLogging, asoWorkActionLists}));
    source->Start();
    source->Stop();
    // The source is already stopped, so the end adds only its message: no second DoStop, no second
    // log line and no second run of the stop actions.
    source->ReachEnd();
    Settle();
    EXPECT_EQ(source->Calls(), (std::vector<std::string>{"DoStart", "DoStop"}));
    EXPECT_EQ(playLog_->lines.Take(), (std::vector<std::string>{"start Song", "stop Song 0"}));
    EXPECT_EQ(Sorted(actionJournal.Take()), (std::vector<std::string>{"started on other", "stopped on other"}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_EOF"}));
}

TEST_F(AudioSourceTest, AnEndedFadeStopsAndLogsTheTimeWithTheFade) {
    auto source = Probe(Song(), Options({asoLogging}));
    source->Start();
    clock_.clock.Advance(1000ms);
    // A fade only begins here; the source goes on playing until the end of the fade is reached.
    source->FadeOut(Sec(2));
    EXPECT_TRUE(source->GetIsPlaying());
    clock_.clock.Advance(2000ms);
    // This is what stops the source. The logged time is the 1 second before the fade plus the 2
    // seconds of it, 30000000.
    source->ReachEndOfFade();
    Settle();
    EXPECT_FALSE(source->GetIsPlaying());
    EXPECT_EQ(source->Calls(), (std::vector<std::string>{"DoStart", "DoFadeOut 20000000", "DoStop"}));
    EXPECT_EQ(playLog_->lines.Take(), (std::vector<std::string>{"start Song", "stop Song 30000000"}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_ENDOFFADE"}));
}

TEST_F(AudioSourceTest, CueItemsArePostedInTheirOrderWhenTheUpdateEnds) {
    auto source = Probe(Song(), Options({}));
    auto startNext = MakeRef<TMarkerCueDataItem>(&instance_, Sec(1), ptStartNext);
    auto warning = MakeRef<TEOFWarningItem>(&instance_, Sec(2));
    // A container around the start-next marker, placed at the same second as the marker itself.
    auto meta = MakeRef<TMetaCueDataItem>(&instance_, Ref<ICueDataItem>(startNext), Sec(1));
    auto fadeOut = MakeRef<TMarkerCueDataItem>(&instance_, Sec(3), ptFadeOut);

    // Until the matching EndUpdate, reached items are only collected; the check after the first
    // Settle shows that none goes out early.
    source->BeginUpdate();
    source->Reach(Ref<ICueDataItem>(startNext));
    source->Reach(Ref<ICueDataItem>(warning));
    source->Reach(Ref<ICueDataItem>(meta));
    source->Reach(Ref<ICueDataItem>(fadeOut));
    Settle();
    EXPECT_TRUE(Messages().empty());
    source->EndUpdate();
    Settle();
    // A container's item placed on this source goes to the container, which reports it.
    EXPECT_EQ(recorder_->Types(), (std::vector<std::string>{"AUDIOSOURCE_CUEDATA_MARKER", "AUDIOSOURCE_CUEDATA_EOFWARNING",
                                                            "AUDIOSOURCE_CUEDATA_META", "AUDIOSOURCE_CUEDATA_MARKER"}));
    // The order is that of the calls to Reach and not of the positions: the container at second 1
    // comes after the warning at second 2.
    const auto records = recorder_->Records();
    // Stops the test on a wrong count, since the lines below index into the records.
    ASSERT_EQ(records.size(), 4u);
    // A marker's message carries the kind of point as its first value, which tells the two marker
    // messages apart.
    EXPECT_EQ(records[0].message->GetData(0).AsInt64(), ptStartNext);
    // The container's message carries the item it wraps, not the container.
    EXPECT_TRUE(SameObject(records[2].message->GetData(0).As<Ref<IInterface>>(), startNext));
    EXPECT_EQ(records[3].message->GetData(0).AsInt64(), ptFadeOut);
    for (const auto& record : records) {
        EXPECT_EQ(record.message->GetSender(), source->GetObjectID());
    }
}

// The log and the actions read the item, whose lock ranks above the source's: a source
// must neither wait for it nor hold its own lock while it waits.
TEST_F(AudioSourceTest, StartAndStopReturnWhileTheItemIsLocked) {
    Ref<IPlaylistItem> item = Song();
    auto source = Probe(item, Options({asoLogging, asoWorkActionLists}));
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    bool timedOut = false;
    // Plays the part of another thread busy with the item: it keeps the item's update open, and
    // with it the lock, until it is released.
    std::thread holder([&] {
        item->BeginUpdate();
        {
            std::unique_lock lock(mutex);
            // Set only after BeginUpdate has returned, so once the test sees it the item is
            // certainly locked.
            held = true;
            cv.notify_all();
            // Bounded: a source that waits for the item fails the test instead of hanging it.
            timedOut = !cv.wait_for(lock, 60s, [&] { return release; });
        }
        item->EndUpdate();
    });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return held; });
    }
    // A source that waited for the item would be stuck here until the holder gives up after 60
    // seconds, which sets timedOut.
    source->Start();
    clock_.clock.Advance(2000ms);
    source->Stop();
    EXPECT_FALSE(source->GetIsPlaying());
    {
        std::lock_guard lock(mutex);
        release = true;
        cv.notify_all();
    }
    holder.join();
    // Read after the join, so the holder's last write to it is done.
    EXPECT_FALSE(timedOut);
    Settle();
    // The lines could be written only once the item was free, yet they carry the 2 seconds that
    // passed between Start and Stop.
    EXPECT_EQ(playLog_->lines.Take(), (std::vector<std::string>{"start Song", "stop Song 20000000"}));
    EXPECT_EQ(Sorted(actionJournal.Take()), (std::vector<std::string>{"started on other", "stopped on other"}));
}

TEST_F(AudioSourceTest, TheItemIsToldOfTheStartBeforeItIsLogged) {
    auto item = MakeRef<TNotifiedItem>(&instance_);
    item->SetTitle("Block");
    item->log = playLog_.get();

    // Without asoLogging the item is not told at all, so nothing shows in the log.
    auto silent = Probe(Ref<IPlaylistItem>(item), Options({}));
    silent->Start();
    Settle();
    EXPECT_TRUE(playLog_->lines.Take().empty());

    auto source = Probe(Ref<IPlaylistItem>(item), Options({asoLogging}));
    // Set before Start, because the item compares the source within that call's work.
    item->expected = source.get();
    source->Start();
    Settle();
    EXPECT_EQ(playLog_->lines.Take(), (std::vector<std::string>{"told", "start Block"}));

    // A start that fails has told the item already, and logs nothing.
    auto failing = Probe(Ref<IPlaylistItem>(item), Options({asoLogging, asoWorkActionLists}));
    item->expected = failing.get();
    // Makes the probe's start throw "no start", which has to reach the caller of Start unchanged.
    failing->failStart = true;
    try {
        failing->Start();
        ADD_FAILURE() << "the failure of the start did not reach the caller";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "no start");
    }
    Settle();
    // The source counts as stopped after the failure, and neither a start line nor a start action
    // is left behind.
    EXPECT_FALSE(failing->GetIsPlaying());
    EXPECT_EQ(playLog_->lines.Take(), (std::vector<std::string>{"told"}));
    EXPECT_TRUE(actionJournal.Take().empty());
}

TEST_F(AudioSourceTest, SetCueDataKeepsTheItemsBothListsHold) {
    auto source = Probe(Song(), Options({}));
    auto a = MakeRef<TMarkerCueDataItem>(&instance_, Sec(1), ptCueIn);
    auto b = MakeRef<TMarkerCueDataItem>(&instance_, Sec(2), ptStartNext);
    auto c = MakeRef<TEOFWarningItem>(&instance_, Sec(3));
    auto first = MakeRef<TCueData>(&instance_);
    first->Add(Ref<IInterface>(a));
    first->Add(Ref<IInterface>(b));
    source->SetCueData(Ref<ICueData>(first));
    auto second = MakeRef<TCueData>(&instance_);
    second->Add(Ref<IInterface>(b));
    second->Add(Ref<IInterface>(c));
    // From the old list a goes, b stays as the same object because the new list holds it too, and
    // c is added.
    source->SetCueData(Ref<ICueData>(second));

    Ref<ICueData> own = source->SourceCueData();
    // The source fills a list of its own, so it never shares the one handed in.
    EXPECT_FALSE(SameObject(own, second));
    ASSERT_EQ(own->GetCount(), 2);
    EXPECT_TRUE(SameObject(own->GetItem(0), b));
    EXPECT_TRUE(SameObject(own->GetItem(1), c));
}

TEST_F(AudioSourceTest, TheBaseCannotChangeDevice) {
    auto source = Probe(Song(), Options({}));
    // Null will do for the device, as the answer is no and the change is refused whatever is
    // passed.
    EXPECT_FALSE(source->CanChangeDevice(nullptr));
    try {
        source->ChangeDevice(nullptr);
        ADD_FAILURE() << "no failure";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "ChangeDevice: not supported");
    }
}

} // namespace
} // namespace ondavera::test
