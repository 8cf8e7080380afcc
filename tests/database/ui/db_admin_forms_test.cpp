/*
 * Drives the manager window and its administration dialogs through their real widgets, then checks
 * the outcome in the database with plain SQL. Opening a modal dialog blocks the test, so each one
 * is handled by a TModalScript step that is set up beforehand, runs while the dialog is open and
 * has to get it closed. The base fixture supplies folders, items and a fixed clock, and the
 * derived ones add a template schedule or a storage folder with audio files. Rows written directly
 * to the storages table become known to the program's database object only after UpdateStorages.
 */
#include "database/ui/db_admin_forms.h"
#include "database/ui/db_main_form.h"

#include "../own_database.h"
#include "core/lists/strings.h"
#include "core/settings/configuration.h"
#include "db_ui_fixture.h"
#include "dialogs/framework/message_dialog.h"
#include "dialogs/itemeditor/item_editor.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "playlist/playlists/playlist.h"
#include "support/stereo_wav.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ondavera::test {
namespace {

namespace fs = std::filesystem;

// The administration dialogs over a local database with two folders of items, opened
// from the manager window as a user opens them.
class DbAdminFormsTest : public ::testing::Test {
protected:
    // The rows are inserted before the program connects and the window opens, so both start with
    // the data present. Alpha and Beta are in Rock (5), Gamma in Pop (6).
    void SetUp() override {
        modules = LoadDatabaseModules(instance, false);
        // Saturday 28 March 2026.
        instance.clock.clock.SetNow(EncodeDateTime(2026, 3, 28, 10, 10, 0, 0));
        own = std::make_unique<TOwnDatabase>(instance, TForm::Lite);
        own->Exec("INSERT INTO folders (idx, station, parent, name) VALUES (5, 1, NULL, 'Rock'), (6, 1, NULL, 'Pop')");
        own->Exec("INSERT INTO items (idx, title, artists, duration, xmltype) VALUES "
                  "(1, 'Alpha', 'A', 180, 'Dummy'), (2, 'Beta', 'B', 200, 'Dummy'), (3, 'Gamma', 'C', 210, 'Dummy')");
        own->Exec("INSERT INTO item_folders (item, station, folder) VALUES (1, 1, 5), (2, 1, 5), (3, 1, 6)");
        db = own->Connected();
        form = std::make_unique<TDBMainForm>(&instance, Ref<IOndaveraDB>(db));
        form->show();
        DrainEvents(instance);
    }
    // Takes things down in reverse order of use: the window before the connection it works on,
    // then the database, then the modules. The last check fails the test if any GUI failure was
    // collected along the way.
    void TearDown() override {
        form.reset();
        db->Disconnect();
        db = nullptr;
        own.reset();
        FinalizeModules(instance, modules);
        DrainEvents(instance);
        EXPECT_TRUE(TakeGuiFailures().empty());
    }
    // Opens a dialog through the window's action and hands it to `step`, which closes it.
    template <class D> void Open(const char* action, const std::function<void(D&)>& step) {
        // Set by the step, so an action that opens no dialog at all fails the test instead of
        // passing silently.
        bool seen = false;
        TModalScript script({[&](QWidget* dialog) {
            auto* typed = dynamic_cast<D*>(dialog);
            ASSERT_NE(typed, nullptr) << dialog->metaObject()->className();
            seen = true;
            step(*typed);
            // A dialog the step left open is closed here, as trigger does not return while the
            // modal dialog runs.
            if (typed->isVisible()) {
                typed->close();
            }
        }});
        form->Action(action)->trigger();
        EXPECT_TRUE(seen) << action;
    }

    TDatabaseInstance instance;
    Ref<TModuleList> modules;
    std::unique_ptr<TOwnDatabase> own;
    Ref<TOndaveraDB> db;
    std::unique_ptr<TDBMainForm> form;
};

// Answers a message box or a program message with the button of that caption.
TModalScript::TStep Press(const std::string& caption, std::vector<std::string>* texts = nullptr) {
    return [caption, texts](QWidget* dialog) {
        if (texts) {
            if (auto* box = dynamic_cast<TMessageForm*>(dialog)) {
                texts->push_back(box->MessageLabel()->text().toStdString());
            } else if (auto* message = qobject_cast<QMessageBox*>(dialog)) {
                texts->push_back(message->text().toStdString());
            }
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            // Captions may carry an & that marks the shortcut key, so "&Yes" has to match "Yes".
            if (button->text().remove('&').toStdString() == caption) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << caption;
        // Without the button the dialog would wait for ever, so it is closed after the failure is
        // noted.
        dialog->close();
    };
}

TEST_F(DbAdminFormsTest, TemplatesAreMadeEditedWithTheirSlotsAndDeleted) {
    // Checks only that the window's action opens this dialog; the helper closes it again.
    Open<TDBAdminTemplatesForm>("acAdminTemplates", [](TDBAdminTemplatesForm&) {});
    // The list stays open beside the window so that its own dialogs are the modal ones.
    TDBAdminTemplatesForm list(form.get(), Ref<IOndaveraDB>(db), &instance);
    list.show();
    EXPECT_EQ(list.List()->count(), 0);
    EXPECT_FALSE(list.findChild<QPushButton*>("btnEdit")->isEnabled());
    std::vector<std::string> refused;
    {
        TModalScript editor({[&](QWidget* dialog) {
            auto& edit = dynamic_cast<TDBAdminTemplateEditForm&>(*dialog);
            EXPECT_EQ(edit.EdName()->text().toStdString(), "New template");
            edit.findChild<QAction*>("acItemAdd")->trigger();
            edit.findChild<QAction*>("acItemAdd")->trigger();
            ASSERT_EQ(edit.Slots()->topLevelItemCount(), 2);
            // Clicking a slot opens its folder chooser once the click is over.
            edit.Slots()->setCurrentItem(edit.Slots()->topLevelItem(1));
            // The chooser appears only after control returns to the event loop, so the test keeps
            // processing events until it is there.
            QTRY_VERIFY(edit.Chooser() != nullptr);
            QComboBox* chooser = edit.Chooser();
            // Matching the end of the text finds the folder even if its entry has something in
            // front of the name.
            const int pop = chooser->findText("Pop", Qt::MatchEndsWith);
            ASSERT_GE(pop, 0);
            chooser->setCurrentIndex(pop);
            SaveScreenshot(edit, "chooser");
            // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test
            // sends it to confirm the entry.
            emit chooser->activated(pop);
            EXPECT_EQ(edit.Chooser(), nullptr);
            EXPECT_EQ(edit.Slots()->topLevelItem(1)->text(1).toStdString(), "Pop");
            // Escape leaves the folder as it was.
            const std::string before = edit.Slots()->topLevelItem(0)->text(1).toStdString();
            edit.Slots()->setCurrentItem(edit.Slots()->topLevelItem(0));
            QTRY_VERIFY(edit.Chooser() != nullptr);
            // Moves to Pop without confirming it; Escape must then drop the choice, leaving the
            // slot at "Unsorted".
            edit.Chooser()->setCurrentIndex(pop);
            QTest::keyClick(edit.Chooser(), Qt::Key_Escape);
            EXPECT_EQ(edit.Chooser(), nullptr);
            EXPECT_EQ(edit.Slots()->topLevelItem(0)->text(1).toStdString(), before);
            EXPECT_EQ(before, "Unsorted");
            edit.Slots()->topLevelItem(1)->setCheckState(2, Qt::Checked);
            // An empty name is refused and the editor stays.
            edit.EdName()->clear();
            {
                // The refusal opens on top of the editor, so it needs a script of its own, which
                // ends before OK is pressed again with a valid name.
                TModalScript message({Press("OK", &refused)});
                QTest::mouseClick(edit.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
            }
            EXPECT_TRUE(edit.isVisible());
            edit.EdName()->setText("Morning");
            SaveScreenshot(edit);
            QTest::mouseClick(edit.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        }});
        QTest::mouseClick(list.findChild<QPushButton*>("btnNew"), Qt::LeftButton);
    }
    EXPECT_EQ(refused, std::vector<std::string>{"You must enter a name."});
    ASSERT_EQ(list.List()->count(), 1);
    EXPECT_EQ(list.List()->item(0)->text().toStdString(), "Morning");
    // Entries read position:folder:fixed. Slot 0 has no folder and is not fixed, giving 0:0:0;
    // slot 1 has Pop (6) and the ticked box, giving 1:6:1. The inner query puts the rows in order
    // before they are joined.
    EXPECT_EQ(own->Value("SELECT group_concat(pos || ':' || COALESCE(folder, 0) || ':' || fixed, ' ') FROM "
                         "(SELECT * FROM templateitems ORDER BY pos)"),
              "0:0:0 1:6:1");
    list.List()->setCurrentRow(0);
    EXPECT_TRUE(list.findChild<QPushButton*>("btnDelete")->isEnabled());
    SaveScreenshot(list);

    // Deleting asks first; No keeps it, Yes takes it with its slots.
    std::vector<std::string> asked;
    {
        TModalScript no({Press("No", &asked)});
        QTest::mouseClick(list.findChild<QPushButton*>("btnDelete"), Qt::LeftButton);
    }
    EXPECT_EQ(list.List()->count(), 1);
    list.List()->setCurrentRow(0);
    {
        TModalScript yes({Press("Yes", &asked)});
        QTest::mouseClick(list.findChild<QPushButton*>("btnDelete"), Qt::LeftButton);
    }
    EXPECT_EQ(list.List()->count(), 0);
    // Both attempts must have asked, with the same text, and the list shows that only Yes deleted.
    EXPECT_EQ(asked, std::vector<std::string>(2, "Delete template? This cannot be undone."));
    // The slots must go with their template, or rows would be left that belong to nothing.
    EXPECT_EQ(own->Value("SELECT COUNT(*) FROM templateitems"), "0");
}

TEST_F(DbAdminFormsTest, GridColoursCycleAndAnEmptyGridDeletesEveryAssignment) {
    own->Exec("INSERT INTO templates (idx, name, description) VALUES (1, 'A', ''), (2, 'B', ''), (3, 'C', ''), "
              "(4, 'D', ''), (5, 'E', ''), (200, 'F', '')");
    Open<TDBAdminTemplateGridForm>("acAdminTemplateGrid", [&](TDBAdminTemplateGridForm& grid) {
        const auto& templates = grid.Assignments().Templates();
        ASSERT_EQ(templates.size(), 6u);
        // The sixth template gets the first one's colour again, so the palette repeats after five.
        EXPECT_EQ(templates[5].Colour, templates[0].Colour);
        // Tuesday and Wednesday, 6:00 to 8:00 get "F"; Monday 0:00 gets "A".
        QTableWidget* cells = grid.Grid();
        // Rows are hours and columns are days starting with Monday at 0, so this range covers
        // hours 6 to 8 on two days: 3 x 2 = 6 cells.
        cells->setRangeSelected(QTableWidgetSelectionRange(6, 1, 8, 2), true);
        QList<QAction*> entries = grid.ChangeMenu()->actions();
        ASSERT_EQ(entries.size(), 8); // "Clear", "-", six templates
        // The first two entries are not templates, so template n sits at n + 2: entry 7 is "F" and
        // entry 2 is "A".
        entries[7]->trigger();
        cells->clearSelection();
        cells->setRangeSelected(QTableWidgetSelectionRange(0, 0, 0, 0), true);
        entries[2]->trigger();
        EXPECT_EQ(cells->item(7, 2)->text().toStdString(), "F");
        // The mask removes the alpha part, so only red, green and blue are compared.
        EXPECT_EQ(cells->item(7, 2)->foreground().color().rgb() & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(cells->item(9, 2)->text().toStdString(), "");
        SaveScreenshot(grid);
        QTest::mouseClick(grid.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    });
    // Six cells hold template 200 and one holds template 1, so the result is 7 rows with the sum
    // 1201.
    EXPECT_EQ(own->Value("SELECT COUNT(*) || ',' || SUM(template) FROM template_assignment WHERE station=1"),
              "7," + std::to_string(6 * 200 + 1));
    // Cancel saves nothing; an emptied grid on OK leaves no assignment.
    Open<TDBAdminTemplateGridForm>("acAdminTemplateGrid", [&](TDBAdminTemplateGridForm& grid) {
        // A new dialog shows the assignment again, so the cell was filled from what OK stored.
        EXPECT_EQ(grid.Grid()->item(6, 1)->text().toStdString(), "F");
        grid.Grid()->selectAll();
        grid.findChild<QAction*>("miClear")->trigger();
        QTest::mouseClick(grid.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    });
    // The cleared grid was cancelled, so all 7 assignments are still stored.
    EXPECT_EQ(own->Value("SELECT COUNT(*) FROM template_assignment"), "7");
    Open<TDBAdminTemplateGridForm>("acAdminTemplateGrid", [&](TDBAdminTemplateGridForm& grid) {
        grid.Grid()->selectAll();
        grid.findChild<QAction*>("miClear")->trigger();
        QTest::mouseClick(grid.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    });
    EXPECT_EQ(own->Value("SELECT COUNT(*) FROM template_assignment"), "0");
}

// Checks the idle look of the pre-listen bar, then double-clicks the same item in both modes: one
// opens its properties, the other tries to play it.
TEST_F(DbAdminFormsTest, PreListenBarReadsDashesWithoutACueableSourceAndDoubleClickOpensProperties) {
    EXPECT_EQ(form->PFLTime()->text().toStdString(), "---");
    EXPECT_FALSE(form->BtnPFLStop()->isEnabled());
    EXPECT_TRUE(form->BtnPFLStop()->isChecked());
    EXPECT_FALSE(form->PFLPosition()->isEnabled());
    QTest::keyClicks(form->EdSearch(), "a");
    QTest::keyClick(form->EdSearch(), Qt::Key_Return);
    // The letter "a" occurs in Alpha, Beta and Gamma, so the search lists all three.
    ASSERT_EQ(form->ItemModel()->rowCount(), 3);
    form->ItemList()->setCurrentIndex(form->ItemModel()->index(0, 0));
    // Edit mode: the item's properties; Cancel stores nothing.
    bool edited = false;
    {
        TModalScript script({[&](QWidget* dialog) {
            edited = dynamic_cast<TEditItemForm*>(dialog) != nullptr;
            SaveScreenshot(*dialog, "properties");
            dialog->close();
        }});
        emit form->ItemList()->doubleClicked(form->ItemModel()->index(0, 0));
    }
    EXPECT_TRUE(edited);
    // Opening the properties must not create a player.
    EXPECT_EQ(form->PFLControl(), nullptr);
    // Playback mode: an item that cannot play says so and leaves the bar idle.
    form->BtnClickModePFL()->click();
    std::vector<std::string> shown;
    {
        TModalScript script({Press("OK", &shown)});
        emit form->ItemList()->doubleClicked(form->ItemModel()->index(0, 0));
    }
    ASSERT_EQ(shown.size(), 1u);
    // Searching backwards from position 0 tests for a prefix; the reason that follows it is not
    // compared.
    EXPECT_EQ(shown[0].rfind("Error playing item: ", 0), 0u) << shown[0];
    EXPECT_EQ(form->PFLControl(), nullptr);
    EXPECT_FALSE(form->BtnPFLStop()->isEnabled());
    EXPECT_EQ(form->PFLTime()->text().toStdString(), "---");
    SaveScreenshot(*form, "pfl");
}

TEST_F(DbAdminFormsTest, TheWindowKeepsItsPlace) {
    // The geometry is set on a normal window, since a maximised one would not keep the size being
    // checked.
    form->showNormal();
    form->setGeometry(40, 50, 820, 600);
    DrainEvents(instance);
    // Destroying the window is what writes its geometry to the settings, which are read directly
    // below.
    form.reset();
    Ref<IConfiguration> config = instance.GetConfig();
    EXPECT_EQ(config->ReadInteger(ccPosition, "DBMain", "Width", 0), 820);
    config->WriteOnOff(ccPosition, "DBMain", "Maximized", false);
    form = std::make_unique<TDBMainForm>(&instance, Ref<IOndaveraDB>(db));
    form->show();
    DrainEvents(instance);
    EXPECT_EQ(form->width(), 820);
    EXPECT_FALSE(form->isMaximized());
}

// Adds the template "Hour" with one fixed slot each for Rock and Pop, assigned to every hour of
// weekday 6. The fixture's clock stands on a Saturday, so that whole day can be generated.
class DbSchedulerFormTest : public DbAdminFormsTest {
protected:
    void SetUp() override {
        DbAdminFormsTest::SetUp();
        own->Exec("INSERT INTO templates (idx, name, description) VALUES (1, 'Hour', '')");
        own->Exec("INSERT INTO templateitems (template, pos, folder, fixed) VALUES (1, 0, 5, 1), (1, 1, 6, 1)");
        for (int hour = 0; hour < 24; ++hour) {
            own->Exec("INSERT INTO template_assignment (station, weekday, hour, template) VALUES (1, 6, " +
                      std::to_string(hour) + ", 1)");
        }
    }
    // Returns the log split at line breaks, so that tests can count and compare its lines.
    std::vector<std::string> LogLines(TDBSchedulerForm& scheduler) {
        std::vector<std::string> lines;
        for (const QString& line : scheduler.Log()->toPlainText().split('\n')) {
            lines.push_back(line.toStdString());
        }
        return lines;
    }
};

TEST_F(DbSchedulerFormTest, OneDayWithAllHoursGeneratesTwentyFourPlaylists) {
    // The generate menu's first entry opens the scheduler; the shown hour is read again after.
    form->FillGenerateMenu();
    ASSERT_GE(form->GenerateMenu()->actions().size(), 3);
    EXPECT_EQ(form->GenerateMenu()->actions()[0]->objectName().toStdString(), "acMiniScheduler");
    EXPECT_EQ(form->GenerateMenu()->actions()[2]->text().toStdString(), "Hour");
    Open<TDBSchedulerForm>("acMiniScheduler", [&](TDBSchedulerForm& scheduler) {
        EXPECT_EQ(scheduler.FirstDay()->date(), QDate(2026, 3, 28));
        QTest::mouseClick(scheduler.findChild<QPushButton*>("btnOneWeek"), Qt::LeftButton);
        // The last day is included: 28 March plus six days is 3 April.
        EXPECT_EQ(scheduler.LastDay()->date(), QDate(2026, 4, 3));
        QTest::mouseClick(scheduler.findChild<QPushButton*>("btnOneDay"), Qt::LeftButton);
        EXPECT_EQ(scheduler.LastDay()->date(), QDate(2026, 3, 28));
        SaveScreenshot(scheduler, "ready");
        // The click returns only after the run has ended, so progress and log can be checked
        // straight away.
        QTest::mouseClick(scheduler.BtnGo(), Qt::LeftButton);
        EXPECT_EQ(scheduler.Progress()->value(), 24);
        EXPECT_EQ(scheduler.Progress()->maximum(), 24);
        EXPECT_EQ(scheduler.BtnGo()->text().toStdString(), "Go!");
        const std::vector<std::string> lines = LogLines(scheduler);
        // One line for each of the 24 hours plus the closing "Finished."
        ASSERT_EQ(lines.size(), 25u);
        EXPECT_EQ(lines.back(), "Finished.");
        EXPECT_NE(lines[0].find("with template \"Hour\""), std::string::npos) << lines[0];
        SaveScreenshot(scheduler, "done");
    });
    // 24 hours of two items each, one per template slot, make 48 rows.
    EXPECT_EQ(own->Value("SELECT COUNT(DISTINCT slot) || ',' || COUNT(*) FROM playlist"), "24,48");
    // The window shows the generated 10:00 hour, unmodified.
    EXPECT_EQ(form->Manager().HourPlaylist()->GetCount(), 2);
}

// At its smallest the scheduler still shows each day field's longest date whole.
TEST_F(DbSchedulerFormTest, TheDayFieldsShowTheLongestDateWhole) {
    Open<TDBSchedulerForm>("acMiniScheduler", [&](TDBSchedulerForm& scheduler) {
        // Qt does not go below the layout's minimum, so asking for 1 x 1 gives the smallest size
        // the window allows.
        scheduler.resize(1, 1);
        QApplication::processEvents();
        ExpectWidestDateShowsWhole(scheduler.FirstDay());
        ExpectWidestDateShowsWhole(scheduler.LastDay());
        SaveScreenshot(scheduler, "smallest");
    });
}

TEST_F(DbSchedulerFormTest, CancelFinishesTheHourThenLogsCanceledAndFinished) {
    Open<TDBSchedulerForm>("acMiniScheduler", [&](TDBSchedulerForm& scheduler) {
        // "Cancel" is pressed while the first hour hands the window its events; Close waits.
        QTimer::singleShot(0, &scheduler, [&] {
            EXPECT_EQ(scheduler.BtnGo()->text().toStdString(), "Cancel");
            EXPECT_FALSE(scheduler.findChild<QPushButton*>("btnClose")->isEnabled());
            SaveScreenshot(scheduler, "running");
            QTest::mouseClick(scheduler.BtnGo(), Qt::LeftButton);
        });
        QTest::mouseClick(scheduler.BtnGo(), Qt::LeftButton);
        const std::vector<std::string> lines = LogLines(scheduler);
        // The hour in progress is completed and logged before the run stops, so its line comes
        // before the two closing ones and progress stands at 1.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], "Canceled.");
        EXPECT_EQ(lines[2], "Finished.");
        EXPECT_EQ(scheduler.Progress()->value(), 1);
        EXPECT_TRUE(scheduler.findChild<QPushButton*>("btnClose")->isEnabled());
    });
    EXPECT_EQ(own->Value("SELECT COUNT(DISTINCT slot) FROM playlist"), "1");
}

TEST_F(DbSchedulerFormTest, GoToPicksASlotOfTheWeekAndDeletesADay) {
    // The rows have no duration of their own, so the time shown for 6:00 comes from item 1: 180
    // seconds, or 0:03:00.
    own->Exec("INSERT INTO playlist (station, slot, pos, item, duration) VALUES "
              "(1, '2026-03-24 06:00:00', 0, 1, NULL), (1, '2026-03-24 07:00:00', 0, 2, NULL)");
    Open<TDBSelectPlaylistForm>("acPlaylistSelect", [&](TDBSelectPlaylistForm& week) {
        EXPECT_EQ(week.Top()->text().toStdString(), "Week 13/2026");
        // The grid opens on the current hour: row 10, and column 6 for Saturday, as column 0 holds
        // the hours.
        EXPECT_EQ(week.Grid()->currentRow(), 10);
        EXPECT_EQ(week.Grid()->currentColumn(), 6);
        // Tuesday 6:00 holds a playlist shorter than an hour: green with the warning.
        EXPECT_EQ(week.Grid()->item(6, 2)->text().toStdString(), "0:03:00");
        EXPECT_EQ(week.Grid()->item(6, 2)->background().color().rgb() & 0xFFFFFF, 0xD0F5A9u);
        // Wednesday at the same hour has no playlist and gets a different, reddish colour.
        EXPECT_EQ(week.Grid()->item(6, 3)->background().color().rgb() & 0xFFFFFF, 0xF5A8A9u);
        SaveScreenshot(week);
        week.Grid()->setCurrentCell(7, 2);
        {
            TModalScript yes({Press("Yes")});
            // Deletes the whole day of the current cell, not just its hour: the cursor is at 7:00,
            // and the 6:00 playlist goes too.
            week.findChild<QAction*>("miDeleteDay")->trigger();
        }
        EXPECT_EQ(week.Grid()->item(6, 2)->text().toStdString(), "");
        week.Grid()->setCurrentCell(5, 0); // the hour column gives the focus to Monday
        EXPECT_EQ(week.Grid()->currentColumn(), 1);
        week.Grid()->setCurrentCell(5, 4);
        QTest::mouseClick(week.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    });
    EXPECT_EQ(own->Value("SELECT COUNT(*) FROM playlist"), "0");
    // Row 5 in column 4 is Thursday at 5:00. The week starts on Monday 23 March, so that is 26
    // March.
    EXPECT_EQ(form->Manager().CurrentSlot(), EncodeDateTime(2026, 3, 26, 5, 0, 0, 0));
}

// A storage folder of three tone files, one known file there and one gone, and a hidden folder to
// pass by.
class DbSyncFormTest : public DbAdminFormsTest {
protected:
    // Prepares one file for each outcome of a scan. The three tones are new, kept.wav is known and
    // present, gone.wav is known but has no file, and old/a.wav lies in a folder without any of
    // its known files.
    void SetUp() override {
        DbAdminFormsTest::SetUp();
        root = instance.dir.Folder() + "music";
        fs::create_directories(root);
        Ref<IStrings> extensions = TStringsAdapter::Create();
        extensions->Add(".wav");
        // Only .wav counts as audio, so notes.txt must not be offered.
        instance.SetSupportedFileExtensions(extensions);
        for (int i = 0; i < 3; ++i) {
            WriteMonoSineWav16(root + "/new" + std::to_string(i) + ".wav", 8000, 800, 440.0 + 110 * i, 0.5);
        }
        fs::create_directories(root + "/.AppleDouble");
        // It has an audio extension, so it would show up as a fourth new file if the hidden folder
        // were entered.
        std::ofstream(root + "/.AppleDouble/new9.wav").put('x');
        std::ofstream(root + "/notes.txt").put('x');
        std::ofstream(root + "/kept.wav").put('x');
        own->Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Main', '', '" + root + "')");
        // A folder left with none of its files: skipped, not offered.
        fs::create_directories(root + "/old");
        own->Exec("INSERT INTO item_filenames (item, storage, filename) VALUES (2, 1, 'kept.wav'), (3, 1, 'gone.wav'), "
                  "(1, 1, 'old/a.wav')");
        // Starts the item numbers well above the fixed items 1 to 3, so imported files do not
        // collide with them.
        own->Exec("INSERT INTO sequences (name, value) VALUES ('items_idx_seq', 100)");
        // The storage was inserted directly, so the program's database object has to read the list
        // again.
        db->UpdateStorages();
    }
    std::string root;
};

TEST_F(DbSyncFormTest, OneStorageOpensDirectlyAndEscapeStopsTheImportAfterAFile) {
    bool opened = false;
    {
        TModalScript script({[&](QWidget* dialog) {
            auto* sync = dynamic_cast<TDBSyncForm*>(dialog);
            ASSERT_NE(sync, nullptr);
            opened = true;
            EXPECT_EQ(sync->windowTitle().toStdString(), "Synchronize Storage - Main");
            // This computer never scanned the storage: nothing is offered until the station
            // accepts its folders, and the dialog scans again, then names the folder it skipped
            // with the question; the station keeps it.
            std::vector<std::string> asked;
            // The questions open while the test is waiting for the scan, so a timer looks every 5
            // ms for a modal window other than the dialog and answers it.
            QTimer answer;
            QObject::connect(&answer, &QTimer::timeout, [&] {
                QWidget* box = QApplication::activeModalWidget();
                if (box && box != sync) {
                    // Taken before Press adds its text, so the first box gets Yes and the next one
                    // No.
                    const bool question = asked.empty();
                    SaveScreenshot(*box, question ? "never-scanned" : "skipped-folders");
                    Press(question ? "Yes" : "No", &asked)(box);
                }
            });
            answer.start(5);
            // Processes events while waiting, which lets both the scan and the answering timer
            // run; it gives up after 20 seconds.
            QTRY_VERIFY_WITH_TIMEOUT(sync->ScanDone(), 20000);
            answer.stop();
            const std::string skipped =
                "Folder " + root + "/old/ holds none of its known files: is the disk or share mounted?";
            ASSERT_EQ(asked.size(), 2u);
            EXPECT_NE(asked[0].find("Folder " + root + "/ has not been scanned on this computer before"),
                      std::string::npos)
                << asked[0];
            EXPECT_EQ(asked[1].rfind("No file of these folders is offered for deletion:\n" + skipped +
                                         "\n\nAccept these folders as they are now and scan again?",
                                     0),
                      0u)
                << asked[1];
            // ".AppleDouble" is not entered; the text file is not audio.
            ASSERT_EQ(sync->NewFiles()->topLevelItemCount(), 3);
            // Only gone.wav is listed: old/a.wav is absent as well, but its folder was skipped.
            ASSERT_EQ(sync->MissingFiles()->topLevelItemCount(), 1);
            EXPECT_EQ(sync->Status(0).toStdString(),
                      "Scan complete, 3 files are new, 1 is missing. Skipped folders: 1. " + skipped);
            EXPECT_EQ(sync->NewSelectAll()->checkState(), Qt::Checked);
            EXPECT_TRUE(sync->BtnResolve()->isEnabled() == false); // three new files selected
            SaveScreenshot(*sync, "scanned");
            // Escape while importing: the file being imported is finished, then the run stops.
            QCoreApplication::postEvent(sync, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            QTest::mouseClick(sync->BtnImport(), Qt::LeftButton);
            EXPECT_TRUE(sync->isVisible());
            EXPECT_EQ(sync->Status(0).toStdString().rfind("Import canceled. 1 file was imported (0 errors) in ", 0),
                      0u)
                << sync->Status(0).toStdString();
            EXPECT_EQ(sync->NewFiles()->topLevelItemCount(), 2);
            // Only one new file and the missing one: the repair is offered.
            sync->NewFiles()->topLevelItem(1)->setSelected(false);
            EXPECT_TRUE(sync->BtnResolve()->isEnabled());
            EXPECT_EQ(sync->NewSelectAll()->checkState(), Qt::PartiallyChecked);
            // The repair gives the missing file's record the name of the new file, so one entry
            // leaves each list.
            QTest::mouseClick(sync->BtnResolve(), Qt::LeftButton);
            EXPECT_EQ(sync->NewFiles()->topLevelItemCount(), 1);
            EXPECT_EQ(sync->MissingFiles()->topLevelItemCount(), 0);
            SaveScreenshot(*sync, "imported");
            // Its own Close button ends it.
            auto* close = sync->findChild<QPushButton*>("btnClose");
            ASSERT_NE(close, nullptr);
            EXPECT_EQ(close->text().toStdString(), "Close");
            QTest::mouseClick(close, Qt::LeftButton);
        }});
        QTest::mouseClick(form->findChild<QToolButton*>("tbSynchronize"), Qt::LeftButton);
    }
    EXPECT_TRUE(opened);
    // The skipped folder's file is still known.
    EXPECT_EQ(own->Value("SELECT group_concat(filename, ',') FROM (SELECT filename FROM item_filenames ORDER BY filename)"),
              "kept.wav,new0.wav,new1.wav,old/a.wav");
    // Three items from the start and one from the import; the repair reused an existing item and
    // added none.
    EXPECT_EQ(own->Value("SELECT COUNT(*) FROM items"), "4");
}

// The long scan report leaves the window at its size; a file that fails to import stays in the
// list, marked in the error colour with its error in its row.
TEST_F(DbSyncFormTest, TheWindowKeepsItsWidthAndMarksTheFileThatFailed) {
    // The database refuses this one file.
    WriteMonoSineWav16(root + "/refused.wav", 8000, 800, 880.0, 0.5);
    // The trigger rejects just this name, so the import meets a real database error while the
    // other files go through.
    own->Exec("CREATE TRIGGER refuse BEFORE INSERT ON item_filenames WHEN NEW.filename LIKE '%refused.wav' "
              "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    bool opened = false;
    {
        TModalScript script({[&](QWidget* dialog) {
            auto* sync = dynamic_cast<TDBSyncForm*>(dialog);
            ASSERT_NE(sync, nullptr);
            opened = true;
            EXPECT_EQ(sync->width(), 900);
            std::vector<std::string> asked;
            QTimer answer;
            QObject::connect(&answer, &QTimer::timeout, [&] {
                QWidget* box = QApplication::activeModalWidget();
                if (box && box != sync) {
                    // The folder question, the skipped folders, then the import's error count.
                    if (asked.size() == 2) {
                        SaveScreenshot(*box, "error-count");
                    }
                    // The number of texts so far selects the answer: Yes to the unknown folder, No
                    // to the skipped one, OK to the error count.
                    Press(asked.empty() ? "Yes" : asked.size() == 1 ? "No" : "OK", &asked)(box);
                }
            });
            answer.start(5);
            QTRY_VERIFY_WITH_TIMEOUT(sync->ScanDone(), 20000);
            QCoreApplication::processEvents();
            // The report must be long here, or the unchanged width below would prove nothing.
            EXPECT_GT(sync->Status(0).size(), 100) << sync->Status(0).toStdString();
            EXPECT_EQ(sync->width(), 900);
            SaveScreenshot(*sync, "scanned");
            ASSERT_EQ(sync->NewFiles()->topLevelItemCount(), 4);
            QTest::mouseClick(sync->BtnImport(), Qt::LeftButton);
            // Stopped only after the import, because its error box also has to be answered by the
            // timer.
            answer.stop();
            ASSERT_EQ(asked.size(), 3u);
            EXPECT_EQ(asked[2].rfind("1 error was found during import.", 0), 0u) << asked[2];
            EXPECT_EQ(sync->width(), 900);
            // A plain ASSERT would return with the dialog still open and its modal loop running,
            // so the dialog is rejected first.
            if (sync->NewFiles()->topLevelItemCount() != 1) {
                ADD_FAILURE() << sync->Status(0).toStdString();
                sync->reject();
                return;
            }
            QTreeWidgetItem* failed = sync->NewFiles()->topLevelItem(0);
            EXPECT_EQ(failed->text(0).toStdString(), "refused.wav");
            EXPECT_NE(failed->text(1).toStdString().find("refused by the test"), std::string::npos)
                << failed->text(1).toStdString();
            EXPECT_FALSE(failed->icon(0).isNull());
            const QColor colour = failed->foreground(0).color();
            // Tests for a clear red and not an exact shade, so a small change of the colour does
            // not break the test.
            EXPECT_GT(colour.red(), 150);
            EXPECT_LT(colour.green(), 60);
            EXPECT_EQ(failed->foreground(1).color(), colour);
            // The import's report is shown whole, its time included.
            auto* status = sync->findChild<QLabel*>("sbStatus0");
            ASSERT_NE(status, nullptr);
            EXPECT_EQ(sync->Status(0).toStdString().rfind("Import complete. 3 files were imported (1 error) in ", 0),
                      0u)
                << sync->Status(0).toStdString();
            // Measures the text in the label's own font against the space inside the label, so a
            // report that is cut off fails.
            EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->contentsRect().width())
                << status->text().toStdString();
            SaveScreenshot(*sync, "failed");
            sync->reject();
        }});
        QTest::mouseClick(form->findChild<QToolButton*>("tbSynchronize"), Qt::LeftButton);
    }
    EXPECT_TRUE(opened);
}

// The fixture has one storage, which opens directly. A second one makes the button offer a menu,
// and with none left the menu holds a single disabled entry.
TEST_F(DbSyncFormTest, TwoStoragesOfferAMenuAndNoneSaysNoStorages) {
    auto entries = [&] {
        std::vector<std::string> texts;
        // The click stays inside the open menu until it closes, so the timer fires during that
        // time, reads the entries and closes the menu. The captured list is alive because the
        // click has not returned yet.
        QTimer::singleShot(50, form.get(), [&] {
            for (QAction* entry : form->SynchronizeMenu()->actions()) {
                texts.push_back(entry->text().toStdString() + (entry->isEnabled() ? "" : " (off)"));
            }
            form->SynchronizeMenu()->close();
        });
        QTest::mouseClick(form->findChild<QToolButton*>("tbSynchronize"), Qt::LeftButton);
        return texts;
    };
    own->Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (2, 'Spare', '', '/srv/spare')");
    db->UpdateStorages();
    EXPECT_EQ(entries(), (std::vector<std::string>{"Main", "Spare"}));
    // The file names refer to the storages, so they are removed first.
    own->Exec("DELETE FROM item_filenames");
    own->Exec("DELETE FROM storages");
    db->UpdateStorages();
    EXPECT_EQ(entries(), std::vector<std::string>{"No storages (off)"});
}

} // namespace
} // namespace ondavera::test
