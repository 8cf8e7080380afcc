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

// The operator's stop or switch-off ends the skipping at once, and what follows the missing files
// never starts.
TEST_F(SkipMissingTest, AStopOrSwitchOffEndsTheSkippingAtOnce) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a real-time bound of a second is not kept under ThreadSanitizer";
#endif
    const std::string tone = dir_.Folder() + "after.wav";
    test::WriteMonoSineWav16(tone, test::PlayThroughRate, test::PlayThroughRate * 3, 440.0, 0.25);
    for (const char* command : {"AUTOMATION 2 STOP", "AUTOMATION 2 OFF"}) {
        SCOPED_TRACE(command);
        LoadMissing(Missing, {tone});
        Ref<IRemoteController> controller = instance_->GetRemoteController();
        controller->ExecuteCommand("AUTOMATION 2 ON;AUTOMATION 2 PLAY");
        // Well into the skipping, far from its end.
        const Clock::time_point began = Clock::now();
        while (Control(1)->GetCount() > Missing - 200 && Clock::now() - began < 5min) {
            std::this_thread::sleep_for(1ms);
        }
        const int before = Control(1)->GetCount();
        std::this_thread::sleep_for(100ms);
        int count = Control(1)->GetCount();
        ASSERT_LT(count, before) << "the skipping had ended before the command was sent";
        const Clock::time_point sent = Clock::now();
        controller->ExecuteCommand(command);
        Clock::time_point lastSkip = sent;
        bool started = false;
        while (Clock::now() - sent < 3s) {
            if (const int now = Control(1)->GetCount(); now != count) {
                count = now;
                lastSkip = Clock::now();
            }
            started = started || Control(1)->IsPlaying();
            std::this_thread::sleep_for(1ms);
        }
        std::printf("%s: the last item was skipped %lld ms after it was sent, %d of %d items left (%d before)\n",
                    command, Ms(lastSkip - sent), count, Missing + 1, before);
        EXPECT_LT(lastSkip - sent, 1s) << "the skipping went on after the command";
        EXPECT_GT(count, 1) << "the skipping reached the end of the list before the command was sent";
        EXPECT_FALSE(started) << "an item started after the command";
        EXPECT_FALSE(Control(1)->GetAutomationPlaying());
        controller->ExecuteCommand("AUTOMATION 2 OFF");
        Idle();
    }
}

// Skipping costs per item: a list of nothing but missing files reaches its stop in seconds, with
// one line that counts them all.
TEST_F(SkipMissingTest, AListOfMissingFilesReachesItsStopInSeconds) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a real-time bound is not kept under ThreadSanitizer";
#endif
    LoadMissing(Missing);
    const Clock::time_point sent = Clock::now();
    instance_->GetRemoteController()->ExecuteCommand("AUTOMATION 2 ON;AUTOMATION 2 PLAY");
    const std::string stopped = "Automation of playlist 2 stopped";
    while (Logged(stopped) == 0 && Clock::now() - sent < 30s) {
        std::this_thread::sleep_for(10ms);
    }
    const Clock::duration took = Clock::now() - sent;
    std::printf("the automation stopped %lld ms after it was started, %d of %d items left\n", Ms(took),
                Control(1)->GetCount(), Missing);
    EXPECT_LT(took, 30s) << "skipping costs more than per item";
    Idle();
    EXPECT_FALSE(Control(1)->GetAutomationPlaying());
    EXPECT_EQ(Logged(stopped), 1u);
    EXPECT_EQ(Logged(Format("Automation of playlist 2 stopped: none of the %d items", Missing)), 1u);
    instance_->GetRemoteController()->ExecuteCommand("AUTOMATION 2 OFF");
}

} // namespace
} // namespace ondavera
