// Automation loading an item from a share that answers late, on the program's composition in real
// time on the null output: the file is opened while the playlist goes on, so the item on air ends
// on time, and the operator's commands are carried out at once.

#include "command_service_client.h"
#include "core/platform/slow_paths.h"
#include "core/services/remote_intf.h"
#include "playlist/items/file_item.h"
#include "program_fixture.h"
#include "support/stereo_wav.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What counts as at once. Everything runs several times slower under ThreadSanitizer; the share
// still answers later than that.
#if defined(__SANITIZE_THREAD__)
constexpr auto Prompt = 4s;
#else
constexpr auto Prompt = 1s;
#endif

long long Ms(Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class SlowLoadTest : public test::ProgramTest {
protected:
    void SetUp() override {
        port_ = StartProgramWithNetworkService();
        ASSERT_GT(port_, 0);
    }

    void TearDown() override {
        SetSlowPaths("");
        test::ProgramTest::TearDown();
    }

    std::string Tone(const std::string& name, int milliseconds) {
        const std::string file = dir_.Folder() + name + ".wav";
        test::WriteMonoSineWav16(file, test::PlayThroughRate, test::PlayThroughRate / 1000 * milliseconds, 440.0, 0.25);
        return file;
    }

    // Polls `done` until it holds or `bound` has passed; answers how long it took.
    template <class F> Clock::duration Until(F done, Clock::duration bound) {
        const Clock::time_point begin = Clock::now();
        while (!done() && Clock::now() - begin < bound) {
            std::this_thread::sleep_for(1ms);
        }
        return Clock::now() - begin;
    }

    int port_ = 0;
};

// A and B play from the local disk, C from a share whose files take 8 s to open. While automation
// opens C for the player that A left, B plays: its end, the operator's stop and a read of the
// playlist's state come at once, not after the share has answered.
TEST_F(SlowLoadTest, AFileOpenedFromASlowShareHoldsUpNeitherTheItemOnAirNorTheOperator) {
    std::filesystem::create_directories(dir_.Path() / "share");
    const std::string files[] = {Tone("A", 2000), Tone("B", 3000), Tone("share/C", 2000)};
    Ref<TPlaybackControl> control = Control(0);
    for (const std::string& file : files) {
        control->Add(Ref<IInterface>(instance_->GetFactory()->CreatePlaylistItemFromFile(file, {})));
    }
    instance_->GetMessageDispatcher()->WaitUntilIdle(1min);
    SetSlowPaths(dir_.Folder() + "share/=8000");
    Ref<IRemoteController> controller = instance_->GetRemoteController();
    controller->ExecuteCommand("AUTOMATION 1 ON;AUTOMATION 1 PLAY");
    auto playing = [&](const std::string& file) {
        for (int i = 0; i < control->GetPlayerCount(); ++i) {
            TPlayerControl* player = control->GetPlayer(i);
            Ref<IPlaylistItem> item = player->GetItem();
            Ref<IFilePlaylistItem> fileItem = Query<IFilePlaylistItem>(item);
            if (player->GetState() == psPlaying && fileItem && fileItem->GetFilename() == file) {
                return true;
            }
        }
        return false;
    };
    ASSERT_LT(Until([&] { return playing(files[0]); }, 10s), 10s) << "A never started";
    // A ends 2 s in and B follows; C's file is opened for A's player meanwhile, for 8 s.
    std::this_thread::sleep_for(2700ms);

    Clock::time_point begin = Clock::now();
    const bool bPlays = playing(files[1]);
    const Clock::duration read = Clock::now() - begin;
    begin = Clock::now();
    controller->ExecuteCommand("AUTOMATION 1 STOP");
    const Clock::duration stop = Until([&] { return !control->GetAutomationPlaying(); }, 20s);
    std::printf("state read after %lld ms, stop carried out after %lld ms\n", Ms(read), Ms(stop));
    EXPECT_TRUE(bPlays) << "B did not follow A";
    EXPECT_LT(read, Prompt) << "reading the playlist's state waited for the share";
    EXPECT_LT(stop, Prompt) << "the operator's stop waited for the share";
}

// One file manager serves every player of every playlist: while another playlist's player opens a
// file from a share that takes 8 s to answer, the on-air playlist's items from the local disk load
// and follow each other on time (a loaded machine may take a block or two more; a load held by the
// share would be seconds late).
TEST_F(SlowLoadTest, AnotherPlaylistsFileOnASlowShareHoldsUpNoLoadOfTheOnAirPlaylist) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a real-time bound of half a second is not kept under ThreadSanitizer";
#endif
    std::filesystem::create_directories(dir_.Path() / "share");
    Ref<IPlaylistItem> shared = instance_->GetFactory()->CreatePlaylistItemFromFile(Tone("share/X", 2000), {});
    const std::vector<std::string> tones{Tone("A", 4000), Tone("B", 4000), Tone("C", 4000)};
    const auto transitions = test::PlayThrough(instance_.get(), *Control(0), tones, [&] {
        SetSlowPaths(dir_.Folder() + "share/=8000");
        // Playlist 2, in assist mode, loads it into its first player at once.
        Control(1)->Add(Ref<IInterface>(shared));
    });
    ASSERT_EQ(transitions.size(), 2u) << "transitions heard";
    for (const auto& [what, at] : transitions) {
        std::printf("%s after %.1f ms (goal %.1f)\n", what.c_str(), at.count() / 1e4, test::PlayThroughStartNext.count() / 1e4);
        EXPECT_LE(std::abs((at - test::PlayThroughStartNext).count()), TTimeValue(5000000).count()) << what;
    }
}

// With nothing on air, automation's play opens the first item, whose file is on a share that
// answers after 4 s. The operator's stop or switch-off sent meanwhile is answered and carried out
// at once, as is the command after it, and the item, loaded once the share answers, never starts;
// with no command it starts then.
TEST_F(SlowLoadTest, AStopWhileTheFirstItemLoadsFromASlowShareIsCarriedOutAtOnceAndWins) {
    constexpr auto ShareAnswers = 4000ms;
    struct TCase {
        const char* command;
        bool (*carriedOut)(TPlaybackControl&);
    };
    const TCase cases[] = {
        {"AUTOMATION 1 STOP", [](TPlaybackControl& c) { return !c.GetAutomationPlaying(); }},
        {"AUTOMATION 1 OFF", [](TPlaybackControl& c) { return !c.GetAutomation(); }},
        {nullptr, nullptr},
    };
    std::filesystem::create_directories(dir_.Path() / "share");
    Ref<TPlaybackControl> control = Control(0);
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.command ? c.command : "no command");
        SetSlowPaths("");
        control->Clear();
        // A file of its own each time: one the share has answered for may be kept.
        const std::string files[] = {Tone("share/A" + std::to_string(++n), 3000), Tone("B", 3000)};
        for (const std::string& file : files) {
            control->Add(Ref<IInterface>(instance_->GetFactory()->CreatePlaylistItemFromFile(file, {})));
        }
        instance_->GetMessageDispatcher()->WaitUntilIdle(1min);
        SetSlowPaths(dir_.Folder() + "share/=" + std::to_string(ShareAnswers.count()));
        const Clock::time_point played = Clock::now();
        EXPECT_TRUE(Ask(port_, "AUTOMATION 1 ON;AUTOMATION 1 PLAY").result);
        // Well into the opening of A.
        std::this_thread::sleep_for(300ms);
        if (c.command) {
            Clock::time_point begin = Clock::now();
            const TAnswer answer = Ask(port_, c.command);
            const Clock::duration answered = Clock::now() - begin;
            const Clock::duration carriedOut = Until([&] { return c.carriedOut(*control); }, 20s);
            begin = Clock::now();
            const TAnswer next = Ask(port_, "AUTOMATION 1 STOP");
            const Clock::duration nextAnswered = Clock::now() - begin;
            std::printf("%s: answered after %lld ms, carried out after %lld ms, the next command answered after %lld "
                        "ms\n",
                        c.command, Ms(answered), Ms(carriedOut), Ms(nextAnswered));
            EXPECT_TRUE(answer.result);
            EXPECT_TRUE(next.result);
            EXPECT_LT(answered, Prompt) << "the command's answer waited for the share";
            EXPECT_LT(carriedOut, Prompt) << "the command waited for the share";
            EXPECT_LT(nextAnswered, Prompt) << "the next command waited for the share";
            // Past the share's answer, nothing starts.
            std::this_thread::sleep_until(played + ShareAnswers + 500ms);
            bool started = false;
            for (const Clock::time_point from = Clock::now(); Clock::now() - from < 1500ms;) {
                started = started || control->IsPlaying();
                std::this_thread::sleep_for(5ms);
            }
            EXPECT_FALSE(started) << "the item started after the command";
        } else {
            const Clock::duration started = Until([&] { return control->IsPlaying(); }, 20s);
            std::printf("no command: the item started after %lld ms\n", Ms(Clock::now() - played));
            EXPECT_LT(started, 20s) << "the item never started once the share answered";
            EXPECT_GE(Clock::now() - played, ShareAnswers) << "the item started before its file was open";
        }
        EXPECT_TRUE(Ask(port_, "AUTOMATION 1 OFF").result);
        instance_->GetMessageDispatcher()->WaitUntilIdle(1min);
    }
}

} // namespace
} // namespace ondavera
