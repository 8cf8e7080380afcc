// Eight channels play on the clock-paced null output while two control threads seek, slide, add
// and remove syncs and replace channels. Run it under ThreadSanitizer as well; the allocation hook
// of this test program aborts if the render allocates. ONDAVERA_AUDIO_STRESS_SECONDS sets how long
// it runs (30 seconds unless told).
#include "audio/layer/null_output.h"
#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

namespace oa::test {
namespace {

constexpr int kRate = 44100;
constexpr Frames kFileFrames = 20 * kRate;
constexpr int kChannels = 8;
constexpr auto kPatience = std::chrono::seconds(30); // guards against a hang only

int stressSeconds() {
    const char* v = std::getenv("ONDAVERA_AUDIO_STRESS_SECONDS");
    const int s = v != nullptr ? std::atoi(v) : 0;
    // Long enough for thousands of rounds on each thread; longer runs by hand through the variable.
    return s > 0 ? s : 8;
}

// One registered sync: how often its callback ran, and whether removeSync had returned by then.
struct Tally {
    std::atomic<int> calls{0};
    std::atomic<bool> removed{false};
    std::atomic<bool> late{false};
    bool mustFire = false;
};

class Stress {
public:
    explicit Stress(const TempDir& dir) : files_{dir / "a.wav", dir / "b.flac"} {
        writeRamp(files_[0], Kind::Wav16, kRate, 2, kFileFrames);
        writeRamp(files_[1], Kind::Flac, kRate, 1, kFileFrames);
        auto o = NullOutput::create(engine, {{kRate, 2}, 256});
        out = std::move(o.value());
        mixer = engine.createMixer({kRate, 2}).value();
        out->attach(mixer, 0);
        for (int i = 0; i < kChannels; ++i) {
            slots_[i] = open(i);
            mixer->add(slots_[i], {}, true);
        }
        engine.waitIdle();
        out->start();
        for (auto& s : slots_) {
            s->resume();
        }
    }

    StreamPtr open(int i) { return engine.openFile(files_[i % 2]).value(); }

    StreamPtr slot(int i) {
        std::lock_guard lock(slotsMutex_);
        return slots_[i];
    }

    Tally& tally(bool mustFire) {
        std::lock_guard lock(talliesMutex);
        tallies.emplace_back();
        tallies.back().mustFire = mustFire;
        return tallies.back();
    }

    // Waits until a seek the caller made on channel i has surely reached the render: commands are
    // applied when a period starts, so two periods completed after the push are enough.
    void settle(int i) {
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        while (out->periodsRendered() < seekedAt_[i] + 2 && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    void seek(int i, const StreamPtr& s, Frames pos) {
        seekedAt_[i] = out->periodsRendered();
        s->setPosition(pos);
    }

    // With no seek in flight, a position that the stream, moving forward from where it is, cannot
    // reach before the seek that the caller makes next: behind it, or far ahead near the start.
    static Frames untouched(const StreamPtr& s, std::mt19937& rng) {
        const Frames at = s->position();
        if (at > 20000) {
            return std::uniform_int_distribution<Frames>(5000, at - 10000)(rng);
        }
        return std::uniform_int_distribution<Frames>(at + 5 * kRate, kFileFrames - kRate)(rng);
    }

    // Control thread `t` owns channels 4t..4t+3: only it seeks them, sets syncs on them and
    // replaces them. Slides and volumes go to any channel.
    void control(int t, std::chrono::steady_clock::time_point until) {
        std::mt19937 rng(1234 + t);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        while (std::chrono::steady_clock::now() < until && !failed.load()) {
            const int own = 4 * t + pick(0, 3);
            switch (pick(0, 5)) {
            case 0:
                seek(own, slot(own), pick(0, static_cast<int>(kFileFrames) - 1));
                break;
            case 1: {
                const StreamPtr any = slot(pick(0, kChannels - 1));
                if (pick(0, 3) == 0) {
                    any->setVolume(static_cast<float>(pick(2, 10)) / 10.0f);
                } else {
                    any->slideVolume(static_cast<float>(pick(2, 10)) / 10.0f, pick(0, 300));
                }
                break;
            }
            case 2:
            case 3:
                mustFire(own, rng);
                break;
            case 4:
                removeWhileRacing(own, rng);
                break;
            case 5:
                replace(own, pick(0, 1) == 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pick(0, 2000)));
        }
    }

    // A sync that the stream surely passes once: seek before it and wait for it.
    void mustFire(int i, std::mt19937& rng) {
        const StreamPtr s = slot(i);
        settle(i);
        const bool oneTime = rng() % 2 == 0;
        const bool mixTime = rng() % 2 == 0;
        const Frames at = untouched(s, rng);
        Tally& tally = this->tally(true);
        const SyncId id = s->setSync({SyncType::Pos, at, oneTime, mixTime}, callback(tally));
        ASSERT_NE(id, 0u);
        seek(i, s, at - std::uniform_int_distribution<Frames>(0, 3000)(rng));
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        while (tally.calls.load() == 0) {
            if (std::chrono::steady_clock::now() > giveUp) {
                failed = true;
                ADD_FAILURE() << "a sync at " << at << " was never delivered";
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!oneTime) {
            s->removeSync(id);
            tally.removed = true;
        }
    }

    // A sync removed at a random moment around its position: it runs at most once, and never
    // after removeSync returned.
    void removeWhileRacing(int i, std::mt19937& rng) {
        const StreamPtr s = slot(i);
        settle(i);
        const Frames at = untouched(s, rng);
        Tally& tally = this->tally(false);
        const SyncId id = s->setSync({SyncType::Pos, at, false, rng() % 2 == 0}, callback(tally));
        ASSERT_NE(id, 0u);
        seek(i, s, at - std::uniform_int_distribution<Frames>(0, 4000)(rng));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
        s->removeSync(id);
        tally.removed = true;
    }

    // The channel leaves the mixer and a newly opened one takes its place, loaded paused or
    // playing at once.
    void replace(int i, bool loadFirst) {
        StreamPtr next = open(i);
        StreamPtr old;
        {
            std::lock_guard lock(slotsMutex_);
            old = slots_[i];
            slots_[i] = next;
        }
        ASSERT_EQ(mixer->remove(old), Err::Ok);
        ASSERT_EQ(mixer->add(next, {}, loadFirst), Err::Ok);
        if (loadFirst) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            next->resume();
        }
    }

    SyncFn callback(Tally& tally) {
        return [&tally](const SyncEvent&) {
            if (tally.removed.load()) {
                tally.late = true;
            }
            ++tally.calls;
        };
    }

    // Before the engine, so no callback can outlive its tally.
    std::mutex talliesMutex;
    std::deque<Tally> tallies;
    Engine engine;
    std::unique_ptr<NullOutput> out;
    MixerPtr mixer;
    std::atomic<bool> failed{false};

private:
    std::array<std::filesystem::path, 2> files_;
    std::mutex slotsMutex_;
    std::array<StreamPtr, kChannels> slots_;
    std::array<std::uint64_t, kChannels> seekedAt_{}; // each entry belongs to its owning thread
};

TEST(RealtimeStress, EightChannelsUnderTwoControlThreads) {
    TempDir dir;
    Stress stress(dir);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(stressSeconds());
    std::thread a([&] { stress.control(0, until); });
    std::thread b([&] { stress.control(1, until); });
    a.join();
    b.join();
    stress.out->stop();
    stress.engine.waitIdle();

    int mustFire = 0;
    int raced = 0;
    for (std::size_t i = 0; i < stress.tallies.size(); ++i) {
        const Tally& t = stress.tallies[i];
        EXPECT_FALSE(t.late.load()) << "sync " << i << " ran after removeSync returned";
        if (t.mustFire) {
            ++mustFire;
            EXPECT_EQ(t.calls.load(), 1) << "sync " << i;
        } else {
            raced += t.calls.load() > 0 ? 1 : 0;
            EXPECT_LE(t.calls.load(), 1) << "sync " << i;
        }
    }
    EXPECT_EQ(stress.mixer->lostEvents(), 0u);
    EXPECT_GT(mustFire, 0);
    EXPECT_GT(stress.out->peak(), 0.0f);
    RecordProperty("syncs_delivered", mustFire);
    RecordProperty("raced_syncs_delivered", raced);
    RecordProperty("periods", static_cast<int>(stress.out->periodsRendered()));
    RecordProperty("underruns", static_cast<int>(stress.out->underruns()));
}

} // namespace
} // namespace oa::test
