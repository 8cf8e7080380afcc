#include "source_fixtures.h"

#include "playlist/sources/silence_source.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;

// Runs one job per round on a thread of its own, in step with the test.
class TRoundWorker {
public:
    explicit TRoundWorker(std::function<void()> job) : job_(std::move(job)), thread_([this] { Loop(); }) {}
    ~TRoundWorker() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Go() {
        std::lock_guard lock(mutex_);
        ++ordered_;
        cv_.notify_all();
    }
    // False when the round has not ended within a minute: a deadlock.
    bool AwaitRound() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 60s, [&] { return done_ == ordered_; });
    }

private:
    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return quit_ || done_ < ordered_; });
            if (quit_) {
                return;
            }
            lock.unlock();
            job_();
            lock.lock();
            ++done_;
            cv_.notify_all();
        }
    }

    std::function<void()> job_;
    std::mutex mutex_;
    std::condition_variable cv_;
    long ordered_ = 0;
    long done_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

// A player stops a source (and lets it go) while it holds its playlist's lock; at the same
// moment the source's clock reaches the end. The end logs the stop, which reads the item
// under the playlist's lock, so the stop must never be logged under the source's.
TEST_F(SourceTest, StoppingUnderThePlaylistLockWhileTheClockEndsNeverDeadlocks) {
    // The lock ranks stop a stop logged under the source's lock in the first round that logs
    // one; the rounds are for the orders the ranks do not know. Each round starts a clock
    // thread, which is what costs under the thread checker.
    constexpr int Rounds = 200;
    Ref<IPlaylistItem> item = NewItem("Silence", "Jingle");
    item->SetSharedLock(Ref<IMutex>(MakeRef<TMutex>(TLockRank::Playlist)));
    TAudioSourceOptions options;
    options.Include(asoLogging);

    Ref<TSilenceAudioSource> handed;
    TRoundWorker stopper([&] {
        item->BeginUpdate();
        handed->Stop();
        // The last reference goes under the playlist's lock too.
        handed = nullptr;
        item->EndUpdate();
    });
    TRoundWorker clock([&] { clock_.clock.Advance(5ms); });

    for (int round = 0; round < Rounds; ++round) {
        auto source = MakeRef<TSilenceAudioSource>(&instance_, item, TTimeValue(0));
        source->SetOptions(options);
        AwaitClocks(1);
        source->Start();
        handed = std::move(source);
        stopper.Go();
        clock.Go();
        if (!stopper.AwaitRound() || !clock.AwaitRound()) {
            std::fprintf(stderr, "deadlock in round %d\n", round);
            std::abort();
        }
        // The clock thread of this round is gone before the next round counts the waiters.
        ASSERT_FALSE(handed);
    }
    Settle();
    int starts = 0;
    int stops = 0;
    for (const std::string& line : playLog_->lines.Take()) {
        starts += line == "start Jingle" ? 1 : 0;
        stops += line.rfind("stop Jingle ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(starts, Rounds);
    EXPECT_EQ(stops, Rounds);
}

} // namespace
} // namespace ondavera::test
