// A playlist of thousands of missing files under automation, on the program's composition in real
// time on the null output: skipping costs per item, so the operator's stop ends it at once and a
// list of nothing playable reaches its stop in seconds.

#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/services/remote_intf.h"
#include "core/text/format.h"
#include "program_fixture.h"
#include "support/stereo_wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Missing = 20000;

long long Ms(Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class SkipMissingTest : public test::ProgramTest {
protected:
    void SetUp() override { StartProgram(); }

    void Idle() { instance_->GetMessageDispatcher()->WaitUntilIdle(2min); }

    // Playlist 2 holding `count` missing files and then `after`, automation off.
    void LoadMissing(int count, const std::vector<std::string>& after = {}) {
        const std::string list = dir_.Folder() + "missing.m3u";
        {
            std::ofstream out(list, std::ios::binary);
            out << "#EXTM3U\r\n";
            for (int i = 0; i < count; ++i) {
                out << dir_.Folder() << "gone/Song " << i << ".mp3\r\n";
            }
            for (const std::string& file : after) {
                out << file << "\r\n";
            }
        }
        const int total = count + static_cast<int>(after.size());
        instance_->GetRemoteController()->ExecuteCommand("PLAYLIST 2 LOAD " + list);
        for (const Clock::time_point begin = Clock::now(); Control(1)->GetCount() != total && Clock::now() - begin < 5min;) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(Control(1)->GetCount(), total);
        Idle();
    }

    std::size_t Logged(std::string_view prefix) {
        Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
        std::size_t n = 0;
        for (int i = 0; i < entries->GetCount(); ++i) {
            n += entries->GetItem(i)->GetMessage().starts_with(prefix);
        }
        return n;
    }
};

// The operator's stop, or switch-off, is carried out at once while the rules skip, no item is
// skipped after it, and what follows the missing files never starts: the messages the skipping
// left waiting cost the rules a step each, not a walk over the whole list. The switch-off's own
// pass still looks at the whole list once in assist mode, hence its wider bound.
TEST_F(SkipMissingTest, AStopOrSwitchOffEndsTheSkippingAtOnce) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a real-time bound of a second is not kept under ThreadSanitizer";
#endif
    struct TCase {
        const char* command;
        bool (*carriedOut)(TPlaybackControl&);
        Clock::duration bound;
    };
    const TCase cases[] = {
        {"AUTOMATION 2 STOP", [](TPlaybackControl& c) { return !c.GetAutomationPlaying(); }, 1s},
        {"AUTOMATION 2 OFF", [](TPlaybackControl& c) { return !c.GetAutomation(); }, 3s},
    };
    const std::string tone = dir_.Folder() + "after.wav";
    test::WriteMonoSineWav16(tone, test::PlayThroughRate, test::PlayThroughRate * 3, 440.0, 0.25);
    Ref<IRemoteController> controller = instance_->GetRemoteController();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.command);
        LoadMissing(Missing, {tone});
        controller->ExecuteCommand("AUTOMATION 2 ON;AUTOMATION 2 PLAY");
        // Well into the skipping, far from its end.
        const Clock::time_point began = Clock::now();
        while (Control(1)->GetCount() > Missing - 200 && Clock::now() - began < 5min) {
            std::this_thread::sleep_for(1ms);
        }
        // A loaded machine may hold the skipping back for a while: it is asked to go on, not to go fast.
        const int before = Control(1)->GetCount();
        for (const Clock::time_point from = Clock::now(); Control(1)->GetCount() == before && Clock::now() - from < 2s;) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_LT(Control(1)->GetCount(), before) << "the skipping had ended before the command was sent";
        const Clock::time_point sent = Clock::now();
        controller->ExecuteCommand(c.command);
        while (!c.carriedOut(*Control(1)) && Clock::now() - sent < 5min) {
            std::this_thread::sleep_for(1ms);
        }
        const Clock::duration took = Clock::now() - sent;
        const int left = Control(1)->GetCount();
        bool started = false;
        for (const Clock::time_point from = Clock::now(); Clock::now() - from < 2s;) {
            started = started || Control(1)->IsPlaying();
            std::this_thread::sleep_for(5ms);
        }
        std::printf("%s: carried out after %lld ms, %d of %d items left then, %d 2 s later\n", c.command, Ms(took),
                    left, Missing + 1, Control(1)->GetCount());
        EXPECT_LT(took, c.bound);
        EXPECT_EQ(Control(1)->GetCount(), left) << "items were skipped after the command";
        EXPECT_GT(left, 1) << "the skipping reached the end of the list before the command";
        EXPECT_FALSE(started) << "an item started after the command";
        EXPECT_FALSE(Control(1)->GetAutomationPlaying());
        controller->ExecuteCommand("AUTOMATION 2 OFF");
        Idle();
    }
}

// Skipping costs per item: a list of nothing but missing files reaches its stop in seconds, with
// one line that counts them all, whether the skipped items leave the list or stay in its history.
TEST_F(SkipMissingTest, AListOfMissingFilesReachesItsStopInSeconds) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a real-time bound is not kept under ThreadSanitizer";
#endif
    for (const bool cleanUp : {true, false}) {
        SCOPED_TRACE(cleanUp ? "history cleaned up" : "history kept");
        LoadMissing(Missing);
        TPlaybackControlOptions options = Control(1)->GetOptions();
        if (!cleanUp) {
            options.Exclude(plcoCleanUpHistory);
        }
        Control(1)->SetOptions(options);
        const std::string stopped = "Automation of playlist 2 stopped";
        const std::size_t stops = Logged(stopped);
        const Clock::time_point sent = Clock::now();
        instance_->GetRemoteController()->ExecuteCommand("AUTOMATION 2 ON;AUTOMATION 2 PLAY");
        while (Logged(stopped) == stops && Clock::now() - sent < 30s) {
            std::this_thread::sleep_for(10ms);
        }
        const Clock::duration took = Clock::now() - sent;
        std::printf("the automation stopped %lld ms after it was started, %d of %d items in the history\n", Ms(took),
                    Control(1)->GetHistoryItemCount(), Missing);
        EXPECT_LT(took, 30s) << "skipping costs more than per item";
        Idle();
        EXPECT_FALSE(Control(1)->GetAutomationPlaying());
        EXPECT_EQ(Logged(stopped), stops + 1);
        EXPECT_EQ(Logged(Format("Automation of playlist 2 stopped: none of the %d items", Missing)), stops + 1);
        instance_->GetRemoteController()->ExecuteCommand("AUTOMATION 2 OFF");
        Idle();
    }
}

} // namespace
} // namespace ondavera
