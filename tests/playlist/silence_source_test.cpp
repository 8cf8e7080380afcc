/*
 * Plays silence and slave sources on a manual clock and compares the messages, log lines and
 * positions they leave. A test builds a source, waits until its clock thread is waiting, starts it
 * and moves time in chosen steps, which is why positions can be compared exactly. Slave tests add
 * probes that record the calls passed down to them. The wait has to come before the first step, or
 * the new thread could miss it.
 */
#include "source_fixtures.h"

#include "playlist/sources/silence_source.h"
#include "playlist/sources/slave_source.h"

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;

constexpr TTimeValue Sec(double s) {
    return TTimeValue{static_cast<std::int64_t>(s * TimeValuesPerSecond)};
}

// A cue item that fails whenever its position is asked for.
class TBrokenCueItem final : public TBaseCueDataItem {
public:
    explicit TBrokenCueItem(IInstanceData* instance) : TBaseCueDataItem(instance) {}
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TBrokenCueItem)
    TTimeValue GetPosition() override { throw EOndavera("broken cue item"); }
};

// Builders for the sources under test. Those that run on a clock raise clocks_ and wait for their
// thread before they are handed out, so a test can advance time at once.
class SilenceSourceTest : public SourceTest {
protected:
    // A silence source of `duration` that logs, watched by the recorder, with its clock
    // running.
    Ref<TSilenceAudioSource> Silence(TTimeValue duration, const std::string& title = "Pause") {
        auto source = Watch(MakeRef<TSilenceAudioSource>(&instance_, NewItem("Silence", title), duration));
        TAudioSourceOptions options;
        options.Include(asoLogging);
        source->SetOptions(options);
        ++clocks_;
        AwaitClocks(clocks_);
        return source;
    }
    Ref<TSlaveAudioSource> Slave(TTimeValue duration, IAudioSourceArray sources) {
        auto source = Watch(TSlaveAudioSource::Create(&instance_, NewItem("Stream", "Live"), duration, sources));
        ++clocks_;
        AwaitClocks(clocks_);
        return source;
    }
    // Has no clock thread, so clocks_ stays as it is. It is not watched either, which leaves the
    // recorder with the messages of the slave alone.
    Ref<TProbeSource> Probe() { return MakeRef<TProbeSource>(&instance_, NewItem("Stream", "Under")); }
    Ref<ICueData> Cues(std::initializer_list<Ref<ICueDataItem>> items) {
        auto data = MakeRef<TCueData>(&instance_);
        for (const auto& item : items) {
            data->Add(Ref<IInterface>(item));
        }
        return Ref<ICueData>(data);
    }
    // The type returns as the number in the marker message: the tests expect 7 for ptOutro, 8 for
    // ptStartNext and 9 for ptFadeOut.
    Ref<ICueDataItem> Marker(double seconds, TCuePositionType type) {
        return Ref<ICueDataItem>(MakeRef<TMarkerCueDataItem>(&instance_, Sec(seconds), type));
    }

    // Counts the clock threads started so far, not just the newest, because earlier ones are still
    // among the waiters. A test's second slave therefore waits for 2.
    int clocks_ = 0;
};

TEST_F(SilenceSourceTest, AThreeSecondSilenceItemEndsAtExactlyThreeSeconds) {
    Ref<IPlaylistItem> item = NewItem("Silence", "Pause");
    item->SetDuration(Sec(3));
    // Built through the item instead of the constructor, which also checks that a Silence item
    // gives a cueable source with the item's duration.
    Ref<ICueableAudioSource> source = Watch(Query<ICueableAudioSource>(item->BuildSource(nullptr, nullptr)));
    TAudioSourceOptions options;
    options.Include(asoLogging);
    source->SetOptions(options);
    AwaitClocks(++clocks_);
    source->Start();
    Advance(3000ms);
    // The end needs more than the duration to have passed.
    EXPECT_TRUE(source->GetIsPlaying());
    EXPECT_EQ(source->GetPosition(), Sec(3));
    EXPECT_TRUE(Messages().empty());

    Advance(5ms);
    EXPECT_FALSE(source->GetIsPlaying());
    EXPECT_EQ(source->GetPosition(), Sec(3));
    EXPECT_EQ(source->GetDuration(), Sec(3));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_EOF"}));
    // The log gets the time of the pass that noticed the end, 3.005 s or 30050000 units, while the
    // position stays held at the duration.
    EXPECT_EQ(playLog_->lines.Take(), (std::vector<std::string>{"start Pause", "stop Pause 30050000"}));

    // Ended: later passes change nothing.
    Advance(100ms);
    EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(SilenceSourceTest, NoDurationEndsInTheFirstPass) {
    // With a duration of 0 the pass at 5 ms is already beyond the end, and the position is still
    // held at 0.
    auto source = Silence(Sec(0));
    source->Start();
    Advance(5ms);
    EXPECT_FALSE(source->GetIsPlaying());
    EXPECT_EQ(source->GetPosition(), Sec(0));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_EOF"}));
}

TEST_F(SilenceSourceTest, CueItemsArePostedInOrderAsThePassesReachThem) {
    auto source = Silence(Sec(3));
    // The first pass after the very first start reports nothing: the cue-in at 2 ms is never
    // seen. The warning and the fade-out fall into one pass and keep the list's order.
    source->SetCueData(Cues({Marker(0.002, ptCueIn), Marker(1, ptStartNext),
                             Ref<ICueDataItem>(MakeRef<TEOFWarningItem>(&instance_, Sec(2.5))),
                             Marker(2.5, ptFadeOut)}));
    source->Start();
    // A marker exactly at the time of the pass counts as reached, unlike the end, which must be
    // passed.
    Advance(1000ms);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_CUEDATA_MARKER 8"}));
    // This goes on to 3.5 s, beyond the end. Messages() does not empty the recorder, so the marker
    // from the first step is expected again.
    Advance(2500ms);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_CUEDATA_MARKER 8", "AUDIOSOURCE_CUEDATA_EOFWARNING",
                                                    "AUDIOSOURCE_CUEDATA_MARKER 9", "AUDIOSOURCE_EOF"}));
}

TEST_F(SilenceSourceTest, SetPositionSkipsOrRepeatsCueItems) {
    auto source = Silence(Sec(10));
    source->SetCueData(Cues({Marker(2, ptOutro), Marker(4, ptStartNext), Marker(6, ptFadeOut)}));
    // An item exactly at the new position is not reported.
    source->SetPosition(Sec(2));
    source->Start();
    Advance(2500ms);
    EXPECT_EQ(source->GetPosition(), Sec(4.5));
    // Backward while playing: passed again, reported again.
    source->SetPosition(Sec(1));
    Advance(3500ms);
    EXPECT_EQ(source->GetPosition(), Sec(4.5));
    // Forward: the fade-out at 6 s is skipped.
    source->SetPosition(Sec(9));
    Advance(1500ms);
    // The steps add up as 2 + 2.5 = 4.5 s (marker at 4), 1 + 3.5 = 4.5 s (markers at 2 and 4),
    // then 9 + 1.5 = 10.5 s, which is past the end and held at 10.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_CUEDATA_MARKER 8", "AUDIOSOURCE_CUEDATA_MARKER 7",
                                                    "AUDIOSOURCE_CUEDATA_MARKER 8", "AUDIOSOURCE_EOF"}));
    EXPECT_EQ(source->GetPosition(), Sec(10));
}

TEST_F(SilenceSourceTest, AFadeEndsInTheNextPassBeyondItsEnd) {
    auto source = Silence(Sec(10));
    source->Start();
    Advance(1000ms);
    // Even a fade of no length leaves the source playing until a pass sees it, here at 1.005 s.
    source->FadeOut(Sec(0));
    EXPECT_TRUE(source->GetIsPlaying());
    Advance(5ms);
    EXPECT_FALSE(source->GetIsPlaying());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_ENDOFFADE"}));
    EXPECT_EQ(playLog_->lines.Take(), (std::vector<std::string>{"start Pause", "stop Pause 10050000"}));
    // Runs past the source's own 10 s end: a source ended by its fade must not post an end of file
    // as well.
    Advance(10000ms);
    EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(SilenceSourceTest, PauseAndStartGoOnFromThePausedPosition) {
    auto source = Silence(Sec(10));
    source->Start();
    Advance(2000ms);
    source->Pause();
    Advance(5000ms);
    EXPECT_EQ(source->GetPosition(), Sec(2));
    source->Start();
    Advance(1000ms);
    // Time spent paused does not count: 2 s before the pause and 1 s after it make 3 s.
    EXPECT_EQ(source->GetPosition(), Sec(3));
    EXPECT_TRUE(source->GetIsPlaying());

    source->SetVolume(50);
    // Silence ignores the volume it is given and keeps reporting 100.
    EXPECT_EQ(source->GetVolume(), 100);
    EXPECT_TRUE(source->CanChangeDevice(nullptr));
    EXPECT_NO_THROW(source->ChangeDevice(nullptr));
}

TEST_F(SilenceSourceTest, AFailingPassIsReportedOnceAndTheSourceStillEnds) {
    auto source = Silence(Sec(1));
    // The broken item stands first, so the test shows that a failure there does not hold back the
    // marker at 0.5 s or the end.
    source->SetCueData(Cues({Ref<ICueDataItem>(MakeRef<TBrokenCueItem>(&instance_)), Marker(0.5, ptStartNext)}));
    source->SetPosition(Sec(0));
    source->Start();
    Advance(1005ms);
    EXPECT_FALSE(source->GetIsPlaying());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_CUEDATA_MARKER 8", "AUDIOSOURCE_EOF"}));
    EXPECT_EQ(playLog_->errors.Take(), (std::vector<std::string>{"TSilenceAudioSource: broken cue item"}));
}

TEST_F(SilenceSourceTest, ASlaveStopsItsSourcesAtItsOwnEnd) {
    auto early = Probe();
    auto late = Probe();
    auto slave = Slave(Sec(2), {Ref<IAudioSource>(early), Ref<IAudioSource>(late)});
    slave->Start();
    // Calls() empties the probe's record, so each later check lists only what happened since the
    // one before.
    EXPECT_EQ(early->Calls(), (std::vector<std::string>{"DoStart"}));
    EXPECT_EQ(late->Calls(), (std::vector<std::string>{"DoStart"}));
    // The slave does not listen to its sources: one that ends early changes nothing.
    Advance(500ms);
    early->ReachEnd();
    EXPECT_TRUE(slave->GetIsPlaying());
    EXPECT_EQ(early->Calls(), (std::vector<std::string>{"DoStop"}));

    Advance(1505ms);
    EXPECT_FALSE(slave->GetIsPlaying());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_EOF"}));
    EXPECT_FALSE(late->GetIsPlaying());
    EXPECT_EQ(late->Calls(), (std::vector<std::string>{"DoStop"}));
    // This probe had already stopped by itself, and the slave's end at 2.005 s does not stop it a
    // second time.
    EXPECT_TRUE(early->Calls().empty());
}

TEST_F(SilenceSourceTest, AFadeOnASlaveFadesItsSourcesAndEndsWithTheEnd) {
    auto under = Probe();
    auto slave = Slave(Sec(3), {Ref<IAudioSource>(under)});
    slave->Start();
    Advance(1000ms);
    slave->FadeOut(Sec(1));
    EXPECT_EQ(under->Calls(), (std::vector<std::string>{"DoStart", "DoFadeOut 10000000"}));
    // Now at 2.5 s, past the fade's end at 2 s. The slave posts no end of fade and plays on to its
    // own end at 3 s, seen at 3.005 s.
    Advance(1500ms);
    EXPECT_TRUE(slave->GetIsPlaying());
    EXPECT_TRUE(Messages().empty());
    Advance(505ms);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_EOF"}));
    EXPECT_EQ(under->Calls(), (std::vector<std::string>{"DoStop"}));
}

TEST_F(SilenceSourceTest, ASlaveWithoutSourcesPlaysSilence) {
    auto slave = Slave(Sec(1), {});
    // The slave offers a title only when one of its sources has one, so this query comes back
    // empty.
    EXPECT_FALSE(Query<IDynamicTitle>(slave));
    slave->Start();
    Advance(1005ms);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_EOF"}));
}

TEST_F(SilenceSourceTest, ASlavePositionsItsCueableSourcesAndShowsTheFirstTitle) {
    auto cueable = MakeRef<TCueableProbeSource>(&instance_, NewItem("Stream", "Under"));
    auto plain = Probe();
    auto slave = Slave(Sec(10), {Ref<IAudioSource>(cueable), Ref<IAudioSource>(plain)});
    slave->SetPosition(Sec(5));
    EXPECT_EQ(slave->GetPosition(), Sec(5));
    // The plain probe cannot be positioned, and the slave passes over it without failing.
    EXPECT_EQ(cueable->GetPosition(), Sec(5));
    EXPECT_FALSE(Query<IDynamicTitle>(slave));

    auto titled = Slave(Sec(10), {Ref<IAudioSource>(MakeRef<TTitledProbeSource>(&instance_, NewItem("Stream", "T"))),
                                  Ref<IAudioSource>(plain)});
    Ref<IDynamicTitle> title = Query<IDynamicTitle>(titled);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->GetDynamicTitle(), "Now on the stream");
}

TEST_F(SilenceSourceTest, ASourceThatFailsToStopStillLetsTheSlaveEnd) {
    auto failing = Probe();
    // The failing probe comes first: if its exception broke off the stopping, the second one would
    // still be playing.
    failing->failStop = true;
    auto other = Probe();
    auto slave = Slave(Sec(1), {Ref<IAudioSource>(failing), Ref<IAudioSource>(other)});
    slave->Start();
    Advance(1005ms);
    EXPECT_FALSE(slave->GetIsPlaying());
    EXPECT_FALSE(other->GetIsPlaying());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"AUDIOSOURCE_EOF"}));
    // The error is logged under the slave's name, with the text the probe threw.
    EXPECT_EQ(playLog_->errors.Take(), (std::vector<std::string>{"TSlaveAudioSource: no stop"}));
}

} // namespace
} // namespace ondavera::test
