/*
 * Drives the configuration dialogs of the database connectors the way a user would, then checks
 * what reached the object behind the dialog. Two tests loop over one table of connectors, where a
 * row pairs the values to type with the settings text expected after OK. The later tests run the
 * own database's dialogs against SQLite files and a PostgreSQL server. A click that opens a modal
 * window returns after that window has closed, so a TModalScript holding the answers must exist
 * before the click. Errors shown to the user are collected separately and read with
 * TakeGuiFailures.
 */
#include "database/ui/db_config_forms.h"
#include "database/ui/db_setup_forms.h"
#include "database/ui/db_windows.h"

#include "../database_fixtures.h"
#include "../own_database.h"
#include "db_ui_fixture.h"
#include "core/instance/module.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "database/audimark_database.h"
#include "database/configurable_database.h"
#include "database/database_modules.h"
#include "database/eldodb_database.h"
#include "database/itunes_database.h"
#include "database/playlist_database.h"
#include "database/radiodb2_database.h"
#include "database/ondavera_setup.h"
#include "dialogs/framework/message_dialog.h"
#include "gui/framework/gui_routines.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>

namespace ondavera::test {
namespace {

// An instance with the database modules loaded as the program loads them and their windows
// registered.
class DbConfigFormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        modules = LoadDatabaseModules(instance, true);
    }
    // Finalizing comes first and draining second, both while `instance` is still alive, so events
    // left over from finalizing do not meet a destroyed instance.
    void TearDown() override {
        FinalizeModules(instance, modules);
        DrainEvents(instance);
    }

    // Compares class IDs exactly, including case. An unknown ID records a failure and returns null
    // without ending the test, so a caller that goes on to use the result has to check it or rely
    // on the ID being registered.
    Ref<IDatabase> Create(const std::string& classID) {
        for (const Ref<IFactoryClass>& c : instance.Factory().GetClasses(FactoryCategory::IDatabase)) {
            if (c->GetClassID() == classID) {
                return Query<IDatabase>(c->CreateInstance(&instance));
            }
        }
        ADD_FAILURE() << classID;
        return nullptr;
    }

    // Declared before `modules` and therefore destroyed after it, so the module list is released
    // while the instance it was loaded into still exists.
    TDatabaseInstance instance;
    Ref<TModuleList> modules;
};

// What a user types into a dialog: edits and editable combo boxes by name, check boxes on.
using TEdits = std::map<std::string, std::string>;

// Looks a name up as a line edit first, then as a combo box, then as a check box. The map iterates
// in key order, so "cbProtocol" is set before "edHostname" whatever order the initializer lists
// them in.
void Type(QWidget* dialog, const TEdits& edits) {
    for (const auto& [name, value] : edits) {
        if (auto* edit = dialog->findChild<QLineEdit*>(QString::fromStdString(name))) {
            if (edit->isReadOnly()) {
                // Set by a file dialog, which also allows OK.
                edit->setText(QString::fromStdString(value));
                // Needs a "btnOk" in the dialog; the pointer is used unchecked.
                dialog->findChild<QPushButton*>("btnOk")->setEnabled(true);
            } else {
                // Selecting the old text makes the first key replace it; without this the value
                // would be inserted into whatever the edit already shows.
                edit->selectAll();
                QTest::keyClicks(edit, QString::fromStdString(value));
            }
        } else if (auto* combo = dialog->findChild<QComboBox*>(QString::fromStdString(name))) {
            // Sets the text without needing a matching list entry, so the combo box has to be
            // editable.
            combo->setEditText(QString::fromStdString(value));
        } else if (auto* check = dialog->findChild<QCheckBox*>(QString::fromStdString(name))) {
            // "1" turns the box on and any other value turns it off, matching the "1" and "0" that
            // the settings functions below write for booleans.
            check->setChecked(value == "1");
        } else {
            ADD_FAILURE() << "no control " << name;
        }
    }
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A missing button
// is therefore reported by name, but null still goes back to the caller.
QPushButton* Button(QWidget* dialog, const char* name) {
    auto* button = dialog->findChild<QPushButton*>(name);
    EXPECT_NE(button, nullptr) << name;
    return button;
}

// One row of the connector table. After `edits` are typed and OK is pressed, `settings` called on
// the object must return exactly `typed`, so a change to one of the three usually needs a change
// to the others.
struct TKind {
    const char* classID;
    // What the adapter's GetPriority must return for this object; the rows below use 1 and 2.
    int priority;
    // The dialog class that opens, as the test sees it.
    std::function<bool(TBaseConfigForm*)> isForm;
    TEdits edits;
    // The object's settings as text, in the order of `edits` (without the caption).
    std::function<std::string(const Ref<IDatabase>&)> settings;
    std::string typed;
};

// Built on dynamic_cast, so it accepts F and classes derived from F. A null form gives false.
template <class F> std::function<bool(TBaseConfigForm*)> Is() {
    return [](TBaseConfigForm* form) { return dynamic_cast<F*>(form) != nullptr; };
}

// Joins the five connection settings with "|". The Query result is used unchecked, so the object
// must implement IConfigurableZeosDatabase.
std::string Zeos(const Ref<IDatabase>& db) {
    auto z = Query<IConfigurableZeosDatabase>(db);
    return z->GetProtocol() + "|" + z->GetHost() + "|" + z->GetDatabase() + "|" + z->GetUser() + "|" + z->GetPassword();
}

const TEdits ZeosEdits{{"cbProtocol", "mariadb-10"}, {"edHostname", "db.example"}, {"edDatabase", "music"},
                       {"edUser", "dj"}, {"edPassword", "s3cret"}};
// The values of ZeosEdits in the order Zeos() joins them: protocol, host, database, user,
// password. Keep the two constants in step.
const std::string ZeosTyped = "mariadb-10|db.example|music|dj|s3cret";

// Takes `base` by value, so the shared constant stays unchanged. Inserting into a map keeps an
// existing key, so `more` can add controls but cannot override a value already in `base`.
TEdits With(TEdits base, const TEdits& more) {
    base.insert(more.begin(), more.end());
    return base;
}

// Builds a new table on each call. The tests loop directly over the returned temporary, which the
// range-for keeps alive until the loop ends.
std::vector<TKind> Kinds() {
    return {
        {"eldoDB", 2, Is<TEldoDBDatabaseConfigForm>(), With(ZeosEdits, {{"edBaseDir", "/srv/eldo"}}),
         [](const Ref<IDatabase>& db) { return Zeos(db) + "|" + Query<IEldoDBDatabase>(db)->GetBaseDir(); },
         ZeosTyped + "|/srv/eldo"},
        {"radioDB2", 2, Is<TRadioDB2DatabaseConfigForm>(),
         With(ZeosEdits, {{"edBaseDir", "/srv/r2"}, {"edStripPath", "C:\\Audio"}, {"edPathDelimiter", "\\"},
                          {"edEncoding", "latin1"}}),
         [](const Ref<IDatabase>& db) {
             // The doubled backslashes in this row are C++ escapes: the text compared is C:\Audio
             // for the path and a single backslash for the delimiter.
             auto r = Query<IRadioDB2Database>(db);
             return Zeos(db) + "|" + r->GetBaseDir() + "|" + r->GetStripPath() + "|" + r->GetPathDelimiter() + "|" +
                    r->GetEncoding();
         },
         ZeosTyped + "|/srv/r2|C:\\Audio|\\|latin1"},
        {"SAM4", 1, Is<TBaseConfigurableZeosDatabaseConfigForm>(), ZeosEdits, &Zeos, ZeosTyped},
        {"OndaveraDBLite", 2, Is<TDBLiteConfigForm>(),
         {{"edFilename", "/srv/music.db"}, {"edDatabaseID", "00112233445566778899AABBCCDDEEFF"}},
         [](const Ref<IDatabase>& db) {
             auto l = Query<IOndaveraDBLite>(db);
             return l->GetFilename() + "|" + l->GetDatabaseID();
         },
         "/srv/music.db|00112233445566778899AABBCCDDEEFF"},
        {"OndaveraDBPro", 2, Is<TDBProConfigForm>(),
         {{"edHostname", "pg.example"}, {"edDatabase", "radio"}, {"edUser", "studio"}, {"edPassword", "pw"},
          {"cbProtocol", "postgresql-15"}, {"cbManagementLogin", "1"}, {"edDatabaseID", "ABCDEF"}},
         [](const Ref<IDatabase>& db) {
             // The management login is a check box in the dialog and a bool in the object; writing
             // it as "1" or "0" lets it be compared in the same string as the text settings.
             auto p = Query<IOndaveraDBPro>(db);
             return p->GetHost() + "|" + p->GetDatabase() + "|" + p->GetUser() + "|" + p->GetPassword() + "|" +
                    p->GetProtocol() + "|" + (p->GetManagementLogin() ? "1" : "0") + "|" + p->GetDatabaseID();
         },
         "pg.example|radio|studio|pw|postgresql-15|1|ABCDEF"},
        {"OnTheFly", 1, Is<TOnTheFlyDatabaseConfigForm>(),
         {{"edDirectory", "/srv/folder"}, {"cbCached", "1"}, {"cbAutoRescan", "1"}},
         [](const Ref<IDatabase>& db) {
             auto o = Query<IOnTheFlyDatabase>(db);
             return o->GetDirectory() + "|" + (o->GetCached() ? "1" : "0") + "|" + (o->GetAutoRescan() ? "1" : "0");
         },
         "/srv/folder|1|1"},
        {"iTunes", 1, Is<TiTunesDatabaseConfigForm>(),
         {{"edFilename", "/srv/lib.xml"}, {"edSubstPathFrom", "C:/Music"}, {"edSubstPathTo", "/srv/music"},
          {"edPlaylistPattern", "Hour-%h"}},
         [](const Ref<IDatabase>& db) {
             auto i = Query<IiTunesDatabase>(db);
             return i->GetMusicLibrary() + "|" + i->GetSubstPathFrom() + "|" + i->GetSubstPathTo() + "|" +
                    i->GetPlaylistPattern();
         },
         "/srv/lib.xml|C:/Music|/srv/music|Hour-%h"},
        {"audimark", 1, Is<TaudimarkDatabaseConfigForm>(), {{"edUser", "station"}, {"edPassword", "pa55"}},
         [](const Ref<IDatabase>& db) {
             auto a = Query<IaudimarkDatabase>(db);
             return a->GetUser() + "|" + a->GetPassword();
         },
         "station|pa55"},
    };
}

TEST_F(DbConfigFormsTest, EachConnectorOpensItsOwnDialogAtItsPriority) {
    for (const TKind& kind : Kinds()) {
        SCOPED_TRACE(kind.classID);
        Ref<IDatabase> db = Create(kind.classID);
        // Ends the test on null, since the adapter lookup and the form below need a real object.
        ASSERT_TRUE(db);
        Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(&instance, db);
        ASSERT_TRUE(adapter);
        EXPECT_EQ(adapter->GetPriority(db), kind.priority);
        // The form has no parent widget to delete it, so the unique_ptr owns it and frees it at
        // the end of the round.
        std::unique_ptr<TBaseConfigForm> form(adapter->CreateEmbedded(nullptr, &instance, db));
        EXPECT_TRUE(kind.isForm(form.get()));
        // The custom caption's page is there in every one of them.
        auto* pages = form->findChild<QTabWidget*>("pcMain");
        ASSERT_NE(pages, nullptr);
        // indexOf gives -1 for a widget that is not a page and also for null, so this one check
        // covers both a missing "tsMisc" and one that is not in the tab control.
        EXPECT_GE(pages->indexOf(form->findChild<QWidget*>("tsMisc")), 0);
        form->SetEmbedded(false);
        form->show();
        // A tab widget shows one page at a time, so a page has to be made current before its
        // picture is taken. Class ID and tab text together keep the pictures of different
        // connectors apart.
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            SaveScreenshot(*form, std::string(kind.classID) + "-" + pages->tabText(i).toStdString());
        }
    }
    // Nothing else answers for an object that is no database.
    EXPECT_FALSE(FindConfigFormAdapter(&instance, Ref<IInterface>(TStringsAdapter::Create())));
}

// For each connector the Cancel round runs first, on an untouched object, so `before` holds its
// initial settings. The OK round then uses the same object and the same edits, which shows that
// the button makes the difference.
TEST_F(DbConfigFormsTest, OkAppliesCancelLeavesAndTheSettingsComeBack) {
    for (const TKind& kind : Kinds()) {
        SCOPED_TRACE(kind.classID);
        Ref<IDatabase> db = Create(kind.classID);
        const std::string before = kind.settings(db);
        {
            // The step runs while ConfigureObject is waiting in its dialog. The braces end this
            // script before the next one is created.
            TModalScript script({[&](QWidget* dialog) {
                Type(dialog, kind.edits);
                Type(dialog, {{"edCustomCaption", "Changed"}});
                QTest::mouseClick(Button(dialog, "btnCancel"), Qt::LeftButton);
            }});
            // ConfigureObject reports the outcome: false after Cancel, true after OK.
            EXPECT_FALSE(ConfigureObject(&instance, db));
        }
        EXPECT_EQ(kind.settings(db), before);
        EXPECT_EQ(db->GetCustomCaption(), "");
        {
            TModalScript script({[&](QWidget* dialog) {
                Type(dialog, kind.edits);
                Type(dialog, {{"edCustomCaption", "Studio 2"}});
                QTest::mouseClick(Button(dialog, "btnOk"), Qt::LeftButton);
            }});
            EXPECT_TRUE(ConfigureObject(&instance, db));
            // Applying valid values must not raise a message box.
            EXPECT_TRUE(script.messages.empty());
        }
        EXPECT_EQ(kind.settings(db), kind.typed);
        EXPECT_EQ(db->GetCustomCaption(), "Studio 2");
        EXPECT_TRUE(TakeGuiFailures().empty());

        // Written to "database" and read into a new object, the dialog shows the same values.
        db->SaveConfig("Database3");
        Ref<IDatabase> again = Create(kind.classID);
        again->LoadConfig("Database3");
        EXPECT_EQ(kind.settings(again), kind.typed);
        EXPECT_EQ(again->GetCustomCaption(), "Studio 2");
        std::unique_ptr<TBaseConfigForm> form(FindConfigFormAdapter(&instance, again)->CreateEmbedded(nullptr, &instance, again));
        // Compares line edits only. Combo boxes and check boxes give a null edit here and are
        // skipped; their values were already covered by the settings comparison above.
        for (const auto& [name, value] : kind.edits) {
            if (auto* edit = form->findChild<QLineEdit*>(QString::fromStdString(name))) {
                EXPECT_EQ(edit->text().toStdString(), value) << name;
            }
        }
    }
}

TEST_F(DbConfigFormsTest, ProtocolListNamesEveryDriverAndATypedOneIsKept) {
    Ref<IDatabase> db = Create("SAM4");
    TBaseConfigurableZeosDatabaseConfigForm form(nullptr, &instance, db);
    QStringList items;
    for (int i = 0; i < form.CbProtocol()->count(); ++i) {
        items << form.CbProtocol()->itemText(i);
    }
    for (const char* protocol : {"sqlite-3", "postgresql-8", "mysql"}) {
        EXPECT_TRUE(items.contains(protocol)) << protocol;
    }
    // setEditText leaves the combo box's current index alone, so this value arrives in the object
    // only if Apply takes the text and not the selected entry.
    form.CbProtocol()->setEditText("postgresql-16");
    form.Apply();
    EXPECT_EQ(Query<IConfigurableZeosDatabase>(db)->GetProtocol(), "postgresql-16");
}

TEST_F(DbConfigFormsTest, ITunesSampleFollowsThePatternAtTheInstancesTime) {
    // Fixes the time before the form is built, because the sample is checked straight after
    // construction. With 14 March 2009, 07:30, the default pattern gives "Ondavera-2009-03-14-07".
    instance.clock.clock.SetNow(EncodeDateTime(2009, 3, 14, 7, 30, 0, 0));
    Ref<IDatabase> db = Create("iTunes");
    TiTunesDatabaseConfigForm form(nullptr, &instance, db);
    EXPECT_EQ(form.LblPlaylistPatternSample()->text().toStdString(), "Ondavera-2009-03-14-07");
    auto* pattern = form.findChild<QLineEdit*>("edPlaylistPattern");
    pattern->selectAll();
    // Typed as real key presses, so the sample must follow the edit without Apply. %D becomes 14
    // and %h becomes 07, with the hour padded to two digits.
    QTest::keyClicks(pattern, "Day %D hour %h");
    EXPECT_EQ(form.LblPlaylistPatternSample()->text().toStdString(), "Day 14 hour 07");
    form.show();
    SaveScreenshot(form);
}

// ---- the own database's dialogs on real database files and the real server

// Answers a file dialog with a file name.
TModalScript::TStep ChooseFile(const std::string& file) {
    // Captures the name by value, since the step runs after ChooseFile has returned. The ASSERT
    // below leaves this lambda only, not the test.
    return [file](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        files->selectFile(QString::fromStdString(file));
        // Queued: an overwrite question it raises is the next modal window.
        QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
    };
}

// For standard message boxes. The box must have the given button, because QMessageBox::button
// returns null for one it lacks and the result is clicked unchecked.
TModalScript::TStep Press(QMessageBox::StandardButton button) {
    return [button](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        box->button(button)->click();
    };
}

// Presses a button of a message box with the caller's captions, noting its text.
TModalScript::TStep PressCaption(const std::string& caption, std::vector<std::string>* texts = nullptr) {
    // `texts` is kept as a pointer, so the vector must outlive the script. The message is noted
    // before the click, while the dialog is certain to be open.
    return [caption, texts](QWidget* dialog) {
        if (auto* form = dynamic_cast<TMessageForm*>(dialog); form && texts) {
            texts->push_back(form->MessageLabel()->text().toStdString());
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            // Matches the caption exactly, so a mnemonic "&" in a button's text would count as a
            // difference.
            if (button->text().toStdString() == caption) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << caption;
        // Closes the dialog after the failure so that the modal call waiting on it can return
        // instead of blocking the test run.
        dialog->close();
    };
}

std::string Config(const std::string& file, const std::string& sql) {
    Ref<IZConnection> c = DriverManager().GetConnection("zdbc:sqlite-3:" + file);
    Ref<IZResultSet> rows = c->CreateStatement()->ExecuteQuery(sql);
    std::string value = rows->Next() ? rows->GetString(1) : "<none>";
    rows->Close();
    return value;
}

TEST_F(DbConfigFormsTest, LocalFormCreatesANewDatabaseAndKeepsOkOffUntilAFileIsChosen) {
    Ref<IDatabase> db = Create("OndaveraDBLite");
    TDBLiteConfigForm form(nullptr, &instance, db);
    form.show();
    EXPECT_FALSE(form.BtnOk()->isEnabled());
    SaveScreenshot(form, "empty");

    const std::string file = instance.dir.Folder() + "new.db";
    {
        // A file of that name is replaced.
        std::ofstream(file) << "not a database";
        // Three windows appear in this order: the file dialog, the overwrite question and the
        // completion message. The file dialog is not counted as a message, so two are expected and
        // index 1 is the completion text.
        TModalScript script({ChooseFile(file), Press(QMessageBox::Yes), Press(QMessageBox::Ok)});
        QTest::mouseClick(Button(&form, "btnNew"), Qt::LeftButton);
        ASSERT_EQ(script.messages.size(), 2u);
        EXPECT_EQ(script.messages[1], "Setup completed successfully.");
    }
    EXPECT_TRUE(TakeGuiFailures().empty());
    EXPECT_EQ(form.EdFilename()->text().toStdString(), file);
    EXPECT_TRUE(form.BtnOk()->isEnabled());
    const std::string id = form.EdDatabaseID()->text().toStdString();
    EXPECT_EQ(id.size(), 32u);
    // The ID shown in the form must be the one stored in the file, not merely one of the right
    // length.
    EXPECT_EQ(Config(file, "SELECT value FROM config WHERE name='dbid'"), id);
    EXPECT_EQ(Config(file, "SELECT value FROM config WHERE name='schemaversion'"), "11");
    EXPECT_EQ(Config(file, "SELECT name FROM stations WHERE idx=1"), "Default");
    // The default station takes idx 1, so the sequence must already stand at 1 for the next
    // station not to reuse that number.
    EXPECT_EQ(Config(file, "SELECT value FROM sequences WHERE name='stations_idx_seq'"), "1");
    SaveScreenshot(form, "created");

    QTest::mouseClick(form.BtnOk(), Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    auto lite = Query<IOndaveraDBLite>(db);
    EXPECT_EQ(lite->GetFilename(), file);
    EXPECT_EQ(lite->GetDatabaseID(), id);
}

TEST_F(DbConfigFormsTest, OpeningAFileWithoutItsIdChangesNothing) {
    TOwnDatabase own(instance, TForm::Lite);
    const std::string bare = instance.dir.Folder() + "bare.db";
    // The config table exists but has no rows, so the lookup fails for want of an ID and not for
    // want of a table.
    DriverManager().GetConnection("zdbc:sqlite-3:" + bare)->CreateStatement()->Execute(
        "CREATE TABLE config (name VARCHAR, value VARCHAR)");
    Ref<IDatabase> db = Create("OndaveraDBLite");
    TDBLiteConfigForm form(nullptr, &instance, db);
    form.show();
    {
        // One step is enough: the error arrives through TakeGuiFailures and opens no window that
        // the script would have to answer.
        TModalScript script({ChooseFile(bare)});
        QTest::mouseClick(Button(&form, "btnSelectFilename"), Qt::LeftButton);
    }
    EXPECT_EQ(TakeGuiFailures(), std::vector<std::string>{"Database ID not found in config table."});
    EXPECT_EQ(form.EdFilename()->text().toStdString(), "");
    EXPECT_EQ(form.EdDatabaseID()->text().toStdString(), "");
    EXPECT_FALSE(form.BtnOk()->isEnabled());

    {
        // Uses the same form again, so the failed choice must not stop a valid file from being
        // accepted.
        TModalScript script({ChooseFile(own.Filename())});
        QTest::mouseClick(Button(&form, "btnSelectFilename"), Qt::LeftButton);
    }
    EXPECT_EQ(form.EdFilename()->text().toStdString(), own.Filename());
    EXPECT_EQ(form.EdDatabaseID()->text().toStdString(), TOwnDatabase::DatabaseID);
    EXPECT_TRUE(form.BtnOk()->isEnabled());
}

// The upgrade goes one version at a time. From 7, script 8 succeeds and its version number is
// kept, then script 9 fails on the missing table, so both the stored version and the label must
// end at 8.
TEST_F(DbConfigFormsTest, UpgradeFromSevenStopsAtEightWhenNineFails) {
    TOwnDatabase own(instance, TForm::Lite);
    // Version 7 as far as scripts 8 and 9 look: the view script 8 reads, no artists column,
    // and no folder table for script 9 to copy.
    own.Exec("ALTER TABLE items DROP COLUMN artists");
    own.Exec("CREATE VIEW v_items AS SELECT idx, title, duration, 'A' AS artist, xmltype FROM items");
    own.Exec("DROP TABLE item_folders");
    own.Exec("UPDATE config SET value='7' WHERE name='schemaversion'");

    Ref<IDatabase> db = own.Open();
    TDBLiteConfigForm form(nullptr, &instance, db);
    form.show();
    form.PageControl()->setCurrentWidget(form.findChild<QWidget*>("tsUpgrade"));
    {
        TModalScript script({Press(QMessageBox::Ok)});
        QTest::mouseClick(Button(&form, "btnUpgradeCheck"), Qt::LeftButton);
        EXPECT_EQ(script.messages, std::vector<std::string>{"Your database schema needs to be upgraded."});
    }
    EXPECT_EQ(form.LblUpgradeCurrent()->text(), "7");
    EXPECT_TRUE(form.BtnUpgradeUpgrade()->isEnabled());
    SaveScreenshot(form, "version7");

    // The upgrade runs on a worker: held there, the window still paints its progress with
    // its controls off, and Escape does not close it.
    std::atomic<bool> held{false};
    // Holds the worker: the hook sets `held` and waits on the future, and the timer below fulfils
    // the promise once it has looked at the window.
    std::promise<void> release;
    std::future<void> released = release.get_future();
    TBaseDBConfigForm::SchemaWorkHook = [&] {
        held = true;
        released.wait();
    };
    bool seenWorking = false;
    QTimer watch;
    // The upgrade click does not return until the work is done, so the running state can be seen
    // only from a timer that fires meanwhile. The checks use EXPECT because an ASSERT would return
    // before set_value and leave the worker waiting forever.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Skips ticks that come before the worker is held and those after the first look.
        // Fulfilling the promise twice would throw.
        if (seenWorking || !held) {
            return;
        }
        // Set before the checks, so a tick that arrives while they run returns at once.
        seenWorking = true;
        EXPECT_TRUE(form.SchemaWorking());
        EXPECT_TRUE(form.PbSchema()->isVisible());
        EXPECT_FALSE(form.PnlMain()->isEnabled());
        EXPECT_FALSE(form.BtnCancel()->isEnabled());
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_TRUE(form.isVisible());
        SaveScreenshot(form, "upgrading");
        release.set_value();
    });
    watch.start(5);
    QTest::mouseClick(form.BtnUpgradeUpgrade(), Qt::LeftButton);
    // The hook is static and captures locals of this test by reference, so it must be cleared
    // before they go out of scope.
    TBaseDBConfigForm::SchemaWorkHook = nullptr;
    // Without this, the test could pass although the timer's checks had not run.
    EXPECT_TRUE(seenWorking);
    EXPECT_FALSE(form.SchemaWorking());
    EXPECT_FALSE(form.PbSchema()->isVisible());
    EXPECT_TRUE(form.BtnCancel()->isEnabled());
    const std::vector<std::string> failures = TakeGuiFailures();
    ASSERT_EQ(failures.size(), 1u);
    // rfind with position 0 tests for a prefix. Only the start of the message and the failing
    // query are compared, which leaves the driver's own error text free to vary.
    EXPECT_EQ(failures[0].rfind("Error upgrading to version 9: SQL Error: \"", 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find("Query: \"CREATE TEMP TABLE upgrade_item_folders"), std::string::npos) << failures[0];
    EXPECT_EQ(own.Value("SELECT value FROM config WHERE name='schemaversion'"), "8");
    EXPECT_EQ(form.LblUpgradeCurrent()->text(), "8");
    // The object's own state is no business of the dialog.
    EXPECT_EQ(db->GetState(), dsDisconnected);
}

TEST_F(DbConfigFormsTest, UpgradeOfACurrentDatabaseSaysSo) {
    TOwnDatabase own(instance, TForm::Lite);
    TDBLiteConfigForm form(nullptr, &instance, own.Open());
    TModalScript script({Press(QMessageBox::Ok), Press(QMessageBox::Ok)});
    QTest::mouseClick(Button(&form, "btnUpgradeCheck"), Qt::LeftButton);
    EXPECT_FALSE(form.BtnUpgradeUpgrade()->isEnabled());
    // Called directly because the button is disabled for a current database. With nothing to run,
    // it still reports completion, which uses the second answer of the script.
    form.UpgradeSchema();
    EXPECT_EQ(script.messages, (std::vector<std::string>{"Your database schema is up to date.",
                                                         "Upgrade completed successfully."}));
    EXPECT_EQ(form.LblUpgradeCurrent()->text(), "?");
}

// Inherits the module setup and Create. Open leaves the password and the database ID untyped, and
// the tests below depend on starting with an empty ID.
class DbProConfigFormTest : public DbConfigFormsTest {
protected:
    // The dialog over the server database, its connection typed in but not applied.
    std::unique_ptr<TDBProConfigForm> Open(TOwnDatabase& own, Ref<IDatabase>& db) {
        // Replaces the caller's reference with a new object, so a second call starts from
        // unconfigured settings.
        db = Create("OndaveraDBPro");
        auto form = std::make_unique<TDBProConfigForm>(nullptr, &instance, db);
        TPostgresServer& server = SharedPostgresServer();
        own.Open(); // the settings of Database0 name the test database
        // Socket folder and port go into the one host field as folder:port.
        Type(form.get(), {{"edHostname", server.SocketFolder() + ":" + std::to_string(server.Port())},
                          {"edDatabase", instance.GetConfig()->ReadString(ccDatabase, "Database0", "Database", "")},
                          {"edUser", TPostgresServer::User()},
                          {"cbProtocol", "postgresql-8"}});
        form->show();
        return form;
    }
};

TEST_F(DbProConfigFormTest, TestAndRetrieveUseTheTypedValues) {
    TOwnDatabase own(instance, TForm::Pro);
    Ref<IDatabase> db;
    auto form = Open(own, db);
    {
        // One script serves both clicks; its answers are used in order, first for the connection
        // test and then for the ID retrieval.
        TModalScript script({Press(QMessageBox::Ok), Press(QMessageBox::Ok)});
        QTest::mouseClick(Button(form.get(), "btnTest"), Qt::LeftButton);
        QTest::mouseClick(Button(form.get(), "btnRetrieveDatabaseID"), Qt::LeftButton);
        EXPECT_EQ(script.messages, (std::vector<std::string>{"Database parameters OK.",
                                                             "Database ID retrieved successfully."}));
    }
    EXPECT_TRUE(TakeGuiFailures().empty());
    EXPECT_EQ(form->EdDatabaseID()->text().toStdString(), TOwnDatabase::DatabaseID);
    // Nothing reached the object before OK.
    EXPECT_EQ(Query<IOndaveraDBPro>(db)->GetHost(), "");
    for (const char* page : {"tsConnection", "tsSetup", "tsAdvanced"}) {
        form->PageControl()->setCurrentWidget(form->findChild<QWidget*>(page));
        SaveScreenshot(*form, page);
    }

    // Without the row, the edit stays empty and the error is shown.
    own.Exec("DELETE FROM config WHERE name='dbid'");
    // The earlier retrieval filled this edit. It is cleared so that the final check shows the
    // failed retrieval wrote nothing.
    form->EdDatabaseID()->clear();
    QTest::mouseClick(Button(form.get(), "btnRetrieveDatabaseID"), Qt::LeftButton);
    EXPECT_EQ(TakeGuiFailures(), std::vector<std::string>{"Database ID not found in config table."});
    EXPECT_EQ(form->EdDatabaseID()->text().toStdString(), "");
}

// Covers the three answers to the question asked on OK with an empty ID: Cancel keeps the form
// open and applies nothing, Yes retrieves the ID and accepts, No accepts with the ID still empty.
TEST_F(DbProConfigFormTest, AnEmptyIdAsksAndTheAnswerDecides) {
    TOwnDatabase own(instance, TForm::Pro);
    Ref<IDatabase> db;
    auto form = Open(own, db);
    const char* question = "Database ID has not yet been retrieved. Do you want to retrieve it now?";
    std::vector<std::string> asked;
    {
        TModalScript script({PressCaption("Cancel", &asked)});
        QTest::mouseClick(form->BtnOk(), Qt::LeftButton);
    }
    EXPECT_EQ(asked, std::vector<std::string>{question});
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Query<IOndaveraDBPro>(db)->GetHost(), "");
    {
        TModalScript script({PressCaption("Yes")});
        QTest::mouseClick(form->BtnOk(), Qt::LeftButton);
    }
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(Query<IOndaveraDB>(db)->GetDatabaseID(), TOwnDatabase::DatabaseID);
    EXPECT_EQ(Query<IOndaveraDBPro>(db)->GetProtocol(), "postgresql-8");

    // Open puts a new object into `db`, so the ID retrieved by the first form cannot show up in
    // the check after "No".
    auto second = Open(own, db);
    {
        TModalScript script({PressCaption("No")});
        QTest::mouseClick(second->BtnOk(), Qt::LeftButton);
    }
    EXPECT_EQ(second->result(), QDialog::Accepted);
    EXPECT_EQ(Query<IOndaveraDB>(db)->GetDatabaseID(), "");
    EXPECT_TRUE(TakeGuiFailures().empty());
}

} // namespace
} // namespace ondavera::test
