#include "playlist_fixtures.h"

#include "playlist/containers/container_source.h"

#include "playlist/sources/silence_source.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;

// A silence whose source, built once for the container's layout, is built again only when the
// test lets it (a child on a slow disk), or not at all (its file gone meanwhile).
class TSlowSilenceItem final : public TCueablePlaylistItem {
public:
    explicit TSlowSilenceItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("SlowSilence")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TSlowSilenceItem)
    Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>&, const Ref<IAudioDeviceList>&) override {
        {
            std::unique_lock lock(mutex_);
            if (held_) {
                entered_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return !held_; });
            }
            if (failing_) {
                throw EOndavera("file gone");
            }
        }
        return Ref<IAudioSource>(MakeRef<TSilenceAudioSource>(
            Instance(), Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)), GetDuration()));
    }
    // Builds from now on wait until Let().
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Let() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // True once a build waits (a minute is a hang detector only).
    bool AwaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 1min, [&] { return entered_; });
    }
    void FailFromNowOn() {
        std::lock_guard lock(mutex_);
        failing_ = true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool entered_ = false;
    bool failing_ = false;
};

// Runs the silences of a container on the manual clock, step by step, noting when each
// message of the container arrived.
class ContainerSourceTest : public PlaylistTest {
protected:
    // A container of the items, its source built, logging and watched by the recorder, with
    // every child's clock running.
    Ref<ICueableAudioSource> Play(std::initializer_list<Ref<IPlaylistItem>> items) {
        container_ = NewContainerPlaylistItem(&instance_);
        for (const Ref<IPlaylistItem>& item : items) {
            container_->GetPlaylist()->Add(Ref<IInterface>(item));
        }
        Settle();
        source_ = Watch(Query<ICueableAudioSource>(container_->BuildSource(nullptr, nullptr)));
        TAudioSourceOptions options;
        options.Include(asoLogging);
        source_->SetOptions(options);
        // Only the first child and the one after it are kept built until they come next.
        AwaitClocks(std::min(static_cast<int>(items.size()), 2));
        return source_;
    }
    // Moves the clock in steps of 10 ms up to `ms` after the start.
    void RunTo(int ms) {
        while (elapsed_ < ms) {
            Advance(10ms);
            elapsed_ += 10;
            const std::vector<std::string> all = Messages();
            for (std::size_t i = seen_; i < all.size(); ++i) {
                arrivals_.push_back({all[i], elapsed_});
            }
            seen_ = all.size();
        }
    }
    // "<message> @<ms>" with the time rounded to 100 ms: a child starts up to one pass and one
    // step after the previous one ends.
    std::vector<std::string> Arrivals() const {
        std::vector<std::string> texts;
        for (const auto& [message, at] : arrivals_) {
            texts.push_back(message + " @" + std::to_string((at + 50) / 100 * 100));
        }
        return texts;
    }
    // The play log's stop lines as "<title> <ms>", the time rounded to 100 ms, sorted: each
    // source logs from a worker of its own.
    std::vector<std::string> Stops() {
        std::vector<std::string> stops;
        for (const std::string& line : playLog_->lines.Take()) {
            if (line.rfind("stop ", 0) != 0) {
                continue;
            }
            const std::size_t blank = line.rfind(' ');
            const long long units = std::atoll(line.c_str() + blank + 1);
            const long long ms = units / 10000;
            stops.push_back(line.substr(5, blank - 5) + " " + std::to_string((ms + 50) / 100 * 100));
        }
        std::sort(stops.begin(), stops.end());
        return stops;
    }
    std::vector<std::string> Starts() {
        std::vector<std::string> starts;
        for (const std::string& line : playLog_->lines.Take()) {
            if (line.rfind("start ", 0) == 0) {
                starts.push_back(line.substr(6));
            }
        }
        std::sort(starts.begin(), starts.end());
        return starts;
    }

    // A silence of 1 s.
    Ref<TSlowSilenceItem> SlowSilence(const std::string& title) {
        auto item = MakeRef<TSlowSilenceItem>(&instance_);
        item->SetDuration(Sec(1));
        item->SetTitle(title);
        return item;
    }

    Ref<IContainerPlaylistItem> container_;
    Ref<ICueableAudioSource> source_;
    int elapsed_ = 0;
    std::size_t seen_ = 0;
    std::vector<std::pair<std::string, int>> arrivals_;
};

TEST_F(ContainerSourceTest, ThreeSilencesPlayAsOneWithTheContainersOwnCuePoints) {
    auto source = Play({Silence("A", 10), Silence("B", 10), Silence("C", 10)});
    EXPECT_EQ(source->GetDuration(), Sec(30));
    // What a player hands a loaded source: the item's markers and its end-of-file warning.
    auto cues = MakeRef<TCueData>(&instance_);
    cues->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&instance_, Sec(25), ptStartNext)));
    cues->Add(Ref<IInterface>(MakeRef<TEOFWarningItem>(&instance_, Sec(28))));
    cues->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&instance_, Sec(12), ptOutro)));
    source->SetCueData(Ref<ICueData>(cues));
    Settle();

    source->Start();
    RunTo(15000);
    EXPECT_NEAR(static_cast<double>(source->GetPosition().count()), static_cast<double>(Sec(15).count()),
                static_cast<double>(Sec(0.05).count()));
    EXPECT_EQ(Query<IDynamicTitle>(source)->GetDynamicTitle(), "B");
    RunTo(31000);
    EXPECT_EQ(Arrivals(), (std::vector<std::string>{
                              "AUDIOSOURCE_CUEDATA_MARKER 7 @12000", "AUDIOSOURCE_CUEDATA_MARKER 8 @25000",
                              "AUDIOSOURCE_CUEDATA_EOFWARNING @28000", "AUDIOSOURCE_EOF @30000"}));
    EXPECT_FALSE(source->GetIsPlaying());
    EXPECT_EQ(Stops(), (std::vector<std::string>{"A 10000", "B 10000", "C 10000", "Container 30000"}));
}

// A long container holds only the first child, the one playing and the one after it: each
// silence runs a clock of its own, so the clocks waiting count the children built.
TEST_F(ContainerSourceTest, ALongContainerKeepsOnlyTheChildrenAboutToPlay) {
    auto source = Play({Silence("A", 1), Silence("B", 1), Silence("C", 1), Silence("D", 1), Silence("E", 1),
                        Silence("F", 1)});
    constexpr int DispatcherClockThreads = 2;
    EXPECT_EQ(clock_.clock.WaiterCount() - DispatcherClockThreads, 2);
    source->Start();
    int most = 0;
    while (elapsed_ < 6500) {
        RunTo(elapsed_ + 100);
        most = std::max(most, clock_.clock.WaiterCount() - DispatcherClockThreads);
    }
    EXPECT_LE(most, 3);
    // Each of the five hand-overs may take a pass and a step.
    const std::vector<std::string> arrivals = Arrivals();
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_TRUE(arrivals[0] == "AUDIOSOURCE_EOF @6000" || arrivals[0] == "AUDIOSOURCE_EOF @6100") << arrivals[0];
    const std::vector<std::string> stops = Stops();
    EXPECT_EQ(stops.size(), 7u);
    for (const std::string& stop : stops) {
        if (stop.rfind("Container", 0) != 0) {
            EXPECT_EQ(stop.substr(1), " 1000");
        }
    }
}

TEST_F(ContainerSourceTest, TheNextChildStartsAtTheStartNextPointWhileThePreviousPlaysOn) {
    auto source = Play({Silence("A", 10, 0, 4), Silence("B", 10)});
    EXPECT_EQ(source->GetDuration(), Sec(14));
    source->Start();
    RunTo(15000);
    EXPECT_EQ(Arrivals(), std::vector<std::string>{"AUDIOSOURCE_EOF @14000"});
    EXPECT_EQ(Stops(), (std::vector<std::string>{"A 10000", "B 10000", "Container 14000"}));
}

TEST_F(ContainerSourceTest, AChildThatFadesOutAllFadesThePreviousOne) {
    Ref<IPlaylistItem> b = Silence("B", 10);
    TPlaylistItemOptions options;
    options.Include(pioFadeOutAll);
    b->SetOptions(options);
    auto source = Play({Silence("A", 10, 0, 4), b});
    source->Start();
    RunTo(15000);
    // A fades for the inner fade of 2 s once B starts.
    EXPECT_EQ(Stops(), (std::vector<std::string>{"A 6000", "B 10000", "Container 14000"}));
}

TEST_F(ContainerSourceTest, ACueOutStopsTheChildAndStartsTheNext) {
    auto source = Play({Silence("A", 10, 0, 0, 0, 6), Silence("B", 10)});
    source->Start();
    RunTo(17000);
    EXPECT_EQ(Arrivals(), std::vector<std::string>{"AUDIOSOURCE_EOF @16000"});
    EXPECT_EQ(Stops(), (std::vector<std::string>{"A 6000", "B 10000", "Container 16000"}));
}

TEST_F(ContainerSourceTest, TheLastChildFadingOutEndsTheContainer) {
    auto source = Play({Silence("A", 10), Silence("B", 30, 0, 0, 20)});
    EXPECT_EQ(source->GetDuration(), Sec(32));
    source->Start();
    RunTo(33000);
    EXPECT_EQ(Arrivals(), std::vector<std::string>{"AUDIOSOURCE_EOF @32000"});
}

TEST_F(ContainerSourceTest, AFadeOfTheWholeContainerStartsNoFurtherChild) {
    auto source = Play({Silence("A", 10, 0, 4), Silence("B", 10)});
    source->Start();
    RunTo(2000);
    source->FadeOut(Sec(3));
    RunTo(12000);
    EXPECT_EQ(Arrivals(), std::vector<std::string>{"AUDIOSOURCE_ENDOFFADE @5000"});
    EXPECT_EQ(Starts(), (std::vector<std::string>{"A", "Container"}));
}

TEST_F(ContainerSourceTest, AChildEndingDuringTheContainersFadeEndsTheFade) {
    auto source = Play({Silence("A", 10), Silence("B", 10)});
    source->Start();
    RunTo(8000);
    source->FadeOut(Sec(5));
    RunTo(14000);
    EXPECT_EQ(Arrivals(), std::vector<std::string>{"AUDIOSOURCE_ENDOFFADE @10000"});
    EXPECT_EQ(Stops(), (std::vector<std::string>{"A 10000", "Container 10000"}));
}

TEST_F(ContainerSourceTest, PositionsFollowTheLayout) {
    // A's start next lies before its cue in and is dropped: its stretch is 5 s.
    auto source = Play({Silence("A", 10, 5, 3), Silence("B", 10), Silence("C", 10)});
    EXPECT_EQ(source->GetDuration(), Sec(25));
    source->Start();
    RunTo(7000);
    EXPECT_NEAR(static_cast<double>(source->GetPosition().count()), static_cast<double>(Sec(7).count()),
                static_cast<double>(Sec(0.05).count()));

    // Outside the time line: ignored.
    source->SetPosition(Sec(25));
    source->SetPosition(Sec(-1));
    RunTo(16000);
    EXPECT_EQ(Query<IDynamicTitle>(source)->GetDynamicTitle(), "C");

    // Back to the first child, which plays from its cue in on.
    source->SetPosition(Sec(1));
    EXPECT_EQ(source->GetPosition(), Sec(1));
    EXPECT_EQ(Query<IDynamicTitle>(source)->GetDynamicTitle(), "A");
    RunTo(17000);
    EXPECT_TRUE(source->GetIsPlaying());
    EXPECT_NEAR(static_cast<double>(source->GetPosition().count()), static_cast<double>(Sec(2).count()),
                static_cast<double>(Sec(0.05).count()));
    EXPECT_EQ(Stops(), (std::vector<std::string>{"A 5000", "B 10000", "C 1000"}));
    EXPECT_TRUE(Arrivals().empty());
}

// A jump exactly onto a child's start plays that child from its start, not the end of the one
// before.
TEST_F(ContainerSourceTest, AJumpOntoAChildsStartPlaysThatChild) {
    auto source = Play({Silence("A", 10), Silence("B", 10), Silence("C", 10)});
    source->Start();
    RunTo(2000);
    source->SetPosition(Sec(10));
    EXPECT_EQ(source->GetPosition(), Sec(10));
    EXPECT_EQ(Query<IDynamicTitle>(source)->GetDynamicTitle(), "B");
    RunTo(3000);
    EXPECT_TRUE(source->GetIsPlaying());
    EXPECT_NEAR(static_cast<double>(source->GetPosition().count()), static_cast<double>(Sec(11).count()),
                static_cast<double>(Sec(0.05).count()));
    EXPECT_EQ(Query<IDynamicTitle>(source)->GetDynamicTitle(), "B");
    EXPECT_TRUE(Arrivals().empty());
}

// Stopped in the third child and started again from the top, the container plays all its
// children once more: the second one, let go meanwhile, is there again when it comes next.
TEST_F(ContainerSourceTest, StoppedPastTheSecondChildItRestartsFromTheTop) {
    auto source = Play({Silence("A", 10), Silence("B", 10), Silence("C", 10), Silence("D", 10)});
    source->Start();
    RunTo(25000);
    ASSERT_EQ(Query<IDynamicTitle>(source)->GetDynamicTitle(), "C");
    source->Stop();
    Settle();
    source->SetPosition(Sec(0));
    source->Start();
    const int restart = elapsed_;
    // Before the first child ends, the second is built again and the later ones are let go:
    // the hand-over has nothing to wait for.
    RunTo(restart + 5000);
    constexpr int DispatcherClockThreads = 2;
    EXPECT_EQ(clock_.clock.WaiterCount() - DispatcherClockThreads, 2);
    RunTo(restart + 15000);
    EXPECT_TRUE(source->GetIsPlaying());
    EXPECT_EQ(Query<IDynamicTitle>(source)->GetDynamicTitle(), "B");
    RunTo(restart + 41000);
    EXPECT_FALSE(source->GetIsPlaying());
    EXPECT_EQ(Arrivals(), std::vector<std::string>{"AUDIOSOURCE_EOF @" + std::to_string(restart + 40000)});
}

// A jump to a child that is not built yet: the position holds at once, and the child is built
// by the builder (no caller's lock held), placed there and started.
TEST_F(ContainerSourceTest, AJumpToAChildNotBuiltYetPlaysFromThere) {
    auto source = Play({Silence("A", 10), Silence("B", 10), Silence("C", 10), Silence("D", 10)});
    source->Start();
    RunTo(2000);
    source->SetPosition(Sec(35));
    EXPECT_EQ(source->GetPosition(), Sec(35));
    EXPECT_EQ(Query<IDynamicTitle>(source)->GetDynamicTitle(), "D");
    RunTo(3000);
    EXPECT_TRUE(source->GetIsPlaying());
    EXPECT_NEAR(static_cast<double>(source->GetPosition().count()), static_cast<double>(Sec(36).count()),
                static_cast<double>(Sec(0.05).count()));
    RunTo(7500);
    EXPECT_EQ(Arrivals(), std::vector<std::string>{"AUDIOSOURCE_EOF @7000"});
    EXPECT_FALSE(source->GetIsPlaying());
}

// Building a child again opens its file: while that is slow, the program's messages go on, and
// waiting until idle waits for the build (the offline mixdown renders on after such a wait).
TEST_F(ContainerSourceTest, AChildBuiltSlowlyHoldsUpNoMessageAndCountsAsPendingWork) {
    auto slow = SlowSilence("C");
    auto source = Play({Silence("A", 1), Silence("B", 1), Ref<IPlaylistItem>(slow), Silence("D", 1)});
    source->Start();
    RunTo(900);
    // C is asked of the builder when A ends; the clock's step waits for the build to settle.
    slow->Hold();
    std::thread driver([&] { RunTo(1100); });
    EXPECT_TRUE(slow->AwaitEntered());

    auto probe = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    std::promise<void> delivered;
    probe->OnMessage([&](const Ref<IBaseMessage>&) { delivered.set_value(); });
    Ref<IMessageDispatcher> dispatcher = instance_.GetMessageDispatcher();
    dispatcher->PostMessage(probe->Handle(), MakeMessage("PROBE"));
    // A hang detector only: the message comes at once unless the build holds the dispatcher.
    const bool deliveredWhileBuilding = delivered.get_future().wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(deliveredWhileBuilding);
    EXPECT_FALSE(dispatcher->IsIdle());
    EXPECT_FALSE(dispatcher->WaitUntilIdle(20ms));

    slow->Let();
    driver.join();
    RunTo(4500);
    // Built in time, C played in its turn, in full.
    EXPECT_EQ(Stops(), (std::vector<std::string>{"A 1000", "B 1000", "C 1000", "Container 4000", "D 1000"}));
    EXPECT_EQ(Arrivals(), std::vector<std::string>{"AUDIOSOURCE_EOF @4000"});
}

// The container is let go of while a child of it is being built: it goes at once, and the
// child built for it afterwards is let go of too.
TEST_F(ContainerSourceTest, AContainerLetGoOfDuringABuildGoesAndItsChildWithIt) {
    auto slow = SlowSilence("C");
    auto source = Play({Silence("A", 1), Silence("B", 1), Ref<IPlaylistItem>(slow)});
    source->Start();
    RunTo(900);
    slow->Hold();
    std::thread driver([&] { RunTo(1100); });
    EXPECT_TRUE(slow->AwaitEntered());

    source->Stop();
    WeakRef<ICueableAudioSource> weak(source);
    source = nullptr;
    source_ = nullptr;
    // Deliveries under way hold it for their call only.
    const auto giveUp = std::chrono::steady_clock::now() + 1min;
    while (weak.Lock() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(weak.Lock()) << "the builder keeps the container";

    slow->Let();
    driver.join();
    Settle();
    // Every silence's clock is gone: no child outlived the container.
    constexpr int DispatcherClockThreads = 2;
    EXPECT_EQ(clock_.clock.WaiterCount(), DispatcherClockThreads);
}

// A child whose file is gone when it is built again ends the container where it would come
// next: in turn after the child before it, or at once when the container jumped to it.
TEST_F(ContainerSourceTest, AChildThatCannotBeBuiltAgainEndsTheContainerWhereItComesNext) {
    for (const bool jump : {false, true}) {
        SCOPED_TRACE(jump ? "jump" : "in turn");
        auto gone = SlowSilence("C");
        auto source = Play({Silence("A", 1), Silence("B", 1), Ref<IPlaylistItem>(gone), Silence("D", 1)});
        gone->FailFromNowOn();
        const std::size_t before = Messages().size();
        const int start = elapsed_;
        source->Start();
        if (jump) {
            source->SetPosition(Sec(2.5));
            Settle();
        } else {
            RunTo(start + 3000);
            EXPECT_EQ(Stops(), (std::vector<std::string>{"A 1000", "B 1000", "Container 2000"}));
            EXPECT_EQ(Arrivals().back(), "AUDIOSOURCE_EOF @" + std::to_string(start + 2000));
        }
        EXPECT_FALSE(source->GetIsPlaying());
        const std::vector<std::string> all = Messages();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                  std::vector<std::string>{"AUDIOSOURCE_EOF"});
        source->RemoveObserver(recorder_->Handle());
        source = nullptr;
        source_ = nullptr;
        Settle();
        Stops();
    }
}

TEST_F(ContainerSourceTest, AChildWhoseSourceCannotBeBuiltFailsTheBuild) {
    auto device = MakeRef<TRecordingDevice>(&instance_);
    device->failure = "no output";
    Ref<IContainerPlaylistItem> container = NewContainerPlaylistItem(&instance_);
    container->GetPlaylist()->Add(Ref<IInterface>(Silence("A", 10)));
    container->GetPlaylist()->Add(Ref<IInterface>(NewItem("InfiniteStream", "Not cueable")));
    container->GetPlaylist()->Add(Ref<IInterface>(NewItem("Stream", "Live")));
    EXPECT_EQ(Failure([&] { container->BuildSource(Ref<IAudioDevice>(device), nullptr); }),
              "Error creating container source: no output (item 1)");
}

} // namespace
} // namespace ondavera::test
