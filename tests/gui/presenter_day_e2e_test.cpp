// A presenter's day on the program's own composition: every file dialog reopens where it was
// last used, and item editors follow their items.

#include "dialogs/browsers/folder_browsers.h"
#include "dialogs/browsers/playlist_browsers.h"
#include "dialogs/itemeditor/item_editor.h"
#include "gui/cartwall/cart_player.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/framework/item_dialogs.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "gui/support/program_e2e.h"
#include "playlist/playlists/playback_control_intf.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace ondavera::test {
namespace {

namespace fs = std::filesystem;

std::string Canonical(const std::string& path) {
    return fs::weakly_canonical(path).string();
}

using PresenterDayTest = TProgramTest;

// ---------------------------------------------------------------------------------------------
// File dialogs

// A file dialog answered as a user would: the folder it opened in is noted, then `path` is
// chosen (typed into the name field) or, when empty, the dialog is cancelled.
TModalScript::TStep Choose(std::string& openedIn, std::string path) {
    return [&openedIn, path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) {
            ADD_FAILURE() << "a " << w->metaObject()->className() << " instead of a file dialog";
            w->close();
            return;
        }
        SaveScreenshot(*dialog, "chooser-" + dialog->windowTitle().toStdString());
        openedIn = Canonical(dialog->directory().absolutePath().toStdString());
        if (path.empty()) {
            dialog->reject();
        } else {
            // Typed whole into the name field, as a user may.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(name);
            name->setText(QString::fromStdString(path));
            static_cast<QDialog*>(dialog)->accept();
        }
    };
}

TEST_F(PresenterDayTest, EveryFileDialogReopensInTheFolderLastUsed) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\n");
    Open(1280, 800);
    ASSERT_TRUE(form_->CartWallForm);
    auto action = [&](const char* name) {
        auto* a = form_->findChild<QAction*>(name);
        EXPECT_TRUE(a) << name;
        return a;
    };
    struct TChooser {
        const char* name;
        std::function<void()> open;
        std::string chosen;  // under the chooser's own folder
    };
    const std::string tone = "x.wav";
    std::vector<TChooser> choosers = {
        {"Load player", [&] { form_->CartWallForm->Panel(0)->OpenFile(); }, "cart/" + tone},
        {"Add Folder", [&] { TDirectoryBrowserForm::CreateInteractive(form_.get(), instance_.get()); }, "pages/"},
        {"Add playlist page", [&] { TPlaylistFileBrowserForm::CreateInteractive(form_.get(), instance_.get()); },
         "lists/day.m3u"},
        {"Run script", [&] { action("acRunScript")->trigger(); }, "scripts/nothing.vqs"},
        {"Open desktop", [&] { action("acOpenDesktop")->trigger(); }, "desktops/day.vqd"},
    };
    // The desktop to open, saved by the program itself.
    fs::create_directories(dir_.Folder() + "desktops");
    form_->Engine()->SaveDesktopAs(dir_.Folder() + "desktops/day.vqd");
    for (const TChooser& c : choosers) {
        SCOPED_TRACE(c.name);
        const std::string chosen = dir_.Folder() + "choice-" + c.chosen;
        fs::create_directories(fs::path(chosen).parent_path());
        if (c.chosen.ends_with(".wav")) {
            WriteToneSteps(chosen, {{440.0, 1.0}});
        } else if (c.chosen.ends_with(".m3u")) {
            Write("choice-" + c.chosen, "");
        } else if (c.chosen.ends_with(".vqs")) {
            Write("choice-" + c.chosen, "begin\nend.\n");
        } else if (c.chosen.ends_with(".vqd")) {
            fs::copy_file(dir_.Folder() + "desktops/day.vqd", chosen);
        }
        // What a folder dialog gets is the folder itself.
        const std::string folder = Canonical(c.chosen.ends_with("/") ? chosen : fs::path(chosen).parent_path().string());
        std::string first, second;
        // Nothing asks to save the desktop first.
        form_->Engine()->SetModified(false);
        {
            TModalScript script({Choose(first, c.chosen.ends_with("/") ? folder : chosen)});
            c.open();
            ASSERT_TRUE(DrainEvents(*instance_));
            QCoreApplication::processEvents();
        }
        EXPECT_NE(first, folder) << "the folder is new to the dialog";
        {
            TModalScript script({Choose(second, "")});
            c.open();
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(second, folder);
    }

    // A desktop saved elsewhere is where the next one is opened from.
    const std::string saved = dir_.Folder() + "saved";
    fs::create_directories(saved);
    std::string savedIn, openedIn;
    form_->Engine()->SetModified(false);
    {
        TModalScript script({Choose(savedIn, saved + "/evening.vqd")});
        action("acSaveAs")->trigger();
        ASSERT_TRUE(DrainEvents(*instance_));
    }
    ASSERT_TRUE(fs::exists(saved + "/evening.vqd"));
    {
        TModalScript script({Choose(openedIn, "")});
        action("acOpenDesktop")->trigger();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(openedIn, Canonical(saved));
}

// ---------------------------------------------------------------------------------------------
// Item editors

TEST_F(PresenterDayTest, AnEditorClosesWhenItsItemLeavesThePlaylistsAndASecondOneIsNotOnTop) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Open(1280, 800);
    const std::string tone = dir_.Folder() + "tone.wav";
    WriteToneSteps(tone, {{440.0, 2.0}});
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    control->InsertFile(0, tone);
    control->InsertFile(1, tone);
    ASSERT_TRUE(DrainEvents(*instance_));
    const Ref<IPlaylistItem> first = control->GetItem(0);
    const Ref<IPlaylistItem> second = control->GetItem(1);
    ItemDialogs().ShowEditItemForm(form_.get(), instance_.get(), first);
    ItemDialogs().ShowEditItemForm(form_.get(), instance_.get(), second);
    const std::vector<TEditItemForm*> editors = TEditItemForm::OpenEditors();
    ASSERT_EQ(editors.size(), 2u);
    EXPECT_NE(editors[0]->pos(), editors[1]->pos()) << "the second editor hides the first";
    SaveScreenshot(*editors[1], "second");

    // Moved within the playlist, the item is still there: its editor stays.
    control->Move(0, 1);
    ASSERT_TRUE(DrainEvents(*instance_));
    QTest::qWait(600);
    EXPECT_EQ(TEditItemForm::OpenEditors().size(), 2u);
    // Deleted, its editor closes; the other item's stays.
    control->Remove(Ref<IInterface>(first));
    ASSERT_TRUE(DrainEvents(*instance_));
    EXPECT_TRUE(QTest::qWaitFor([] { return TEditItemForm::OpenEditors().size() == 1; }, 20000));
    ASSERT_EQ(TEditItemForm::OpenEditors().size(), 1u);
    EXPECT_EQ(TEditItemForm::OpenEditors()[0]->Item().get(), second.get());
    TEditItemForm::OpenEditors()[0]->close();
    QCoreApplication::processEvents();
}

} // namespace
} // namespace ondavera::test
