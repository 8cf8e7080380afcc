#include "core/platform/debug_log.h"

#include "core/platform/crash_handler.h"
#include "core/text/datetime.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace ondavera {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The debug log on a manual clock, writing into a temporary folder.
class DebugLogTest : public testing::Test {
protected:
    void SetUp() override { SetDebugLogFolder(temp_.Folder()); }
    void TearDown() override {
        FinalizeDebugLog();
        SetDebugLogFileLimit(DefaultDebugLogFileLimit);
    }

    std::string File(const std::string& name) const { return ReadFile(temp_.Path() / name); }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp_.Path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TManualClockScope clock_;
    test::TTempDir temp_;
};

TEST_F(DebugLogTest, LineGoesToStderrAndTheFileOfTheHour) {
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 17, 5, 9, 123));

    testing::internal::CaptureStderr();
    DebugLog("Dispatch thread id: 42");
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, "17:05:09.123 (0) Dispatch thread id: 42\n");
    EXPECT_EQ(File("debug-20251209-17.txt"), err);
    EXPECT_EQ(fs::status(temp_.Path() / "debug-20251209-17.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// What the sound libraries say while probing reaches the file, never stderr.
TEST_F(DebugLogTest, FileOnlyLinesStayOffStderr) {
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 17, 5, 9, 123));
    testing::internal::CaptureStderr();
    DebugLogFileOnly("ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM cards.pcm.rear");
    DebugLog("Engine started");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "17:05:09.123 (0) Engine started\n");
    EXPECT_EQ(File("debug-20251209-17.txt"),
              "17:05:09.123 (0) ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM cards.pcm.rear\n" + err);
}

TEST_F(DebugLogTest, CredentialsInTheTextAreHidden) {
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 17, 5, 9, 123));
    testing::internal::CaptureStderr();
    DebugLog("Exception in handler: cannot connect to http://source:hack me@icecast:8000/live?pass=x");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "17:05:09.123 (0) Exception in handler: cannot connect to "
                   "http://source:***@icecast:8000/live?pass=***\n");
    EXPECT_EQ(File("debug-20251209-17.txt"), err);
}

TEST_F(DebugLogTest, SwitchesFileWhenTheHourChanges) {
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 17, 0, 0, 0));
    DebugLog("first");
    clock_.clock.Advance(59min + 59s + 999ms);
    DebugLog("last of the hour");
    clock_.clock.Advance(1ms);
    DebugLog("next hour");
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 23, 59, 59, 999));
    DebugLog("before midnight");
    clock_.clock.Advance(1ms);
    DebugLog("next day");

    EXPECT_EQ(Files(), (std::vector<std::string>{"debug-20251209-17.txt", "debug-20251209-18.txt",
                                                 "debug-20251209-23.txt", "debug-20251210-00.txt"}));
    EXPECT_EQ(File("debug-20251209-17.txt"), "17:00:00.000 (0) first\n17:59:59.999 (0) last of the hour\n");
    EXPECT_EQ(File("debug-20251209-18.txt"), "18:00:00.000 (0) next hour\n");
    EXPECT_EQ(File("debug-20251209-23.txt"), "23:59:59.999 (0) before midnight\n");
    EXPECT_EQ(File("debug-20251210-00.txt"), "00:00:00.000 (0) next day\n");
}

TEST_F(DebugLogTest, RestartWithinTheHourAppends) {
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 8, 30, 0, 0));
    std::ofstream(temp_.Path() / "debug-20251209-08.txt") << "08:10:00.000 (0) earlier run\n";

    FinalizeDebugLog();
    InitializeDebugLog(temp_.Folder());
    DebugLog("after restart");

    EXPECT_EQ(File("debug-20251209-08.txt"), "08:10:00.000 (0) earlier run\n08:30:00.000 (0) after restart\n");
}

TEST_F(DebugLogTest, PlantedLinkIsNotFollowed) {
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 8, 30, 0, 0));
    test::TTempDir elsewhere;
    const fs::path victim = elsewhere.Path() / "victim.txt";
    std::ofstream(victim) << "keep\n";
    fs::create_symlink(victim, temp_.Path() / "debug-20251209-08.txt");

    testing::internal::CaptureStderr();
    DebugLog("not through the link");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not through the link"), std::string::npos);
    EXPECT_EQ(ReadFile(victim), "keep\n");
}

TEST_F(DebugLogTest, HourlyFileStopsAtItsLimitWithAClosingLine) {
    SetDebugLogFileLimit(100);
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 9, 0, 0, 0));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) {
        DebugLog("line " + std::to_string(i) + " " + std::string(20, 'x')); // 45 bytes with its prefix
    }
    clock_.clock.Advance(1h);
    DebugLog("next hour");
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_NE(err.find("line 4 "), std::string::npos) << "stderr keeps every line";
    EXPECT_EQ(File("debug-20251209-09.txt"),
              "09:00:00.000 (0) line 0 xxxxxxxxxxxxxxxxxxxx\n"
              "09:00:00.000 (0) line 1 xxxxxxxxxxxxxxxxxxxx\n"
              "09:00:00.000 (0) Debug log: this hour's file reached 100 bytes; further lines of the hour go "
              "to stderr only\n");
    EXPECT_EQ(File("debug-20251209-10.txt"), "10:00:00.000 (0) next hour\n");

    // A restart within a full hour adds nothing.
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 9, 30, 0, 0));
    FinalizeDebugLog();
    InitializeDebugLog(temp_.Folder());
    testing::internal::CaptureStderr();
    DebugLog("after restart");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(File("debug-20251209-09.txt").find("after restart"), std::string::npos);
}

TEST_F(DebugLogTest, UnopenableFileStillWritesStderr) {
    SetDebugLogFolder((temp_.Path() / "missing").string() + "/");
    testing::internal::CaptureStderr();
    DebugLog("still visible");
    EXPECT_NE(testing::internal::GetCapturedStderr().find(" (0) still visible\n"), std::string::npos);
    EXPECT_TRUE(Files().empty());
}

TEST_F(DebugLogTest, LinesFromManyThreadsStayWhole) {
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 10, 0, 0, 0));
    const std::string payload(300, 'x');
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                DebugLog("thread " + std::to_string(t) + " " + payload);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    testing::internal::GetCapturedStderr();

    std::istringstream lines(File("debug-20251209-10.txt"));
    const std::string prefix = "10:00:00.000 (0) thread ";
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const bool whole = line.size() == prefix.size() + 2 + payload.size() && line.starts_with(prefix) &&
                           line[prefix.size()] >= '0' && line[prefix.size()] <= '3' &&
                           line.ends_with(" " + payload);
        ASSERT_TRUE(whole) << line;
    }
    EXPECT_EQ(count, 800);
}

#ifndef ONDAVERA_SANITIZED
TEST_F(DebugLogTest, CrashWritesABacktraceAndKeepsTheSignal) {
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 11, 0, 0, 0));
    EXPECT_EXIT(
        {
            InstallCrashHandler();
            DebugLog("before the crash");
            std::raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "Fatal signal 11, backtrace:");
    const std::string file = File("debug-20251209-11.txt");
    EXPECT_NE(file.find("before the crash\nFatal signal 11, backtrace:\n"), std::string::npos) << file;
}
#endif

} // namespace
} // namespace ondavera
