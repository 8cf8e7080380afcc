// The main window's "Run script" on the program's own composition, on the offscreen platform:
// the script runs on the window thread with the step budget, so an endless loop ends with an
// error the window shows, and the window answers again.
#include "app/composition.h"
#include "core/instance/instance.h"
#include "core/lists/factory.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/services/remote_intf.h"
#include "playlist/actions/action.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/core_actions.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playout/playback_engine.h"
#include "support/child_process.h"
#include "dialogs/framework/message_dialog.h"
#include "gui/mainwindow/auto_main_form.h"
#include "gui/mainwindow/main_form.h"
#include "gui/mainwindow/main_window_classes.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace ondavera {
namespace {

TEST(MainWindowScript, AnEndlessScriptEndsByTheBudgetAndTheWindowAnswersAgain) {
    ::setenv("ONDAVERA_AUDIO", "null", 1);
    ComposeProgram();
    test::TTempDir dir;
    std::ofstream(dir.Path() / "Ondavera.ini") << "[General]\nPlaylistCount=1\n";
    const std::string script = dir.Folder() + "endless.vqs";
    std::ofstream(script) << "begin\n  while True do ;\nend.\n";
    Ref<IOndaveraInstance> instance(MakeRef<TOndaveraInstance>(dir.Folder()));
    instance->Initialize();
    SetGUIInstance(instance.get());
    auto form = std::make_unique<TAutoMainForm>();
    form->Create();
    form->resize(1200, 800);
    form->show();
    ASSERT_TRUE(test::DrainEvents(*instance));

    MainFormDialogs().OpenFiles = [&](QWidget*, const std::string&, const std::string&, const std::string&) {
        return std::vector<std::string>{script};
    };
    std::vector<std::string> shown;
    {
        test::TModalScript answers({[&](QWidget* w) {
            auto* box = dynamic_cast<TMessageForm*>(w);
            ASSERT_NE(box, nullptr) << "expected a message box";
            shown.push_back(box->MessageLabel()->text().toStdString());
            test::SaveScreenshot(*form, "script stopped by its budget");
            box->Buttons().front()->click();
        }});
        form->acRunScript->trigger();
    }
    EXPECT_EQ(shown, std::vector<std::string>{
                         "Error running script: Runtime error: (2,3) Script exceeded its budget of 100000000 steps"});
    // The window goes on: its queues drain and its commands run.
    EXPECT_TRUE(test::DrainEvents(*instance));
    EXPECT_TRUE(form->isVisible());
    MainFormDialogs().OpenFiles = nullptr;

    form.reset();
    SetGUIInstance(nullptr);
    EXPECT_TRUE(test::DrainEvents(*instance));
    instance->Finalize();
}

// Scripts that never end on their own, one from an item's start action while it plays and one
// from a RUNSCRIPT command: the window closes and the program has ended within a second.
TEST(MainWindowScript, TheProgramEndsWithinASecondOfTheWindowClosing) {
    ::setenv("ONDAVERA_AUDIO", "null", 1);
    ComposeProgram();
    test::TTempDir dir;
    std::ofstream(dir.Path() / "Ondavera.ini") << "[General]\nPlaylistCount=1\n";
    const std::string looping = dir.Folder() + "looping.vqs";
    std::ofstream(looping) << "begin\n  SystemLog('looping');\n  while True do ;\nend.\n";
    const std::string sleeping = dir.Folder() + "sleeping.vqs";
    std::ofstream(sleeping) << "begin\n  SystemLog('sleeping');\n  Sleep(600000);\nend.\n";
    const std::string song = dir.Folder() + "song.wav";
    ASSERT_EQ(test::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", song, "synth", "30", "sine", "440",
                             "vol", "0.3"}),
              0);
    Ref<IOndaveraInstance> instance(MakeRef<TOndaveraInstance>(dir.Folder()));
    instance->Initialize();
    SetGUIInstance(instance.get());
    auto form = std::make_unique<TAutoMainForm>();
    form->Create();
    form->show();
    ASSERT_TRUE(test::DrainEvents(*instance));

    Ref<IPlaylistItem> item = instance->GetFactory()->CreatePlaylistItemFromFile(song, TFileImportTasks());
    Ref<IAction> action = Query<IAction>(CreateObjectByClassID(
        instance.get(), instance->GetFactory()->GetClasses(FactoryCategory::IAction), "RunScript"));
    ASSERT_TRUE(action);
    Query<IStringAction>(action)->SetData(looping);
    item->GetStartActions()->Add(Ref<IInterface>(action));
    form->Engine()->GetPlaybackControl(0)->Add(Ref<IInterface>(item));
    instance->GetRemoteController()->ExecuteCommand("RUNSCRIPT " + sleeping);
    instance->GetRemoteController()->ExecuteCommand("AUTOMATION 1 ON;AUTOMATION 1 PLAY");
    auto logged = [&](const std::string& text) {
        Ref<ILogEntryList> entries = instance->GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            if (entries->GetItem(i)->GetMessage().find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The module's thread stays busy with the sleeping script: the window's events run meanwhile.
    while (!(logged("looping") && logged("sleeping")) && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(logged("looping") && logged("sleeping"));
    item = nullptr;
    action = nullptr;

    // The window asks before it closes while the playlist plays: the user says yes.
    {
        test::TModalScript answers({[](QWidget* w) {
            auto* box = dynamic_cast<TMessageForm*>(w);
            ASSERT_NE(box, nullptr) << "expected a message box";
            for (QPushButton* button : box->Buttons()) {
                if (button->text().remove('&') == "Yes") {
                    button->click();
                }
            }
        }});
        form->close();
    }
    // What the program does once its last window has closed.
    const auto closing = std::chrono::steady_clock::now();
    form.reset();
    SetGUIInstance(nullptr);
    QCoreApplication::processEvents();
    instance->Finalize();
    instance = nullptr;
    const auto took = std::chrono::steady_clock::now() - closing;
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

} // namespace
} // namespace ondavera
