// Scripts and the end of the program, on the program's own composition in real time on the null
// output: whatever started a script (an item's start action, a RUNSCRIPT command), the program's
// shut-down ends it at its next step, and a script that eats memory ends on its own while the
// playlist plays on.
#include "app/composition.h"

#include "core/instance/instance.h"
#include "core/lists/factory.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/instance/instance_routines.h"
#include "core/object/message_dispatcher.h"
#include "core/object/ui_executor.h"
#include "core/services/remote_intf.h"
#include "playlist/actions/action.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/core_actions.h"
#include "playlist/items/playlist_item.h"
#include "playout/playback_control.h"
#include "playout/playback_engine.h"
#include "playout/player_control.h"
#include "scripting/script/window_thread_scripts.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace ondavera {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ScriptShutdownTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("ONDAVERA_AUDIO", "null", 1);
        ComposeProgram();
    }

    void SetUp() override {
        std::ofstream(dir_.Path() / "Ondavera.ini") << "";
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder()));
        instance_->Initialize();
        engine_ = MakeRef<TPlaybackEngine>(instance_.get(), dir_.Folder());
        engine_->Initialize();
        control_ = engine_->GetPlaybackControlObject(0);
    }

    void TearDown() override {
        if (instance_) {
            ShutDown();
        }
    }

    // A tone of that many seconds.
    std::string Tone(const std::string& name, int seconds) {
        const std::string wav = dir_.Folder() + name + ".wav";
        EXPECT_EQ(test::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                                 std::to_string(seconds), "sine", "440", "vol", "0.5"}),
                  0);
        return wav;
    }

    std::string Script(const std::string& name, const std::string& text) {
        const std::string file = dir_.Folder() + name;
        std::ofstream(file) << text;
        return file;
    }

    Ref<IPlaylistItem> Add(const std::string& file) {
        Ref<IPlaylistItem> item = instance_->GetFactory()->CreatePlaylistItemFromFile(file, TFileImportTasks());
        control_->Add(Ref<IInterface>(item));
        return item;
    }

    bool Logged(const std::string& part) {
        Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            if (entries->GetItem(i)->GetMessage().find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Waits a minute at most.
    bool WaitFor(const std::function<bool()>& condition) {
        const auto deadline = Clock::now() + 1min;
        while (!condition()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // What the program does once its window has closed: the engine ends, then the instance.
    Clock::duration ShutDown() {
        const auto start = Clock::now();
        engine_->Finalize();
        control_ = nullptr;
        engine_ = nullptr;
        instance_->Finalize();
        instance_ = nullptr;
        return Clock::now() - start;
    }

    test::TTempDir dir_;
    Ref<IOndaveraInstance> instance_;
    Ref<TPlaybackEngine> engine_;
    Ref<TPlaybackControl> control_;
};

const struct {
    const char* name;
    const char* body;
} kEndless[] = {
    {"an endless loop", "while True do;"},
    {"a long sleep", "Sleep(600000);"},
    {"sleeps in a loop", "while True do Sleep(50);"},
};

// An item's start action runs the script on a thread of its own while the item plays; the
// program still ends within a second.
TEST_F(ScriptShutdownTest, AScriptOfAnItemsStartActionEndsWithTheProgram) {
    const std::string song = Tone("song", 30);
    for (const auto& endless : kEndless) {
        SCOPED_TRACE(endless.name);
        if (!instance_) {
            SetUp();
        }
        const std::string script =
            Script("start.vqs", std::string("begin SystemLog('script started'); ") + endless.body + " end.");
        Ref<IPlaylistItem> item = Add(song);
        Ref<IAction> action = Query<IAction>(CreateObjectByClassID(
            instance_.get(), instance_->GetFactory()->GetClasses(FactoryCategory::IAction), "RunScript"));
        ASSERT_TRUE(action);
        Query<IStringAction>(action)->SetData(script);
        item->GetStartActions()->Add(Ref<IInterface>(action));
        instance_->GetRemoteController()->ExecuteCommand("AUTOMATION 1 ON;AUTOMATION 1 PLAY");
        ASSERT_TRUE(WaitFor([&] { return Logged("script started"); }));
        EXPECT_TRUE(control_->IsPlaying());
        item = nullptr;
        action = nullptr;
        const auto took = ShutDown();
        EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
}

// A RUNSCRIPT command runs the script on the scripting module's thread; the program still ends
// within a second.
TEST_F(ScriptShutdownTest, AScriptOfARunscriptCommandEndsWithTheProgram) {
    for (const auto& endless : kEndless) {
        SCOPED_TRACE(endless.name);
        if (!instance_) {
            SetUp();
        }
        const std::string script =
            Script("command.vqs", std::string("begin SystemLog('script started'); ") + endless.body + " end.");
        instance_->GetRemoteController()->ExecuteCommand("RUNSCRIPT " + script);
        ASSERT_TRUE(WaitFor([&] { return Logged("script started"); }));
        const auto took = ShutDown();
        EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
}

// What the main window's "Run script" does: the script runs on the window thread with the step
// budget of notification scripts, so an endless loop ends with an error and the window answers
// again; a script sleeping there ends with the program.
TEST_F(ScriptShutdownTest, AScriptOnTheWindowThreadEndsByItsBudgetOrWithTheProgram) {
    THeadlessUiExecutor window;
    std::thread windowThread([&] { window.Run(); });
    auto runOnWindow = [&](const std::string& file) {
        auto error = std::make_shared<std::promise<std::string>>();
        window.Post([this, file, error] {
            TWindowThreadScripts windowScripts;
            try {
                RunScriptFile(*instance_, file);
                error->set_value("no error");
            } catch (const std::exception& e) {
                error->set_value(e.what());
            }
        });
        return error->get_future();
    };
    const std::string endless = Script("endless.vqs", "begin\n  while True do;\nend.");
    std::future<std::string> stopped = runOnWindow(endless);
    ASSERT_EQ(stopped.wait_for(2min), std::future_status::ready);
    EXPECT_EQ(stopped.get(), "Runtime error: (2,3) Script exceeded its budget of 100000000 steps");
    std::promise<void> answered;
    window.Post([&] { answered.set_value(); });
    EXPECT_EQ(answered.get_future().wait_for(1min), std::future_status::ready);

    const std::string sleeping = Script("sleeping.vqs", "begin\n  SystemLog('script started');\n  Sleep(600000);\n  SystemLog('woke');\nend.");
    std::future<std::string> ended = runOnWindow(sleeping);
    ASSERT_TRUE(WaitFor([&] { return Logged("script started"); }));
    const auto took = ShutDown();
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    ASSERT_EQ(ended.wait_for(1min), std::future_status::ready);
    EXPECT_NE(ended.get().find("Script aborted"), std::string::npos);
    window.Quit();
    windowThread.join();
}

// A script that doubles a text ends with "Out of memory" in the system log long before the
// machine runs short, and the playlist plays on from one item to the next meanwhile.
TEST_F(ScriptShutdownTest, AScriptThatEatsMemoryEndsWhileThePlaylistPlaysOn) {
    const std::string first = Tone("first", 3);
    // Long enough to be still playing when a slow machine reaches the memory bound.
    const std::string second = Tone("second", 60);
    Add(first);
    Ref<IPlaylistItem> next = Add(second);
    const std::string script = Script("doubling.vqs", R"(var s: string;
begin
  s := 'x';
  while True do s := s + s;
end.)");
    instance_->GetRemoteController()->ExecuteCommand("AUTOMATION 1 ON;AUTOMATION 1 PLAY");
    ASSERT_TRUE(WaitFor([&] { return control_->IsPlaying(); }));
    instance_->GetRemoteController()->ExecuteCommand("RUNSCRIPT " + script);
    ASSERT_TRUE(WaitFor([&] { return Logged("Out of memory"); }));
    EXPECT_TRUE(Logged("Error running script " + script + ": Runtime error: (4,"));
    // The playlist plays on: the second item follows the first.
    EXPECT_TRUE(WaitFor([&] {
        for (int i = 0; i < control_->GetPlayerCount(); ++i) {
            TPlayerControl* player = control_->GetPlayer(i);
            if (player->GetItem() == next && player->GetState() == psPlaying) {
                return true;
            }
        }
        return false;
    }));
}

} // namespace
} // namespace ondavera
