// A playlist under automation skipping items whose files are missing, on fake outputs in real
// time: the rules skip in passes bounded by items and by time, each asked for by the one before,
// so the operator's stop is served between two passes and a skip ends by itself.

#include "playout/player_fixtures.h"

#include "core/log/logger.h"
#include "playout/playback_control.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Missing = 2000;

class SkipPassTest : public PlayerTest {
protected:
    SkipPassTest() = default;
    ~SkipPassTest() override {
        playback_->onFailingBuild = nullptr;
        Settle();
        control_ = nullptr;
        Settle();
    }

    // Playlist 1 holding `Missing` items whose files are gone, then A.
    void Create() {
        control_ = MakeRef<TPlaybackControl>(&instance_, 0);
        playback_->failingFile = "gone.wav";
        // One update: one pass of the rules for the whole fill.
        UpdateScope update(*control_);
        for (int i = 0; i < Missing; ++i) {
            Ref<IFilePlaylistItem> item = NewItem();
            item->SetTitle("gone " + std::to_string(i));
            item->SetFilename("gone.wav");
            control_->Add(Ref<IInterface>(item));
        }
        Ref<IFilePlaylistItem> a = NewItem();
        a->SetTitle("A");
        a->SetFilename("A.wav");
        control_->Add(Ref<IInterface>(a));
        update.End();
        Settle();
    }

    bool APlays() {
        for (int p = 0; p < 2; ++p) {
            TPlayerControl& player = *control_->GetPlayer(p);
            Ref<IPlaylistItem> item = player.GetItem();
            if (player.GetState() == psPlaying && item && item->GetTitle() == "A") {
                return true;
            }
        }
        return false;
    }

    Ref<TPlaybackControl> control_;
};

// The operator's stop, sent while a pass skips, is served before the next pass: a pass ends
// after its bound of items (quick look-ups) or of time (look-ups slower than a pass may take),
// and the passes the skipped items' own messages set off skip nothing meanwhile.
TEST_F(SkipPassTest, APassIsBoundedByItemsAndByTimeAndTheStopIsServedAfterIt) {
    struct TCase {
        const char* what;
        std::chrono::milliseconds lookUp;
        int stopAt;
        // Items checked after the stop was sent, at most, before it is carried out.
        int servedWithin;
    };
    const TCase cases[] = {
        // Sent in the second pass or later: that pass ends within its 32 items, or sooner by its time.
        {"quick look-ups", 0ms, 40, 32},
        // A look-up of 30 ms spends a pass's time at once: each pass checks one item.
        {"slow look-ups", 30ms, 2, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Create();
        int checked = 0;
        // The item checked when the stop was sent, and the first checked after it was carried out.
        int sentAt = 0;
        int servedAt = 0;
        playback_->onFailingBuild = [&] {
            ++checked;
            const bool playing = control_->GetAutomationPlaying();
            if (sentAt > 0 && servedAt == 0 && !playing) {
                servedAt = checked;
            }
            if (servedAt == 0) {
                std::this_thread::sleep_for(c.lookUp);
            }
            if (sentAt == 0 && checked >= c.stopAt && playing) {
                // Queued behind what this pass has set off so far, as an operator's stop is.
                std::thread([&] { remote_->ExecuteCommand("AUTOMATION 1 STOP"); }).join();
                sentAt = checked;
            }
        };
        remote_->ExecuteCommand("AUTOMATION 1 ON;AUTOMATION 1 PLAY");
        Settle();
        std::printf("%s: the stop sent at the %dth item checked was carried out before the %dth\n", c.what, sentAt,
                    servedAt);
        ASSERT_GT(sentAt, 0);
        EXPECT_FALSE(control_->GetAutomationPlaying());
        EXPECT_FALSE(APlays());
        EXPECT_GT(servedAt, sentAt);
        EXPECT_LE(servedAt - sentAt, c.servedWithin);
        playback_->onFailingBuild = nullptr;
        control_->SetAutomation(false);
        Settle();
        control_ = nullptr;
        Settle();
    }
}

// With no other message coming (no player ends, no commands), each pass asks for the next
// itself: the skip reaches the item after the missing ones.
TEST_F(SkipPassTest, SkippingGoesOnByItselfToTheEnd) {
    Create();
    std::atomic<int> checked{0};
    playback_->onFailingBuild = [&] { ++checked; };
    remote_->ExecuteCommand("AUTOMATION 1 ON;AUTOMATION 1 PLAY");
    const Clock::time_point began = Clock::now();
    while (!APlays() && Clock::now() - began < 30s) {
        std::this_thread::sleep_for(5ms);
    }
    Settle();
    EXPECT_TRUE(APlays()) << checked.load() << " of " << Missing << " missing items checked";
    EXPECT_TRUE(control_->GetAutomationPlaying());
}

} // namespace
} // namespace ondavera::test
