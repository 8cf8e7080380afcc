/*
 * Drives the database manager's windows over Lite and Pro databases and checks what they show
 * against what the databases hold. The base fixture loads the database modules, sets the clock to
 * 23:10 on 28 March 2026 and can run the "db" main window mode. Fixtures built on it open one
 * manager window over 450 items, then put three items into its hour. Modal dialogs block the call
 * that opens them, so their answers are queued in a script before that call. After a change to a
 * playlist, pending events are drained before the view or the modified flag is read.
 */
#include "database/ui/db_login_form.h"
#include "database/ui/db_main_form.h"
#include "database/ui/db_mode.h"
#include "database/ui/db_playlist_view.h"
#include "database/manager/database_icons.h"
#include "dialogs/itemeditor/item_editor.h"
#include "gui/framework/icon_store.h"
#include "gui/framework/item_dialogs.h"
#include "playlist/containers/container_item.h"
#include "database/ui/db_progress_form.h"
#include "database/ui/db_storages_form.h"
#include "database/ui/db_windows.h"
#include "database/manager/db_manager.h"
#include "gui/framework/retry_notice_window.h"

#include "../own_database.h"
#include "db_ui_fixture.h"
#include "core/instance/database_list.h"
#include "core/instance/module.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "database/database_modules.h"
#include "dialogs/framework/message_dialog.h"
#include "dialogs/info/system_log_viewer.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "gui/lists/text_playlist_view.h"
#include "playlist/core_classes.h"
#include "playlist/playlists/playlist.h"

#include <QComboBox>
#include <QToolButton>
#include <QDir>
#include <QDropEvent>
#include <QUrl>
#include <QMimeData>
#include <QDialogButtonBox>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <atomic>
#include <thread>
#include <sstream>

namespace ondavera::test {
namespace {

// Hands out the list stored in its public field, so a test decides when the databases exist. The
// field stays null until LoadDatabases fills it, and TearDown checks for that.
class TManagerInstance final : public TDatabaseInstance {
public:
    Ref<IDatabaseList> GetDatabases() override { return databases; }
    Ref<IDatabaseList> databases;
};

// The program's database modules and windows over real databases named in "database".
class DbManagerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The modules come first: RunMode later looks up the "db" mode among the registered
        // factory classes and finds it there once they are loaded.
        modules = LoadDatabaseModules(instance, false);
        // 23:10 lies in the last hour of its day. The hour page therefore opens on hour 23, start
        // times count from 23:00:00, and one step forward crosses into 29 March.
        instance.clock.clock.SetNow(EncodeDateTime(2026, 3, 28, 23, 10, 0, 0));
    }
    void TearDown() override {
        // The callback is static, so it outlives the test object, and the one RunMode installs
        // refers to RunMode's own locals. It is cleared before anything else is taken down.
        TDBMainWindowClass::SetWindowShown(nullptr);
        if (instance.databases) {
            instance.databases->DisconnectAll();
            instance.databases->Clear();
        }
        // The databases are disconnected and their list emptied before the modules behind them are
        // finalized; events still queued are drained last, while the instance exists.
        FinalizeModules(instance, modules);
        DrainEvents(instance);
    }

    // Builds the list from the configuration as it stands at the call. The sections, from
    // TOwnDatabase or AddSection, and settings such as "ManagementLogin" have to be written before
    // it; with none written the list has no own database to offer.
    void LoadDatabases() {
        instance.databases = Ref<IDatabaseList>(MakeRef<TDatabaseList>(&instance));
        instance.databases->LoadConfig();
    }
    // A second own database "Database1" after "Database0".
    void AddSection(const std::string& type, const std::string& key, const std::string& value) {
        instance.GetConfig()->WriteString(ccDatabase, "Database1", "Type", type);
        instance.GetConfig()->WriteString(ccDatabase, "Database1", key, value);
    }
    // Runs the mode as `-mode db` does; answers whether the manager window showed, after
    // `withWindow` has driven it and closed it.
    bool RunMode(const std::function<void(TDBMainForm&)>& withWindow = {}) {
        // Stays false when the mode ends before it makes a window, for example after Cancel in the
        // login dialog. That is how a caller tells the two outcomes apart.
        bool shown = false;
        TDBMainWindowClass::SetWindowShown([&](TDBMainForm& form) {
            shown = true;
            // The callback runs while the window is being shown, so the work is put off to the
            // event loop by a zero timer. `withWindow` is copied into the timer's function, and
            // the form as its context drops the call should the form be destroyed first. Closing
            // the form lets Run return.
            QTimer::singleShot(0, &form, [&form, withWindow] {
                if (withWindow) {
                    withWindow(form);
                }
                form.close();
            });
        });
        Ref<IMainWindowClass> mode;
        // The mode is found through its class ID among the registered main window classes, as the
        // program would pick it. Should it be absent, the expectation fails and the null check
        // below keeps the test from crashing.
        for (const Ref<IFactoryClass>& c : instance.Factory().GetClasses(FactoryCategory::MainWindowClassCategory)) {
            if (c->GetClassID() == "db") {
                mode = Query<IMainWindowClass>(c);
            }
        }
        EXPECT_TRUE(mode);
        if (mode) {
            mode->Run(&instance);
        }
        return shown;
    }

    TManagerInstance instance;
    Ref<TModuleList> modules;
};

// Returns a script step that first notes how the dialog opened and then fills it in. The note
// reads count, selected row, user and whether the user field is enabled: "2|0||off" is two
// databases, the first selected, no user, field disabled. The step keeps the pointer to `seen`, so
// that vector has to outlive the script.
TModalScript::TStep Login(std::vector<std::string>* seen, int row, const std::string& user, bool ok = true) {
    return [=](QWidget* dialog) {
        auto* form = dynamic_cast<TDBLoginForm*>(dialog);
        ASSERT_NE(form, nullptr);
        seen->push_back(std::to_string(form->LbDatabases()->count()) + "|" +
                        std::to_string(form->LbDatabases()->currentRow()) + "|" + form->User() + "|" +
                        (form->EdUser()->isEnabled() ? "on" : "off"));
        SaveScreenshot(*form, "login" + std::to_string(seen->size()));
        form->LbDatabases()->setCurrentRow(row);
        // An empty `user` leaves the field as the dialog filled it, which is what a local database
        // with its disabled field needs.
        if (!user.empty()) {
            form->EdUser()->setText(QString::fromStdString(user));
        }
        QTest::mouseClick(form->findChild<QPushButton*>(ok ? "btnOk" : "btnCancel"), Qt::LeftButton);
    };
}

// Returns a step that clicks the button with the given caption in whatever dialog comes up. When
// `texts` is given and the dialog is a TMessageForm, it first notes the message followed by its
// buttons in order, such as "... [Yes][No][Cancel]"; other dialogs are answered without a note.
TModalScript::TStep Answer(const std::string& caption, std::vector<std::string>* texts = nullptr) {
    return [caption, texts](QWidget* dialog) {
        if (auto* box = dynamic_cast<TMessageForm*>(dialog); box && texts) {
            std::string buttons;
            for (QPushButton* b : box->Buttons()) {
                buttons += "[" + b->text().toStdString() + "]";
            }
            texts->push_back(box->MessageLabel()->text().toStdString() + " " + buttons);
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            // Captions can carry a '&' for their shortcut key, so it is taken out before
            // comparing. The search ends at the first match, since the click may already have
            // closed the dialog.
            if (button->text().remove('&').toStdString() == caption) {
                button->click();
                return;
            }
        }
        // A missing button fails the test, and closing the dialog ends its modal loop; otherwise
        // the test would hang there.
        ADD_FAILURE() << "no button " << caption;
        dialog->close();
    };
}

TEST_F(DbManagerWindowTest, OneLocalDatabaseOpensWithoutAsking) {
    TOwnDatabase own(instance, TForm::Lite);
    LoadDatabases();
    // A script without steps: neither the login dialog nor a message is expected on this path.
    TModalScript none({});
    EXPECT_TRUE(RunMode([](TDBMainForm& form) { SaveScreenshot(form); }));
    // The mode connected the database for its window; once the window has closed and Run has
    // returned, the connection is down again.
    EXPECT_EQ(instance.databases->GetItem(0)->GetState(), dsDisconnected);
}

TEST_F(DbManagerWindowTest, TwoDatabasesAskWithTheFirstSelectedAndCancelEnds) {
    TOwnDatabase own(instance, TForm::Lite);
    // The file is never created, so this second section can be listed and chosen but connecting to
    // it fails.
    AddSection("OndaveraDBLite", "Filename", instance.dir.Folder() + "missing.db");
    LoadDatabases();
    std::vector<std::string> seen;
    {
        TModalScript script({Login(&seen, 0, "", false)});
        EXPECT_FALSE(RunMode());
    }
    EXPECT_EQ(seen, std::vector<std::string>{"2|0||off"});

    // The second cannot connect: the error, then the dialog again; the first opens.
    seen.clear();
    // Three dialogs in a row: the login with the second database, the error, and the login again
    // with the first. The second note, "2|1||off", shows that the dialog comes back with the row
    // that failed still selected.
    TModalScript script({Login(&seen, 1, ""), Answer("OK"), Login(&seen, 0, "")});
    EXPECT_TRUE(RunMode());
    ASSERT_EQ(script.messages.size(), 1u);
    // rfind from position 0 tests for a prefix. The rest of the message is the reason given for
    // the failure and is left open, but printed if the check fails.
    EXPECT_EQ(script.messages[0].rfind("Connection to database failed: ", 0), 0u) << script.messages[0];
    EXPECT_EQ(seen, (std::vector<std::string>{"2|0||off", "2|1||off"}));
}

TEST_F(DbManagerWindowTest, AServerLoginThatFailsIsAskedAgainWithItsEntries) {
    TOwnDatabase own(instance, TForm::Pro);
    // Has to precede LoadDatabases, which reads the section. With this setting the user field
    // starts empty and enabled, as the first note "1|0||on" shows.
    instance.GetConfig()->WriteOnOff(ccDatabase, "Database0", "ManagementLogin", true);
    LoadDatabases();
    std::vector<std::string> seen;
    TModalScript script({Login(&seen, 0, "nobody"), Answer("OK"), Login(&seen, 0, TPostgresServer::User())});
    EXPECT_TRUE(RunMode());
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].rfind("Connection to database failed: ", 0), 0u);
    // Empty at first with management login; as typed after the failure.
    EXPECT_EQ(seen, (std::vector<std::string>{"1|0||on", "1|0|nobody|on"}));
}

TEST_F(DbManagerWindowTest, NoOwnDatabaseSaysSo) {
    LoadDatabases();
    TModalScript script({Answer("OK")});
    EXPECT_FALSE(RunMode());
    EXPECT_EQ(script.messages, std::vector<std::string>{"No OndaveraDB connections found."});
}

// Another studio meets the window's save of an hour three times, then lets it through: while
// the save is tried again, a notice over the window says so and for how long; it goes once
// the hour is stored.
TEST_F(DbManagerWindowTest, AnHourSaveAnotherStudioHoldsUpSaysItIsTriedAgainUntilStored) {
    TOwnDatabase own(instance, TForm::Pro);
    own.Exec("INSERT INTO items (idx, title, artists, duration, xmltype) VALUES (1, 'Alpha', 'Zed', 180, 'Dummy')");
    Ref<TOndaveraDB> db = own.Connected();
    // Held by pointer so that the window can be destroyed before the connection it works on is
    // closed, at the end of the test.
    auto form = std::make_unique<TDBMainForm>(&instance, Ref<IOndaveraDB>(db));
    form->show();
    form->setWindowState(Qt::WindowNoState);
    form->resize(1024, 700);
    form->activateWindow();
    form->PcMain()->setCurrentIndex(1);
    DrainEvents(instance);
    TDBManager& manager = form->Manager();
    // The hour as stored holds one item; in the window, two.
    const TDateTime slot = manager.CurrentSlot();
    Ref<IPlaylist> stored = instance.GetFactory()->CreatePlaylist();
    stored->Add(db->CreatePlaylistItem("1"));
    db->SavePlaylist(slot, stored);
    // Loading after the save makes the stored hour of one item the window's unmodified state. The
    // item added next is then a real change, and the save has existing rows to replace, which are
    // the rows the other studio can hold.
    manager.LoadSlot(true, slot);
    DrainEvents(instance);
    manager.HourPlaylist()->Add(db->CreatePlaylistItem("1"));
    DrainEvents(instance);
    ASSERT_TRUE(manager.Modified());
    // "Save" is enabled by the window's idle update.
    QAction* save = form->Action("acPlaylistSave");
    // Waits at most 500 times 10 ms, about five seconds. Triggering a disabled action does
    // nothing, so the test stops here if the button never becomes enabled.
    for (int i = 0; i < 500 && !save->isEnabled(); ++i) {
        QTest::qWait(10);
    }
    ASSERT_TRUE(save->isEnabled());

    // Two more connections to the same database, whose name is asked from the server. One plays
    // the other studio and keeps a transaction open; the second looks for waiting locks outside
    // that transaction.
    Ref<IZStatement> studio =
        DriverManager().GetConnectionFromInfo(PostgresInfo(own.Value("SELECT current_database()")))->CreateStatement();
    Ref<IZStatement> locks =
        DriverManager().GetConnectionFromInfo(PostgresInfo(own.Value("SELECT current_database()")))->CreateStatement();
    // Setting pos to itself changes no value, yet the update locks the station's rows until
    // COMMIT. A serializable transaction that waited for such a row cannot go on once the other
    // one commits: PostgreSQL fails it, and it has to be run again.
    const std::string change = "BEGIN ISOLATION LEVEL SERIALIZABLE; UPDATE playlist SET pos=pos WHERE station=1";
    // Runs before the thread starts and before the save is triggered, so the save is certain to
    // find the rows held.
    studio->Execute(change);
    // Written by the test's thread and read by the other one, hence atomic. It ends the loop below
    // if the save returns before it has been met three times.
    std::atomic<bool> returned{false};
    std::thread other([&] {
        // Each time the save waits for the studio's rows, the studio commits (which fails that
        // run of the save) and changes them again; the third time it lets the save through.
        int met = 0;
        // A limit for the case that the save neither waits nor returns; without it join() could
        // block for good.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (met < 3 && !returned && std::chrono::steady_clock::now() < giveUp) {
            Ref<IZResultSet> waiting = locks->ExecuteQuery("SELECT COUNT(*) FROM pg_locks WHERE NOT granted");
            // No ungranted lock means that the save is not waiting yet. The short sleep keeps the
            // loop from flooding the server with queries.
            if (!waiting->Next() || waiting->GetInt(1) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            // The first and second meeting commit and take the rows again in one call, leaving the
            // save hardly a gap in between. The third, with `met` at 3, just commits, so nothing
            // holds the rows any longer.
            studio->Execute(++met < 3 ? "COMMIT; " + change : "COMMIT");
        }
        // When the loop ended early the studio still has its transaction open. Committing it frees
        // the rows, so a save still waiting can finish and the join below is reached.
        if (met < 3) {
            studio->Execute("COMMIT");
        }
    });

    // What the window showed each time the save heard of a run again, and at its end.
    struct TSeen {
        bool ended;
        bool visible;
        QString text;
        // The text the notice should have, worked out in the same call as the visible text. Both
        // carry the elapsed seconds, so computing it later could give another number.
        std::string expected;
        QRect place;
        QSize needed;
    };
    std::vector<TSeen> seen;
    // Setting a listener returns the one before it. Setting an empty one is thus the way to get
    // hold of the window's own listener, which is called from the wrapper below and put back after
    // the save.
    TRetryNoticeListener window = SetRetryNoticeListener({});
    ASSERT_TRUE(window) << "the session shows the notice";
    SetRetryNoticeListener([&](const TRetryNotice& notice) {
        // The window's listener goes first, so the label already reflects this notice when it is
        // looked at. The label may be missing, which is noted as hidden with an empty text.
        window(notice);
        QLabel* shown = RetryNoticeWindow();
        seen.push_back({notice.Ended, shown && shown->isVisible(), shown ? shown->text() : QString(),
                        RetryNoticeText(notice), shown ? shown->geometry() : QRect(),
                        shown ? shown->sizeHint() : QSize()});
        // One picture is enough, taken at the second notice while the save is still being retried.
        if (shown && !notice.Ended && seen.size() == 2) {
            SaveScreenshot(*shown, "retry-notice");
        }
    });
    // The save runs to its end inside trigger(), so this thread cannot release the rows itself;
    // that is why the other studio needs a thread of its own.
    save->trigger();
    returned = true;
    other.join();
    SetRetryNoticeListener(window);

    // At least two retries and the closing notice. The exact number depends on how the two sides
    // meet.
    ASSERT_GE(seen.size(), 3u);
    // Leaves out the last entry, the closing notice, which is checked after the loop. For i = 0
    // the text has to begin with "(1 try so far, " after the opening words, for i = 1 with "(2
    // tries so far, ".
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(seen[i].ended);
        EXPECT_TRUE(seen[i].visible);
        EXPECT_EQ(seen[i].text.toStdString(), seen[i].expected);
        EXPECT_EQ(seen[i].text.toStdString().rfind("The database is busy with another studio: the write is tried "
                                                   "again (" + std::to_string(i + 1) + (i == 0 ? " try" : " tries") +
                                                   " so far, ",
                                                   0),
                  0u)
            << seen[i].text.toStdString();
        EXPECT_NE(seen[i].text.toStdString().find(" s of at most 30 s)"), std::string::npos);
        // Its whole text, over the window.
        EXPECT_GE(seen[i].place.width(), seen[i].needed.width());
        EXPECT_GE(seen[i].place.height(), seen[i].needed.height());
        EXPECT_TRUE(form->frameGeometry().contains(seen[i].place.center()));
    }
    EXPECT_TRUE(seen.back().ended);
    EXPECT_FALSE(seen.back().visible);
    // The hour has its two items once: the runs that failed left no rows behind, and the earlier
    // single row was replaced.
    EXPECT_EQ(own.Count("playlist"), 2);
    DrainEvents(instance);
    EXPECT_FALSE(manager.Modified());
    form.reset();
    db->Disconnect();
}

// The manager window over a local database with a folder and more items than a page.
class DbMainFormTest : public DbManagerWindowTest {
protected:
    void SetUp() override {
        DbManagerWindowTest::SetUp();
        own = std::make_unique<TOwnDatabase>(instance, TForm::Lite);
        // "Hard" lies inside "Rock", while "Rock" and "Pop" are top folders, whose parent is NULL.
        // The numbers 5, 6 and 7 come back in the expected query results of the tests.
        own->Exec("INSERT INTO folders (idx, station, parent, name) VALUES (5, 1, NULL, 'Rock'), "
                  "(6, 1, 5, 'Hard'), (7, 1, NULL, 'Pop')");
        // The one item without a duration, for the tests of the empty cell.
        own->Exec("INSERT INTO items (idx, title, artists, duration, xmltype) VALUES (1, 'Alpha', 'Zed', NULL, 'Dummy')");
        // The recursive query counts from 2 to 450 and makes "Song 2" to "Song 450", each three
        // minutes long. With "Alpha" that gives 450 items, all of which a search for "a" finds:
        // the songs through their artist "Band".
        own->Exec("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 450) "
                  "INSERT INTO items (idx, title, artists, duration, xmltype) "
                  "SELECT i, 'Song ' || i, 'Band', 180, 'Dummy' FROM n");
        // "Rock" holds Alpha and Song 2; "Hard" and "Pop" start empty.
        own->Exec("INSERT INTO item_folders (item, station, folder) VALUES (1, 1, 5), (2, 1, 5)");
        db = own->Connected();
        form = std::make_unique<TDBMainForm>(&instance, Ref<IOndaveraDB>(db));
        form->show();
        // A station-sized window, not maximized on the test screen, which is larger than any
        // station's: how many rows the list reads ahead depends on its height.
        form->setWindowState(Qt::WindowNoState);
        form->resize(1024, 700);
        DrainEvents(instance);
    }
    // Takes things down in the reverse order of their making: the window, its connection, the
    // database, and then the instance and modules of the base fixture.
    void TearDown() override {
        form.reset();
        db->Disconnect();
        db = nullptr;
        own.reset();
        DbManagerWindowTest::TearDown();
    }
    // The node with that caption, opening the tree down to it.
    QModelIndex Node(const std::string& caption) {
        const QModelIndex found = Find(form->TreeModel()->index(0, 0), caption);
        if (!found.isValid()) {
            ADD_FAILURE() << caption;
        }
        return found;
    }
    // Searches depth first from `at` and returns the first node with the caption, or an invalid
    // index. Two nodes of the same name are not told apart; the one met first wins.
    QModelIndex Find(const QModelIndex& at, const std::string& caption) {
        TDBBrowserTreeModel* tree = form->TreeModel();
        if (tree->data(at, Qt::DisplayRole).toString().toStdString() == caption) {
            return at;
        }
        const TDBBrowserNodeType type = form->Manager().Tree().Node(tree->NodeOf(at)).NodeType;
        // Only the database, the folder root and folders are opened. Nodes of other types are
        // compared by caption, but their children are neither loaded nor searched.
        if (type != bnDatabase && type != bnFolderRoot && type != bnFolder) {
            return {};
        }
        // The tree loads children on demand, so they have to be fetched before the rows are
        // counted; otherwise a node not opened yet would look empty.
        if (tree->canFetchMore(at)) {
            tree->fetchMore(at);
        }
        for (int i = 0; i < tree->rowCount(at); ++i) {
            if (QModelIndex found = Find(tree->index(i, 0, at), caption); found.isValid()) {
                return found;
            }
        }
        return {};
    }
    // The text shown in the item list. Column 0 is the item's number, 1 the title, 2 the artists
    // and 3 the duration.
    std::string Cell(int row, int column) {
        return form->ItemModel()->data(form->ItemModel()->index(row, column), Qt::DisplayRole).toString().toStdString();
    }

    std::unique_ptr<TOwnDatabase> own;
    Ref<TOndaveraDB> db;
    std::unique_ptr<TDBMainForm> form;
};

TEST_F(DbMainFormTest, SearchShowsTheFirstPageAndFetchesTheRest) {
    QTest::keyClicks(form->EdSearch(), "a");
    QTest::keyClick(form->EdSearch(), Qt::Key_Return);
    TDBItemListModel* items = form->ItemModel();
    // Only the first page has been read from the result.
    EXPECT_EQ(form->Manager().Items().RowCount(), TDBItemListModel::PageSize);
    EXPECT_TRUE(form->Manager().Items().CanFetchMore());
    EXPECT_EQ(items->rowCount(), TDBItemListModel::PageSize);
    // The view lays out without reading on; scrolled to the end, it reads the rest.
    form->ItemList()->viewport()->repaint();
    EXPECT_EQ(form->Manager().Items().RowCount(), TDBItemListModel::PageSize);
    // The model tells the view that there is nothing to fetch although the manager still has rows
    // waiting. A view that was offered more would keep reading while it lays out; here reading on
    // is tied to scrolling instead.
    EXPECT_FALSE(items->canFetchMore({}));
    // One scroll may bring in just part of the rest, so it is repeated until nothing is left. Ten
    // rounds are the limit, which keeps a list that stops reading from looping forever.
    for (int i = 0; i < 10 && form->Manager().Items().CanFetchMore(); ++i) {
        form->ItemList()->scrollToBottom();
        QApplication::processEvents();
    }
    EXPECT_EQ(items->rowCount(), 450);
    EXPECT_FALSE(form->Manager().Items().CanFetchMore());
    // A NULL duration is an empty cell.
    EXPECT_EQ(Cell(0, 1), "Alpha");
    EXPECT_EQ(Cell(0, 3), "");
    EXPECT_EQ(Cell(1, 3), "00:03:00");
    // The same header twice sorts descending.
    form->ItemList()->header()->sectionClicked(1);
    // The first click sorts by title ascending, the second turns the order round. Titles compare
    // as text, so "Song 99" comes first: its '9' is greater than the '4' of "Song 450", and it is
    // longer than "Song 9".
    form->ItemList()->header()->sectionClicked(1);
    EXPECT_TRUE(form->Manager().Items().SortDescending());
    EXPECT_EQ(Cell(0, 1), "Song 99");
    SaveScreenshot(*form, "library");
}

// The list draws each cell's text itself: numbers sit at the right of their cell, texts at
// the left, a NULL duration leaves its cell blank, a title too long for its cell ends there
// (cut short), and text outside the Latin letters is drawn too.
TEST_F(DbMainFormTest, ItemCellsDrawTheirTextWhereItsAlignmentSays) {
    // The hex text of 60 zero bytes is 60 pairs "00", each replaced by "Long ", which makes 300
    // characters, far more than the cell can hold. The " a " keeps the item in the search although
    // its artist is gone, and the empty artist leaves the next cell blank, so a title running over
    // would show there.
    own->Exec("UPDATE items SET title='Song 2 a ' || replace(hex(zeroblob(60)), '00', 'Long '), artists='' "
              "WHERE idx=2");
    own->Exec("UPDATE items SET title='Песня a ♫', artists='' WHERE idx=3");
    QTest::keyClicks(form->EdSearch(), "a");
    QTest::keyClick(form->EdSearch(), Qt::Key_Return);
    QTreeView* list = form->ItemList();
    // grab() paints the viewport into a picture, and visualRect answers in viewport coordinates,
    // so a cell's rectangle can be used on the picture directly.
    const QImage image = list->viewport()->grab().toImage();
    // Dark pixels in the part of a cell between the fractions `from` and `to` of its width.
    auto ink = [&](int row, int column, double from, double to) {
        const QRect cell = list->visualRect(form->ItemModel()->index(row, column));
        int dark = 0;
        for (int x = cell.left() + static_cast<int>(cell.width() * from);
             x < cell.left() + static_cast<int>(cell.width() * to); ++x) {
            for (int y = cell.top(); y <= cell.bottom(); ++y) {
                dark += QColor(image.pixel(x, y)).lightness() < 128 ? 1 : 0;
            }
        }
        return dark;
    };
    // Left tells whether there is ink in the first tenth of the cell, Right whether there is any
    // in its last 15 hundredths. A right-aligned number has it only on the right, a short title
    // only on the left, a blank cell on neither side.
    const struct {
        int Row, Column;
        bool Left, Right;
    } cases[] = {
        {0, 0, false, true},  // "1"
        {0, 1, true, false},  // "Alpha"
        {0, 3, false, false}, // NULL
        {1, 3, false, true},  // "00:03:00"
        {1, 1, true, true},   // the long title, to its cell's end
        {1, 2, false, false}, // and not beyond it
        {2, 1, true, false},  // Cyrillic and a note sign
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.Row << " column " << c.Column);
        EXPECT_EQ(ink(c.Row, c.Column, 0.0, 0.1) > 0, c.Left);
        EXPECT_EQ(ink(c.Row, c.Column, 0.85, 1.0) > 0, c.Right);
    }
    SaveScreenshot(*list, "library-cells");
}

TEST_F(DbMainFormTest, ASelectedItemShowsItsPanelAndTextInTheHighlightColours) {
    QTest::keyClicks(form->EdSearch(), "a");
    QTest::keyClick(form->EdSearch(), Qt::Key_Return);
    QTreeView* list = form->ItemList();
    list->setCurrentIndex(form->ItemModel()->index(0, 0));
    list->selectionModel()->select(form->ItemModel()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QImage image = list->viewport()->grab().toImage();
    const QPalette palette = list->palette();
    const QRect selected = list->visualRect(form->ItemModel()->index(0, 1));
    const QRect plain = list->visualRect(form->ItemModel()->index(1, 1));
    // Past the end of "Alpha": the panel, then the plain row's base.
    const int x = selected.left() + selected.width() * 9 / 10;
    const QColor panel = image.pixelColor(x, selected.center().y());
    // Which of the two colour groups is used depends on whether the list has the focus and its
    // window is active, which a test screen does not guarantee; either one is accepted.
    EXPECT_TRUE(panel == palette.color(QPalette::Active, QPalette::Highlight) ||
                panel == palette.color(QPalette::Inactive, QPalette::Highlight))
        << panel.name().toStdString();
    EXPECT_EQ(image.pixelColor(x, plain.center().y()), palette.color(QPalette::Active, QPalette::Base));
    // The text has to come from the same colour group as the panel that was found, so the choice
    // follows the panel instead of being made anew.
    const QColor text = palette.color(panel == palette.color(QPalette::Active, QPalette::Highlight)
                                          ? QPalette::Active
                                          : QPalette::Inactive,
                                      QPalette::HighlightedText);
    int inked = 0;
    // Looks in the first tenth of the cell, where the title begins. Smoothed edges of the letters
    // have mixed colours and do not count; a single pixel in the full text colour is enough.
    for (int px = selected.left(); px < selected.left() + selected.width() / 10; ++px) {
        for (int y = selected.top(); y <= selected.bottom(); ++y) {
            inked += image.pixelColor(px, y) == text ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 0);
    SaveScreenshot(*list, "library-selected");
}

TEST_F(DbMainFormTest, DeleteItemInAFolderOffersRemove) {
    form->BrowseTree()->setCurrentIndex(Node("Rock"));
    EXPECT_EQ(form->Manager().Items().RowCount(), 2);
    form->ItemList()->setCurrentIndex(form->ItemModel()->index(0, 0));
    form->ItemList()->selectionModel()->select(form->ItemModel()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Brings the actions up to date at once instead of waiting for the window's idle update.
    // Without it "Delete" could still be disabled, and trigger() would do nothing.
    form->UpdateActions();
    std::vector<std::string> asked;
    {
        TModalScript script({Answer("Remove", &asked)});
        form->Action("acLibraryDeleteItem")->trigger();
    }
    EXPECT_EQ(asked, std::vector<std::string>{
                         "Do you want to delete the selected items or remove them from this folder only? "
                         "[Delete][Remove][Cancel]"});
    // Remove takes the item out of "Rock", leaving one of two, while the library keeps all 450.
    EXPECT_EQ(form->Manager().Items().RowCount(), 1);
    EXPECT_EQ(own->Count("items"), 450);
    SaveScreenshot(*form, "folder");
}

TEST_F(DbMainFormTest, NextFrom2300ShowsMidnightAndCancelKeepsTheModifiedHour) {
    form->PcMain()->setCurrentIndex(1);
    // The index in the box is the hour itself, so 23 stands for the slot from 23:00, taken from
    // the fixture's clock.
    EXPECT_EQ(form->CbPlaylistHour()->currentIndex(), 23);
    form->Action("acPlaylistNext")->trigger();
    EXPECT_EQ(form->DtpPlaylistDate()->date(), QDate(2026, 3, 29));
    EXPECT_EQ(form->CbPlaylistHour()->currentIndex(), 0);
    form->Action("acPlaylistPrevious")->trigger();
    EXPECT_EQ(form->DtpPlaylistDate()->date(), QDate(2026, 3, 28));
    EXPECT_EQ(form->CbPlaylistHour()->currentIndex(), 23);

    // A changed hour: Cancel in the save question keeps the slot and the window.
    Ref<IPlaylistItem> item = db->CreatePlaylistItem("1");
    form->Manager().HourPlaylist()->Add(item);
    // The manager learns of the added item through events, so Modified() is read only after they
    // have been handled.
    DrainEvents(instance);
    ASSERT_TRUE(form->Manager().Modified());
    std::vector<std::string> asked;
    {
        TModalScript script({Answer("Cancel", &asked)});
        form->Action("acPlaylistNext")->trigger();
    }
    EXPECT_EQ(form->CbPlaylistHour()->currentIndex(), 23);
    EXPECT_EQ(form->Manager().HourPlaylist()->GetCount(), 1);
    {
        TModalScript script({Answer("Cancel", &asked)});
        // close() answers false when the window refuses to go. The hour is still modified at this
        // point, so the same question comes a second time, and `asked` collects both.
        EXPECT_FALSE(form->close());
    }
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(asked, (std::vector<std::string>(2, "Playlist has been modified. Save it? [Yes][No][Cancel]")));
    SaveScreenshot(*form, "playlist");
    {
        TModalScript script({Answer("Yes")});
        EXPECT_TRUE(form->close());
    }
    // The one item of the hour was stored by answering Yes; the earlier Cancel answers wrote
    // nothing.
    EXPECT_EQ(own->Count("playlist"), 1);
}

TEST_F(DbMainFormTest, TheHourPagesDateFieldShowsTheLongestDateWhole) {
    form->resize(1024, 600);
    form->PcMain()->setCurrentIndex(1);
    DrainEvents(instance);
    ExpectWidestDateShowsWhole(form->DtpPlaylistDate());
    SaveScreenshot(*form, "hour-date");
}

// An hour generated from a template shows when each item starts, from the slot's hour on,
// with the artists and durations the items were stored with; a fixed time wins.
TEST_F(DbMainFormTest, AGeneratedHourShowsStartTimesArtistsAndDurations) {
    own->Exec("UPDATE items SET totalduration=180 WHERE idx IN (3, 4)");
    own->Exec("INSERT INTO item_artists (item, pos, artist) VALUES (3, 0, 'Band'), (4, 0, 'Band')");
    // "Pop" gets exactly the items 3 and 4, and both have the artist "Band" and three minutes. The
    // expected cells therefore hold whichever of the two the generator puts first.
    own->Exec("INSERT INTO item_folders (item, station, folder) VALUES (3, 1, 7), (4, 1, 7)");
    own->Exec("INSERT INTO templates (idx, name, description) VALUES (1, 'Pop hour', '')");
    // Two entries at positions 0 and 1, both drawing from folder 7, so the generated hour has two
    // items.
    own->Exec("INSERT INTO templateitems (template, pos, folder, fixed) VALUES (1, 0, 7, 0), (1, 1, 7, 0)");
    form->PcMain()->setCurrentIndex(1);
    // The menu is filled by hand because the test never opens it; its entries are then triggered
    // by their template's name.
    form->FillGenerateMenu();
    for (QAction* entry : form->GenerateMenu()->actions()) {
        if (entry->text() == "Pop hour") {
            entry->trigger();
        }
    }
    DrainEvents(instance);
    auto* view = form->findChild<TTextPlaylistTreeView*>("lvPlaylist");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->model()->rowCount(), 2);
    auto cell = [&](int row, int column) {
        return view->model()->data(view->model()->index(row, column), Qt::DisplayRole).toString().toStdString();
    };
    // The first item starts with the slot at 23:00:00, and the second follows after three minutes,
    // at 23:03:00.
    const struct {
        int Row, Column;
        const char* Text;
    } cases[] = {
        {0, TTextPlaylistTreeView::colTime, "23:00:00"},     {1, TTextPlaylistTreeView::colTime, "23:03:00"},
        {0, TTextPlaylistTreeView::colArtist, "Band"},       {1, TTextPlaylistTreeView::colArtist, "Band"},
        {0, TTextPlaylistTreeView::colDuration, "03:00"},    {1, TTextPlaylistTreeView::colDuration, "03:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cell(c.Row, c.Column), c.Text) << "row " << c.Row << " column " << c.Column;
    }
    // The alignment value also holds the vertical part, so it is masked down to the right-aligned
    // bit before comparing.
    EXPECT_EQ(view->model()->data(view->model()->index(0, TTextPlaylistTreeView::colTime), Qt::TextAlignmentRole)
                  .value<Qt::Alignment>() & Qt::AlignRight, Qt::AlignRight);
    SaveScreenshot(*form, "generated-hour");

    // The second item fixed at 23:30 starts then, not when the first one ends.
    form->Manager().HourPlaylist()->GetItem(1)->SetStartTime(sttFixed, TDateTime(23.5 / 24.0));
    DrainEvents(instance);
    EXPECT_EQ(cell(0, TTextPlaylistTreeView::colTime), "23:00:00");
    EXPECT_EQ(cell(1, TTextPlaylistTreeView::colTime), "23:30:00");
}

// The hour view over three library items 3, 4 and 5, on the Playlist tab.
class DbHourViewTest : public DbMainFormTest {
protected:
    void SetUp() override {
        DbMainFormTest::SetUp();
        form->PcMain()->setCurrentIndex(1);
        view = form->findChild<TDBTextPlaylistTreeView*>("lvPlaylist");
        ASSERT_NE(view, nullptr);
        hour = form->Manager().HourPlaylist();
        for (int id = 3; id <= 5; ++id) {
            // The tests keep these references because the hour holds the same objects: a change
            // made through `items` shows up in the view after the events have been drained.
            items.push_back(db->CreatePlaylistItem(std::to_string(id)));
            hour->Add(Ref<IInterface>(items.back()));
        }
        DrainEvents(instance);
        ASSERT_EQ(view->model()->rowCount(), 3);
    }
    QImage Decoration(int row, int column) {
        const QIcon icon = qvariant_cast<QIcon>(view->model()->data(view->model()->index(row, column), Qt::DecorationRole));
        // A cell without an icon gives a null image, which equals QImage(), so one comparison
        // covers both "no picture" and "this picture". Size and pixel format match those of
        // Picture, so that equal icons compare equal.
        return icon.isNull() ? QImage() : icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    }
    static QImage Picture(TDatabaseIcon icon) {
        return PNGStore().GetSizedPNG(DatabaseIconPictureName(icon), 16).convertToFormat(QImage::Format_ARGB32);
    }

    TDBTextPlaylistTreeView* view = nullptr;
    Ref<IPlaylist> hour;
    std::vector<Ref<IPlaylistItem>> items;
};

TEST_F(DbHourViewTest, CustomisedAndFixedTimeItemsShowTheirPictures) {
    // Both pictures exist and are told apart.
    ASSERT_FALSE(Picture(diCustomized).isNull());
    ASSERT_FALSE(Picture(diFixedTime).isNull());
    ASSERT_NE(Picture(diCustomized), Picture(diFixedTime));

    // The ID of an hour's own copy is made from the library item, the hour's base time and the
    // position in the hour: here item 4 at position 1.
    const std::string customised = db->GenerateItemIDPlaylist(4, hour->GetBaseTime(), 1);
    const struct {
        const char* Case;
        std::string ID;
        // A negative value means that no time is fixed. Zero cannot serve for that, as it is
        // midnight, which has its own case.
        double Fixed;
        bool Customized, FixedTime;
    } cases[] = {
        {"library item", "3", -1, false, false},
        {"customised copy", customised, -1, true, false},
        {"library item at a fixed time", "3", 23.5 / 24, false, true},
        {"fixed at midnight (zero is a time)", "3", 0, false, true},
        {"customised and fixed", customised, 23.5 / 24, true, true},
        {"no database ID (a file)", "", -1, false, false},
        {"an ID of neither form", "12/2008", -1, false, false},
    };
    for (const auto& c : cases) {
        // The cases share one item, and both values are set in each round, so nothing carries over
        // from the case before.
        items[0]->SetDatabaseID(c.ID);
        items[0]->SetStartTime(sttFixed, TDateTime(c.Fixed));
        DrainEvents(instance);
        EXPECT_EQ(Decoration(0, TTextPlaylistTreeView::colIndex), c.Customized ? Picture(diCustomized) : QImage())
            << c.Case;
        EXPECT_EQ(Decoration(0, TTextPlaylistTreeView::colTime), c.FixedTime ? Picture(diFixedTime) : QImage())
            << c.Case;
        for (int column : {TTextPlaylistTreeView::colTitle, TTextPlaylistTreeView::colArtist,
                           TTextPlaylistTreeView::colDuration}) {
            EXPECT_TRUE(Decoration(0, column).isNull()) << c.Case << " column " << column;
        }
    }

    // The state of the screenshot: row 1 customised, row 2 fixed.
    items[0]->SetDatabaseID("3");
    // Takes back the fixed time that the last case left on the first item.
    items[0]->SetStartTime(sttFixed, TDateTime(-1.0));
    items[1]->SetDatabaseID(customised);
    items[2]->SetStartTime(sttFixed, TDateTime(23.5 / 24));
    DrainEvents(instance);
    view->viewport()->repaint();
    const QImage shot = view->viewport()->grab().toImage();
    // A horizontal grid line under each row.
    const QRect cell = view->visualRect(view->model()->index(0, TTextPlaylistTreeView::colTitle));
    QStyleOptionViewItem option;
    option.initFrom(view);
    // The style hands its grid colour over as a plain integer, which has to be turned into a
    // colour before it can be compared with a pixel.
    const QColor grid = QColor::fromRgba(
        static_cast<QRgb>(view->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, view)));
    // bottom() is the last pixel row that belongs to the cell, where the line is expected; two
    // pixels higher the background has to show. The spot near the right edge keeps clear of the
    // short title.
    EXPECT_EQ(shot.pixelColor(cell.right() - 2, cell.bottom()), grid);
    EXPECT_NE(shot.pixelColor(cell.right() - 2, cell.bottom() - 2), grid);
    SaveScreenshot(*form, "hour-icons");
}

TEST_F(DbHourViewTest, CustomizePropertiesIsTheDefaultEntryWhileARowIsFocused) {
    // PopupMenu() brings the entries up to date when it is called, so it is called again after
    // each change of the current row below. The menu and the action stay the same objects, and the
    // pointers taken here remain good.
    QMenu& menu = view->PopupMenu();
    QAction* customize = view->CustomizeAction();
    ASSERT_NE(customize, nullptr);
    EXPECT_EQ(customize->text(), "Customize Properties...");
    EXPECT_EQ(menu.defaultAction(), customize);
    const QList<QAction*> entries = menu.actions();
    // Guards the access from the end of the list: the entry itself, the separator before it, and
    // at least one more entry above.
    ASSERT_GE(entries.size(), 3);
    EXPECT_EQ(entries.back(), customize);
    EXPECT_TRUE(entries[entries.size() - 2]->isSeparator());
    EXPECT_FALSE(customize->isEnabled());

    view->setCurrentIndex(view->model()->index(1, 0));
    view->PopupMenu();
    EXPECT_TRUE(customize->isEnabled());
    view->setCurrentIndex(QModelIndex());
    view->PopupMenu();
    EXPECT_FALSE(customize->isEnabled());
}

// The item properties dialog answered as a user would: the title typed, then OK or Cancel.
TModalScript::TStep Properties(const char* title, QDialogButtonBox::StandardButton button) {
    return [title, button](QWidget* window) {
        auto* dialog = dynamic_cast<TEditItemForm*>(window);
        ASSERT_NE(dialog, nullptr);
        if (title) {
            dialog->TitleEdit()->setText(title);
        }
        dialog->findChild<QDialogButtonBox*>()->button(button)->click();
    };
}

TEST_F(DbHourViewTest, OnlyAChangedLibraryItemBecomesTheHoursOwnCopy) {
    // The ID of a copy that belongs to another day and to position 0, so it differs from what this
    // hour would give its own item at position 1.
    const std::string otherHour = db->GenerateItemIDPlaylist(5, TDateTime(1.0), 0);
    const std::string thisCopy = db->GenerateItemIDPlaylist(4, hour->GetBaseTime(), 1);
    // The ID changes only where three things meet: a plain library ID, a real change, and OK. A
    // copy of another hour and an item without an ID take the new title but keep their ID; after
    // Cancel or without a change, both title and ID stay.
    const struct {
        const char* Case;
        std::string ID;
        const char* Title;
        QDialogButtonBox::StandardButton Button;
        std::string Expected;
        const char* ExpectedTitle;
    } cases[] = {
        {"OK with a change", "4", "Changed", QDialogButtonBox::Ok, thisCopy, "Changed"},
        {"OK without a change", "4", nullptr, QDialogButtonBox::Ok, "4", "Song 4"},
        {"Cancel after a change", "4", "Changed", QDialogButtonBox::Cancel, "4", "Song 4"},
        {"a copy of another hour", otherHour, "Changed", QDialogButtonBox::Ok, otherHour, "Changed"},
        {"no database ID", "", "Changed", QDialogButtonBox::Ok, "", "Changed"},
    };
    for (const auto& c : cases) {
        Ref<IPlaylistItem> item = items[1];
        // Undoes the title of the case before, since the cases work on the same item.
        item->SetTitle("Song 4");
        item->SetDatabaseID(c.ID);
        DrainEvents(instance);
        view->setCurrentIndex(view->model()->index(1, 0));
        {
            TModalScript script({Properties(c.Title, c.Button)});
            view->CustomizeProperties();
        }
        EXPECT_EQ(item->GetDatabaseID(), c.Expected) << c.Case;
        EXPECT_EQ(item->GetTitle(), c.ExpectedTitle) << c.Case;
    }

    // A double click on a row runs it for that row.
    items[2]->SetTitle("Song 5");
    items[2]->SetDatabaseID("5");
    DrainEvents(instance);
    const QRect row = view->visualRect(view->model()->index(2, TTextPlaylistTreeView::colTitle));
    {
        TModalScript script({Properties("Clicked", QDialogButtonBox::Ok)});
        // A real double click begins with a single one, which makes the row current. The row used
        // before was 1, so a change to item 2 proves that the clicked row is the one edited.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row.center());
    }
    EXPECT_EQ(items[2]->GetTitle(), "Clicked");
    EXPECT_EQ(items[2]->GetDatabaseID(), db->GenerateItemIDPlaylist(5, hour->GetBaseTime(), 2));

    // Saved and read again, the customised copy keeps its properties and its picture.
    items[1]->SetDatabaseID("4");
    form->Manager().Save();
    form->Manager().LoadSlot(true, form->Manager().CurrentSlot());
    DrainEvents(instance);
    // Asked from the manager again after loading, so that the checks look at what came from the
    // database and not at the items edited above.
    Ref<IPlaylist> reread = form->Manager().HourPlaylist();
    ASSERT_EQ(reread->GetCount(), 3);
    auto third = Query<IPlaylistItem>(reread->GetItem(2));
    EXPECT_EQ(third->GetTitle(), "Clicked");
    EXPECT_EQ(third->GetDatabaseID(), db->GenerateItemIDPlaylist(5, hour->GetBaseTime(), 2));
    EXPECT_EQ(Decoration(2, TTextPlaylistTreeView::colIndex), Picture(diCustomized));
    EXPECT_TRUE(Decoration(1, TTextPlaylistTreeView::colIndex).isNull());
}

// Lets the window system run until `done` holds (a hang detector of 30 s only).
bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Handles events for up to 10 ms and then sleeps briefly, which leaves time to work
        // running on another thread. The condition is tested once more on return, so a timeout
        // shows as false.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

TEST_F(DbMainFormTest, FoldersAndItemsDroppedOnTheBrowseTree) {
    TDBBrowserTreeModel* tree = form->TreeModel();
    const QModelIndex rock = Node("Rock");
    const QModelIndex hard = Node("Hard");
    const QModelIndex folders = Node("Folders");
    // Made by the model itself, as a real drag would get it; the caller owns the returned object.
    std::unique_ptr<QMimeData> rockDrag(tree->mimeData({rock}));
    // Onto itself, its parent or its own sub-folder: refused.
    EXPECT_FALSE(tree->canDropMimeData(rockDrag.get(), Qt::MoveAction, -1, 0, rock));
    EXPECT_FALSE(tree->canDropMimeData(rockDrag.get(), Qt::MoveAction, -1, 0, folders));
    EXPECT_FALSE(tree->canDropMimeData(rockDrag.get(), Qt::MoveAction, -1, 0, hard));
    // A drop is refused by dropMimeData as well, not just by the question asked beforehand; a
    // folder moved into its own sub-folder would cut itself off from the tree.
    EXPECT_FALSE(tree->dropMimeData(rockDrag.get(), Qt::MoveAction, -1, 0, hard));
    // "Hard" onto "Folders" becomes a top folder.
    std::unique_ptr<QMimeData> hardDrag(tree->mimeData({Node("Hard")}));
    EXPECT_TRUE(tree->dropMimeData(hardDrag.get(), Qt::MoveAction, -1, 0, Node("Folders")));
    // A top folder has a NULL parent, which coalesce turns into 0 so that the value can be
    // compared as text.
    EXPECT_EQ(own->Value("SELECT coalesce(parent, 0) FROM folders WHERE idx=6"), "0");
    SaveScreenshot(*form, "folder-moved");

    // Items from a search dropped on a folder leave their other folders; with Ctrl they are
    // only added. A drag from the list without a key held proposes the move.
    EXPECT_EQ(form->ItemList()->defaultDropAction(), Qt::MoveAction);
    QTest::keyClicks(form->EdSearch(), "Alpha");
    QTest::keyClick(form->EdSearch(), Qt::Key_Return);
    ASSERT_EQ(form->Manager().Items().RowCount(), 1);
    form->ItemList()->selectionModel()->select(form->ItemModel()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    std::unique_ptr<QMimeData> items(form->ItemModel()->mimeData({form->ItemModel()->index(0, 0)}));
    // The copy action stands for Ctrl held. Item 1 starts in folder 5, so adding it to "Pop" gives
    // "5,7", and the move to "Hard" afterwards replaces both with "6".
    EXPECT_TRUE(tree->dropMimeData(items.get(), Qt::CopyAction, -1, 0, Node("Pop")));
    EXPECT_EQ(own->Value("SELECT group_concat(folder) FROM (SELECT folder FROM item_folders WHERE item=1 ORDER BY folder)"),
              "5,7");
    // The target is looked up again by its caption: "Hard" was moved above, and a model index
    // taken before such a change must not be used after it.
    EXPECT_TRUE(tree->dropMimeData(items.get(), Qt::MoveAction, -1, 0, Node("Hard")));
    EXPECT_EQ(own->Value("SELECT group_concat(folder) FROM (SELECT folder FROM item_folders WHERE item=1 ORDER BY folder)"),
              "6");
    EXPECT_TRUE(TakeGuiFailures().empty());
}

// On the Playlist tab the library stands below the hour playlist; items dragged from its list
// (a folder's and a search's) land in the hour where they are dropped and are saved with it.
TEST_F(DbMainFormTest, LibraryItemsDraggedOntoTheHourPlaylistAreSavedWithIt) {
    form->PcMain()->setCurrentIndex(1);
    QWidget* playlistTab = form->PcMain()->currentWidget();
    // There is one library panel, and it moves to the tab that is shown. Being a descendant of the
    // tab's page is therefore the test for where it currently stands.
    ASSERT_TRUE(playlistTab->isAncestorOf(form->LibraryPanel()));
    EXPECT_TRUE(form->ItemList()->isVisible());
    TTextPlaylistTreeView* hour = form->PlaylistView();
    QWidget* viewport = hour->viewport();
    // Plays a drag by sending the enter and the drop event straight to the viewport. The index
    // passed names the first row, but what travels is the list's selection: with both rows of
    // "Rock" selected, two items arrive.
    const auto dragSelected = [&](QPoint at) {
        std::unique_ptr<QMimeData> data(form->ItemModel()->mimeData({form->ItemModel()->index(0, 0)}));
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        DrainEvents(instance);
    };
    // The folder "Rock" shows Alpha and Song 2; both go into the empty hour.
    form->BrowseTree()->setCurrentIndex(Node("Rock"));
    ASSERT_EQ(form->ItemModel()->rowCount(), 2);
    form->ItemList()->selectAll();
    dragSelected(QPoint(20, 10));
    ASSERT_EQ(form->Manager().HourPlaylist()->GetCount(), 2);
    // A search's item dropped on the first row's upper half goes before it.
    QTest::keyClicks(form->EdSearch(), "Song 3");
    QTest::keyClick(form->EdSearch(), Qt::Key_Return);
    ASSERT_GE(form->ItemModel()->rowCount(), 1);
    form->ItemList()->selectionModel()->select(form->ItemModel()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QRect first = hour->visualRect(hour->model()->index(0, 0));
    // Two pixels below the row's top edge is within its upper half, which means "insert before".
    // The dropped item must therefore become item 0, and the two already there move down.
    dragSelected(QPoint(first.center().x(), first.top() + 2));
    Ref<IPlaylist> playlist = form->Manager().HourPlaylist();
    ASSERT_EQ(playlist->GetCount(), 3);
    // The item list still has its selection, so the title expected at the front can be asked from
    // it instead of relying on the order of the search result.
    EXPECT_EQ(playlist->GetItem(0)->GetTitle(), form->Manager().Items().SelectionAsPlaylist()->GetItem(0)->GetTitle());
    EXPECT_TRUE(form->Manager().Modified());
    SaveScreenshot(*form, "dropped");
    form->UpdateActions();
    ASSERT_TRUE(form->Action("acPlaylistSave")->isEnabled());
    form->Action("acPlaylistSave")->trigger();
    EXPECT_EQ(own->Count("playlist"), 3);
    // Back on "Library" the panel fills that tab again.
    form->PcMain()->setCurrentIndex(0);
    EXPECT_TRUE(form->PcMain()->currentWidget()->isAncestorOf(form->LibraryPanel()));
}

// The hour keeps only items of its database: a file dropped from outside is refused with the
// database playlist's message naming it, and neither the hour nor the library changes.
TEST_F(DbMainFormTest, AFileDroppedOnTheHourIsRefusedAndNothingChanges) {
    // Dropped files become file items as in the program.
    InstallPlaylistModel();
    form->PcMain()->setCurrentIndex(1);
    Ref<IPlaylist> hour = form->Manager().HourPlaylist();
    form->BrowseTree()->setCurrentIndex(Node("Rock"));
    form->ItemList()->selectAll();
    const Ref<IPlaylistItem> first = form->Manager().Items().SelectionAsPlaylist()->GetItem(0);
    hour->Add(Ref<IInterface>(first));
    DrainEvents(instance);
    // Discards whatever has been collected so far, so that the comparison below sees the messages
    // of this drop alone.
    TakeGuiFailures();
    const int libraryBefore = own->Count("items");
    TTextPlaylistTreeView* view = form->PlaylistView();
    QMimeData files;
    // The file is not created; its name is enough to build an item, and the message names it 'one'
    // from that.
    files.setUrls({QUrl::fromLocalFile(QDir::tempPath() + "/ondavera-drop/one.mp3")});
    const QPoint at = view->visualRect(view->model()->index(0, 0)).center();
    QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    // Files as such are accepted by the view. The refusal comes after the drop, when the
    // database's playlist turns the item away.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    ASSERT_TRUE(DrainEvents(instance));
    EXPECT_EQ(TakeGuiFailures(), std::vector<std::string>{"The item 'one' is not in this database."});
    ASSERT_EQ(hour->GetCount(), 1);
    EXPECT_EQ(hour->GetItem(0)->GetTitle(), first->GetTitle());
    EXPECT_EQ(own->Count("items"), libraryBefore);
    SaveScreenshot(*form, "file-refused");
}

// "New Item" offers the kinds the library takes; an item made in the properties dialog is
// saved into the focused folder and listed there. Cancel adds nothing.
TEST_F(DbMainFormTest, NewItemAddsAnItemToTheFocusedFolder) {
    // The fixture's items took their numbers by hand.
    own->Exec("INSERT INTO sequences (name, value) VALUES ('items_idx_seq', 1000)");
    form->BrowseTree()->setCurrentIndex(Node("Pop"));
    form->UpdateActions();
    EXPECT_TRUE(form->NewItemButton()->isEnabled());
    QAction* streamEntry = nullptr;
    QStringList offered;
    for (QAction* entry : form->NewItemMenu()->actions()) {
        offered << entry->text();
        if (entry->text() == "Stream" && !streamEntry) {
            streamEntry = entry;
        }
    }
    ASSERT_NE(streamEntry, nullptr) << offered.join(", ").toStdString();
    // The library takes the kinds made in the dialog alone; files come in through the storages.
    EXPECT_EQ(offered, (QStringList{"Stream", "Stream (infinite)", "Network file", "Automation Break Point", "Dummy",
                                    "Command", "Silence"}));
    // Counted before both attempts, so Cancel has to leave the number as it is and OK has to raise
    // it by exactly one.
    const int before = own->Count("items");
    {
        TModalScript script({Properties("Fresh", QDialogButtonBox::Cancel)});
        streamEntry->trigger();
    }
    EXPECT_EQ(own->Count("items"), before);
    {
        TModalScript script({[&](QWidget* window) {
            auto* dialog = dynamic_cast<TEditItemForm*>(window);
            ASSERT_NE(dialog, nullptr);
            dialog->URLEdit()->setText("http://127.0.0.1:9/live");
            dialog->TitleEdit()->setText("Fresh");
            SaveScreenshot(*dialog, "new-item");
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        }});
        streamEntry->trigger();
    }
    // Reports each message by its own text, which tells more about a failed save than the counts
    // that follow.
    for (const std::string& failure : TakeGuiFailures()) {
        ADD_FAILURE() << failure;
    }
    EXPECT_EQ(own->Count("items"), before + 1);
    // 7 is "Pop", the folder focused when the dialog was opened. It was empty before, so the list
    // below has to show the new item as its single row.
    EXPECT_EQ(own->Value("SELECT f.folder FROM item_folders f JOIN items i ON i.idx=f.item WHERE i.title='Fresh'"), "7");
    ASSERT_EQ(form->ItemModel()->rowCount(), 1);
    EXPECT_EQ(Cell(0, 1), "Fresh");
    SaveScreenshot(*form, "new-item-listed");
    // "Folders" is no place for an item.
    form->BrowseTree()->setCurrentIndex(Node("Folders"));
    form->UpdateActions();
    EXPECT_FALSE(form->NewItemButton()->isEnabled());
}

// "PFL" of the hour: the whole hour in one container "Playlist PFL", faded as the playout
// fades, handed to the item properties dialog with its pre-listen player.
TEST_F(DbMainFormTest, PFLOfTheHourPreListensTheWholeHourAsOneContainer) {
    form->PcMain()->setCurrentIndex(1);
    form->UpdateActions();
    EXPECT_FALSE(form->Action("acPlaylistPFL")->isEnabled()) << "an empty hour";
    // Written before the action is triggered. The container is expected to take it for both its
    // own fade and the fade between its items, 3000 ms each.
    instance.GetConfig()->WriteInteger(ccMain, "Options", "FadeOutDuration", 3000);
    form->Manager().HourPlaylist()->Add(db->CreatePlaylistItem("1"));
    form->Manager().HourPlaylist()->Add(db->CreatePlaylistItem("2"));
    DrainEvents(instance);
    form->UpdateActions();
    ASSERT_TRUE(form->Action("acPlaylistPFL")->isEnabled());
    // ItemDialogs() gives access to a shared table of functions. The entry is replaced for one
    // call so that the container can be caught without opening a dialog, and the copy is put back
    // right afterwards because the replacement refers to this test's locals.
    const TItemDialogs saved = ItemDialogs();
    Ref<IPlaylistItem> shown;
    ItemDialogs().ShowEditItemFormPFL = [&](QWidget*, IInstanceData*, const Ref<IPlaylistItem>& item, bool playing) {
        shown = item;
        EXPECT_FALSE(playing);
    };
    form->Action("acPlaylistPFL")->trigger();
    ItemDialogs() = saved;
    auto container = Query<IContainerPlaylistItem>(shown);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->GetTitle(), "Playlist PFL");
    EXPECT_EQ(container->GetFadeDuration(), MillisecondsToTimeValue(3000));
    EXPECT_EQ(container->GetInnerFadeDuration(), MillisecondsToTimeValue(3000));
    ASSERT_EQ(container->GetPlaylist()->GetCount(), 2);
    EXPECT_EQ(container->GetPlaylist()->GetItem(0)->GetTitle(), "Alpha");
    EXPECT_EQ(container->GetPlaylist()->GetItem(1)->GetTitle(), "Song 2");
    // The container works with the hour's items without taking them away from it.
    EXPECT_EQ(form->Manager().HourPlaylist()->GetCount(), 2) << "the hour keeps its items";
}

// Errors logged while the program started are reported once the window is made: their
// count, then the system log.
TEST_F(DbMainFormTest, ErrorsOfTheStartAreReportedWithTheLog) {
    // Logged before the second window is made, since the report concerns errors that already exist
    // at that moment. The window of the fixture was made earlier and plays no part.
    instance.GetLogger()->SystemLog(lcError, "Storage offline");
    DrainEvents(instance);
    bool sawViewer = false;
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
    // Both dialogs run inside the constructor, so the script must be in place before this line and
    // its results can be checked directly after it.
    TDBMainForm second(&instance, Ref<IOndaveraDB>(db));
    EXPECT_EQ(script.messages, std::vector<std::string>{"1 error(s) occured during initialization."});
    EXPECT_TRUE(sawViewer);
}

TEST_F(DbMainFormTest, StoragesInUseStayAndUnusedOnesGoWithoutAQuestion) {
    own->Exec("INSERT INTO storages VALUES (1, 'Main', '', '/srv/main'), (2, 'Spare', '', '/srv/spare')");
    // One file in storage 1 is what makes "Main" count as in use; the list shows that number in
    // its last checked column. "Spare" has none.
    own->Exec("INSERT INTO item_filenames (item, storage, filename) VALUES (1, 1, 'a.mp3')");
    // Storages 1 and 2 were numbered by hand, so the sequence starts beyond them for the one added
    // later.
    own->Exec("INSERT INTO sequences (name, value) VALUES ('storages_idx_seq', 10)");
    const std::string added = instance.dir.Folder() + "more";
    std::filesystem::create_directory(added);
    {
        // The menu opens the dialog.
        TModalScript script({[](QWidget* dialog) {
            EXPECT_NE(dynamic_cast<TDBAdminStoragesForm*>(dialog), nullptr);
            dialog->close();
        }});
        form->Action("acAdminStorages")->trigger();
    }
    // A second dialog, shown without a modal loop, so the test can click in it directly while
    // scripts answer the boxes that it opens itself.
    TDBAdminStoragesForm storages(form.get(), Ref<IOndaveraDB>(db), &instance);
    storages.show();
    QTreeWidget* list = storages.List();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), "/srv/main");
    EXPECT_EQ(list->topLevelItem(0)->text(3).toStdString(), "1");
    SaveScreenshot(storages);
    std::vector<std::string> shown;
    {
        TModalScript script({[&](QWidget* box) {
            shown.push_back(qobject_cast<QMessageBox*>(box)->text().toStdString());
            box->close();
        }});
        list->setCurrentItem(list->topLevelItem(0));
        QTest::mouseClick(storages.findChild<QPushButton*>("btnRemove"), Qt::LeftButton);
    }
    EXPECT_EQ(list->topLevelItemCount(), 2);
    list->setCurrentItem(list->topLevelItem(1));
    // No script is in place here: removing an unused storage is expected to go through without any
    // dialog.
    QTest::mouseClick(storages.findChild<QPushButton*>("btnRemove"), Qt::LeftButton);
    EXPECT_EQ(list->topLevelItemCount(), 1);
    {
        TModalScript script({[&](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            files->selectFile(QString::fromStdString(added));
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object. The direct connection makes it run at once, inside this step.
            QMetaObject::invokeMethod(files, "accept", Qt::DirectConnection);
        }});
        QTest::mouseClick(storages.findChild<QPushButton*>("btnAdd"), Qt::LeftButton);
    }
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(shown, std::vector<std::string>{"The storage cannot be removed because it is in use."});
    // "Spare" is gone, and the new storage has its folder both as name and as location, with an
    // empty description.
    EXPECT_EQ(own->Value("SELECT group_concat(name || '=' || defaultLocation || '=' || description) FROM storages"),
              "Main=/srv/main=," + added + "=" + added + "=");
    EXPECT_TRUE(TakeGuiFailures().empty());
}

TEST(DbStorageEditTest, OkNeedsADefaultLocationAndItNamesAnUnnamedStorage) {
    TAdminStoragesEditForm edit(nullptr);
    edit.show();
    EXPECT_FALSE(edit.BtnOk()->isEnabled());
    QTest::keyClicks(edit.findChild<QLineEdit*>("edOverrideLocation"), "/home/studio");
    // A location for this workstation does not replace the default one, so OK stays disabled until
    // the second field is filled.
    EXPECT_FALSE(edit.BtnOk()->isEnabled());
    QTest::keyClicks(edit.findChild<QLineEdit*>("edDefaultLocation"), "/srv/music");
    EXPECT_TRUE(edit.BtnOk()->isEnabled());
    SaveScreenshot(edit);
}

// Reads a file line by line. A newline at the end adds no empty line, and a file that cannot be
// opened gives an empty vector, so a count check fails on a missing export as well.
std::vector<std::string> Lines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(DbMainFormTest, ExportMenuWritesEveryItemWithProgress) {
    // The folder links go first because they refer to items. What remains is the items 1 to 100, a
    // number small enough to check line by line.
    own->Exec("DELETE FROM item_folders");
    own->Exec("DELETE FROM items WHERE idx > 100");
    const std::string file = instance.dir.Folder() + "items.csv";
    auto* menu = form->findChild<QMenu*>("mnuLibraryExport");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text().toStdString(), "CSV file...");
    bool closedByItself = false;
    TModalScript script({[&](QWidget* dialog) {
                             auto* files = qobject_cast<QFileDialog*>(dialog);
                             ASSERT_NE(files, nullptr);
                             files->selectFile(QString::fromStdString(file));
                             QMetaObject::invokeMethod(files, "accept", Qt::DirectConnection);
                         },
                         [&](QWidget* dialog) {
                             ASSERT_NE(dynamic_cast<TProgressForm*>(dialog), nullptr);
                             // The export runs and the dialog closes by itself.
                             closedByItself = RunUntil([dialog] { return !dialog->isVisible(); });
                             dialog->close();
                         }});
    menu->actions()[0]->trigger();
    const std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 100u);
    // Items come in the order of their numbers, padded to eight digits: item 1 is written as
    // 00000001.
    EXPECT_EQ(lines[0].rfind("00000001,Alpha,", 0), 0u) << lines[0];
    EXPECT_TRUE(closedByItself);
    EXPECT_TRUE(TakeGuiFailures().empty());
}

TEST_F(DbMainFormTest, CancellingTheExportAfterTenItemsLeavesTen) {
    own->Exec("DELETE FROM item_folders");
    own->Exec("DELETE FROM items WHERE idx > 100");
    const std::string file = instance.dir.Folder() + "part.csv";
    std::promise<void> cancelled;
    // The hook is stored as a copyable function, and a plain future cannot be copied; a shared one
    // can.
    std::shared_future<void> resume = cancelled.get_future().share();
    TProgressForm progress;
    progress.AutoClose = true;
    progress.SetWork([&](IExportProgress& p) { TCSVDBExporter::Export(Ref<IOndaveraDB>(db), file, p); });
    // The work waits after its tenth item until the button has been pressed.
    progress.SetStepHook([resume](int done) {
        if (done == 10) {
            resume.wait();
        }
    });
    TModalScript script({[&](QWidget* dialog) {
        ASSERT_EQ(dialog, &progress);
        // The bar follows the work through events, so it has to catch up before its value can be
        // compared; the hook keeps it from going beyond 10.
        RunUntil([&] { return progress.Progress()->value() >= 10; });
        EXPECT_EQ(progress.Progress()->value(), 10);
        EXPECT_EQ(progress.Progress()->maximum(), 100);
        SaveScreenshot(progress, "working");
        QTest::mouseClick(progress.BtnCancel(), Qt::LeftButton);
        // Released only after the click. The other way round, the export could write an eleventh
        // item before it learns that it was cancelled.
        cancelled.set_value();
        EXPECT_TRUE(RunUntil([&] { return !progress.isVisible(); }));
    }});
    EXPECT_EQ(progress.exec(), QDialog::Rejected);
    // The ten items written before the cancel stay in the file; it is neither removed nor emptied.
    EXPECT_EQ(Lines(file).size(), 10u);
}

} // namespace
} // namespace ondavera::test
