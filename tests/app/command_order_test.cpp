// A playlist's commands on the program's composition, in real time on the null output: they run
// in the order they came from every source, file commands among them; a playlist that skips
// thousands of missing files holds up no other playlist and no stop; and what the network
// service answers true is carried out.

#include "app/composition.h"

#include "audio/layer/null_output.h"
#include "core/instance/file_commands.h"
#include "core/instance/instance.h"
#include "core/lists/factory.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/object/message_dispatcher.h"
#include "core/object/ui_executor.h"
#include "core/platform/slow_paths.h"
#include "core/services/remote_intf.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"
#include "playout/playback_control.h"
#include "playout/playback_engine.h"
#include "remote/network_remote.h"
#include "command_service_client.h"
#include "program_fixture.h"
#include "support/stereo_wav.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace ondavera {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::ExpectSeamless;

constexpr int Rate = test::PlayThroughRate;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int FloodEntries = 20000;
#else
constexpr int FloodEntries = 50000;
#endif

class CommandOrderTest : public test::ProgramTest {
protected:
    void SetUp() override {
        port_ = StartProgramWithNetworkService();
        ASSERT_GT(port_, 0);
    }

    std::string Tone(const std::string& name, int milliseconds) {
        const std::string file = dir_.Folder() + name + ".wav";
        test::WriteMonoSineWav16(file, Rate, Rate / 1000 * milliseconds, 440.0, 0.25);
        return file;
    }

    std::string List(const std::string& name, const std::vector<std::string>& files) {
        const std::string file = dir_.Folder() + name + ".m3u";
        std::ofstream out(file, std::ios::binary);
        out << "#EXTM3U\r\n";
        for (const std::string& f : files) {
            out << f << "\r\n";
        }
        return file;
    }

    void Idle() { instance_->GetMessageDispatcher()->WaitUntilIdle(2min); }

    // Playlist 2 holding old0 to old2, 4 s each.
    void HoldOld() {
        for (int i = 0; i < 3; ++i) {
            Control(1)->Add(Ref<IInterface>(
                instance_->GetFactory()->CreatePlaylistItemFromFile(Tone("old" + std::to_string(i), 4000), {})));
        }
        Idle();
    }

    static std::string NameOf(const Ref<IPlaylistItem>& item) {
        Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item);
        if (!file) {
            return {};
        }
        const std::string name = file->GetFilename();
        const std::size_t slash = name.rfind('/');
        const std::size_t dot = name.rfind('.');
        return name.substr(slash + 1, dot - slash - 1);
    }

    // The items that start playing on playlist 2 from now on, in order, until `count` have or
    // the time is up; `watching`, where given, is set once what plays already has been seen.
    std::vector<std::string> Started(std::size_t count, std::chrono::seconds patience = 60s,
                                     std::atomic<bool>* watching = nullptr) {
        std::vector<std::string> started;
        std::vector<const void*> playing(2, nullptr);
        const Clock::time_point giveUp = Clock::now() + patience;
        for (bool first = true; started.size() < count && Clock::now() < giveUp; first = false) {
            Ref<TPlaybackControl> control = Control(1);
            for (int p = 0; p < 2; ++p) {
                TPlayerControl& player = *control->GetPlayer(p);
                Ref<IPlaylistItem> item = player.GetItem();
                const void* identity = player.GetState() == psPlaying && item ? dynamic_cast<const void*>(item.get())
                                                                              : nullptr;
                // What plays already when the watch begins has not started now.
                if (identity && identity != playing[static_cast<std::size_t>(p)] && !first) {
                    started.push_back(NameOf(item));
                }
                playing[static_cast<std::size_t>(p)] = identity;
            }
            if (watching) {
                watching->store(true);
            }
            std::this_thread::sleep_for(1ms);
        }
        return started;
    }

    // Playlist 2 under automation, started while the watch for what starts runs: what started.
    std::vector<std::string> PlayOld() {
        Control(1)->SetAutomation(true);
        std::thread play([&] {
            std::this_thread::sleep_for(50ms);
            Control(1)->AutomationPlay();
        });
        const std::vector<std::string> first = Started(1);
        play.join();
        return first;
    }

    void StopPlaylist2() {
        Control(1)->SetAutomation(false);
        Idle();
        for (int p = 0; p < 2; ++p) {
            Control(1)->GetPlayer(p)->DoStop();
            Control(1)->GetPlayer(p)->DoClose();
        }
        Idle();
        Control(1)->Clear();
        Idle();
    }

    std::vector<std::string> Log() {
        std::vector<std::string> texts;
        Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            texts.push_back(entries->GetItem(i)->GetMessage());
        }
        return texts;
    }

    std::size_t Logged(const std::string& text) {
        const std::vector<std::string> texts = Log();
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }

    int port_ = 0;
};

TEST_F(CommandOrderTest, APlaylistsCommandsRunInTheOrderTheyCameFileCommandsAmongThem) {
    std::vector<std::string> fresh;
    for (int i = 0; i < 40; ++i) {
        fresh.push_back(Tone("new" + std::to_string(i), 1500));
    }
    const std::string freshList = List("new", fresh);
    const std::string news = Tone("news", 3000);
    {
        SCOPED_TRACE("a load, then automation switched on and started in a second text");
        HoldOld();
        EXPECT_TRUE(Ask(port_, "PLAYLIST 2 LOAD " + freshList).result);
        EXPECT_TRUE(Ask(port_, "AUTOMATION 2 ON;AUTOMATION 2 PLAY").result);
        const std::vector<std::string> started = Started(1);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0], "new0");
        StopPlaylist2();
    }
    for (const bool oneText : {true, false}) {
        SCOPED_TRACE(oneText ? "news inserted and skipped to, in one text" : "in two texts");
        HoldOld();
        ASSERT_EQ(PlayOld(), std::vector<std::string>{"old0"});
        const std::string insert = "PLAYLIST 2 INSERTFILE " + news;
        // Watched from before the commands: a file analysed before is inserted at once, and
        // the news may start before the NEXT's answer is back.
        std::atomic<bool> watching{false};
        std::vector<std::string> started;
        std::thread watch([&] { started = Started(1, 60s, &watching); });
        while (!watching.load()) {
            std::this_thread::sleep_for(1ms);
        }
        if (oneText) {
            EXPECT_TRUE(Ask(port_, insert + ";AUTOMATION 2 NEXT").result);
        } else {
            EXPECT_TRUE(Ask(port_, insert).result);
            EXPECT_TRUE(Ask(port_, "AUTOMATION 2 NEXT").result);
        }
        watch.join();
        EXPECT_EQ(started, std::vector<std::string>{"news"});
        StopPlaylist2();
    }
    {
        SCOPED_TRACE("two lists appended and a player started, through the controller as a serial remote does");
        const std::string a = List("a", {Tone("a1", 3000), Tone("a2", 3000)});
        const std::string b = List("b", {Tone("b1", 3000)});
        instance_->GetRemoteController()->ExecuteCommand("PLAYLIST 2 APPEND " + a + ";PLAYLIST 2 APPEND " + b +
                                                         ";PLAYER 2-1 START");
        EXPECT_EQ(Started(1, 20s), std::vector<std::string>{"a1"});
        Idle();
        EXPECT_EQ(Control(1)->GetCount(), 3);
        StopPlaylist2();
    }
}

// A command that comes while the file thread carries out a LOAD, with nothing waiting behind it,
// still waits for it: automation started then plays the list the LOAD put in place.
TEST_F(CommandOrderTest, ACommandThatComesWhileAFileCommandRunsWaitsForIt) {
    HoldOld();
    const std::string list = List("running", {Tone("new0", 3000), Tone("new1", 3000)});
    Ref<IRemoteController> controller = instance_->GetRemoteController();
    SetSlowPaths(list + "=3000");
    controller->ExecuteCommand("PLAYLIST 2 LOAD " + list);
    // Long enough for the file thread to take the LOAD up, well before the list is read.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(Control(1)->WaitingCommands(), 0u) << "the LOAD was not taken up yet";
    ASSERT_EQ(Logged("Loaded " + list), 0u) << "the list was read before the command was sent";
    controller->ExecuteCommand("AUTOMATION 2 ON;AUTOMATION 2 PLAY");
    const std::vector<std::string> started = Started(1, 30s);
    SetSlowPaths("");
    EXPECT_EQ(started, std::vector<std::string>{"new0"});
    Idle();
    EXPECT_EQ(Logged("Loaded " + list), 1u);
    StopPlaylist2();
}

// The operator's stop passes file work that takes seconds, and nothing sent before it starts
// automation or a player again once the list has been read; what comes after it still runs.
TEST_F(CommandOrderTest, AStopPassesWaitingFileWorkAndNothingSentBeforeItStartsPlayAgain) {
    std::vector<std::string> tones;
    for (int i = 0; i < 3; ++i) {
        tones.push_back(Tone("slow" + std::to_string(i), 3000));
    }
    const std::string list = List("slowlist", tones);
    struct TCase {
        const char* what;
        bool automation;
        std::string before;
        std::string stop;
        std::string after;
        bool playsAfter;
    };
    const std::vector<TCase> cases{
        {"automation stopped", false, "AUTOMATION 2 ON;AUTOMATION 2 PLAY", "AUTOMATION 2 STOP", "", false},
        {"automation switched off", false, "AUTOMATION 2 ON;AUTOMATION 2 PLAY;AUTOMATION 2 NEXT", "AUTOMATION 2 OFF",
         "", false},
        {"automation stopped while on", true, "AUTOMATION 2 PLAY;AUTOMATION 2 ON/OFF;AUTOMATION 2 ON/OFF",
         "AUTOMATION 2 STOP", "", false},
        {"a player stopped", false, "PLAYER 2-1 START", "PLAYER 2-1 STOP", "", false},
        {"started again after the stop", false, "AUTOMATION 2 ON;AUTOMATION 2 PLAY", "AUTOMATION 2 STOP",
         "AUTOMATION 2 PLAY", true},
    };
    Ref<IRemoteController> controller = instance_->GetRemoteController();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.automation) {
            Control(1)->SetAutomation(true);
            Idle();
        }
        const std::size_t loaded = Logged("Loaded " + list);
        SetSlowPaths(list + "=3000");
        controller->ExecuteCommand("PLAYLIST 2 LOAD " + list);
        controller->ExecuteCommand(c.before);
        std::this_thread::sleep_for(200ms);
        const Clock::time_point sent = Clock::now();
        controller->ExecuteCommand(c.stop);
        if (!c.after.empty()) {
            controller->ExecuteCommand(c.after);
        }
        ASSERT_EQ(Logged("Loaded " + list), loaded) << "the list was read before the stop was sent";
        while (Logged("Loaded " + list) == loaded && Clock::now() - sent < 30s) {
            std::this_thread::sleep_for(10ms);
        }
        Idle();
        // Long enough for a start that came through to be heard.
        std::this_thread::sleep_for(500ms);
        Idle();
        ASSERT_EQ(Control(1)->GetCount(), 3);
        EXPECT_EQ(Control(1)->IsPlaying(), c.playsAfter);
        EXPECT_EQ(Control(1)->GetAutomationPlaying(), c.playsAfter);
        SetSlowPaths("");
        StopPlaylist2();
    }
}

// A check of the on-air playlist opens every item's file on the playlist's file thread: the
// players' messages never wait for a slow file, and every transition comes on time.
TEST_F(CommandOrderTest, ACheckOfTheOnAirPlaylistOnASlowShareKeepsEveryTransitionOnTime) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a real-time bound of one block is not kept under ThreadSanitizer";
#endif
    std::filesystem::create_directories(dir_.Path() / "share");
    const std::vector<std::string> tones{Tone("share/A", 4000), Tone("share/B", 4000), Tone("share/C", 4000)};
    Ref<IRemoteController> controller = instance_->GetRemoteController();
    const std::size_t checked = Logged("No errors found.");
    ExpectSeamless(test::PlayThrough(instance_.get(), *Control(0), tones, [&] {
        SetSlowPaths(dir_.Folder() + "share/=1500");
        controller->ExecuteCommand("PLAYLIST 1 CHECK");
    }));
    SetSlowPaths("");
    Idle();
    EXPECT_EQ(Logged("No errors found."), checked + 1);
}

// Only this playlist's commands wait behind its file work, and not without bound: commands for
// another playlist run at once, and past the bound a kept command is refused with a log line.
TEST_F(CommandOrderTest, OnlyAPlaylistsOwnCommandsWaitBehindItsFileWorkAndTheirQueueIsBounded) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "50,000 commands are not sent within the list's 20 s read under ThreadSanitizer";
#endif
    const std::string list = List("held", {Tone("held", 1000)});
    Ref<IRemoteController> controller = instance_->GetRemoteController();
    // Long enough for every command below to come while the list is read.
    SetSlowPaths(list + "=20000");
    controller->ExecuteCommand("PLAYLIST 2 LOAD " + list);
    // The LOAD itself waits until the file thread takes it up.
    instance_->GetMessageDispatcher()->WaitUntilIdle(10s);
    const Clock::time_point taken = Clock::now();
    while (Control(1)->WaitingCommands() > 0 && Clock::now() - taken < 10s) {
        std::this_thread::sleep_for(10ms);
    }
    std::size_t most = 0;
    for (int i = 0; i < 50000; ++i) {
        controller->ExecuteCommand(i % 2 == 0 ? "PLAYLIST 1 NOTHING" : "PLAYER 1-2 NOTHING");
        if (i % 1000 == 0) {
            most = std::max(most, Control(1)->WaitingCommands());
        }
    }
    instance_->GetMessageDispatcher()->WaitUntilIdle(100ms);
    most = std::max(most, Control(1)->WaitingCommands());
    EXPECT_EQ(most, 0u) << "another playlist's commands were kept";
    for (int i = 0; i < 3000; ++i) {
        controller->ExecuteCommand(i % 2 == 0 ? "PLAYLIST 2 NOTHING" : "PLAYER 2-2 NOTHING");
    }
    const Clock::time_point begin = Clock::now();
    while (Logged("Too many commands are waiting for playlist 2; \"PLAYER 2-2 NOTHING\" is not run") == 0 &&
           Clock::now() - begin < 60s) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(Logged("Too many commands are waiting for playlist 2; \"PLAYER 2-2 NOTHING\" is not run"), 0u);
    EXPECT_LE(Control(1)->WaitingCommands(), 1024u);
    EXPECT_EQ(Logged("Loaded " + list), 0u) << "the commands came after the list was read";
    SetSlowPaths("");
}

// A console's NEXT behind a client's APPEND that takes seconds skips what was on air when it was
// pressed: at once when its turn comes while that still plays, and not at all once it has ended.
TEST_F(CommandOrderTest, ANextBehindSlowFileWorkSkipsWhatWasOnAirWhenItWasPressed) {
    Ref<IRemoteController> controller = instance_->GetRemoteController();
    auto playing = [&](const std::string& name) {
        for (int p = 0; p < 2; ++p) {
            TPlayerControl& player = *Control(1)->GetPlayer(p);
            if (player.GetState() == psPlaying && NameOf(player.GetItem()) == name) {
                return true;
            }
        }
        return false;
    };
    struct TCase {
        const char* what;
        int readMs;
        const char* playsAfter;
    };
    const std::vector<TCase> cases{
        {"its turn comes while the item it was pressed on plays", 1000, "old1"},
        {"its turn comes after that item ended", 6000, "old1"},
    };
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        HoldOld();
        ASSERT_EQ(PlayOld(), std::vector<std::string>{"old0"});
        const std::string list = List("late" + std::to_string(round++), {Tone("late", 3000)});
        SetSlowPaths(list + "=" + std::to_string(c.readMs));
        controller->ExecuteCommand("PLAYLIST 2 APPEND " + list);
        controller->ExecuteCommand("AUTOMATION 2 NEXT");
        const Clock::time_point sent = Clock::now();
        while (Logged("Appended " + list) == 0 && Clock::now() - sent < 30s) {
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(500ms);
        // Either way old1 plays: skipped to at once, or reached by itself and left alone.
        EXPECT_TRUE(playing(c.playsAfter));
        EXPECT_FALSE(playing("old0"));
        EXPECT_FALSE(playing("old2"));
        SetSlowPaths("");
        StopPlaylist2();
    }
}

TEST_F(CommandOrderTest, APlaylistSkippingMissingFilesHoldsUpNeitherAnotherPlaylistNorItsStop) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a real-time bound of one block is not kept under ThreadSanitizer";
#endif
    const std::vector<std::string> tones{Tone("A", 4000), Tone("B", 4000), Tone("C", 4000)};
    std::vector<std::string> entries{Tone("first", 8000)};
    for (int i = 0; i < 20000; ++i) {
        entries.push_back(dir_.Folder() + "gone/Song " + std::to_string(i) + ".mp3");
    }
    Ref<IRemoteController> controller = instance_->GetRemoteController();
    controller->ExecuteCommand("PLAYLIST 2 LOAD " + List("missing", entries));
    for (const Clock::time_point begin = Clock::now(); Control(1)->GetCount() != 20001 && Clock::now() - begin < 5min;) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(Control(1)->GetCount(), 20001);
    Idle();
    // Commands for playlist 2's players throughout: each reaches them while its rules skip.
    std::atomic<bool> done{false};
    std::thread sender([&] {
        while (!done) {
            controller->ExecuteCommand("PLAYER 2-2 NOTHING");
            std::this_thread::sleep_for(5ms);
        }
    });
    bool skipping = false;
    Clock::duration stopTook{};
    ExpectSeamless(test::PlayThrough(instance_.get(), *Control(0), tones, [&] {
        controller->ExecuteCommand("AUTOMATION 2 ON;AUTOMATION 2 PLAY");
        // Long enough for the players' messages of every skipped item to pile up, were each
        // of their passes to skip on.
        std::this_thread::sleep_for(5s);
        skipping = Control(1)->GetAutomationPlaying();
        const Clock::time_point sent = Clock::now();
        controller->ExecuteCommand("AUTOMATION 2 STOP");
        while (Control(1)->GetAutomationPlaying() && Clock::now() - sent < 5min) {
            std::this_thread::sleep_for(1ms);
        }
        stopTook = Clock::now() - sent;
    }));
    done = true;
    sender.join();
    EXPECT_TRUE(skipping) << "playlist 2 was not playing under automation when the stop was sent";
    std::printf("the stop was carried out after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(stopTook).count()));
    EXPECT_LT(stopTook, 1s);
    // A list of nothing but missing files ends its automation, with one line.
    controller->ExecuteCommand("AUTOMATION 2 OFF");
    Idle();
    std::vector<std::string> gone(entries.begin() + 1, entries.begin() + 101);
    controller->ExecuteCommand("PLAYLIST 2 LOAD " + List("gone", gone) + ";AUTOMATION 2 ON;AUTOMATION 2 PLAY");
    const Clock::time_point begin = Clock::now();
    while (Clock::now() - begin < 2min && (Clock::now() - begin < 1s || Control(1)->GetAutomationPlaying())) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(Control(1)->GetAutomationPlaying());
    Idle();
    const std::vector<std::string> texts = Log();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.starts_with("Automation of playlist 2 stopped"); }),
              1);
    controller->ExecuteCommand("AUTOMATION 2 OFF");
}

TEST_F(CommandOrderTest, AFullNetworkShareRefusesTheNetworkNotTheStationAndStopsDoNotWaitBehindASlowRead) {
    const std::string tone = Tone("tone", 20000);
    for (int p = 0; p < 2; ++p) {
        Control(p)->Add(Ref<IInterface>(instance_->GetFactory()->CreatePlaylistItemFromFile(tone, {})));
        Control(p)->SetAutomation(true);
        Control(p)->AutomationPlay();
    }
    Idle();
    ASSERT_TRUE(Control(0)->IsPlaying());
    ASSERT_TRUE(Control(1)->IsPlaying());
    // A list which takes seconds to read.
    std::vector<std::string> entries;
    for (int i = 0; i < 100000; ++i) {
        entries.push_back(dir_.Folder() + "missing/Artist " + std::to_string(i % 977) + "/Song " + std::to_string(i) +
                          ".mp3");
    }
    const std::string slow = List("slow", entries);
    const std::string one = List("one", {tone});
    const std::string other = List("other", {tone});

    const Clock::time_point sent = Clock::now();
    EXPECT_TRUE(Ask(port_, "PLAYLIST 2 LOAD " + slow + ";AUTOMATION 1 STOP;AUTOMATION 2 STOP").result);
    // Neither another playlist's operator nor automation's stop waits behind the slow read.
    while ((Control(0)->GetAutomationPlaying() || Control(1)->GetAutomationPlaying()) && Clock::now() - sent < 30s) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_LT(Clock::now() - sent, 900ms) << "a stop waited behind the slow read";

    // Network clients fill their half of the queue: past it the service answers 503, and the
    // controller, as a serial remote or a command item sends to it, is still taken.
    std::size_t accepted = 0;
    int refused = 0;
    for (int i = 0; i < 40 && refused == 0; ++i) {
        const TAnswer answer = Ask(port_, "PLAYLIST 2 LOAD " + one);
        if (answer.status == 503) {
            ++refused;
            EXPECT_FALSE(answer.result);
        } else {
            accepted += answer.result;
        }
    }
    EXPECT_EQ(refused, 1);
    instance_->GetRemoteController()->ExecuteCommand("PLAYLIST 2 LOAD " + other);
    instance_->GetRemoteController()->ExecuteCommand("PLAYLIST 2 LOAD " + other);
    EXPECT_EQ(Logged("Loaded " + slow), 0u) << "the list was read before the queue was tried";
    Idle();
    EXPECT_EQ(Logged("Too much file work is waiting for playlist 2; \"PLAYLIST 2 LOAD " + other + "\" is not run"), 0u);
    EXPECT_EQ(Logged("Loaded " + slow), 1u);
    EXPECT_EQ(Logged("Loaded " + one), accepted);
    EXPECT_EQ(Logged("Loaded " + other), 2u);
    // The station's own source is told once that its command waits; the network's are answered.
    EXPECT_EQ(Logged("Playlist 2 is still reading files; \"PLAYLIST 2 LOAD " + other + "\" waits for its turn"), 1u);
    const std::vector<std::string> texts = Log();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("waits for its turn") != std::string::npos; }),
              1);
    // Once the work is done, the queue takes commands again.
    EXPECT_TRUE(Ask(port_, "PLAYLIST 2 LOAD " + one).result);
    Idle();
    EXPECT_EQ(Logged("Loaded " + one), accepted + 1);
    for (int p = 0; p < 2; ++p) {
        Control(p)->SetAutomation(false);
    }
}

TEST_F(CommandOrderTest, EveryLoadAnsweredTrueInAFloodIsCarriedOutAndAnOperatorsLoadFollowsSoon) {
    std::vector<std::string> entries;
    for (int i = 0; i < FloodEntries; ++i) {
        entries.push_back("/srv/music/Artist " + std::to_string(i % 977) + "/Song " + std::to_string(i) + ".mp3");
    }
    std::vector<std::string> lists;
    for (int c = 0; c < 4; ++c) {
        lists.push_back(List("flood" + std::to_string(c), entries));
    }
    std::atomic<bool> stop{false};
    std::vector<int> trues(4, 0);
    std::vector<int> busy(4, 0);
    std::vector<int> other(4, 0);
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            while (!stop) {
                const TAnswer answer = Ask(port_, "PLAYLIST 2 LOAD " + lists[c]);
                if (answer.status == 200 && answer.result) {
                    ++trues[c];
                } else if (answer.status == 503) {
                    ++busy[c];
                    std::this_thread::sleep_for(10ms);
                } else {
                    ++other[c];
                }
            }
        });
    }
    std::this_thread::sleep_for(15s);
    stop = true;
    for (std::thread& t : clients) {
        t.join();
    }
    // The operator's load, right after the flood.
    const std::string mine = List("mine", {dir_.Folder() + "mine.mp3"});
    // The flood may have filled the network's share: the operator tries again until it is taken.
    const Clock::time_point sent = Clock::now();
    TAnswer taken = Ask(port_, "PLAYLIST 2 LOAD " + mine);
    while (taken.status == 503 && Clock::now() - sent < 5min) {
        std::this_thread::sleep_for(100ms);
        taken = Ask(port_, "PLAYLIST 2 LOAD " + mine);
    }
    ASSERT_TRUE(taken.result);
    while (Logged("Loaded " + mine) == 0 && Clock::now() - sent < 5min) {
        std::this_thread::sleep_for(10ms);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    Idle();
    for (std::size_t c = 0; c < 4; ++c) {
        std::printf("client %zu: %d loads answered true, %d answered 503\n", c, trues[c], busy[c]);
        EXPECT_GT(trues[c] + busy[c], 0);
        EXPECT_EQ(other[c], 0) << c;
        EXPECT_EQ(Logged("Loaded " + lists[c]), static_cast<std::size_t>(trues[c])) << c;
    }
    std::printf("the operator's load ran %lld ms after it was sent\n", static_cast<long long>(took.count()));
    EXPECT_EQ(Logged("Loaded " + mine), 1u);
    // Two flood lists' work at most waited before it: generous for a loaded machine.
#if defined(__SANITIZE_THREAD__)
    // Everything runs several times slower: the bound is for a load that never follows.
    EXPECT_LT(took, 180s);
#else
    EXPECT_LT(took, 60s);
#endif
}

} // namespace
} // namespace ondavera
