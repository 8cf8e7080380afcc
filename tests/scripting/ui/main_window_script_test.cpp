// The main window's "Run script" on the program's own composition, on the offscreen platform:
// the script runs on the window thread with the step budget, so an endless loop ends with an
// error the window shows, and the window answers again; while a script sleeps the window
// answers, and closing it ends the script.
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
#include "scripting/script/script_wrapper.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

namespace ondavera {
namespace {

using Clock = std::chrono::steady_clock;

// The program's composition on the null output with one playlist, and its main window shown.
class MainWindowScript : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ONDAVERA_AUDIO", "null", 1);
        ComposeProgram();
        std::ofstream(dir_.Path() / "Ondavera.ini") << "[General]\nPlaylistCount=1\n";
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder()));
        instance_->Initialize();
        SetGUIInstance(instance_.get());
        form_ = std::make_unique<TAutoMainForm>();
        form_->Create();
        form_->resize(1200, 800);
        form_->show();
        ASSERT_TRUE(test::DrainEvents(*instance_));
    }
    void TearDown() override {
        MainFormDialogs().OpenFiles = nullptr;
        if (instance_) {
            EndProgram();
        }
    }

    std::string Script(const std::string& name, const std::string& text) {
        const std::string file = dir_.Folder() + name;
        std::ofstream(file) << text;
        return file;
    }
    // "Run script" opens these files, in turn.
    void Choose(const std::string* file) {
        MainFormDialogs().OpenFiles = [this, file](QWidget*, const std::string&, const std::string&,
                                                   const std::string&) {
            ++asked_;
            return std::vector<std::string>{*file};
        };
    }
    bool Logged(const std::string& text) {
        Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            if (entries->GetItem(i)->GetMessage().find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // What the program does once its last window has closed; answers when it has ended.
    Clock::time_point EndProgram() {
        form_.reset();
        SetGUIInstance(nullptr);
        QCoreApplication::processEvents();
        instance_->Finalize();
        instance_ = nullptr;
        return Clock::now();
    }

    // What a RUNSCRIPT command's script logged after "<name> ", in order, once the module has
    // run it (a second script behind it says when).
    std::vector<std::string> RunCommandScript(const std::string& name, const std::string& text) {
        const std::string file = Script(name + ".vqs", text);
        const std::string end = Script(name + "_end.vqs", "begin\n  SystemLog('" + name + " ended');\nend.\n");
        instance_->GetRemoteController()->ExecuteCommand("RUNSCRIPT " + file);
        instance_->GetRemoteController()->ExecuteCommand("RUNSCRIPT " + end);
        const auto deadline = Clock::now() + std::chrono::minutes(1);
        while (!Logged(name + " ended") && Clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::vector<std::string> found;
        Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            const std::string message = entries->GetItem(i)->GetMessage();
            const std::size_t at = message.find(name + " ");
            if (at != std::string::npos && message.find(name + " ended") == std::string::npos) {
                found.push_back(message.substr(at + name.size() + 1));
            }
        }
        return found;
    }

    test::TTempDir dir_;
    Ref<IOndaveraInstance> instance_;
    std::unique_ptr<TAutoMainForm> form_;
    int asked_ = 0;
};

TEST_F(MainWindowScript, AnEndlessScriptEndsByTheBudgetAndTheWindowAnswersAgain) {
    const std::string script = Script("endless.vqs", "begin\n  while True do ;\nend.\n");
    Choose(&script);
    std::vector<std::string> shown;
    {
        test::TModalScript answers({[&](QWidget* w) {
            auto* box = dynamic_cast<TMessageForm*>(w);
            ASSERT_NE(box, nullptr) << "expected a message box";
            shown.push_back(box->MessageLabel()->text().toStdString());
            test::SaveScreenshot(*form_, "script stopped by its budget");
            box->Buttons().front()->click();
        }});
        form_->acRunScript->trigger();
    }
    EXPECT_EQ(shown, std::vector<std::string>{
                         "Error running script: Runtime error: (2,3) Script exceeded its budget of 100000000 steps"});
    // The window goes on: its queues drain and its commands run.
    EXPECT_TRUE(test::DrainEvents(*instance_));
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(form_->acRunScript->isEnabled());
}

// "Run script" of a script that sleeps: the window's events run while it sleeps and a second
// "Run script" waits for the first; a short sleep ends by itself, and closing the window during
// a sleep of ten minutes ends the script at once: the program has ended within a second.
TEST_F(MainWindowScript, TheWindowAnswersWhileAScriptSleepsAndClosingItEndsTheScript) {
    const std::string brief = Script("brief.vqs", "begin\n  SystemLog('brief');\n  Sleep(300);\n  SystemLog('over');\nend.\n");
    const std::string sleeping =
        Script("sleeping.vqs", "begin\n  SystemLog('sleeping');\n  Sleep(600000);\n  SystemLog('slept');\nend.\n");
    // Should the window not answer, the program's shut-down wakes the script after a minute, so
    // the test fails instead of hanging.
    std::promise<void> done;
    bool rescued = false;
    std::thread watchdog([&, ended = done.get_future()] {
        if (ended.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            rescued = true;
            ShutDownScripts(instance_.get());
        }
    });
    std::string file = brief;
    Choose(&file);
    std::optional<Clock::time_point> closedAt;
    form_->OnClosed = [&] { closedAt = Clock::now(); };
    {
        // No message box: neither an error of the script nor one of the window.
        test::TModalScript answers(std::deque<test::TModalScript::TStep>{});

        // A timer of the window's fires while the script sleeps.
        int ticks = 0;
        QTimer ticking;
        QObject::connect(&ticking, &QTimer::timeout, [&] { ++ticks; });
        ticking.start(10);
        form_->acRunScript->trigger();
        EXPECT_TRUE(Logged("over"));
        EXPECT_GT(ticks, 0);
        EXPECT_TRUE(form_->acRunScript->isEnabled());

        // The long sleep: once it has begun, a second "Run script" asks for nothing, and the
        // window closes.
        file = sleeping;
        QTimer closing;
        QObject::connect(&closing, &QTimer::timeout, [&] {
            if (!Logged("sleeping") || closedAt) {
                return;
            }
            EXPECT_FALSE(form_->acRunScript->isEnabled());
            form_->acRunScript->trigger();
            EXPECT_EQ(asked_, 2);
            test::SaveScreenshot(*form_, "answering while a script sleeps");
            form_->close();
        });
        closing.start(10);
        form_->acRunScript->trigger();
        EXPECT_TRUE(closedAt) << "the window did not answer while the script slept";
    }
    EXPECT_TRUE(Logged("sleeping"));
    EXPECT_FALSE(Logged("slept"));
    const auto took = EndProgram() - closedAt.value_or(Clock::time_point());
    done.set_value();
    watchdog.join();
    EXPECT_FALSE(rescued);
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// Scripts that never end on their own, one from an item's start action while it plays and one
// from a RUNSCRIPT command: the window closes and the program has ended within a second.
TEST_F(MainWindowScript, TheProgramEndsWithinASecondOfTheWindowClosing) {
    const std::string looping = Script("looping.vqs", "begin\n  SystemLog('looping');\n  while True do ;\nend.\n");
    const std::string sleeping = Script("sleeping.vqs", "begin\n  SystemLog('sleeping');\n  Sleep(600000);\nend.\n");
    const std::string song = dir_.Folder() + "song.wav";
    ASSERT_EQ(test::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", song, "synth", "30", "sine", "440",
                             "vol", "0.3"}),
              0);
    Ref<IPlaylistItem> item = instance_->GetFactory()->CreatePlaylistItemFromFile(song, TFileImportTasks());
    Ref<IAction> action = Query<IAction>(CreateObjectByClassID(
        instance_.get(), instance_->GetFactory()->GetClasses(FactoryCategory::IAction), "RunScript"));
    ASSERT_TRUE(action);
    Query<IStringAction>(action)->SetData(looping);
    item->GetStartActions()->Add(Ref<IInterface>(action));
    form_->Engine()->GetPlaybackControl(0)->Add(Ref<IInterface>(item));
    instance_->GetRemoteController()->ExecuteCommand("RUNSCRIPT " + sleeping);
    instance_->GetRemoteController()->ExecuteCommand("AUTOMATION 1 ON;AUTOMATION 1 PLAY");
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    // The module's thread stays busy with the sleeping script: the window's events run meanwhile.
    while (!(Logged("looping") && Logged("sleeping")) && Clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(Logged("looping") && Logged("sleeping"));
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
        form_->close();
    }
    const auto closing = Clock::now();
    const auto took = EndProgram() - closing;
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A RUNSCRIPT command's script makes a form on the scripting module's thread: its calls reach
// the window thread, the user types and clicks OK there, and the script reads what was typed.
TEST_F(MainWindowScript, ARunScriptCommandsFormShowsOnTheWindowThread) {
    const std::string script = Script("form.vqs", R"(var F: TForm; E: TEdit; B: TButton;
begin
  F := TForm.Create(nil);
  F.Caption := 'Jingle';
  E := TEdit.Create(F);
  E.Parent := F;
  E.SetBounds(10, 10, 200, 24);
  B := TButton.Create(F);
  B.Parent := F;
  B.SetBounds(10, 50, 80, 25);
  B.Caption := 'OK';
  B.ModalResult := mrOk;
  if F.ShowModal = mrOk then SystemLog('answer ' + E.Text);
end.
)");
    test::TModalScript answers({[&](QWidget* form) {
        EXPECT_EQ(form->windowTitle(), "Jingle");
        auto* edit = form->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, "Morning");
        test::SaveScreenshot(*form, "script form");
        for (QPushButton* button : form->findChildren<QPushButton*>()) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }});
    instance_->GetRemoteController()->ExecuteCommand("RUNSCRIPT " + script);
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (!Logged("answer") && Clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Logged("answer Morning"));
}

// A form's OnChange raised by the script's own assignment runs before the assignment returns,
// on the window thread, and sees the text just set, from a RUNSCRIPT command's script (the
// module's thread) and from an item's RunScript action on a playlist's thread, every run.
TEST_F(MainWindowScript, AScriptsOwnChangeRunsItsEventBeforeTheCallReturnsOnEveryThread) {
    auto script = [&](const std::string& name) {
        return Script(name + ".vqs", R"(var F: TForm; E: TEdit; Count: Integer; Seen: string;
procedure Changed(Sender: TObject);
begin
  Count := Count + 1;
  Seen := Seen + E.Text + ';';
end;
procedure SetText(const T: string);
begin
  E.Text := T;
  SystemLog(')" + name + R"( ' + T + ' ' + IntToStr(Count) + ' ' + Seen);
end;
begin
  F := TForm.Create(nil);
  E := TEdit.Create(F);
  E.Parent := F;
  E.OnChange := @Changed;
  SetText('one');
  SetText('two');
  SetText('three');
  F.Free;
  SystemLog(')" + name + R"( done');
end.
)");
    };
    Ref<IAction> action = Query<IAction>(CreateObjectByClassID(
        instance_.get(), instance_->GetFactory()->GetClasses(FactoryCategory::IAction), "RunScript"));
    ASSERT_TRUE(action);
    auto lines = [&](const std::string& name) {
        std::vector<std::string> found;
        Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            const std::string message = entries->GetItem(i)->GetMessage();
            const std::size_t at = message.find(name + " ");
            if (at != std::string::npos) {
                found.push_back(message.substr(at + name.size() + 1));
            }
        }
        return found;
    };
    const std::vector<std::string> expected = {"one 1 one;", "two 2 one;two;", "three 3 one;two;three;", "done"};
    for (const std::string from : {"command", "item"}) {
        for (int run = 1; run <= 20; ++run) {
            const std::string name = from + std::to_string(run);
            const std::string file = script(name);
            std::thread playlist;
            std::atomic<bool> ended{from == "command"};
            if (from == "command") {
                instance_->GetRemoteController()->ExecuteCommand("RUNSCRIPT " + file);
            } else {
                Query<IStringAction>(action)->SetData(file);
                // The script's forms go on the window thread as it ends: the window runs meanwhile.
                playlist = std::thread([&] {
                    action->Execute(0, 0);
                    ended = true;
                });
            }
            // The window waits in its event loop, as in the program: a call posted to it runs at once.
            const auto deadline = Clock::now() + std::chrono::minutes(1);
            QEventLoop loop;
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, [&] {
                if ((Logged(name + " done") && ended) || Clock::now() > deadline) {
                    loop.quit();
                }
            });
            check.start(5);
            loop.exec();
            if (playlist.joinable()) {
                playlist.join();
            }
            EXPECT_EQ(lines(name), expected) << name;
        }
    }
}

// The number formatting routines round an exact half away from zero in every format they take;
// a value only near a half (1.005 is 1.00499999… in binary) rounds by what it is.
TEST_F(MainWindowScript, NumberFormatsRoundHalvesAwayFromZero) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"FormatFloat('0', 0.5)", "1"},
        {"FormatFloat('0', 1.5)", "2"},
        {"FormatFloat('0', 2.5)", "3"},
        {"FormatFloat('0', -0.5)", "-1"},
        {"FormatFloat('0.0', 3.25)", "3.3"},
        {"FormatFloat('0.00', 1.005)", "1.00"},
        {"FormatFloat('0.00', 1.125)", "1.13"},
        {"FormatFloat('#,##0.0', 1234.25)", "1,234.3"},
        {"FormatFloat('0.0E+00', 2.25)", "2.3E+00"},
        {"FormatFloat('0.0;(0.0)', -3.25)", "(3.3)"},
        {"FormatFloat('0', 9.5)", "10"},
        {"Format('%.0f', [0.5])", "1"},
        {"Format('%.0f', [2.5])", "3"},
        {"Format('%.1f', [-0.25])", "-0.3"},
        {"Format('%.2f', [1.005])", "1.00"},
        {"Format('%.1n', [1234.25])", "1,234.3"},
        {"Format('%.3e', [1.125])", "1.13E+000"},
        {"Format('%.2g', [0.125])", "0.13"},
        {"FloatToStrF(2.5, ffFixed, 15, 0)", "3"},
        {"FloatToStrF(-1.5, ffNumber, 15, 0)", "-2"},
        {"FloatToStrF(3.25, ffGeneral, 2, 0)", "3.3"},
        {"FloatToStrF(1.125, ffExponent, 3, 2)", "1.13E+00"},
        {"FloatToStrF(0.125, ffNumber, 15, 2)", "0.13"},
    };
    std::string text = "begin\n";
    std::vector<std::string> expected;
    for (const auto& [expression, result] : cases) {
        text += "  SystemLog('format ' + " + expression + ");\n";
        expected.push_back(result);
    }
    text += "end.\n";
    const std::vector<std::string> shown = RunCommandScript("format", text);
    ASSERT_EQ(shown.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(shown[i], expected[i]) << cases[i].first;
    }
}

// A script may name the methods of updatable result sets: it compiles, and a call says that its
// result sets are read-only.
TEST_F(MainWindowScript, UpdatableResultSetMethodsCompileAndSayResultSetsAreReadOnly) {
    const std::string database = dir_.Folder() + "rows.db";
    const std::vector<std::string> shown = RunCommandScript("rows", R"(var C: IZConnection; R: IZResultSet;
begin
  C := ZeosDriverManager.GetConnection('zdbc:sqlite:)" + database + R"(');
  R := C.CreateStatement.ExecuteQuery('SELECT 1 AS n');
  R.Next;
  if R.GetInt(1) = 2 then R.UpdateString(1, 'never');
  SystemLog('rows compiled');
  try R.UpdateString(1, 'x'); except on E: Exception do SystemLog('rows ' + E.Message); end;
  try R.UpdateNullByName('n'); except on E: Exception do SystemLog('rows ' + E.Message); end;
  try R.InsertRow; except on E: Exception do SystemLog('rows ' + E.Message); end;
  try R.DeleteRow; except on E: Exception do SystemLog('rows ' + E.Message); end;
  SystemLog('rows ' + R.GetString(1));
end.
)");
    const std::string readOnly = "Result sets of scripts are read-only";
    EXPECT_EQ(shown, (std::vector<std::string>{"compiled", readOnly, readOnly, readOnly, readOnly, "1"}));
}

// A file stream's Size is written as SetSize does it: the file itself is cut to that length.
TEST_F(MainWindowScript, AFileStreamsSizeCutsTheFile) {
    const std::string file = dir_.Folder() + "cut.txt";
    std::ofstream(file) << "station identification";
    const std::vector<std::string> shown = RunCommandScript("cut", R"(var F: TFileStream;
begin
  F := TFileStream.Create(')" + file + R"(', fmOpenReadWrite);
  F.Size := 7;
  SystemLog('cut ' + IntToStr(F.Size));
  F.Free;
end.
)");
    EXPECT_EQ(shown, std::vector<std::string>{"7"});
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "station");
}

// A RUNSCRIPT command's script reaches the program's Application: it sets the title, asks the
// user in a message box with the buttons its flags name and reads the answer, lets the window
// run, and Terminate ends no on-air program: it only sets Terminated.
TEST_F(MainWindowScript, AScriptsApplicationTitlesAsksAndIsNotEndedByTerminate) {
    std::string asked;
    test::TModalScript answers({[&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << "expected a message box";
        asked = box->windowTitle().toStdString() + ": " + box->text().toStdString();
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        std::vector<std::string> buttons;
        for (QAbstractButton* button : box->buttons()) {
            buttons.push_back(button->text().remove('&').toStdString());
        }
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, (std::vector<std::string>{"No", "Yes"}));
        test::SaveScreenshot(*box, "script message box");
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    }});
    const std::vector<std::string> shown = RunCommandScript("app", R"(var R: Integer;
begin
  Application.Title := 'Morning Show';
  SystemLog('app ' + Application.Title);
  R := Application.MessageBox('Play the jingle?', 'Jingle', MB_YESNO or MB_ICONQUESTION);
  SystemLog('app answer ' + IntToStr(R) + ' ' + IntToStr(IDNO));
  Application.ProcessMessages;
  if not Application.Terminated then SystemLog('app running');
  Application.Terminate;
  if Application.Terminated then SystemLog('app terminated');
  Application.Terminate;
end.
)");
    EXPECT_EQ(shown, (std::vector<std::string>{"Morning Show", "answer 7 7", "running", "terminated"}));
    // The log says once why the program goes on.
    int told = 0;
    Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i) {
        Ref<ILogEntry> entry = entries->GetItem(i);
        if (entry->GetMessage() == "Scripts do not end the program: Application.Terminate only sets "
                                   "Application.Terminated") {
            ++told;
            EXPECT_EQ(entry->GetCategory(), lcWarning);
        }
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(asked, "Jingle: Play the jingle?");
    EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), "Morning Show");
    // The program goes on: its window answers and its commands run.
    EXPECT_TRUE(test::DrainEvents(*instance_));
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(RunCommandScript("after", "begin\n  SystemLog('after ran');\nend.\n"), std::vector<std::string>{"ran"});
}

// "Run script" of a script waiting in a modal form of its own: closing the main window from
// there ends the form and the script at once, and the program ends within a second.
TEST_F(MainWindowScript, ClosingTheWindowEndsAScriptsModalForm) {
    const std::string script = Script("modal.vqs", R"(var F: TForm;
begin
  F := TForm.Create(nil);
  F.Caption := 'Waits';
  F.ShowModal;
  SystemLog('after');
end.
)");
    Choose(&script);
    std::optional<Clock::time_point> closedAt;
    form_->OnClosed = [&] { closedAt = Clock::now(); };
    // The window closes once the form waits; any other modal window (an error box) is a failure.
    std::vector<std::string> others;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            return;
        }
        if (modal->windowTitle() != "Waits") {
            others.push_back(modal->windowTitle().toStdString());
            modal->close();
        } else if (!closedAt) {
            form_->close();
        }
    });
    user.start(5);
    form_->acRunScript->trigger();
    user.stop();
    EXPECT_EQ(others, std::vector<std::string>{});
    ASSERT_TRUE(closedAt);
    EXPECT_FALSE(Logged("after"));
    const auto took = EndProgram() - *closedAt;
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

} // namespace
} // namespace ondavera
