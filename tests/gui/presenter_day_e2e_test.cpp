// A presenter's day on the program's own composition: every file dialog reopens where it was
// last used, and item editors follow their items.

#include "core/lists/factory.h"
#include "database/csv_exporter.h"
#include "database/ondavera_db_forms.h"
#include "database/ondavera_setup.h"
#include "database/ui/db_config_forms.h"
#include "database/ui/db_setup_forms.h"
#include "dialogs/browsers/folder_browsers.h"
#include "dialogs/browsers/playlist_browsers.h"
#include "dialogs/config/config_dialog.h"
#include "dialogs/framework/action_dialogs.h"
#include "dialogs/framework/list_config_page.h"
#include "dialogs/itemeditor/item_editor.h"
#include "dialogs/mixdown/mixdown_forms.h"
#include "dialogs/modulepages/settings_pages.h"
#include "dialogs/toolwindows/info_windows.h"
#include "gui/cartwall/cart_player.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/framework/item_dialogs.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "gui/support/program_e2e.h"
#include "playlist/actions/action_list.h"
#include "playlist/playlists/playback_control_intf.h"
#include "scripting/ui/log_forms.h"

#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>

namespace ondavera::test {
namespace {

namespace fs = std::filesystem;

// Resolves links and dot segments so that two spellings of one folder compare equal, for instance
// when the temporary folder is reached through a symbolic link. The weak form also accepts a path
// whose last parts do not exist. Both sides of a folder comparison have to go through it.
std::string Canonical(const std::string& path) {
    return fs::weakly_canonical(path).string();
}

using PresenterDayTest = TProgramTest;

// ---------------------------------------------------------------------------------------------
// File dialogs

// A file dialog answered as a user would: the folder it opened in is noted, then `path` is
// chosen (typed into the name field) or, when empty, the dialog is cancelled.
TModalScript::TStep Choose(std::string& openedIn, std::string path) {
    // `openedIn` is captured by reference and written when the dialog appears, so the caller's
    // string must outlive the script; `path` is copied.
    return [&openedIn, path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        // An unexpected window is reported and closed, because leaving it open would keep its
        // modal loop, and so the test, waiting.
        if (!dialog) {
            ADD_FAILURE() << "a " << w->metaObject()->className() << " instead of a file dialog";
            w->close();
            return;
        }
        SaveScreenshot(*dialog, "chooser-" + dialog->windowTitle().toStdString());
        // Noted before anything is chosen, as the choice itself may move the dialog to another
        // folder.
        openedIn = Canonical(dialog->directory().absolutePath().toStdString());
        if (path.empty()) {
            dialog->reject();
        } else {
            // Typed whole into the name field, as a user may.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            // A failed assertion leaves only this step, not the test that runs the script.
            ASSERT_TRUE(name);
            name->setText(QString::fromStdString(path));
            // QFileDialog declares accept() protected while QDialog has it public. The cast gives
            // access, and virtual dispatch still runs the file dialog's own version, which reads
            // the name field.
            static_cast<QDialog*>(dialog)->accept();
        }
    };
}

// Runs one table of choosers through the same routine. Each is opened once to choose a file in a
// folder of its own, then again to be cancelled, and the second opening must start in that folder.
// Choosers tied to a path field are opened a third time, to show that a path in the field takes
// precedence.
TEST_F(PresenterDayTest, EveryFileDialogReopensInTheFolderLastUsed) {
    // Written before Open so that the program starts with one player and the cart wall, whose form
    // the first chooser needs.
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\n");
    Open(1280, 800);
    ASSERT_TRUE(form_->CartWallForm);
    // This helper and `field` return a value, so they can only use EXPECT; ASSERT needs a function
    // returning void, as `click` is.
    auto action = [&](const char* name) {
        auto* a = form_->findChild<QAction*>(name);
        EXPECT_TRUE(a) << name;
        return a;
    };
    auto click = [](QWidget* parent, const char* name) {
        auto* button = parent->findChild<QAbstractButton*>(name);
        ASSERT_TRUE(button) << name;
        button->click();
    };
    auto field = [](QWidget* parent, const char* name) {
        auto* edit = parent->findChild<QLineEdit*>(name);
        EXPECT_TRUE(edit) << name;
        return edit;
    };
    auto create = [&](const TGUID& category, const char* classID) {
        return CreateObjectByClassID(instance_.get(), instance_->GetFactory()->GetClasses(category), classID);
    };
    // The windows the choosers live in, as the program opens them.
    const std::string tone = dir_.Folder() + "tone.wav";
    WriteToneSteps(tone, {{440.0, 1.0}});
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    control->InsertFile(0, tone);
    // The insertion has to be worked through before item 0 is fetched for the editor below.
    ASSERT_TRUE(DrainEvents(*instance_));
    TConfigForm config(form_.get(), instance_.get());
    ItemDialogs().ShowEditItemForm(form_.get(), instance_.get(), control->GetItem(0));
    ASSERT_EQ(TEditItemForm::OpenEditors().size(), 1u);
    // Guarded, because the last chooser opens a desktop that takes the edited item away, and the
    // editor may be gone by the end of the loop.
    QPointer<TEditItemForm> editor = TEditItemForm::OpenEditors()[0];
    QAction* importCueSheet = nullptr;
    // The action is found by its visible text, so rewording the menu entry breaks this lookup.
    for (QAction* a : editor->findChildren<QAction*>()) {
        if (a->text() == "Cue Sheet...") {
            importCueSheet = a;
        }
    }
    ASSERT_TRUE(importCueSheet);
    TEditActionListForm actionList(form_.get(), instance_.get());
    // Gives the form an empty list, so that its load and save actions have something to work on.
    actionList.SetActionList(instance_->GetFactory()->CreateActionList());
    TBaseFileActionConfigForm fileAction(form_.get(), instance_.get(), create(FactoryCategory::IAction, "PlayFile"));
    TSystemLogConfigPageForm systemLog(form_.get(), instance_.get());
    TImageToolWindowForm image(form_.get(), instance_.get());
    TImageToolWindowConfigForm imageConfig(form_.get(), &image, instance_.get());
    TFileLogInterfaceConfigForm logFile(form_.get(), instance_.get(), create(FactoryCategory::ILogInterface, "File"));
    TDBLiteConfigForm liteDatabase(form_.get(), instance_.get(), create(FactoryCategory::IDatabase, "OndaveraDBLite"));
    TiTunesDatabaseConfigForm iTunes(form_.get(), instance_.get(), create(FactoryCategory::IDatabase, "iTunes"));
    // The progress of a mixdown, closed early: the render is abandoned.
    const TModalScript::TStep mixdownProfile = [](QWidget* w) {
        // A mixdown asks for a profile before it asks for a file; the first one listed will do.
        auto* chooser = dynamic_cast<TMixdownSelectProfileForm*>(w);
        ASSERT_TRUE(chooser);
        chooser->Profiles()->setCurrentItem(chooser->Profiles()->topLevelItem(0));
        chooser->OkButton()->click();
    };
    const TModalScript::TStep closeMixdown = [](QWidget* w) {
        ASSERT_TRUE(dynamic_cast<TMixdownForm*>(w));
        w->close();
    };
    // The music database's export, on a database of the program's own.
    const std::string music = dir_.Folder() + "music.db";
    Ref<IOndaveraDB> database = Query<IOndaveraDB>(create(FactoryCategory::IDatabase, "OndaveraDBLite"));
    ASSERT_TRUE(database);
    // The identifier returned on creating the file is handed to the database object, and both it
    // and the file name are set before connecting.
    database->SetDatabaseID(CreateLiteDatabase(music));
    Query<IOndaveraDBLite>(database)->SetFilename(music);
    database->Connect();
    const TModalScript::TStep exported = [](QWidget* w) {
        // Keeps serving events until the export window hides itself, for at most 20 s.
        EXPECT_TRUE(QTest::qWaitFor([w] { return !w->isVisible(); }, 20000)) << "the export ends";
    };

    struct TChooser {
        const char* name;
        std::function<void()> open;
        std::string chosen;  // under the chooser's own folder
        // Answers before the file dialog, and after it when a file was chosen.
        std::vector<TModalScript::TStep> before = {}, after = {};
        // A save dialog: the chosen file is not there yet.
        bool save = false;
        // The field whose path, when it holds one, is where the chooser starts instead.
        QLineEdit* start = nullptr;
    };
    // The entries capture the forms and helpers above by reference and so must not outlive them.
    // Positions after the chosen path are the steps before, the steps after, the save flag and the
    // start field, hence the empty braces where only a later one is needed.
    std::vector<TChooser> choosers = {
        {"Load player", [&] { form_->CartWallForm->Panel(0)->OpenFile(); }, "cart/x.wav"},
        {"Add Folder", [&] { TDirectoryBrowserForm::CreateInteractive(form_.get(), instance_.get()); }, "pages/"},
        {"Add playlist page", [&] { TPlaylistFileBrowserForm::CreateInteractive(form_.get(), instance_.get()); },
         "lists/day.m3u"},
        {"Run script", [&] { action("acRunScript")->trigger(); }, "scripts/nothing.vqs"},
        {"Notification script", [&] { click(&config, "btnNotificationScriptAdd"); }, "notify/on.vqs"},
        {"Repository", [&] { click(&config, "btnRepositoryHookOpener"); }, "hooks/opener.wav", {}, {}, false,
         field(&config, "edRepositoryHookOpener")},
        {"Default cart set", [&] { click(&config, "btnCartwallSelectDefaultSet"); }, "sets/default.vqc", {}, {},
         false, field(&config, "edCartwallDefaultSet")},
        {"Favourite cart set", [&] { click(&config, "btnCartwallFavoritesAdd"); }, "favourites/morning.vqc"},
        {"Load action list", [&] { actionList.AcLoad()->trigger(); }, "actions/start.vqa"},
        {"Save action list", [&] { actionList.AcSave()->trigger(); }, "saved-actions/start.vqa", {}, {}, true},
        {"File action", [&] { click(&fileAction, "btnSelect"); }, "jingles/j.wav", {}, {}, false,
         field(&fileAction, "edData")},
        {"System log", [&] { click(&systemLog, "btnSelectFile"); }, "logs/system.log", {}, {}, true,
         field(&systemLog, "edFilename")},
        {"Cue sheet", [&] { importCueSheet->trigger(); }, "sheets/show.cue"},
        {"Replace file", [&] { click(editor, "btnReplaceFile"); }, "replacements/y.wav", {}, {}, false,
         field(editor, "edFilename")},
        {"Picture", [&] { click(&imageConfig, "btnLoad"); }, "pictures/logo.png"},
        {"Mixdown", [&] { ItemDialogs().MixdownPlaylist(instance_.get(), Ref<IPlaylist>(control), TTimeValue{0}); },
         "mixdowns/hour.wav", {mixdownProfile}, {closeMixdown}, true},
        {"Log file", [&] { click(&logFile, "btnSelectDir"); }, "played/log.txt", {}, {}, true,
         field(&logFile, "edFilename")},
        {"Database file", [&] { click(&liteDatabase, "btnSelectFilename"); }, "databases/music.db", {}, {}, false,
         field(&liteDatabase, "edFilename")},
        {"iTunes library", [&] { click(&iTunes, "btnSelectDir"); }, "itunes/library.xml", {}, {}, false,
         field(&iTunes, "edFilename")},
        {"Export", [&] { MakeRef<TCSVDBExporter>(instance_.get())->RunInteractively(database); },
         "exports/music.csv", {}, {exported}, true},
        // Last: the desktop it opens takes the item the editor above edits.
        {"Open desktop", [&] { action("acOpenDesktop")->trigger(); }, "desktops/day.vqd"},
    };
    // The desktop to open, saved by the program itself.
    fs::create_directories(dir_.Folder() + "desktops");
    // Saved under desktops/ while the loop copies it to choice-desktops/, so that the folder the
    // chooser is tested with is not the one this save used.
    form_->Engine()->SaveDesktopAs(dir_.Folder() + "desktops/day.vqd");
    for (const TChooser& c : choosers) {
        SCOPED_TRACE(c.name);
        // The prefix joins the first folder name: "cart/x.wav" becomes choice-cart/x.wav. As the
        // table gives each chooser a different folder, one chooser's choice cannot pass for
        // another's.
        const std::string chosen = dir_.Folder() + "choice-" + c.chosen;
        // For "pages/" the parent path is choice-pages itself, so the folder to be chosen gets
        // created as well.
        fs::create_directories(fs::path(chosen).parent_path());
        // Save dialogs and folder choosers need no file; the branches below make one that suits
        // its extension.
        if (c.save || c.chosen.ends_with("/")) {
        } else if (c.chosen.ends_with(".wav")) {
            WriteToneSteps(chosen, {{440.0, 1.0}});
        } else if (c.chosen.ends_with(".vqs")) {
            Write("choice-" + c.chosen, "begin\nend.\n");
        } else if (c.chosen.ends_with(".vqd")) {
            fs::copy_file(dir_.Folder() + "desktops/day.vqd", chosen);
        } else if (c.chosen.ends_with(".vqa")) {
            // An empty list written by the program's own code, so its format matches what the
            // loader reads.
            instance_->GetFactory()->CreateActionList()->SaveToFile(chosen);
        } else if (c.chosen.ends_with(".cue")) {
            Write("choice-" + c.chosen, "FILE \"tone.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
        } else if (c.chosen.ends_with(".png")) {
            QImage picture(8, 8, QImage::Format_RGB32);
            picture.fill(Qt::red);
            ASSERT_TRUE(picture.save(QString::fromStdString(chosen)));
        } else if (c.chosen.ends_with(".db")) {
            CreateLiteDatabase(chosen);
        } else {
            // Playlists, cart sets and the iTunes library get by with an empty file.
            Write("choice-" + c.chosen, "");
        }
        // What a folder dialog gets is the folder itself.
        const std::string folder = Canonical(c.chosen.ends_with("/") ? chosen : fs::path(chosen).parent_path().string());
        // Puts together the answers for one opening. For the mixdown that is profile, file dialog,
        // progress window; when cancelled, no progress window follows, so the `after` steps are
        // left out.
        auto steps = [&](std::string& openedIn, const std::string& path) {
            std::deque<TModalScript::TStep> all(c.before.begin(), c.before.end());
            all.push_back(Choose(openedIn, path));
            if (!path.empty()) {
                all.insert(all.end(), c.after.begin(), c.after.end());
            }
            return all;
        };
        std::string first, second;
        // Nothing asks to save the desktop first.
        form_->Engine()->SetModified(false);
        {
            // Each script is confined to its block, so it is gone before the next one is set up.
            TModalScript script(steps(first, c.chosen.ends_with("/") ? folder : chosen));
            c.open();
            // Whatever the choice set off, such as loading a file, is finished before the results
            // are checked.
            ASSERT_TRUE(DrainEvents(*instance_));
            QCoreApplication::processEvents();
        }
        // If the dialog had started in this folder already, the second opening would prove
        // nothing.
        EXPECT_NE(first, folder) << "the folder is new to the dialog";
        if (c.start) {
            EXPECT_EQ(c.start->text().toStdString(), chosen);
            // Emptied because a path left in the field would decide where the dialog opens, hiding
            // whether the last folder was remembered.
            c.start->clear();
        }
        {
            // The empty path cancels the dialog, so this opening only reports where it started.
            TModalScript script(steps(second, ""));
            c.open();
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(second, folder);
        if (c.start) {
            // A path in the field wins over the folder last used.
            std::string third;
            // The tone lies directly in the temporary folder, not in a choice- folder, so the
            // field and the remembered folder point to different places.
            c.start->setText(QString::fromStdString(tone));
            TModalScript script(steps(third, ""));
            c.open();
            QCoreApplication::processEvents();
            EXPECT_EQ(third, Canonical(dir_.Folder()));
        }
    }
    // Null when opening the desktop has already closed and deleted the editor.
    if (editor) {
        editor->close();
    }

    // A desktop saved elsewhere is where the next one is opened from.
    const std::string saved = dir_.Folder() + "saved";
    fs::create_directories(saved);
    std::string savedIn, openedIn;
    form_->Engine()->SetModified(false);
    {
        // Uses a folder no chooser has visited, so the final check can only pass if saving and
        // opening desktops share their last folder.
        TModalScript script({Choose(savedIn, saved + "/evening.vqd")});
        action("acSaveAs")->trigger();
        // The save has to be finished before the file is looked for.
        ASSERT_TRUE(DrainEvents(*instance_));
    }
    ASSERT_TRUE(fs::exists(saved + "/evening.vqd"));
    {
        TModalScript script({Choose(openedIn, "")});
        action("acOpenDesktop")->trigger();
        QCoreApplication::processEvents();
    }
    // The folder comes from the save dialog and replaces choice-desktops, which the open dialog
    // used last.
    EXPECT_EQ(openedIn, Canonical(saved));
}

// ---------------------------------------------------------------------------------------------
// Item editors

TEST_F(PresenterDayTest, AnEditorClosesWhenItsItemLeavesThePlaylistsAndASecondOneIsNotOnTop) {
    // Opens two items of one playlist in editors, then moves and removes the first. An editor must
    // follow the item's presence in the playlists, not its position.
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Open(1280, 800);
    const std::string tone = dir_.Folder() + "tone.wav";
    WriteToneSteps(tone, {{440.0, 2.0}});
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    control->InsertFile(0, tone);
    // The same file twice gives two items with equal content, so an editor can only be matched to
    // its item by identity.
    control->InsertFile(1, tone);
    ASSERT_TRUE(DrainEvents(*instance_));
    // These references keep both items alive after removal, so an editor that closes does so
    // because its item left the playlist, not because the item was destroyed.
    const Ref<IPlaylistItem> first = control->GetItem(0);
    const Ref<IPlaylistItem> second = control->GetItem(1);
    ItemDialogs().ShowEditItemForm(form_.get(), instance_.get(), first);
    ItemDialogs().ShowEditItemForm(form_.get(), instance_.get(), second);
    // A copy of the list as it stands now; the checks below ask for it again, since an editor may
    // have closed in between.
    const std::vector<TEditItemForm*> editors = TEditItemForm::OpenEditors();
    ASSERT_EQ(editors.size(), 2u);
    EXPECT_NE(editors[0]->pos(), editors[1]->pos()) << "the second editor hides the first";
    SaveScreenshot(*editors[1], "second");

    // Moved within the playlist, the item is still there: its editor stays.
    control->Move(0, 1);
    ASSERT_TRUE(DrainEvents(*instance_));
    // Serves events for a while, so that an editor closing with some delay would be caught.
    // Checking at once could pass too early.
    QTest::qWait(600);
    EXPECT_EQ(TEditItemForm::OpenEditors().size(), 2u);
    // Deleted, its editor closes; the other item's stays.
    control->Remove(Ref<IInterface>(first));
    ASSERT_TRUE(DrainEvents(*instance_));
    // The editor need not close at once, so the count is polled for up to 20 s.
    EXPECT_TRUE(QTest::qWaitFor([] { return TEditItemForm::OpenEditors().size() == 1; }, 20000));
    ASSERT_EQ(TEditItemForm::OpenEditors().size(), 1u);
    // The count alone would also be right if the wrong editor had closed; comparing the pointers
    // shows that the survivor edits the second item.
    EXPECT_EQ(TEditItemForm::OpenEditors()[0]->Item().get(), second.get());
    TEditItemForm::OpenEditors()[0]->close();
    // Lets the close take effect before the fixture is torn down.
    QCoreApplication::processEvents();
}

} // namespace
} // namespace ondavera::test
