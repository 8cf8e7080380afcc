// The on-air main window on the program's own composition: the playout mode, the window's
// start-up and shut-down, its commands, title and status bar, and the automatic layout.

#include "app/composition.h"
#include "core/instance/instance.h"
#include "core/instance/instance_routines.h"
#include "core/instance/module.h"
#include "core/lists/factory.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/services/cart_wall_intf.h"
#include "core/services/remote_intf.h"
#include "core/settings/configuration.h"
#include "dialogs/framework/message_dialog.h"
#include "dialogs/info/system_log_viewer.h"
#include "gui/cartwall/cart_player.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/tool_window.h"
#include "gui/mainwindow/access_password.h"
#include "gui/mainwindow/auto_main_form.h"
#include "gui/mainwindow/main_form_rules.h"
#include "gui/mainwindow/main_window_classes.h"
#include "gui/mainwindow/onair_dialogs.h"
#include "gui/mainwindow/password_check.h"
#include "gui/mainwindow/single_instance.h"
#include "gui/players/interactive_players.h"
#include "gui/playlist/control_bar.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playlist_view.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "gui/support/x_connections.h"
#include "gui/support/xvfb_session.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playlist/playlists/playlist.h"
#include "playout/cart_set_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/threads.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string_view>

extern char** environ;

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

namespace ondavera {
namespace {

using test::TModalScript;
using test::TTempDir;

// A tool window the tests register; it notes the numbers of the sections it was made from.
class TNoteToolWindow final : public TBaseToolWindowForm {
public:
    using TBaseToolWindowForm::TBaseToolWindowForm;
    static std::string GetClassID() { return "NoteWindow"; }
    static std::string GetClassDescription() { return "Note"; }
    static std::string GetClassCategory() { return {}; }
    std::string FormClassID() const override { return GetClassID(); }
    std::string FormClassDescription() const override { return GetClassDescription(); }
    void LoadConfig(const std::string& iCategory, const std::string& iSection) override {
        TBaseToolWindowForm::LoadConfig(iCategory, iSection);
        Loaded().push_back(iSection);
    }
    int GetDefaultHeight() const override { return 40; }
    static std::vector<std::string>& Loaded() {
        static std::vector<std::string> sections;
        return sections;
    }
};

// Answers a message box by the caption of one of its buttons and notes its text.
TModalScript::TStep Answer(const std::string& button, std::vector<std::string>& texts) {
    return [button, &texts](QWidget* w) {
        auto* form = dynamic_cast<TMessageForm*>(w);
        ASSERT_NE(form, nullptr) << "expected a message box";
        texts.push_back(form->MessageLabel()->text().toStdString());
        for (QPushButton* b : form->Buttons()) {
            if (b->text().remove('&').toStdString() == button) {
                b->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << button;
        form->reject();
    };
}

TModalScript::TStep CancelPassword(std::vector<std::string>& texts) {
    return [&texts](QWidget* w) {
        ASSERT_NE(dynamic_cast<TPasswordCheckForm*>(w), nullptr) << "expected the password prompt";
        texts.push_back("<password>");
        w->findChild<QPushButton*>("btnCancel")->click();
    };
}

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("ONDAVERA_AUDIO", "null", 1);
        ComposeProgram();
    }

    void Write(const std::string& file, const std::string& text) { std::ofstream(dir_.Path() / file) << text; }

    // The instance on the test's folder, then the window built and shown as the mode does.
    void Open(int width = 1200, int height = 800) {
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder()));
        instance_->Initialize();
        instance_->GetFactory()->RegisterClass(FactoryCategory::IToolWindow,
                                               TBaseFactoryForm::GetFactoryClass<TNoteToolWindow>());
        SetGUIInstance(instance_.get());
        form_ = std::make_unique<TAutoMainForm>();
        form_->Create();
        form_->resize(width, height);
        form_->show();
        ASSERT_TRUE(test::DrainEvents(*instance_));
    }

    void TearDown() override {
        if (form_) {
            form_.reset();
        }
        SetGUIInstance(nullptr);
        if (instance_) {
            // Drained on this thread: the window queues' calls run here.
            EXPECT_TRUE(test::DrainEvents(*instance_));
            instance_->Finalize();
            instance_ = nullptr;
        }
    }

    std::string Tone(const std::string& name, int seconds) {
        const std::string file = dir_.Folder() + name + ".wav";
        EXPECT_EQ(test::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth",
                                 std::to_string(seconds), "sine", "440", "vol", "0.3"}),
                  0);
        return file;
    }

    std::vector<std::string> ErrorEntries() {
        std::vector<std::string> texts;
        Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            if (entries->GetItem(i)->GetCategory() == lcError) {
                texts.push_back(entries->GetItem(i)->GetMessage());
            }
        }
        return texts;
    }

    TTempDir dir_;
    Ref<IOndaveraInstance> instance_;
    std::unique_ptr<TAutoMainForm> form_;
};

// ---------------------------------------------------------------------------------------------
// Rules without a window

TEST(MainFormRules, MonitorsAreClampedToThoseThere) {
    struct {
        int value, monitors, expected;
    } cases[] = {{0, 2, 0}, {1, 2, 1}, {2, 2, 2}, {3, 2, 2}, {-4, 2, 0}, {5, 1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(ClampMonitor(c.value, c.monitors), c.expected) << c.value << " on " << c.monitors;
    }
}

TEST(MainFormRules, TitleAndMenuCaptions) {
    EXPECT_EQ(MainWindowTitle("", false), "Ondavera - (untitled)");
    EXPECT_EQ(MainWindowTitle("/d/morning.vqd", true), "Ondavera - /d/morning.vqd (modified)");
    EXPECT_EQ(OpenPlaylistCaption(0, 1), "Open playlist...");
    EXPECT_EQ(SavePlaylistCaption(2, 3), "Save playlist 3...");
    int nice = 0;
    EXPECT_TRUE(PriorityClassNice(3, nice));
    EXPECT_EQ(nice, 0);
    EXPECT_FALSE(PriorityClassNice(6, nice));
    EXPECT_FALSE(PriorityClassNice(-1, nice));
}

// ---------------------------------------------------------------------------------------------
// Modes and the single instance

TEST_F(MainWindowTest, ThePlayoutModuleRegistersTheModeWhichIsOnlyRun) {
    instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder()));
    instance_->Initialize();
    Ref<IMainWindowClass> playout;
    for (const Ref<IFactoryClass>& cls : instance_->GetFactory()->GetClasses(FactoryCategory::MainWindowClassCategory)) {
        if (cls->GetClassID() == "playout") {
            playout = Query<IMainWindowClass>(cls);
        }
    }
    ASSERT_TRUE(playout);
    try {
        playout->CreateInstance(instance_.get());
        ADD_FAILURE() << "created";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Call Run() instead.");
    }
    EXPECT_THROW(playout->CreateInstanceWithParameters(instance_.get(), {}), EOndavera);
    // Loaded right after the core, where the program's order puts it.
    Ref<IModuleList> modules = instance_->GetModules();
    ASSERT_GE(modules->GetCount(), 2);
    EXPECT_EQ(modules->GetItem(0)->GetID(), "Core");
    EXPECT_EQ(modules->GetItem(1)->GetID(), "Playout");
}

TEST(SingleInstance, ASecondCopyHandsOverToTheFirstThroughAPrivateSocket) {
    TTempDir dir;
    const std::string folder = dir.Folder() + "run";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    TSingleInstance first(folder);
    ASSERT_FALSE(first.HandOver());
    int restored = 0;
    first.SetOnRestore([&] { ++restored; });
    struct stat info {};
    ASSERT_EQ(::stat(first.SocketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The second copy runs in a process of its own.
    EXPECT_EQ(test::RunInChild([&] { return TSingleInstance(folder).HandOver() ? 0 : 1; }), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (restored == 0 && std::chrono::steady_clock::now() < deadline) {
        test::ProcessQtEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(restored, 1);
}

TEST(SingleInstance, AStaleSocketIsTakenOverAndAnOpenFolderRefused) {
    TTempDir dir;
    const std::string folder = dir.Folder() + "run";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // A copy that crashed left its socket behind, with nobody listening.
    const std::string path = folder + "/onair.socket";
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_TRUE(std::filesystem::exists(path));
    TSingleInstance next(folder);
    EXPECT_FALSE(next.HandOver());

    const std::string open = dir.Folder() + "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    EXPECT_THROW(TSingleInstance(open).HandOver(), EOndavera);
}

// ---------------------------------------------------------------------------------------------
// Creation and start-up

TEST_F(MainWindowTest, ScreenObjectsStopAtAGapAndAnUnknownClassIsReported) {
    Write("screenobjects.ini", "[ScreenObject0]\nType=NoteWindow\n[ScreenObject1]\nType=Missing\n"
                               "[ScreenObject2]\nType=NoteWindow\n[ScreenObject4]\nType=NoteWindow\n");
    TNoteToolWindow::Loaded().clear();
    std::vector<std::string> texts;
    {
        TModalScript script({Answer("OK", texts)});
        Open();
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Invalid Screen Object class: Missing"}));
    EXPECT_EQ(TNoteToolWindow::Loaded(), (std::vector<std::string>{"ScreenObject2", "ScreenObject0"}));
    ASSERT_EQ(form_->ScreenObjects.size(), 2u);
    EXPECT_EQ(form_->ScreenObjects[0]->property("tag").toInt(), 2);
    EXPECT_TRUE(dynamic_cast<TBaseToolWindowForm*>(form_->ScreenObjects[0])->GetPlaced());
    EXPECT_EQ(form_->ScreenObjects[0]->parentWidget(), form_->pnlRight);
    EXPECT_EQ(form_->ScreenObjects[0]->height(), 44);
    test::SaveScreenshot(*form_);
}

// The window shows the screen objects in the order of their list, as the configuration page
// lists them: the top ones from 0 down above the browser, the bottom ones below it.
TEST_F(MainWindowTest, ScreenObjectsStackInTheOrderOfTheirList) {
    Write("screenobjects.ini", "[ScreenObject0]\nType=NoteWindow\nAlign=Top\n[ScreenObject1]\nType=NoteWindow\n"
                               "Align=Bottom\n[ScreenObject2]\nType=NoteWindow\nAlign=Top\n"
                               "[ScreenObject3]\nType=NoteWindow\nAlign=Bottom\n[ScreenObject4]\nType=NoteWindow\n"
                               "Align=Top\n");
    Open();
    form_->resize(1000, 900);
    test::ProcessQtEvents();
    ASSERT_EQ(form_->ScreenObjects.size(), 5u);
    std::map<int, int> topOf;
    for (QWidget* tool : form_->ScreenObjects) {
        topOf[tool->property("tag").toInt()] = tool->mapTo(form_.get(), QPoint(0, 0)).y();
    }
    const int browser = form_->BrowserHost()->GetWidget()->mapTo(form_.get(), QPoint(0, 0)).y();
    EXPECT_LT(topOf[0], topOf[2]);
    EXPECT_LT(topOf[2], topOf[4]);
    EXPECT_LT(topOf[4], browser);
    EXPECT_LT(browser, topOf[1]);
    EXPECT_LT(topOf[1], topOf[3]);
    test::SaveScreenshot(*form_);
}

TEST_F(MainWindowTest, OnePlaylistHasPlainMenusAndStartsUp) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Open();
    auto captions = [](QMenu* menu) {
        std::vector<std::string> texts;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator()) {
                texts.push_back(a->text().toStdString());
            }
        }
        return texts;
    };
    EXPECT_EQ(captions(form_->mnuOpen), (std::vector<std::string>{"Open desktop", "Open playlist...", "Run script"}));
    EXPECT_EQ(captions(form_->mnuSave), (std::vector<std::string>{"Save", "Save desktop as...",
                                                                  "Save desktop as default template",
                                                                  "Save playlist..."}));
    EXPECT_EQ(form_->acEvents->menu(), nullptr);
    EXPECT_TRUE(form_->acEvents->isVisible());
    EXPECT_FALSE(form_->FirstShow);
    EXPECT_EQ(form_->windowTitle().toStdString(), "Ondavera - (untitled)");
    // The browser host started with its recycle bin page.
    EXPECT_TRUE(form_->BrowserHost()->HasRecycleBinPage());
    form_->Engine()->SetModified(true);
    ASSERT_TRUE(test::DrainEvents(*instance_));
    EXPECT_EQ(form_->windowTitle().toStdString(), "Ondavera - (untitled) (modified)");
    test::SaveScreenshot(*form_);
}

TEST_F(MainWindowTest, ThreePlaylistsNumberTheirMenusAndEvents) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=3\n");
    Open();
    std::vector<std::string> open;
    for (QAction* a : form_->mnuOpen->actions()) {
        open.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    }
    EXPECT_EQ(open, (std::vector<std::string>{"Open desktop", "-", "Open playlist 1...", "Open playlist 2...",
                                              "Open playlist 3...", "-", "Run script"}));
    std::vector<std::string> save;
    for (QAction* a : form_->mnuSave->actions()) {
        save.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    }
    EXPECT_EQ(std::vector<std::string>(save.end() - 3, save.end()),
              (std::vector<std::string>{"Save playlist 3...", "Save playlist 2...", "Save playlist 1..."}));
    ASSERT_NE(form_->acEvents->menu(), nullptr);
    ASSERT_EQ(form_->acEvents->menu()->actions().size(), 3);
    EXPECT_EQ(form_->acEvents->menu()->actions()[2]->text().toStdString(), "Playlist 3");
}

TEST_F(MainWindowTest, StatusBarShowsTheChosenLogCategoriesOnly) {
    struct {
        std::string settings;
        TLogCategory category;
        bool shown;
    } cases[] = {
        {"", lcInfo, true},
        {"", lcWarning, true},
        {"", lcDebug, false},
        {"[LogStatusbar]\nDebug=on\n", lcDebug, true},
        {"[LogStatusbar]\nInfo=off\n", lcInfo, false},
    };
    for (const auto& c : cases) {
        Write("gui.ini", c.settings);
        Open();
        form_->sbMessages->clear();
        instance_->GetLogger()->SystemLog(c.category, "Tone on air");
        ASSERT_TRUE(test::DrainEvents(*instance_));
        const std::string text = form_->sbMessages->text().toStdString();
        EXPECT_EQ(text.ends_with(": Tone on air"), c.shown) << c.settings << " / " << text;
        // Seen across the bar, not laid out to nothing.
        EXPECT_GT(form_->sbMessages->width(), form_->sbStatus->width() / 2);
        form_->TickClock();
        EXPECT_EQ(form_->sbClock->text().size(), 8);
        // A double click on the message panel shows the system log, a second one hides it.
        QTest::mouseDClick(form_->sbMessages, Qt::LeftButton);
        EXPECT_TRUE(form_->SystemLogViewer->isVisible());
        QTest::mouseDClick(form_->sbMessages, Qt::LeftButton);
        EXPECT_FALSE(form_->SystemLogViewer->isVisible());
        TearDown();
    }
}

// ---------------------------------------------------------------------------------------------
// Closing and the save query

TEST_F(MainWindowTest, SaveQueryFollowsTheAnswerAndTheSettings) {
    Open();
    const std::string named = dir_.Folder() + "named.vqd";
    std::string chosen;
    // The real dialogs come back for the tests after this one.
    const TMainFormDialogs real = MainFormDialogs();
    struct TRestore {
        const TMainFormDialogs& dialogs;
        ~TRestore() { MainFormDialogs() = dialogs; }
    } restore{real};
    MainFormDialogs().SaveFile = [&](QWidget*, const std::string&, const std::string&, const std::string&,
                                     const std::string&) { return chosen; };
    struct {
        bool modified, confirmation, hasFile;
        std::string answer; // empty: nothing is asked
        bool result, modifiedAfter;
    } cases[] = {
        {false, true, false, "", true, false},
        {true, false, false, "", true, true},
        {true, true, false, "Cancel", false, true},
        {true, true, false, "No", true, true},
        {true, true, true, "Yes", true, false},
        {true, true, false, "Yes", true, false},
    };
    for (const auto& c : cases) {
        if (c.hasFile) {
            form_->Engine()->SaveDesktopAs(named);
        } else {
            form_->Engine()->NewDesktop();
        }
        chosen = dir_.Folder() + "chosen.vqd";
        form_->Engine()->SetModified(c.modified);
        if (c.confirmation) {
            form_->Options.Include(mfoSaveConfirmation);
        } else {
            form_->Options.Exclude(mfoSaveConfirmation);
        }
        std::vector<std::string> texts;
        bool result = false;
        {
            std::deque<TModalScript::TStep> steps;
            if (!c.answer.empty()) {
                steps.push_back(Answer(c.answer, texts));
            }
            TModalScript script(steps);
            result = form_->SaveQuery();
        }
        EXPECT_EQ(result, c.result) << c.answer;
        EXPECT_EQ(form_->Engine()->GetModified(), c.modifiedAfter) << c.answer;
        if (!c.answer.empty()) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], c.hasFile ? "Save changes to " + named + "?" : "Playlist has been modified. Save it?");
        }
    }
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "chosen.vqd"));
}

TEST_F(MainWindowTest, AFailedDesktopSaveIsShownLoggedAndRefusesClosing) {
    Open();
    std::filesystem::create_directory(dir_.Path() / "gone");
    form_->Engine()->SaveDesktopAs(dir_.Folder() + "gone/day.vqd");
    std::filesystem::remove_all(dir_.Path() / "gone");
    form_->Engine()->SetModified(true);
    std::vector<std::string> texts;
    bool closing = true;
    {
        TModalScript script({Answer("Yes", texts), Answer("OK", texts)});
        closing = form_->CloseQuery();
    }
    EXPECT_FALSE(closing);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[1].find("day.vqd"), std::string::npos) << texts[1];
    const auto errors = ErrorEntries();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("day.vqd"), std::string::npos);
}

TEST_F(MainWindowTest, ClosingWhilePlayingAsksFirstThenSavesThenTheShutdownPassword) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Open();
    WriteAccessPassword(*instance_->GetConfig(), "Shutdown", "night");
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    control->InsertFile(0, Tone("long", 30));
    instance_->GetRemoteController()->ExecuteCommand("AUTOMATION 1 ON;AUTOMATION 1 PLAY");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (control->GetPlayer(0)->GetState() != psPlaying && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(test::DrainEvents(*instance_));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(control->GetPlayer(0)->GetState(), psPlaying);
    test::SaveScreenshot(*form_, "playing");

    std::vector<std::string> texts;
    {
        TModalScript script({Answer("No", texts)});
        EXPECT_FALSE(form_->CloseQuery());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"At least one player is playing. Exit anyway?"}));

    texts.clear();
    form_->Engine()->SetModified(true);
    {
        TModalScript script({Answer("Yes", texts), Answer("No", texts), CancelPassword(texts)});
        EXPECT_FALSE(form_->CloseQuery());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"At least one player is playing. Exit anyway?",
                                               "Playlist has been modified. Save it?", "<password>"}));
    instance_->GetRemoteController()->ExecuteCommand("AUTOMATION 1 STOP");
    ASSERT_TRUE(test::DrainEvents(*instance_));
}

// ---------------------------------------------------------------------------------------------
// The automatic layout

TEST_F(MainWindowTest, ThreePlaylistsOfTwoPlayersGiveSixEqualPanelsAndEqualHeights) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=3\n");
    Open(1280, 900);
    EXPECT_EQ(form_->TotalPlayerCount, 6);
    std::vector<QWidget*> panels;
    for (auto& list : form_->PlayerPanels) {
        for (TOrdinaryPlayer* panel : list) {
            panels.push_back(panel);
        }
    }
    ASSERT_EQ(panels.size(), 6u);
    for (std::size_t i = 0; i < panels.size(); ++i) {
        EXPECT_EQ(panels[i]->parentWidget(), form_->gpPlayers);
        EXPECT_NEAR(panels[i]->width(), panels[0]->width(), 1) << i;
        if (i > 0) {
            EXPECT_GT(panels[i]->x(), panels[i - 1]->x()) << "playlist 1's panels come first";
        }
    }
    EXPECT_EQ(form_->spPlaylists->count(), 3);
    auto heights = [&] {
        std::vector<int> h;
        for (TPlaybackForm* window : form_->PlaylistWindows) {
            h.push_back(window->height());
        }
        return h;
    };
    auto equal = [](const std::vector<int>& h) { return h[2] - h[0] <= 4 && h[1] == h[0]; };
    EXPECT_TRUE(equal(heights())) << heights()[0] << " " << heights()[1] << " " << heights()[2];
    test::SaveScreenshot(*form_, "equal");

    // A moved splitter, then a resize: equal again.
    form_->spPlaylists->setSizes({100, 400, 100});
    ASSERT_TRUE(test::DrainEvents(*instance_));
    EXPECT_FALSE(equal(heights()));
    form_->resize(1280, 1000);
    ASSERT_TRUE(test::DrainEvents(*instance_));
    EXPECT_TRUE(equal(heights())) << heights()[0] << " " << heights()[1] << " " << heights()[2];
    EXPECT_GE(form_->gpPlayers->height(), panels[0]->height());
    EXPECT_NEAR(form_->gpPlayers->mapTo(form_.get(), QPoint(0, form_->gpPlayers->height())).y(), form_->sbStatus->y(), 1);
    test::SaveScreenshot(*form_, "resized");
}

// A cart wall taller than the screen (8 rows) keeps its height inside the left column: the
// window keeps its saved size, with the player row and the status bar on it.
TEST_F(MainWindowTest, ATallCartWallLeavesTheWindowItsSize) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=3\n[Cartwall]\nEnabled=on\nPlayerCountX=4\nPlayerCountY=8\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1366\nHeight=768\nMaximized=off\n");
    Open(1366, 768);
    ASSERT_NE(form_->CartWallForm, nullptr);
    EXPECT_EQ(form_->size(), QSize(1366, 768));
    EXPECT_EQ(form_->CartWallForm->height(), form_->CartWallForm->DefaultHeight());
    EXPECT_GT(form_->CartWallForm->DefaultHeight(), 768);
    EXPECT_LT(form_->CartWallForm->mapTo(form_->pnlLeft, QPoint(0, 0)).y(), form_->pnlLeft->height());
    EXPECT_LE(form_->gpPlayers->mapTo(form_.get(), QPoint(0, form_->gpPlayers->height())).y(), form_->sbStatus->y() + 1);
    EXPECT_LE(form_->sbStatus->y() + form_->sbStatus->height(), form_->height());
    for (TPlaybackForm* window : form_->PlaylistWindows) {
        EXPECT_GT(window->height(), 0);
    }
    test::SaveScreenshot(*form_);
}

TEST_F(MainWindowTest, WithoutPlaylistsTheCartWallFillsTheLeftColumn) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=0\n[Cartwall]\nEnabled=on\n");
    Write("gui.ini", "[Cartwall]\nStandaloneStretch=on\n");
    Open();
    EXPECT_TRUE(form_->PlaylistWindows.empty());
    EXPECT_EQ(form_->TotalPlayerCount, 0);
    EXPECT_FALSE(form_->pnlPlaylists->isVisible());
    EXPECT_FALSE(form_->gpPlayers->isVisible());
    EXPECT_FALSE(form_->acEvents->isVisible());
    ASSERT_NE(form_->CartWallForm, nullptr);
    EXPECT_TRUE(form_->CartWallForm->isVisible());
    EXPECT_EQ(form_->CartWallForm->parentWidget(), form_->pnlLeft);
    EXPECT_GT(form_->CartWallForm->height(), form_->pnlLeft->height() / 2);
    test::SaveScreenshot(*form_);
}

// The station's cart set builds its carts on threads that would compete with the first frame:
// it loads right after that frame, before the start-up actions and the start-up message.
TEST_F(MainWindowTest, TheDefaultCartSetLoadsRightAfterTheFirstFrame) {
    const std::string set = dir_.Folder() + "default.vqc";
    const std::string tone = Tone("cart", 1);
    const std::string wall = "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\nPlayerCountX=2\nPlayerCountY=1\n";
    Write("Ondavera.ini", wall);
    Open();
    {
        Ref<ICartWallControl> carts = form_->Engine()->GetCartwallControl();
        ASSERT_TRUE(carts);
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(instance_.get()));
        item->SetFilename(tone);
        item->SetTitle("Jingle");
        carts->GetPlayerControl(1)->Open(Ref<IPlaylistItem>(item));
        ASSERT_TRUE(test::DrainEvents(*instance_));
        SaveCartSetToFile(*carts, set);
    }
    TearDown();
    Write("Ondavera.ini", wall + "DefaultSet=" + set + "\n");

    // The station again, its window shown (painted or not) and its first cart.
    auto start = [&](bool painted) {
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder()));
        instance_->Initialize();
        SetGUIInstance(instance_.get());
        form_ = std::make_unique<TAutoMainForm>();
        form_->Create();
        form_->resize(1200, 800);
        form_->setUpdatesEnabled(painted);
        form_->show();
        return form_->Engine()->GetCartwallControl()->GetPlayerControl(1);
    };
    ICartPlayerControl* cart = start(true);
    EXPECT_EQ(cart->GetItem(), nullptr) << "loaded before the first frame";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    ASSERT_TRUE(test::DrainEvents(*instance_));
    ASSERT_NE(cart->GetItem(), nullptr);
    EXPECT_EQ(cart->GetItem()->GetTitle(), "Jingle");
    EXPECT_EQ(cart->GetState(), psLoaded) << cart->GetErrorMessage();
    EXPECT_TRUE(ErrorEntries().empty());
    test::SaveScreenshot(*form_);

    // A window that is never painted starts up all the same, a moment later.
    TearDown();
    cart = start(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cart->GetItem() != nullptr; }, 20000)) << "never started up";
    ASSERT_TRUE(test::DrainEvents(*instance_));
    form_->setUpdatesEnabled(true);
    test::SaveScreenshot(*form_, "unpainted");
}

// ---------------------------------------------------------------------------------------------
// Desktops with the browser pages, and the hand-over from the browsers

TEST_F(MainWindowTest, TemplatesKeepTheBrowserPagesDesktopsDoNot) {
    Open();
    IBrowserHostView* host = form_->BrowserHost();
    host->AddPage("DirectoryBrowser");
    const std::string desktop = dir_.Folder() + "day.vqd";
    const std::string templ = dir_.Folder() + "day.vqt";
    form_->Engine()->SaveDesktopAs(desktop);
    form_->Engine()->SaveDesktopAs(templ);
    auto text = [](const std::string& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(text(desktop).find("<Browsers"), std::string::npos);
    EXPECT_NE(text(templ).find("<Browsers"), std::string::npos);

    host->ClearPages();
    form_->Engine()->LoadDesktop(desktop);
    EXPECT_EQ(host->GetPageCount(), 1) << "only the recycle bin that is always shown";
    form_->Engine()->LoadDesktop(templ);
    EXPECT_EQ(host->GetPageCount(), 2);
}

TEST_F(MainWindowTest, BrowserItemsArriveOnceWhereTheModeSays) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Open();
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    const std::string a = Tone("a", 1);
    for (int i = 0; i < 3; ++i) {
        control->InsertFile(i, a);
    }
    auto handed = [&](const std::string& title) {
        Ref<IPlaylist> list = instance_->GetFactory()->CreateTemporaryPlaylist();
        list->InsertFile(0, a);
        list->GetItem(0)->SetTitle(title);
        return list;
    };
    form_->PlaylistWindows[0]->View()->setFocus();
    auto position = [&](const std::string& title) {
        int found = -1, count = 0;
        for (int i = 0; i < control->GetCount(); ++i) {
            if (control->GetItem(i)->GetTitle() == title) {
                found = i;
                ++count;
            }
        }
        return count == 1 ? found : -count - 1;
    };
    // The players load the first items on their own thread; until they have, the next index
    // moves under the test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->GetNextIndex() == 0; }, 20000))
        << "the first item never became the next one: " << control->GetNextIndex();
    ASSERT_TRUE(test::DrainEvents(*instance_));
    const int next = control->GetNextIndex();
    form_->BrowserHandOver(form_->BrowserHost(), handed("shift"), 0, Qt::ShiftModifier);
    EXPECT_EQ(position("shift"), next);
    form_->BrowserHandOver(form_->BrowserHost(), handed("append"), 3, Qt::NoModifier);
    EXPECT_EQ(position("append"), control->GetCount() - 1);
    const int insert = form_->PlaylistWindows[0]->View()->GetInsertIndex();
    form_->BrowserHandOver(form_->BrowserHost(), handed("cursor"), 0, Qt::ControlModifier);
    EXPECT_EQ(position("cursor"), insert);
    EXPECT_EQ(control->GetCount(), 6);
}


// ---------------------------------------------------------------------------------------------
// Unsaved work: edits mark the desktop modified, and closing, New and Open ask before it goes

// Picks a file in the file dialog as a user types its name and confirms; notes the folder the
// dialog started in.
TModalScript::TStep ChooseFile(const std::string& file, std::string* startedIn = nullptr) {
    return [file, startedIn](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr) << "expected a file dialog";
        if (startedIn) {
            *startedIn = dialog->directory().absolutePath().toStdString();
        }
        dialog->selectFile(QString::fromStdString(file));
        // The dialog's own Save / Open button, as a click would.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    };
}

TEST(MainFormRules, ASavedNameGetsTheExtensionOfItsFilterWhenItHasNone) {
    struct {
        const char *file, *filter, *expected;
    } cases[] = {
        {"/d/show1", "Ondavera desktop (*.vqd)", "/d/show1.vqd"},
        {"/d/show1", "Ondavera desktop template (*.vqt)", "/d/show1.vqt"},
        {"/d/show1", "Either (*.vqd *.vqt)", "/d/show1.vqd"},
        {"/d/show1", "*.vqc", "/d/show1.vqc"},
        {"/d/show1.vqt", "Ondavera desktop (*.vqd)", "/d/show1.vqt"},
        {"/d.old/show1", "Ondavera desktop (*.vqd)", "/d.old/show1.vqd"},
        {"/d/show1", "All files (*.*)", "/d/show1"},
        {"/d/show1", "All files (*)", "/d/show1"},
        {"/d/show1", "", "/d/show1"},
        {"", "Ondavera desktop (*.vqd)", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithFilterExtension(c.file, c.filter), c.expected) << c.file << " with " << c.filter;
    }
}

TEST_F(MainWindowTest, EditsAskBeforeClosingNewAndOpenAndSaveUnderTheFiltersExtension) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\nPlayerCountX=2\nPlayerCountY=1\n");
    const std::vector<std::string> tones = {Tone("one", 1), Tone("two", 1), Tone("three", 1)};
    Open();
    InstallOnAirDialogs(*instance_);
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    TPlaybackTreeView* view = form_->PlaylistWindows[0]->View();
    auto title = [&] { return form_->windowTitle().toStdString(); };
    auto settle = [&] {
        EXPECT_TRUE(test::DrainEvents(*instance_));
        QCoreApplication::processEvents();
    };
    EXPECT_EQ(title(), "Ondavera - (untitled)");

    // Three files dropped into the playlist, as from a file manager.
    QMimeData files;
    QList<QUrl> urls;
    for (const std::string& tone : tones) {
        urls << QUrl::fromLocalFile(QString::fromStdString(tone));
    }
    files.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    settle();
    ASSERT_EQ(control->GetCount(), 3);
    EXPECT_TRUE(form_->Engine()->GetModified());
    EXPECT_EQ(title(), "Ondavera - (untitled) (modified)");
    test::SaveScreenshot(*form_, "modified");

    // Closing asks; Cancel keeps the window, Yes and a name without extension save the desktop.
    const std::string folder = dir_.Folder() + "shows";
    std::filesystem::create_directory(folder);
    std::vector<std::string> texts;
    {
        TModalScript script({Answer("Cancel", texts)});
        EXPECT_FALSE(form_->CloseQuery());
    }
    {
        TModalScript script({Answer("Yes", texts), ChooseFile(folder + "/show1")});
        EXPECT_TRUE(form_->CloseQuery());
    }
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Playlist has been modified. Save it?");
    const std::string show1 = folder + "/show1.vqd";
    ASSERT_TRUE(std::filesystem::exists(show1));
    EXPECT_FALSE(std::filesystem::exists(folder + "/show1"));
    EXPECT_FALSE(form_->Engine()->GetModified());
    settle();
    EXPECT_EQ(title(), "Ondavera - " + show1);
    // The open dialog's desktop filter lists it.
    EXPECT_TRUE(QDir(QString::fromStdString(folder)).entryList({"*.vqd", "*.vqt"}).contains("show1.vqd"));

    // New: a deleted row is an edit; Cancel keeps everything, Yes saves under the desktop's name.
    view->selectionModel()->select(view->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->DeleteSelection();
    settle();
    EXPECT_EQ(control->GetCount(), 2);
    EXPECT_TRUE(form_->Engine()->GetModified());
    texts.clear();
    {
        TModalScript script({Answer("Cancel", texts)});
        form_->NewDesktop();
    }
    EXPECT_EQ(control->GetCount(), 2);
    {
        TModalScript script({Answer("Yes", texts)});
        form_->NewDesktop();
    }
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "Save changes to " + show1 + "?");
    settle();
    EXPECT_EQ(control->GetCount(), 0);
    EXPECT_EQ(title(), "Ondavera - (untitled)");

    // Open: the cart wall's "Close all" is an edit too; No discards it, and the dialog opens the
    // saved desktop with its two items, unmodified.
    form_->CartWallForm->CloseAll();
    settle();
    EXPECT_TRUE(form_->Engine()->GetModified());
    texts.clear();
    {
        TModalScript script({Answer("No", texts), ChooseFile(show1)});
        form_->OpenDesktop();
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Playlist has been modified. Save it?");
    settle();
    EXPECT_EQ(control->GetCount(), 2);
    EXPECT_FALSE(form_->Engine()->GetModified());
    EXPECT_EQ(title(), "Ondavera - " + show1);

    // Each kind of dialog remembers its own folder, whatever another kind used last; a cart set
    // is saved as ".vqc".
    std::string started;
    {
        TModalScript script({ChooseFile(folder + "/show2", &started)});
        EXPECT_TRUE(form_->SaveDesktopAs());
    }
    EXPECT_EQ(started, folder);
    EXPECT_TRUE(std::filesystem::exists(folder + "/show2.vqd"));
    const std::string sets = dir_.Folder() + "sets";
    std::filesystem::create_directory(sets);
    {
        TModalScript script({ChooseFile(sets + "/morning")});
        form_->CartWallForm->SaveSet();
    }
    EXPECT_TRUE(std::filesystem::exists(sets + "/morning.vqc"));
    {
        TModalScript script({ChooseFile(folder + "/show3", &started)});
        EXPECT_TRUE(form_->SaveDesktopAs());
    }
    EXPECT_EQ(started, folder);
    {
        TModalScript script({ChooseFile(sets + "/evening", &started)});
        form_->CartWallForm->SaveSet();
    }
    EXPECT_EQ(started, sets);
    Ref<IConfiguration> config = instance_->GetConfig();
    EXPECT_EQ(ReadDefaultDirectories(*config, "SaveDesktop", ""), folder);
    EXPECT_EQ(ReadDefaultDirectories(*config, "OpenDesktop", ""), folder);
    EXPECT_EQ(ReadDefaultDirectories(*config, "CartwallSave", ""), sets);
}

// A bare name that the filter's extension turns into a file that exists is asked about, as
// the dialog asks for a name typed whole: No opens the dialog again and keeps the file, Yes
// replaces it; the desktop and the cart set alike.
TEST_F(MainWindowTest, AnExtensionAddedToABareNameAsksBeforeReplacingAFile) {
    Write("Ondavera.ini",
          "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\nPlayerCountX=2\nPlayerCountY=1\n");
    Open();
    InstallOnAirDialogs(*instance_);
    const std::string folder = dir_.Folder() + "shows";
    std::filesystem::create_directory(folder);
    std::vector<std::string> asked;
    auto replace = [&asked](QMessageBox::StandardButton answer) -> TModalScript::TStep {
        return [answer, &asked](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << "expected the question whether to replace the file";
            asked.push_back(box->text().toStdString());
            test::SaveScreenshot(*box, "replace-question");
            box->button(answer)->click();
        };
    };
    for (const char* name : {"show1.vqd", "set1.vqc"}) {
        std::ofstream(folder + "/" + name) << "keep";
    }
    {
        TModalScript script(
            {ChooseFile(folder + "/show1"), replace(QMessageBox::No), ChooseFile(folder + "/show2")});
        EXPECT_TRUE(form_->SaveDesktopAs());
    }
    EXPECT_EQ(asked, std::vector<std::string>{"show1.vqd already exists.\nDo you want to replace it?"});
    EXPECT_EQ(test::FileText(folder + "/show1.vqd"), "keep");
    EXPECT_TRUE(std::filesystem::exists(folder + "/show2.vqd"));
    {
        TModalScript script({ChooseFile(folder + "/show1"), replace(QMessageBox::Yes)});
        EXPECT_TRUE(form_->SaveDesktopAs());
    }
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_NE(test::FileText(folder + "/show1.vqd"), "keep");
    EXPECT_TRUE(test::DrainEvents(*instance_));
    QCoreApplication::processEvents();
    EXPECT_EQ(form_->windowTitle().toStdString(), "Ondavera - " + folder + "/show1.vqd");

    {
        TModalScript script(
            {ChooseFile(folder + "/set1"), replace(QMessageBox::No), ChooseFile(folder + "/set2")});
        form_->CartWallForm->SaveSet();
    }
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2], "set1.vqc already exists.\nDo you want to replace it?");
    EXPECT_EQ(test::FileText(folder + "/set1.vqc"), "keep");
    EXPECT_TRUE(std::filesystem::exists(folder + "/set2.vqc"));
    {
        TModalScript script({ChooseFile(folder + "/set1"), replace(QMessageBox::Yes)});
        form_->CartWallForm->SaveSet();
    }
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_NE(test::FileText(folder + "/set1.vqc"), "keep");
}

// Clicking a cart leaves the playlist: Insert, Edit and Delete go off, even when the window's
// activation had given the empty playlist the focus.
TEST_F(MainWindowTest, ACartClickLeavesThePlaylistCommandsOff) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\n");
    Open();
    InstallOnAirDialogs(*instance_);
    QApplication::setActiveWindow(form_.get());
    QCoreApplication::processEvents();
    TCartPlayer* cart = form_->CartWallForm->Panel(0);
    // A loaded cart fires on a click; an empty one would open the file chooser.
    {
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(instance_.get()));
        item->SetFilename(Tone("cart", 1));
        form_->Engine()->GetCartwallControl()->GetPlayerControl(0)->Open(Ref<IPlaylistItem>(item));
        ASSERT_TRUE(test::DrainEvents(*instance_));
    }
    QTest::mouseClick(cart, Qt::LeftButton, {}, cart->rect().center());
    ASSERT_TRUE(test::DrainEvents(*instance_));
    QCoreApplication::processEvents();
    EXPECT_FALSE(form_->acDeleteItem->isEnabled());
    EXPECT_FALSE(form_->acProperties->isEnabled());
    EXPECT_FALSE(form_->acInsertFiles->isEnabled());
    // Back in the playlist, they are on again.
    form_->PlaylistWindows[0]->View()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form_->acInsertFiles->isEnabled());
    EXPECT_TRUE(form_->acDeleteItem->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// Room for every panel

// Started as the mode starts it: no size of the test's own.
TEST_F(MainWindowTest, TheFirstStartFillsTheScreenLaterStartsRestoreThePosition) {
    auto start = [&] {
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder()));
        instance_->Initialize();
        SetGUIInstance(instance_.get());
        form_ = std::make_unique<TAutoMainForm>();
        form_->Create();
        form_->show();
        ASSERT_TRUE(test::DrainEvents(*instance_));
        QCoreApplication::processEvents();
    };
    start();
    const QRect area = form_->screen()->availableGeometry();
    EXPECT_EQ(form_->frameGeometry(), area);
    form_->showNormal();
    form_->setGeometry(30, 40, 700, 500);
    QCoreApplication::processEvents();
    TearDown();
    start();
    EXPECT_EQ(form_->geometry(), QRect(30, 40, 700, 500));
}

// The station's usual screen at two sizes, and a smaller one: every panel whole, the control
// bar too, five playlist rows at least (three on the smallest), every cart and a browser to drag
// from.
TEST_F(MainWindowTest, EveryPanelShowsWholeOnLargeAndSmallScreens) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\n");
    const std::string tone = Tone("row", 1);
    for (const QSize screen : {QSize(1600, 1000), QSize(1024, 600), QSize(900, 560)}) {
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        // Placed as a start on that screen places it (the test screen is smaller).
        Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=" + std::to_string(screen.width()) +
                                  "\nHeight=" + std::to_string(screen.height()) + "\nMaximized=off\n");
        Open(screen.width(), screen.height());
        EXPECT_EQ(form_->size(), screen);
        EXPECT_EQ(form_->Compact(), screen.height() < 700);
        Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
        for (int i = 0; i < 8; ++i) {
            control->InsertFile(i, tone);
        }
        ASSERT_TRUE(test::DrainEvents(*instance_));
        QCoreApplication::processEvents();
        auto whole = [&](QWidget* w, const char* what) {
            ASSERT_TRUE(w->isVisible()) << what;
            const QRect placed(w->mapTo(form_.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(form_->rect().contains(placed)) << what << " at " << placed.x() << "," << placed.y() << " "
                                                 << placed.width() << "x" << placed.height();
        };
        TPlaybackTreeView* view = form_->PlaylistWindows[0]->View();
        int rows = 0;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            rows += view->viewport()->rect().contains(view->visualRect(view->model()->index(row, 0)));
        }
        // Below 600 pixels something must give: the playlist keeps what rows it can.
        EXPECT_GE(rows, screen.height() >= 600 ? 5 : 3) << "rows whole in a view " << view->viewport()->height() << " high";
        whole(form_->PlaylistWindows[0]->ControlBar(), "control bar");
        EXPECT_GE(form_->PlaylistWindows[0]->ControlBar()->height(),
                  form_->PlaylistWindows[0]->ControlBar()->minimumHeight());
        for (TOrdinaryPlayer* panel : form_->PlayerPanels[0]) {
            whole(panel, "player");
        }
        ASSERT_TRUE(form_->CartWallForm);
        whole(form_->CartWallForm, "cart wall");
        for (int i = 0; i < form_->CartWallForm->PanelCount(); ++i) {
            TCartPlayer* cart = form_->CartWallForm->Panel(i);
            whole(cart, "cart");
            EXPECT_GE(cart->height(), cart->GetRequiredHeight() * 3 / 4) << "cart " << i;
        }
        whole(form_->sbStatus, "status bar");
        // The browser keeps rows a file can be dragged from, under the cart wall when short.
        QWidget* browser = form_->BrowserHost()->GetWidget();
        whole(browser, "browser");
        EXPECT_GE(browser->height(), 200) << "browser " << browser->width() << "x" << browser->height();
        EXPECT_GE(browser->width(), 250) << "browser " << browser->width() << "x" << browser->height();
        test::SaveScreenshot(*form_, std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        // Taller again, the cart wall goes back under the playlists.
        form_->resize(1600, 1000);
        QCoreApplication::processEvents();
        EXPECT_FALSE(form_->Compact());
        EXPECT_EQ(form_->CartWallForm->parentWidget(), form_->pnlLeft);
        whole(form_->CartWallForm, "cart wall");
        control = nullptr;
        TearDown();
    }
}

// ---------------------------------------------------------------------------------------------
// The real program under Xvfb, driven with real X input

using test::TXvfbSession;
constexpr auto ReadFile = test::FileText;
constexpr auto WaitFor = TXvfbSession::WaitFor;

TEST_F(MainWindowTest, TheProgramRunsADayUnderXvfbWithRealInput) {
    // The station: one playlist, the as-played log in a file, one copy at a time, a fixed
    // window position (no window manager runs).
    const std::string asPlayed = dir_.Folder() + "asplayed.log";
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[Options]\nOnlyOneInstance=on\nStartOnAir=on\n[SystemLogFile]\nFilename=" +
                              asPlayed + "\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    const std::vector<std::string> tones = {Tone("first", 1), Tone("second", 1), Tone("third", 60)};

    // The desktop, written by the engine itself; where the control bar's buttons and the
    // players sit in a window of that size.
    Open(1000, 700);
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    for (int i = 0; i < 3; ++i) {
        control->InsertFile(i, tones[static_cast<std::size_t>(i)]);
    }
    const std::string desktop = dir_.Folder() + "day.vqd";
    form_->Engine()->SaveDesktopAs(desktop);
    TOndaveraControlBar* bar = form_->PlaylistWindows[0]->ControlBar();
    bar->repaint();
    const QPoint autoButton = bar->mapTo(form_.get(), bar->HitRect(TOndaveraControlBar::hitAuto).center());
    // PLAY is there under automation only.
    control->SetAutomation(true);
    ASSERT_TRUE(test::DrainEvents(*instance_));
    bar->repaint();
    ASSERT_FALSE(bar->HitRect(TOndaveraControlBar::hitPlay).isNull());
    const QPoint playButton = bar->mapTo(form_.get(), bar->HitRect(TOndaveraControlBar::hitPlay).center());
    control->SetAutomation(false);
    std::vector<QPoint> panels;
    for (TOrdinaryPlayer* panel : form_->PlayerPanels[0]) {
        panels.push_back(panel->mapTo(form_.get(), QPoint(panel->width() / 2, panel->height() - 12)));
    }
    control = nullptr;
    TearDown();
    ASSERT_FALSE(bar == nullptr);

    // Xvfb on a display of the test's own.
    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "program.log";
    const std::vector<std::string> env = {"ONDAVERA_AUDIO=null"};
    pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder(), "-o", desktop}, env, log);
    ASSERT_GT(program, 0);
    std::string window;
    ASSERT_TRUE(WaitFor([&] {
        const auto named = x.WindowsNamed("^Ondavera - ");
        window = named.empty() ? std::string() : named.front();
        return !window.empty();
    })) << ReadFile(log);
    // The first show (desktop, start-up list) runs on after the window is mapped.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // A second copy hands over to the first and ends at once, with code 0.
    pid_t second = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder()}, env, dir_.Folder() + "second.log");
    EXPECT_EQ(x.WaitExit(second, std::chrono::seconds(90)), 0);
    EXPECT_EQ(::kill(program, 0), 0);

    // AUTO, then PLAY on the control bar, as a user clicks them. PLAY is there once the bar
    // has painted automation on: the user waits for it, so does the test.
    x.Click(autoButton);
    EXPECT_TRUE(WaitFor([&] {
        const QColor c = x.Pixel(autoButton + QPoint(0, 8));
        return c.red() > 180 && c.green() < 90 && c.blue() < 90;
    }));
    x.Click(playButton);
    x.Screenshot("MainWindowEndToEnd-started");
    auto started = [&] {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(asPlayed));
        for (std::string line; std::getline(in, line);) {
            if (const auto at = line.find("Start: "); at != std::string::npos) {
                lines.push_back(line.substr(at + 7));
            }
        }
        return lines;
    };
    const bool allStarted = WaitFor([&] { return started().size() >= 3; });
    x.Screenshot("MainWindowEndToEnd-third");
    ASSERT_TRUE(allStarted) << "AUTO at " << autoButton.x() << "," << autoButton.y() << ", PLAY at "
                            << playButton.x() << "," << playButton.y() << "\n"
                            << ReadFile(asPlayed) << ReadFile(log);
    const auto lines = started();
    ASSERT_EQ(lines.size(), 3u);
    const std::string names[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(lines[static_cast<std::size_t>(i)].find(names[i]), std::string::npos) << lines[static_cast<std::size_t>(i)];
    }

    // The playing row and the player counting down, on the root window.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(x.Screenshot("MainWindowEndToEnd-playing"));
    const QImage image(QString::fromStdString(test::ScreenshotFolder() + "/MainWindowEndToEnd-playing.png"));
    ASSERT_FALSE(image.isNull());
    int onAir = 0;
    for (const QPoint& p : panels) {
        const QColor c = image.pixelColor(p.x() + 5, p.y());
        onAir += c.red() > 180 && c.green() < 90 && c.blue() < 90;
    }
    EXPECT_EQ(onAir, 1) << "one player panel shows the on-air colour";

    // Closing while playing asks first: No keeps the program, Yes ends it.
    const auto before = x.WindowsOf(program);
    (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + window);
    ASSERT_TRUE(WaitFor([&] { return x.WindowsOf(program).size() > before.size(); })) << ReadFile(log);
    x.Screenshot("MainWindowEndToEnd-question");
    // The question's default answer is No.
    x.Key("Return");
    ASSERT_TRUE(WaitFor([&] { return x.WindowsOf(program) == before; }));
    EXPECT_EQ(::kill(program, 0), 0) << "No keeps the program running";
    (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + window);
    ASSERT_TRUE(WaitFor([&] { return x.WindowsOf(program).size() > before.size(); }));
    std::string question;
    for (const std::string& id : x.WindowsOf(program)) {
        if (std::find(before.begin(), before.end(), id) == before.end()) {
            question = id;
        }
    }
    // Yes sits left of the default No, both centred along the bottom of the box.
    const auto box = x.Geometry(question);
    x.Click(QPoint(box.x + box.width / 2 - 48, box.y + box.height - 27));
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << ReadFile(log);

    const std::string debug = ReadFile(log);
    EXPECT_NE(debug.find("Main window closed: the engine is finalized"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("ERROR: AddressSanitizer"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("runtime error"), std::string::npos) << debug;
}

// The status bar of the real program, looked at and double-clicked where a presenter does: the
// warning of a skipped item is seen across the message panel; a double click on the bar's left
// half shows the system log, one on the clock opens "Adjust Internal Time".
TEST_F(MainWindowTest, TheStatusBarShowsASkippedItemAndOpensTheLogWhereClicked) {
    const std::string systemLog = dir_.Folder() + "system.log";
    const std::string settings = "[General]\nPlaylistCount=1\n[SystemLogFile]\nFilename=" + systemLog + "\n";
    const std::string position = "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n";
    Write("Ondavera.ini", settings);
    Write("position.ini", position);
    // Closing asks nothing: the skip marks the desktop modified.
    Write("gui.ini", "[MainWindow]\nSaveConfirmation=off\n");
    const std::string gone = Tone("gone", 1);
    Open(1000, 700);
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    control->InsertFile(0, gone);
    const std::string desktop = dir_.Folder() + "skip.vqd";
    form_->Engine()->SaveDesktopAs(desktop);
    control = nullptr;
    TOndaveraControlBar* bar = form_->PlaylistWindows[0]->ControlBar();
    bar->repaint();
    const QPoint autoButton = bar->mapTo(form_.get(), bar->HitRect(TOndaveraControlBar::hitAuto).center());
    auto area = [&](const QWidget* w) { return QRect(w->mapTo(form_.get(), QPoint(0, 0)), w->size()); };
    const QRect status = area(form_->sbStatus);
    const QRect messages = area(form_->sbMessages);
    const QRect clock = area(form_->sbClock);
    TearDown();
    // The message panel takes the bar's width but for the clock.
    ASSERT_GE(messages.width(), status.width() - 100 - 20) << "message panel " << messages.width() << " px";
    ASSERT_GT(messages.height(), 0);
    ASSERT_GT(clock.width(), 0);
    Write("Ondavera.ini", settings);
    Write("position.ini", position);
    // Gone when the program starts: the player cannot load it.
    std::filesystem::remove(gone);

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "program.log";
    const pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder(), "-o", desktop},
                                   {"ONDAVERA_AUDIO=null"}, log);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitFor([&] { return x.WindowsNamed("^Ondavera - ").size() == 1; })) << ReadFile(log);
    const std::string window = x.WindowsNamed("^Ondavera - ").front();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto panel = [&](const std::string& name) {
        EXPECT_TRUE(x.Screenshot(name));
        return QImage(QString::fromStdString(test::ScreenshotFolder() + "/" + name + ".png")).copy(messages);
    };
    // The rightmost pixel of dark text in an image of the panel; -1 when it shows none.
    auto textReach = [](const QImage& image) {
        int rightmost = -1;
        for (int py = 0; py < image.height(); ++py) {
            for (int px = 0; px < image.width(); ++px) {
                const QColor c = image.pixelColor(px, py);
                if (c.red() < 90 && c.green() < 90 && c.blue() < 90) {
                    rightmost = std::max(rightmost, px);
                }
            }
        }
        return rightmost;
    };
    const QImage before = panel("StatusBar-before");

    // AUTO skips the item that cannot play, with a warning.
    x.Click(autoButton);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(systemLog).find("Skipping erroneous item") != std::string::npos; }))
        << ReadFile(systemLog) << ReadFile(log);
    // Shown in the panel: dark text on the bar, settled.
    QImage shown;
    const bool seen = WaitFor([&] {
        const QImage now = panel("StatusBar-skipped");
        const bool settled = now == shown && now != before && textReach(now) >= 0;
        shown = now;
        return settled;
    });
    ASSERT_TRUE(seen) << "the warning never showed in the status bar";
    // The whole line is there, not its first few letters.
    EXPECT_GT(textReach(shown), 200) << "the warning is cut after " << textReach(shown) << " px";

    // A double click on the clock corrects the time, nothing else.
    x.DoubleClick(clock.center());
    ASSERT_TRUE(WaitFor([&] { return x.WindowsNamed("^Adjust Internal Time$").size() == 1; })) << ReadFile(log);
    x.Screenshot("StatusBar-adjust-time");
    EXPECT_TRUE(x.WindowsNamed("^Ondavera System Log").empty());
    const std::string adjust = x.WindowsNamed("^Adjust Internal Time$").front();
    (void)x.Run("xdotool windowfocus --sync " + adjust);
    x.Key("Escape");
    ASSERT_TRUE(WaitFor([&] { return x.WindowsNamed("^Adjust Internal Time$").empty(); }));

    // One on the bar's left half shows the system log.
    x.DoubleClick(QPoint(status.left() + status.width() / 4, status.center().y()));
    ASSERT_TRUE(WaitFor([&] { return x.WindowsNamed("^Ondavera System Log").size() == 1; })) << ReadFile(log);
    x.Screenshot("StatusBar-system-log");
    EXPECT_TRUE(x.WindowsNamed("^Adjust Internal Time$").empty()) << "the left half opened the clock dialog";

    (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + window);
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << ReadFile(log);
    const std::string debug = ReadFile(log);
    EXPECT_EQ(debug.find("ERROR: AddressSanitizer"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("runtime error"), std::string::npos) << debug;
}

// The real program with real input: three files inserted through the file chooser, then the
// window closed: the question comes, Yes and a name without extension write "<name>.vqd" with
// the three files; started again, "Open desktop" opens it, unmodified.
TEST_F(MainWindowTest, TheProgramAsksBeforeClosingAndSavesUnderTheDesktopExtension) {
    const std::string tones = dir_.Folder() + "tones";
    const std::string shows = dir_.Folder() + "shows";
    std::filesystem::create_directory(tones);
    std::filesystem::create_directory(shows);
    for (const char* name : {"first", "second", "third"}) {
        std::filesystem::rename(Tone(name, 1), tones + "/" + name + ".wav");
    }
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    const std::string folders = "[DefaultDirectories]\nInsertFiles=" + tones + "\nSaveDesktop=" + shows +
                                "\nOpenDesktop=" + shows + "\n";
    Write("defaultdirectories.ini", folders);
    // Where the playlist and the Insert button sit in a window of that size.
    Open(1000, 700);
    QWidget* view = form_->PlaylistWindows[0]->View()->viewport();
    const QPoint playlist = view->mapTo(form_.get(), view->rect().center());
    QWidget* insert = form_->tbMain->widgetForAction(form_->tbInsert);
    const QPoint insertButton = insert->mapTo(form_.get(), QPoint(insert->width() / 4, insert->height() / 2));
    TearDown();
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    Write("defaultdirectories.ini", folders);

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::vector<std::string> env = {"ONDAVERA_AUDIO=null"};
    auto start = [&](const std::string& log, pid_t& program, std::string& window) {
        program = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder()}, env, log);
        ASSERT_GT(program, 0);
        ASSERT_TRUE(WaitFor([&] {
            const auto named = x.WindowsNamed("^Ondavera - ");
            window = named.empty() ? std::string() : named.front();
            return !window.empty();
        })) << ReadFile(log);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    };
    // A window of the program's besides those it had: the dialog that just opened.
    auto opened = [&](pid_t program, const std::vector<std::string>& before) {
        std::string dialog;
        EXPECT_TRUE(WaitFor([&] {
            for (const std::string& id : x.WindowsOf(program)) {
                if (std::find(before.begin(), before.end(), id) == before.end()) {
                    dialog = id;
                }
            }
            return !dialog.empty();
        }));
        return dialog;
    };
    // The dialog is gone (a tooltip the program shows meanwhile is no dialog).
    auto closed = [&](pid_t program, const std::string& dialog) {
        EXPECT_TRUE(WaitFor([&] {
            const auto now = x.WindowsOf(program);
            return std::find(now.begin(), now.end(), dialog) == now.end();
        }));
    };
    // Without a window manager a new dialog gets the input focus only when the program asks
    // for it, which a loaded machine does late: keys typed before that go to the main window.
    auto focus = [&](const std::string& dialog) { (void)x.Run("xdotool windowfocus --sync " + dialog); };

    const std::string log = dir_.Folder() + "first.log";
    pid_t program = -1;
    std::string window;
    start(log, program, window);
    const auto main = x.WindowsOf(program);
    x.Click(playlist);
    x.Click(insertButton);
    const std::string chooser = opened(program, main);
    ASSERT_FALSE(chooser.empty()) << ReadFile(log);
    focus(chooser);
    x.Type("\"first.wav\" \"second.wav\" \"third.wav\"");
    x.Key("Return");
    closed(program, chooser);
    ASSERT_TRUE(WaitFor([&] { return !x.WindowsNamed("\\(modified\\)").empty(); })) << "the title never said so";
    x.Screenshot("ProgramSaveQuestion-modified");

    (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + window);
    const std::string question = opened(program, main);
    ASSERT_FALSE(question.empty());
    x.Screenshot("ProgramSaveQuestion-question");
    focus(question);
    x.Key("Return"); // Yes, the default answer
    ASSERT_TRUE(WaitFor([&] { return x.WindowsNamed("Save desktop as").size() == 1; })) << ReadFile(log);
    focus(x.WindowsNamed("Save desktop as").front());
    x.Type("show1");
    x.Key("Return");
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << ReadFile(log);
    const std::string saved = ReadFile(shows + "/show1.vqd");
    for (const char* name : {"first.wav", "second.wav", "third.wav"}) {
        EXPECT_NE(saved.find(name), std::string::npos) << name << " not in\n" << saved;
    }
    EXPECT_FALSE(std::filesystem::exists(shows + "/show1"));

    // Started again: "Open desktop" (Ctrl+O) starts in the folder and opens the desktop.
    start(dir_.Folder() + "second.log", program, window);
    const auto again = x.WindowsOf(program);
    x.Click(playlist);
    x.Key("ctrl+o");
    const std::string opener = opened(program, again);
    ASSERT_FALSE(opener.empty());
    focus(opener);
    x.Type("show1.vqd");
    x.Key("Return");
    closed(program, opener);
    EXPECT_TRUE(WaitFor([&] { return x.WindowsNamed("^Ondavera - " + shows + "/show1.vqd$").size() == 1; }))
        << "the title names the opened desktop, without (modified)";
    x.Screenshot("ProgramSaveQuestion-opened");
    (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + window);
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << "an unmodified desktop closes without a question";
}

// The first start of the real program on a screen of each size, without a sound card and
// without a window manager: the window fills the screen, and stderr holds the program's own
// lines only: no probe message of the sound libraries, no line per repaint.
TEST_F(MainWindowTest, TheFirstStartFillsEachScreenAndStderrHoldsOnlyTheProgramsLines) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\n");
    const std::string tone = Tone("row", 1);
    Open();
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    for (int i = 0; i < 8; ++i) {
        control->InsertFile(i, tone);
    }
    const std::string desktop = dir_.Folder() + "rows.vqd";
    form_->Engine()->SaveDesktopAs(desktop);
    control = nullptr;
    TearDown();
    // "hh:mm:ss.zzz (thread) text", as the debug log writes every line.
    auto ownLine = [](const std::string& line) {
        const std::string shape = "dd:dd:dd.ddd (";
        if (line.size() < shape.size() + 3) {
            return false;
        }
        for (std::size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) {
                return false;
            }
        }
        const std::size_t close = line.find(") ", shape.size());
        return close != std::string::npos && close > shape.size() &&
               line.find_first_not_of("0123456789", shape.size()) == close;
    };
    // No sound card: the real output host, which probes every ALSA device there is, and no JACK
    // server started for it.
    ::unsetenv("ONDAVERA_AUDIO");
    struct TRestore {
        ~TRestore() { ::setenv("ONDAVERA_AUDIO", "null", 1); }
    } restore;
    for (const std::string screen : {"1600x1000", "1024x600"}) {
        SCOPED_TRACE(screen);
        // Never started before on this folder.
        std::filesystem::remove(dir_.Path() / "position.ini");
        std::filesystem::create_directory(dir_.Path() / screen);
        TXvfbSession x(dir_.Folder() + screen + "/");
        ASSERT_TRUE(x.Start(screen + "x24"));
        const std::string log = dir_.Folder() + screen + ".log";
        pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder(), "-o", desktop},
                                 {"JACK_NO_START_SERVER=1"}, log);
        ASSERT_GT(program, 0);
        std::string window;
        ASSERT_TRUE(WaitFor([&] {
            const auto named = x.WindowsNamed("^Ondavera - ");
            window = named.empty() ? std::string() : named.front();
            return !window.empty();
        })) << ReadFile(log);
        // The first show (desktop, cart wall) runs on after the window is mapped.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto geometry = x.Geometry(window);
        const auto by = screen.find('x');
        EXPECT_EQ(geometry.x, 0);
        EXPECT_EQ(geometry.y, 0);
        EXPECT_EQ(geometry.width, std::stoi(screen.substr(0, by)));
        EXPECT_EQ(geometry.height, std::stoi(screen.substr(by + 1)));
        x.Screenshot("FirstStart-" + screen);
        (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + window);
        EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << ReadFile(log);
        // The leak checker's summary of its suppressions (sanitizer builds only) ends the log.
        std::string text = ReadFile(log);
        if (const auto summary = text.find("-----\nSuppressions used:"); summary != std::string::npos) {
            text.erase(text.rfind('\n', summary) + 1);
        }
        std::istringstream lines(text);
        int sound = 0;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(ownLine(line)) << "not the program's own: " << line;
            // The sound libraries' probing goes to the debug file, and repaints are not logged.
            EXPECT_EQ(line.find("ALSA lib"), std::string::npos) << line;
            EXPECT_EQ(line.find("Paint: "), std::string::npos) << line;
            sound += line.find("ALSA lib") != std::string::npos || line.find("JACK: ") != std::string::npos;
        }
        RecordProperty("SoundLibraryLines" + screen, sound);
    }
}

// The display of the real-program tests takes every client, however often others leave meanwhile:
// the program starts while parec or xdotool disconnect, and a refused connection ends it.
TEST(XvfbSession, ClientsConnectWhileOthersLeave) {
    TTempDir dir;
    TXvfbSession x(dir.Folder());
    ASSERT_TRUE(x.Start());
    EXPECT_EQ(test::RefusedConnections(x.Display(), 3, std::chrono::seconds(3)), 0);
}

TEST(ProgramWithoutDisplay, SaysWhatToSetInOneLineAndFails) {
    TTempDir dir;
    const std::string log = dir.Folder() + "out.log";
    // No display of any kind: DISPLAY and WAYLAND_DISPLAY are dropped as well.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    pid_t program = test::SpawnChild({ONDAVERA_PROGRAM, "-configdir", dir.Folder()}, {"ONDAVERA_AUDIO=null"}, log);
    ASSERT_GT(program, 0);
    EXPECT_EQ(test::WaitChildExit(program, std::chrono::seconds(90)), 1);
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("Ondavera: no display to show the on-air window; set DISPLAY"), std::string::npos) << text;
    EXPECT_EQ(text.find("qt.qpa"), std::string::npos) << text;
}

} // namespace
} // namespace ondavera
