// The core GUI module on a real instance: what it registers, in order, the windows' command
// templates, and the cart wall's events reaching a notification script.

#include "core/instance/core_module.h"
#include "core/instance/instance.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/object/message_dispatcher.h"
#include "core/services/main_window_class.h"
#include "core/services/script_intf.h"
#include "core/settings/configuration.h"
#include "dialogs/modulepages/list_pages.h"
#include "dialogs/modulepages/screen_objects_page.h"
#include "dialogs/modulepages/settings_pages.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/coremodule/core_gui_module.h"
#include "gui/framework/config_page.h"
#include "gui/lists/list_tree_view.h"
#include "gui/tageditor/tag_files_form.h"
#include "dialogs/itemeditor/item_editor.h"
#include "playlist/items/file_item.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "dialogs/info/system_log_viewer.h"
#include "playlist/core_classes.h"
#include "playout/cart_wall_control.h"
#include "remote/remote_controller.h"
#include "scripting/script/scripting_module.h"
#include "support/fake_engine_info.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTimer>

#include <fstream>

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;

// Copies the list into a vector, so that a test can compare it whole, search it and see its
// contents when a check fails.
Lines Texts(const Ref<IStrings>& list) {
    Lines texts;
    for (int i = 0; i < list->GetCount(); ++i) {
        texts.push_back(list->GetItem(i));
    }
    return texts;
}

// Holds a real instance in a temporary folder. A test calls Start itself, so that it can choose
// the settings; Module and SystemLog use the instance and are valid only after that.
class CoreGUIModuleTest : public ::testing::Test {
protected:
    // Runs once for each suite, and so a second time for the tag editor's tests, which inherit it.
    // Both calls have to bear being repeated in one process.
    static void SetUpTestSuite() {
        InstallPlaylistModel();
        RegisterRemoteController();
    }
    void SetUp() override {
        // The GUI module is registered before the scripting module, yet the first test expects it
        // to load after it. The order of loading therefore does not simply repeat the order of
        // these calls.
        RegisterCoreModule(registry_);
        RegisterCoreGUIModule(registry_);
        RegisterScriptingModule(registry_);
    }
    void TearDown() override {
        // A test that never called Start has nothing to finalize. Otherwise waiting events are
        // handled first, while the instance can still serve them.
        if (instance_) {
            DrainEvents(*instance_);
            instance_->Finalize();
        }
    }
    IOndaveraInstance& Start(const std::string& settings = {}) {
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before the instance is made and initialized on the same folder.
        std::ofstream(dir_.Path() / "Ondavera.ini") << settings;
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder(), registry_));
        instance_->Initialize();
        return *instance_;
    }
    Ref<TCoreGUIModule> Module() {
        Ref<IModuleList> modules = instance_->GetModules();
        for (int i = 0; i < modules->GetCount(); ++i) {
            // Query gives a null reference for a module of another type, and the loop goes on. If
            // none matches, the result is null, which is why callers assert it before use.
            if (Ref<TCoreGUIModule> module = Query<TCoreGUIModule>(modules->GetItem(i))) {
                return module;
            }
        }
        return nullptr;
    }
    // Returns the messages that begin with the prefix, in the order of the log, so a test can
    // check the number and the sequence of events at once.
    Lines SystemLog(const std::string& prefix) {
        Lines lines;
        Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            const std::string text = entries->GetItem(i)->GetMessage();
            if (text.starts_with(prefix)) {
                lines.push_back(text);
            }
        }
        return lines;
    }

    // Members are destroyed in reverse order: the instance goes first, then the registry it was
    // built from, and the folder with its files last.
    TTempDir dir_;
    TModuleRegistry registry_;
    Ref<IOndaveraInstance> instance_;
};

// The module loads after the scripts, registers its classes in the order the lists offer
// them, and answers its identity.
TEST_F(CoreGUIModuleTest, LoadsFifthAndRegistersInOrder) {
    IOndaveraInstance& instance = Start();
    EXPECT_EQ(SystemLog("Loading module "),
              (Lines{"Loading module Core...", "Loading module Scripting...", "Loading module CoreGUI..."}));
    Ref<TCoreGUIModule> module = Module();
    ASSERT_TRUE(module);
    EXPECT_EQ(module->GetID(), "CoreGUI");
    EXPECT_EQ(module->GetDescription(), "Ondavera Core GUI Module");

    Ref<IFactory> factory = instance.GetFactory();
    EXPECT_EQ(factory->GetClasses(FactoryCategory::IConfigFormAdapter).size(), 11u);
    Lines plugins;
    for (const Ref<IFactoryClass>& c : factory->GetClasses(FactoryCategory::INotificationScriptPlugin)) {
        plugins.push_back(c->GetClassID());
    }
    // The scripts' own plug-ins come first; the module adds its one.
    ASSERT_FALSE(plugins.empty());
    // Only the last entry is compared, so the scripting module may change the number of its own
    // plug-ins without breaking this test.
    EXPECT_EQ(plugins.back(), "TCoreGUINotificationScriptPlugin");
    Lines modes;
    for (const Ref<IFactoryClass>& c : factory->GetClasses(FactoryCategory::MainWindowClassCategory)) {
        modes.push_back(c->GetClassID());
        // The category alone does not prove that a class can be run as a main window; the
        // interface is what Run is called through.
        EXPECT_TRUE(Query<IMainWindowClass>(c));
    }
    EXPECT_EQ(modes, (Lines{"config", "tag"}));
    Lines tools;
    for (const Ref<IFactoryClass>& c : factory->GetClasses(FactoryCategory::IToolWindow)) {
        tools.push_back(c->GetClassID());
    }
    EXPECT_EQ(tools, (Lines{"Time", "LEDClock", "HourCountdown", "EventCountdown", "PlayerCountdown", "CommentViewer",
                            "OnAirStatus", "OnAirSwitch", "StaticText", "Image", "PFLPlayer"}));
    Lines browsers;
    for (const Ref<IFactoryClass>& c : factory->GetClasses(FactoryCategory::IBrowser)) {
        browsers.push_back(c->GetClassID());
    }
    ASSERT_FALSE(browsers.empty());
    // The directory browser has to be the first one offered. Others may follow it, so the rest of
    // the list is left open.
    EXPECT_EQ(browsers.front(), "DirectoryBrowser");
    EXPECT_EQ(factory->GetClasses(FactoryCategory::IRecycleBinBrowser).size(), 1u);
    EXPECT_EQ(factory->GetClasses(FactoryCategory::IDirectoryTreeBrowser).size(), 1u);
    Lines pages;
    for (const Ref<IFactoryClass>& c : factory->GetClasses(FactoryCategory::IConfigPageAdapter)) {
        pages.push_back(Query<IConfigPageAdapter>(c)->GetPagePath());
    }
    // The paths are asked of the page forms themselves, so this fixes which pages exist and their
    // order, but not the wording of a path.
    const Lines expected = {
        TScreenObjectsConfigPageForm::GetPagePath(),   TDatabasesConfigPageForm::GetPagePath(),
        TRemotesConfigPageForm::GetPagePath(),         TLogInterfacesConfigPageForm::GetPagePath(),
        TStandardActionsConfigPageForm::GetPagePath(), TSerialPortsConfigPageForm::GetPagePath(),
        TPasswordsConfigPageForm::GetPagePath(),       TGlobalProgressBarConfigPageForm::GetPagePath(),
        TSystemLogConfigPageForm::GetPagePath(),       TDataFoldersConfigPageForm::GetPagePath(),
    };
    EXPECT_EQ(pages, expected);
}

// The templates follow the engine's counts: each playlist's options, then each of its players,
// then the browser's commands; every number and word filled in.
TEST_F(CoreGUIModuleTest, CommandTemplatesFollowTheEngineCounts) {
    // One case: the number of players of each playlist, the expected length, and texts at chosen
    // indexes. A playlist gives 90 lines (72 GUI options, 18 progress bar), a player 64 (1 load, 3
    // extra PFL, 42 GUI options, 18 progress bar) and the browser 10. One playlist with two
    // players thus gives 90 + 2 * 64 + 10 = 228, and player 1-2 starts at 90 + 64 = 154.
    struct TCase {
        std::vector<int> players;
        std::size_t count;
        std::vector<std::pair<std::size_t, std::string>> at;
    } cases[] = {
        {{}, 10, {{0, "BROWSER FOCUS"}, {3, "BROWSER CURSOR UP"}, {9, "BROWSER TOGGLE SELECT"}}},
        {{2},
         228,
         {{0, "PLAYLIST 1 GUIOPTION ColumnHeaders ON"},
          {5, "PLAYLIST 1 GUIOPTION Extended ON/OFF"},
          {71, "PLAYLIST 1 GUIOPTION BreakDuration ON/OFF"},
          {72, "PLAYLIST 1 PROGRESSBAR Enabled ON"},
          {89, "PLAYLIST 1 PROGRESSBAR IgnoreCartwall ON/OFF"},
          {90, "PLAYER 1-1 LOAD"},
          {91, "PLAYER 1-1 EXTRAPFL ON"},
          {93, "PLAYER 1-1 EXTRAPFL ON/OFF"},
          {94, "PLAYER 1-1 GUIOPTION TruncateTime ON"},
          {135, "PLAYER 1-1 GUIOPTION Dragging ON/OFF"},
          {136, "PLAYER 1-1 PROGRESSBAR Enabled ON"},
          {154, "PLAYER 1-2 LOAD"},
          {217, "PLAYER 1-2 PROGRESSBAR IgnoreCartwall ON/OFF"},
          {218, "BROWSER FOCUS"},
          {227, "BROWSER TOGGLE SELECT"}}},
        {{0, 3},
         90 * 2 + 3 * 64 + 10,
         {{90, "PLAYLIST 2 GUIOPTION ColumnHeaders ON"}, {180, "PLAYER 2-1 LOAD"}, {308, "PLAYER 2-3 LOAD"}}},
    };
    Start();
    Ref<TCoreGUIModule> module = Module();
    ASSERT_TRUE(module);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.players.size());
        IConfiguration& config = *instance_->GetConfig();
        // The counts are written after the start, so the module must read them when the list is
        // asked for and not keep those of its initialization.
        config.WriteInteger(ccMain, "General", "PlaylistCount", static_cast<int>(c.players.size()));
        for (std::size_t p = 0; p < c.players.size(); ++p) {
            // The sections count from 0 and the commands from 1: "Playlist1" in the settings holds
            // the players of "PLAYLIST 2".
            config.WriteInteger(ccMain, "Playlist" + std::to_string(p), "PlayerCount", c.players[p]);
        }
        const Lines list = Texts(module->GetCommandList());
        // Asserted and not just expected, because the next loop indexes the list without a check
        // of its own.
        ASSERT_EQ(list.size(), c.count);
        for (const auto& [index, text] : c.at) {
            EXPECT_EQ(list[index], text) << index;
        }
        for (const std::string& text : list) {
            // A percent sign left in a text would be a placeholder that was not filled in.
            EXPECT_EQ(text.find('%'), std::string::npos) << text;
        }
    }
    // The instance's own list takes the module's texts in.
    const Lines all = Texts(instance_->GetCommandList());
    EXPECT_NE(std::find(all.begin(), all.end(), "PLAYER 2-3 GUIOPTION CueMode ON/OFF"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "BROWSER TOGGLE SELECT"), all.end());
}

// A notification script hears the cart wall window shown and hidden, whatever the case of its
// procedure names; a script without the procedures hears nothing and fails nothing.
TEST_F(CoreGUIModuleTest, NotificationScriptsHearTheCartWallShownAndHidden) {
    IOndaveraInstance& instance = Start("[Cartwall]\nEnabled=on\nPlayerCountX=2\nPlayerCountY=1\n");
    const std::string both = dir_.Folder() + "both.vqs";
    // The second procedure is written all in capitals, so the hidden event arrives only if names
    // are matched without regard to case.
    std::ofstream(both) << "procedure OnCartwallShow; begin SystemLog('shown'); end;\n"
                           "procedure ONCARTWALLHIDE; begin SystemLog('hidden'); end;\nbegin end.\n";
    const std::string none = dir_.Folder() + "none.vqs";
    std::ofstream(none) << "procedure OnStartup; begin SystemLog('started'); end;\nbegin end.\n";
    // The scripts are kept here for the whole test: they must be alive while the window sends its
    // events, and they are shut down at the end.
    std::vector<Ref<INotificationScript>> scripts;
    for (const std::string& file : {both, none}) {
        scripts.push_back(Query<INotificationScript>(
            instance.GetFactory()->CreateObject(FactoryCategory::INotificationScript, 0)));
        ASSERT_TRUE(scripts.back());
        scripts.back()->LoadFromFile(file);
        scripts.back()->Compile();
    }
    // Taken after both scripts have compiled, so their loading is not counted. The later check
    // adds 4 to it, for two lines "shown" and two lines "hidden".
    const std::size_t errors = SystemLog("").size();
    Ref<TCartWallControl> wall = MakeRef<TCartWallControl>(&instance);
    {
        // The block ends the form before the wall is released below, as the form works on the
        // plain pointer it is given here.
        TCartWallForm form(nullptr, true, wall.get(), &instance);
        form.show();
        DrainEvents(instance);
        SaveScreenshot(form, "shown");
        EXPECT_EQ(SystemLog("shown"), Lines{"shown"});
        form.hide();
        DrainEvents(instance);
        form.show();
        DrainEvents(instance);
        // Closing the window counts as hiding it.
        form.close();
        DrainEvents(instance);
    }
    // Checked after the form is destroyed, so the end of a window that is already closed must not
    // add another "hidden".
    EXPECT_EQ(SystemLog("shown"), (Lines{"shown", "shown"}));
    EXPECT_EQ(SystemLog("hidden"), (Lines{"hidden", "hidden"}));
    EXPECT_EQ(SystemLog("").size(), errors + 4) << "nothing else was logged";
    // Each script is shut down before its last reference goes, and all this happens before
    // TearDown finalizes the instance they belong to.
    for (const Ref<INotificationScript>& script : scripts) {
        script->Shutdown();
    }
    scripts.clear();
    // The control was made with a pointer to the instance, so it is released here, ahead of the
    // instance's end in TearDown.
    wall = nullptr;
}

// ---- the tag editor, the main window of the mode "tag" ----

// A drag source of the program holding a list of its own.
class TListSource final : public QObject, public IDragDataSource {
public:
    TListSource(Ref<IPlaylist> list, bool playlists) : list_(std::move(list)), playlists_(playlists) {}
    // The flag alone decides whether the source admits to holding a playlist. The refused and the
    // accepted drag can therefore carry the same kind of list.
    bool SupportsData(const TGUID& iGUID) override { return playlists_ && iGUID == InterfaceTraits<IPlaylist>::iid; }
    // Hands out the list whatever type is asked for, so a receiver has to ask SupportsData first
    // to tell the two sources apart.
    Ref<IPersistentList> GetData(const TGUID&) override { return Query<IPersistentList>(list_); }

private:
    Ref<IPlaylist> list_;
    bool playlists_;
};

// Starts the instance for every test and puts a plain label in the place of the browsers. The
// callback that the window passes to them is kept, so a test can make a pick by calling insert_.
class TagEditorTest : public CoreGUIModuleTest {
protected:
    void SetUp() override {
        // The base registers the modules, and Start needs them in the registry, so this call has
        // to come first.
        CoreGUIModuleTest::SetUp();
        Start();
        // Must be set before a tag window is made, since the window gets its browser host from
        // this function. The label is a child of the given parent, which deletes it.
        SetTagBrowserHostMaker([this](QWidget* parent, IInstanceData*, bool oldStyle,
                                      std::function<void(const Ref<IPlaylist>&)> insert) {
            oldStyle_ = oldStyle;
            insert_ = std::move(insert);
            return new QLabel("browsers", parent);
        });
    }
    void TearDown() override {
        // The function captures this fixture, so it is removed before the fixture goes; otherwise
        // a later window would call into a dead object.
        SetTagBrowserHostMaker(nullptr);
        CoreGUIModuleTest::TearDown();
    }
    // Builds a playlist of file items by title alone. The file names point into the temporary
    // folder, but no such audio files are written there.
    Ref<IPlaylist> Files(std::initializer_list<const char*> titles) {
        Ref<IPlaylist> list = instance_->GetFactory()->CreateTemporaryPlaylist();
        for (const char* title : titles) {
            auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(instance_.get()));
            item->SetFilename(dir_.Folder() + title + ".mp3");
            item->SetTitle(title);
            list->Add(Ref<IInterface>(item));
        }
        return list;
    }
    // Gives the title only when exactly one editor is open. Otherwise the text tells the number,
    // such as "2 editors", so a failed comparison shows at once whether an editor was left over or
    // none was opened.
    static std::string Editing() {
        const auto& editors = TEditItemForm::OpenEditors();
        return editors.size() == 1 ? editors[0]->Item()->GetTitle() : std::to_string(editors.size()) + " editors";
    }

    // Starts as true, so that finding it false later proves that the window passed the value.
    bool oldStyle_ = true;
    std::function<void(const Ref<IPlaylist>&)> insert_;
};

// A pick from the browser opens its first item on the right; the next pick replaces the
// editor without asking; a drop of several items opens only the first.
TEST_F(TagEditorTest, PicksAndDropsOpenTheFirstItemAndReplaceTheEditor) {
    // Held by pointer because the test destroys the window itself, before the end, to see what it
    // leaves behind.
    auto form = std::make_unique<TTagFilesForm>(nullptr, instance_.get());
    form->show();
    DrainEvents(*instance_);
    EXPECT_EQ(form->windowTitle(), "OndaveraTag");
    ASSERT_TRUE(insert_);
    EXPECT_FALSE(oldStyle_);
    ASSERT_TRUE(form->BrowserHost());
    EXPECT_EQ(form->BrowserHost()->parentWidget(), form->BrowserPanel());
    QLabel* hint = form->RightPanel()->findChild<QLabel*>();
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), "Double click an audio file to start tagging.");
    EXPECT_TRUE(hint->isVisible());
    SaveScreenshot(*form, "empty");

    insert_(Files({"Alpha", "Beta"}));
    DrainEvents(*instance_);
    EXPECT_EQ(Editing(), "Alpha");
    // A QPointer turns null when its widget is deleted. The check after the next pick thus proves
    // that the old editor was destroyed and not merely hidden.
    QPointer<TEditItemForm> first = TEditItemForm::OpenEditors()[0];
    EXPECT_EQ(first->parentWidget(), form->RightPanel());
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(hint->isVisible());
    // Leaves a change unsaved on purpose. No modal script is installed in this test, so a question
    // about saving would find nobody to answer it.
    first->TitleEdit()->setText("Alpha, edited but not saved");
    SaveScreenshot(*form, "first");

    insert_(Files({"Gamma"}));
    DrainEvents(*instance_);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(Editing(), "Gamma");

    // Only the program's playlist drags are taken.
    TListSource others(Files({"Zulu"}), false);
    // The drag data points to the source on the stack. It is declared after the source, so it is
    // destroyed before it.
    TListDragData refused(&others);
    QDragEnterEvent no(QPoint(10, 10), Qt::CopyAction, &refused, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the event straight to the panel and returns when it is handled, so the
    // answer can be read from the event in the next line.
    QApplication::sendEvent(form->RightPanel(), &no);
    EXPECT_FALSE(no.isAccepted());
    TListSource selection(Files({"Echo", "Foxtrot", "Golf"}), true);
    TListDragData mime(&selection);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->RightPanel(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The drop carries the same data as the drag that was just accepted, the order in which a real
    // drag reaches a widget. Of its three items only "Echo" may open.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->RightPanel(), &drop);
    DrainEvents(*instance_);
    EXPECT_EQ(Editing(), "Echo");
    SaveScreenshot(*form, "dropped");

    // Going, the window keeps its place and frees the editor.
    // Larger than the browser host's and the editor's least size, so the geometry holds.
    form->setGeometry(40, 50, 1100, 800);
    // Destroying the window is what stores its geometry, so the configuration is read only after
    // this line.
    form.reset();
    EXPECT_TRUE(TEditItemForm::OpenEditors().empty());
    IConfiguration& config = *instance_->GetConfig();
    // The default of 0 differs from the expected width, so an entry that was never written fails
    // the check.
    EXPECT_EQ(config.ReadInteger("position", "TagMain", "Width", 0), 1100);
    EXPECT_EQ(config.ReadInteger("position", "TagMain", "Height", 0), 800);
}

// Errors of the start-up are counted in a box, then the system log is shown.
TEST_F(TagEditorTest, ErrorsOfTheStartAreReportedWithTheLog) {
    Ref<ILogger> logger = instance_->GetLogger();
    // Both entries are logged before the window is made, since its constructor does the reporting.
    // The warning must not be counted among the errors.
    logger->SystemLog(lcError, "Device missing");
    logger->SystemLog(lcWarning, "Slow disk");
    // The count is read from the log and not taken as 1, because the start of the instance may
    // have logged errors of its own.
    const int errors = logger->GetEntries()->GetEntryCount(lcError);
    DrainEvents(*instance_);
    bool sawViewer = false;
    // One step for each modal window, in the order they must appear: the message box, then the log
    // viewer. The script has to be in place before the form is made, as nothing else would close
    // them.
    TModalScript script({[](QWidget* w) {
                             auto* box = qobject_cast<QMessageBox*>(w);
                             ASSERT_NE(box, nullptr);
                             box->button(QMessageBox::Ok)->click();
                         },
                         [&](QWidget* w) {
                             auto* viewer = dynamic_cast<TSystemLogViewerForm*>(w);
                             ASSERT_NE(viewer, nullptr);
                             sawViewer = true;
                             viewer->CloseButton()->click();
                         }});
    // The constructor returns only after both windows have been closed, so the results can be
    // checked at once, without showing the form.
    TTagFilesForm form(nullptr, instance_.get());
    EXPECT_EQ(script.messages, Lines{std::to_string(errors) + " error(s) occured during initialization."});
    EXPECT_TRUE(sawViewer);
}

// The mode switches the remotes on, runs the tag editor until it closes, and is only run.
TEST_F(TagEditorTest, TheModeRunsTheEditorUntilItCloses) {
    Ref<IFactoryClass> mode;
    for (const Ref<IFactoryClass>& c : instance_->GetFactory()->GetClasses(FactoryCategory::MainWindowClassCategory)) {
        if (c->GetClassID() == "tag") {
            mode = c;
        }
    }
    ASSERT_TRUE(Query<IMainWindowClass>(mode));
    // A mode makes no object for the caller to keep; asking for one throws, and Run is the only
    // way in.
    EXPECT_THROW(mode->CreateInstance(instance_.get()), EOndavera);
    // Switched off first, so that finding the remotes on after the run proves that the mode did
    // it.
    instance_->GetRemoteController()->SetEnabled(false);
    bool shown = false;
    // Run does not return while the window is open, so the closing is queued beforehand and
    // happens inside its event loop.
    QTimer::singleShot(0, [&] {
        // The window belongs to Run and the test has no pointer to it, so it is looked up among
        // the application's top-level windows. Closing it lets Run return.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* form = dynamic_cast<TTagFilesForm*>(window); form && form->isVisible()) {
                shown = true;
                form->close();
            }
        }
    });
    Query<IMainWindowClass>(mode)->Run(instance_.get());
    EXPECT_TRUE(shown);
    EXPECT_TRUE(instance_->GetRemoteController()->GetEnabled());
    // Puts the remotes back to off before TearDown finalizes the instance.
    instance_->GetRemoteController()->SetEnabled(false);
}

} // namespace
} // namespace ondavera::test
