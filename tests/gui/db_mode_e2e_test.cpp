// The database manager in the real program under Xvfb, driven with real X input: `-mode db` on
// a configuration with one local database opens the manager without a question; items found by
// a search are dragged onto a folder (leaving the folder they were in), one of them is
// pre-listened and heard on a PulseAudio sink, an hour is generated from a template that draws
// from that folder and saved; closed and started again, the manager shows the saved hour.

#include "database/ondavera_db_forms.h"
#include "database/ondavera_setup.h"
#include "database/ui/db_main_form.h"
#include "database_fixtures.h"
#include "gui/support/gui_test.h"
#include "gui/support/program_e2e.h"
#include "support/threads.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <csignal>
#include <thread>

namespace ondavera::test {
namespace {

constexpr auto WaitFor = TXvfbSession::WaitFor;

// Folder 1 "Evening", folder 2 "Morning"; template 1 draws three items from "Morning".
constexpr int Morning = 2;

// Where the user clicks, relative to the manager's window, learnt from the same window built
// in this process over the same file.
struct TPlaces {
    QPoint search;
    QRect listTop;           // the item list's first four rows
    QPoint rows[3];          // the first three rows of the list, in the title column
    QPoint folders, morning, evening; // browse tree nodes, the folders once "Folders" is open
    QPoint pflStart, pflStop;
    QRect pflTime;
    QPoint playlistTab, generateArrow, save, playlistPFL;
    QRect saveButton;
    QRect templateEntry;     // in the generate menu, relative to the menu
    QRect playlistTop;       // the hour playlist's first rows
    QRect hour;              // the hour playlist's rows, all of them
    QRect status;            // the status bar
    int found = 0;           // what the search lists in this process
};

QModelIndex Child(const QAbstractItemModel& model, const QModelIndex& parent, const QString& caption) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        if (model.index(row, 0, parent).data().toString() == caption) {
            return model.index(row, 0, parent);
        }
    }
    return {};
}

// On the Playlist tab (`playlistTab`) the library panel stands below the hour: its places are
// learnt there.
TPlaces Learn(const std::string& file, const std::string& id, QSize size, const std::string& text,
              bool playlistTab = false) {
    TPlaces places;
    TDatabaseInstance instance;
    Ref<TOndaveraDBLite> db = MakeRef<TOndaveraDBLite>(&instance);
    db->SetFilename(file);
    db->SetDatabaseID(id);
    db->Connect();
    {
        TDBMainForm form(&instance, Ref<IOndaveraDB>(db));
        // After the show, which places the window as its settings say.
        form.show();
        QApplication::processEvents();
        form.resize(size);
        QApplication::processEvents();
        EXPECT_EQ(form.size(), size);
        auto at = [&](const QWidget* w, QPoint p) { return w->mapTo(&form, p); };
        auto centre = [&](const QWidget* w) { return at(w, w->rect().center()); };
        // The page's layout runs on a request its show posts.
        auto showTab = [&](int tab) {
            form.PcMain()->setCurrentIndex(tab);
            QApplication::processEvents();
            form.PcMain()->currentWidget()->layout()->activate();
            QApplication::processEvents();
        };
        if (playlistTab) {
            showTab(1);
        }

        // "Folders" opened as the user opens it (focused, Right): its folders below it.
        QTreeView* tree = form.BrowseTree();
        const QModelIndex folders = Child(*tree->model(), tree->model()->index(0, 0), "Folders");
        EXPECT_TRUE(folders.isValid());
        // On a node's caption, which starts at its rectangle's left.
        auto caption = [&](const QModelIndex& node) {
            const QRect r = tree->visualRect(node);
            return at(tree->viewport(), QPoint(r.left() + 20, r.center().y()));
        };
        places.folders = caption(folders);
        tree->expand(folders);
        QApplication::processEvents();
        const QModelIndex morning = Child(*tree->model(), folders, "Morning");
        EXPECT_TRUE(morning.isValid());
        places.morning = caption(morning);
        places.evening = caption(Child(*tree->model(), folders, "Evening"));

        QLineEdit* search = form.EdSearch();
        places.search = centre(search);
        QTreeView* list = form.ItemList();
        places.listTop = QRect(at(list->viewport(), QPoint(0, 0)), QSize(list->viewport()->width(), 70));
        search->setText(QString::fromStdString(text));
        search->returnPressed();
        QApplication::processEvents();
        places.found = form.ItemModel()->rowCount();
        for (int row = 0; row < 3; ++row) {
            places.rows[row] = at(list->viewport(), list->visualRect(form.ItemModel()->index(row, 1)).center());
        }
        places.pflStart = centre(form.BtnPFLStart());
        places.pflStop = centre(form.BtnPFLStop());
        places.pflTime = QRect(at(form.PFLTime(), QPoint(0, 0)), form.PFLTime()->size());

        QTabBar* tabs = form.PcMain()->tabBar();
        places.playlistTab = at(tabs, tabs->tabRect(1).center());
        showTab(1);
        auto* generate = form.findChild<QToolButton*>("tbPlaylistGenerate");
        const int arrow = generate->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, generate);
        places.generateArrow = at(generate, QPoint(generate->width() - arrow / 2 - 1, generate->height() / 2));
        form.FillGenerateMenu();
        for (QAction* entry : form.GenerateMenu()->actions()) {
            if (entry->text() == "Morning hour") {
                places.templateEntry = form.GenerateMenu()->actionGeometry(entry);
            }
        }
        QWidget* save = form.findChild<QToolBar*>("tbPlaylist")->widgetForAction(form.Action("acPlaylistSave"));
        places.save = centre(save);
        places.saveButton = QRect(at(save, QPoint(0, 0)), save->size());
        places.playlistPFL =
            centre(form.findChild<QToolBar*>("tbPlaylist")->widgetForAction(form.Action("acPlaylistPFL")));
        QWidget* rows = form.findChild<QAbstractItemView*>("lvPlaylist")->viewport();
        places.playlistTop = QRect(at(rows, QPoint(0, 0)), QSize(rows->width(), 40));
        places.hour = QRect(at(rows, QPoint(0, 0)), rows->size());
        QWidget* status = form.findChild<QWidget*>("sbMessages");
        EXPECT_NE(status, nullptr);
        if (status) {
            places.status = QRect(at(status, QPoint(0, 0)), status->size());
        }
    }
    db->Disconnect();
    return places;
}

// What the test reads from the database file while the program has it open.
std::string Value(const std::string& file, const std::string& sql) {
    Ref<IZResultSet> rows = LiteSetupConnection(file)->CreateStatement()->ExecuteQuery(sql);
    return rows->Next() && !rows->IsNull(1) ? rows->GetString(1) : std::string();
}

double ToneOf(int item) {
    return item == 7 ? 700.0 : 1000.0 + 100.0 * (item - 70);
}

// A library in a local database file that database.ini in `dir` names: items 1 to 300,
// "Tone n" by "Generator", each with its file name, and "Tone 7" and "Tone 70" to "Tone 79" with
// their sound; folder 1 "Evening" holds items 7 and 200, folder 2 "Morning" none; template 1
// draws three items from "Morning". The database's file; its identifier in `id`.
std::string MakeToneLibrary(const TTempDir& dir, std::string& id) {
    const std::string file = dir.Folder() + "music.db";
    id = CreateLiteDatabase(file);
    const std::string tones = dir.Folder() + "tones/";
    std::filesystem::create_directories(tones);
    // "Tone 7" and "Tone 70" to "Tone 79" have their sound; every item has its file name.
    for (int item : {7, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79}) {
        WriteToneSteps(tones + "tone" + std::to_string(item) + ".wav", {{ToneOf(item), 4.0}});
    }
    {
        Ref<IZStatement> sql = LiteSetupConnection(file)->CreateStatement();
        sql->Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                     "INSERT INTO items (idx, title, artists, type, duration, totalduration, xmltype) "
                     "SELECT i, 'Tone ' || i, 'Generator', 'Music', 4, 4, 'File' FROM n");
        // Read items take their artists from here, as saved items have them.
        sql->Execute("INSERT INTO item_artists (item, pos, artist) SELECT idx, 0, 'Generator' FROM items");
        sql->Execute("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Tones', '', '" +
                     tones + "')");
        sql->Execute("INSERT INTO item_filenames (item, storage, filename) SELECT idx, 1, 'tone' || idx || '.wav' "
                     "FROM items");
        sql->Execute("INSERT INTO folders (idx, station, parent, name) VALUES (1, 1, NULL, 'Evening'), "
                     "(2, 1, NULL, 'Morning')");
        sql->Execute("INSERT INTO item_folders (item, station, folder) VALUES (7, 1, 1), (200, 1, 1)");
        sql->Execute("INSERT INTO templates (idx, name, description) VALUES (1, 'Morning hour', '')");
        sql->Execute("INSERT INTO templateitems (template, pos, folder, fixed) VALUES (1, 0, 2, 0), (1, 1, 2, 0), "
                     "(1, 2, 2, 0)");
    }
    std::ofstream(dir.Path() / "database.ini")
        << "[Database0]\nType=OndaveraDBLite\nDatabaseID=" << id << "\nFilename=" << file << "\n";
    return file;
}

// A drag with the pointer, paced as a hand moves, with the button down from `from` to `to`.
void Drag(const TXvfbSession& x, QPoint from, QPoint to) {
    auto point = [](QPoint p) { return std::to_string(p.x()) + " " + std::to_string(p.y()); };
    (void)x.Run("xdotool mousemove " + point(from) + " mousedown 1 mousemove " + point(from + QPoint(8, 0)) +
                " mousemove " + point(from + QPoint(30, 0)) + " sleep 0.3 mousemove " + point((from + to) / 2) +
                " sleep 0.3 mousemove " + point(to) + " sleep 0.3 mousemove " + point(to + QPoint(2, 0)) +
                " sleep 0.3 mouseup 1");
}

// The manager started on `folder` (its database.ini), and its window in `window` once shown.
pid_t LaunchManager(TXvfbSession& x, const std::string& folder, const std::vector<std::string>& environment,
                    const std::string& log, std::string& window) {
    const pid_t pid = x.Launch({ONDAVERA_PROGRAM, "-mode", "db", "-configdir", folder}, environment, log);
    EXPECT_TRUE(WaitFor([&] {
        const auto named = x.WindowsNamed("^OndaveraDB - ");
        window = named.empty() ? std::string() : named.front();
        return !window.empty();
    })) << FileText(log);
    return pid;
}

// The manager closed as a window manager closes it: the program ends, and its log (of every
// run) holds no sanitizer report.
void CloseManager(TXvfbSession& x, const std::string& window, pid_t program, const std::string& log) {
    (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + window);
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << FileText(log);
    const std::string debug = FileText(log);
    EXPECT_EQ(debug.find("ERROR: AddressSanitizer"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("runtime error"), std::string::npos) << debug;
}

// The manager's window on the root at `origin`: its areas as images (files in `folder`), and
// waits that leave a screenshot of where they stopped.
struct TManagerScreen {
    const TXvfbSession& x;
    QPoint origin;
    std::string folder;

    QImage Grab(const QRect& area, const std::string& name) const {
        return test::Grab(x, area.translated(origin), folder + name + ".png");
    }
    bool Until(const std::string& what, const std::function<bool()>& done) const {
        const bool ok = WaitFor(done);
        if (!ok) {
            x.Screenshot("DbModeEndToEnd-stuck-" + what);
        }
        return ok;
    }
    // `area` drawn with text, unlike `before`, and the same on two looks in a row; the image.
    QImage Settled(const QRect& area, const std::string& name, const QImage& before = {}) const {
        QImage shown;
        const bool settled = Until(name, [&] {
            const QImage now = Grab(area, name);
            const bool still = now == shown && now != before && HasDarkPixels(now);
            shown = now;
            return still;
        });
        return settled ? shown : QImage();
    }
};

TEST(DbModeEndToEndTest, ItemsFiledSearchedPreListenedAndAnHourGeneratedSavedAndReopened) {
    TTempDir dir;
    std::string id;
    const std::string file = MakeToneLibrary(dir, id);
    TXvfbSession x(dir.Folder());
    ASSERT_TRUE(x.Start());
    TPulseCapture sound(dir.Folder());
    ASSERT_TRUE(sound.Start());
    const std::string log = dir.Folder() + "program.log";
    std::string window;
    auto launch = [&] { return LaunchManager(x, dir.Folder(), sound.ProgramEnvironment(), log, window); };
    const pid_t program = launch();
    ASSERT_GT(program, 0);
    ASSERT_FALSE(window.empty());
    const auto box = x.Geometry(window);
    const TPlaces places = Learn(file, id, QSize(box.width, box.height), "Tone 7");
    // "Tone 7" and "Tone 70" to "Tone 79".
    ASSERT_EQ(places.found, 11);
    ASSERT_FALSE(places.templateEntry.isNull());
    const QPoint origin(box.x, box.y);
    const TManagerScreen screen{x, origin, dir.Folder()};
    auto grab = [&](const QRect& area, const std::string& name) { return screen.Grab(area, name); };
    auto Until = [&](const std::string& what, const std::function<bool()>& done) { return screen.Until(what, done); };
    // The tree drawn and still: the window's first show has run.
    const QRect foldersRow(places.folders - QPoint(18, 5), QSize(40, 10));
    auto drawn = [&](const std::string& name) { return !screen.Settled(foldersRow, name).isNull(); };
    ASSERT_TRUE(drawn("open")) << FileText(log);
    x.Screenshot("DbModeEndToEnd-open");

    // "Folders" opened from the keyboard, then the search typed.
    x.Click(origin + places.folders);
    x.Key("Right");
    const QRect morningRow(places.morning - QPoint(18, 5), QSize(40, 10));
    ASSERT_TRUE(Until("folders", [&] { return HasDarkPixels(grab(morningRow, "morning")); })) << FileText(log);
    const QImage empty = grab(places.listTop, "before");
    x.Click(origin + places.search);
    x.Type("Tone 7");
    x.Screenshot("DbModeEndToEnd-typed");
    x.Key("Return");
    ASSERT_TRUE(Until("search", [&] {
        const QImage now = grab(places.listTop, "found");
        return HasDarkPixels(now) && now != empty;
    })) << FileText(log);
    x.Screenshot("DbModeEndToEnd-search");

    // The first three found (Tone 7, 70, 71) dragged onto "Morning": a plain drag moves them,
    // so Tone 7 leaves "Evening". A drag the program did not take is made again.
    auto point = [&](QPoint p) {
        const QPoint on = origin + p;
        return std::to_string(on.x()) + " " + std::to_string(on.y());
    };
    auto filed = [&] { return Value(file, "SELECT COUNT(*) FROM item_folders WHERE folder=2"); };
    bool dropped = false;
    for (int attempt = 0; attempt < 3 && !dropped; ++attempt) {
        x.Click(origin + places.rows[0]);
        (void)x.Run("xdotool mousemove " + point(places.rows[2]) + " keydown shift click 1 keyup shift");
        Drag(x, origin + places.rows[1], origin + places.morning);
        dropped = WaitUntil([&] { return filed() == "3"; }, std::chrono::seconds(15));
        if (!dropped) {
            x.Screenshot("DbModeEndToEnd-drop-not-taken");
        }
    }
    ASSERT_TRUE(dropped) << FileText(log);
    EXPECT_EQ(Value(file, "SELECT group_concat(item) FROM (SELECT item FROM item_folders WHERE folder=2 ORDER BY item)"),
              "7,70,71");
    EXPECT_EQ(Value(file, "SELECT group_concat(item) FROM item_folders WHERE folder=1"), "200");
    x.Screenshot("DbModeEndToEnd-dropped");

    // "Morning" lists them by title; the second, Tone 70, pre-listened.
    const QImage found = grab(places.listTop, "found");
    x.Click(origin + places.morning);
    ASSERT_TRUE(Until("morning", [&] {
        const QImage now = grab(places.listTop, "folder");
        return HasDarkPixels(now) && now != found;
    })) << FileText(log);
    x.Click(origin + places.rows[1]);
    ASSERT_TRUE(sound.Record());
    const QImage idle = grab(places.pflTime, "pfl-idle");
    // A click the program took shows in the time panel (the position from the first tick on).
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        x.Click(origin + places.pflStart);
        started = WaitUntil([&] { return grab(places.pflTime, "pfl") != idle; }, std::chrono::seconds(15));
    }
    ASSERT_TRUE(started) << FileText(log);
    std::vector<float> heard;
    std::size_t start = std::string::npos;
    ASSERT_TRUE(sound.WaitForSound(heard, start)) << FileText(log);
    x.Screenshot("DbModeEndToEnd-prelisten");
    EXPECT_NEAR(TPulseCapture::Frequency(heard, start + TPulseCapture::Rate / 10, TPulseCapture::Rate / 2), ToneOf(70),
                20.0);
    x.Click(origin + places.pflStop);
    ASSERT_TRUE(Until("stopped", [&] { return grab(places.pflTime, "pfl") == idle; })) << FileText(log);

    // "Playlist", "Generate", the template: three items from "Morning" in the shown hour, saved.
    const QImage library = grab(places.saveButton, "save");
    x.Click(origin + places.playlistTab);
    QImage disabledSave;
    ASSERT_TRUE(Until("playlist", [&] {
        const QImage now = grab(places.saveButton, "save");
        const bool still = now != library && now == disabledSave;
        disabledSave = now;
        return still;
    })) << FileText(log);
    const QImage emptyHour = grab(places.playlistTop, "hour-empty");
    const auto before = x.WindowsOf(program);
    x.Click(origin + places.generateArrow);
    const std::string menu = WaitForNewWindow(x, program, before);
    ASSERT_FALSE(menu.empty()) << FileText(log);
    x.Screenshot("DbModeEndToEnd-generate-menu");
    const auto menuBox = x.Geometry(menu);
    x.Click(QPoint(menuBox.x, menuBox.y) + places.templateEntry.center());
    // The pointer off the list (and off a button with a tool tip over it).
    x.MoveTo(origin + places.playlistTab);
    QImage generated;
    ASSERT_TRUE(Until("generated", [&] {
        const QImage now = grab(places.playlistTop, "hour");
        const bool still = HasDarkPixels(now) && now != emptyHour && now == generated;
        generated = now;
        return still;
    })) << FileText(log);
    // "Save" is enabled once the hour counts as changed.
    ASSERT_TRUE(Until("save", [&] { return grab(places.saveButton, "save") != disabledSave; })) << FileText(log);
    x.Screenshot("DbModeEndToEnd-generated");
    x.Click(origin + places.save);
    x.MoveTo(origin + places.playlistTab);
    auto saved = [&] { return Value(file, "SELECT COUNT(*) FROM playlist"); };
    ASSERT_TRUE(Until("saved", [&] { return saved() == "3"; })) << FileText(log);
    // Saved, the hour counts as unchanged again: closing asks nothing.
    ASSERT_TRUE(Until("unchanged", [&] { return grab(places.saveButton, "save") == disabledSave; })) << FileText(log);
    EXPECT_EQ(Value(file, "SELECT COUNT(*) FROM playlist WHERE item IN (7, 70, 71)"), "3");
    // The hour the manager shows at its start is the clock's.
    auto hour = [] { return std::chrono::floor<std::chrono::hours>(std::chrono::system_clock::now()); };
    const auto savedHour = hour();
    x.Screenshot("DbModeEndToEnd-saved");

    // Closing the manager ends the program; started again, it shows the saved hour.
    (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + window);
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << FileText(log);
    const pid_t again = launch();
    ASSERT_GT(again, 0);
    ASSERT_FALSE(window.empty());
    // Where and as large as it was.
    const auto reopened = x.Geometry(window);
    ASSERT_EQ(QRect(reopened.x, reopened.y, reopened.width, reopened.height), QRect(origin, QSize(box.width, box.height)));
    ASSERT_TRUE(drawn("reopened")) << FileText(log);
    x.Click(origin + places.playlistTab);
    if (hour() == savedHour) {
        ASSERT_TRUE(Until("hour-again", [&] { return grab(places.playlistTop, "hour-again") == generated; }))
            << FileText(log);
    }
    x.Screenshot("DbModeEndToEnd-reopened");
    CloseManager(x, window, again, log);
}

// The manager on the null output, opened on the Playlist tab, where the library stands below
// the hour.
class DbModePlaylistTabTest : public ::testing::Test {
protected:
    void SetUp() override { file_ = MakeToneLibrary(dir_, id_); }
    void OpenPlaylistTab() {
        ASSERT_TRUE(x_.Start());
        program_ = LaunchManager(x_, dir_.Folder(), {"ONDAVERA_AUDIO=null"}, log_, window_);
        ASSERT_GT(program_, 0);
        ASSERT_FALSE(window_.empty());
        const auto box = x_.Geometry(window_);
        places_ = Learn(file_, id_, QSize(box.width, box.height), "Tone 7", true);
        ASSERT_EQ(places_.found, 11);
        origin_ = QPoint(box.x, box.y);
        screen_.origin = origin_;
        // The window drawn, then "Playlist".
        const QRect tab(places_.playlistTab - QPoint(20, 6), QSize(40, 12));
        ASSERT_FALSE(screen_.Settled(tab, "tab").isNull()) << FileText(log_);
        x_.Click(origin_ + places_.playlistTab);
        const QRect foldersRow(places_.folders - QPoint(18, 5), QSize(40, 10));
        ASSERT_FALSE(screen_.Settled(foldersRow, "library").isNull()) << FileText(log_);
    }

    TTempDir dir_;
    std::string id_;
    std::string file_;
    TXvfbSession x_{dir_.Folder()};
    const std::string log_ = dir_.Folder() + "program.log";
    std::string window_;
    pid_t program_ = 0;
    TPlaces places_;
    QPoint origin_;
    TManagerScreen screen_{x_, origin_, dir_.Folder()};
};

// On the Playlist tab the library stands below the hour: items dragged by hand from its list, a
// search's and a folder's, land in the hour and are saved with it; the hour's "PFL" opens it in
// the item editor.
TEST_F(DbModePlaylistTabTest, LibraryItemsDraggedByHandOntoTheHourLandThereAndAreSaved) {
    ASSERT_NO_FATAL_FAILURE(OpenPlaylistTab());
    const std::string& file = file_;
    const std::string& log = log_;
    TXvfbSession& x = x_;
    const TPlaces& places = places_;
    const QPoint origin = origin_;
    const TManagerScreen& screen = screen_;
    const pid_t program = program_;
    const std::string& window = window_;
    const QImage emptyHour = screen.Grab(places.hour, "hour-empty");
    const QImage unchanged = screen.Grab(places.saveButton, "save");
    x.Screenshot("DbModeEndToEnd-playlist-tab");

    // An item dragged onto the hour; a drag the program did not take is made again.
    QImage hour = emptyHour;
    auto dropOnHour = [&](QPoint row, const std::string& name) {
        bool dropped = false;
        for (int attempt = 0; attempt < 3 && !dropped; ++attempt) {
            Drag(x, origin + row, origin + places.hour.center());
            dropped = WaitUntil([&] { return screen.Grab(places.hour, name) != hour; }, std::chrono::seconds(15));
            if (!dropped) {
                x.Screenshot("DbModeEndToEnd-" + name + "-not-taken");
            }
        }
        hour = screen.Settled(places.hour, name, hour);
        return dropped && !hour.isNull();
    };

    // "Tone 70" of a search.
    const QImage noList = screen.Grab(places.listTop, "list-empty");
    x.Click(origin + places.search);
    x.Type("Tone 7");
    x.Key("Return");
    const QImage found = screen.Settled(places.listTop, "found", noList);
    ASSERT_FALSE(found.isNull()) << FileText(log);
    ASSERT_TRUE(dropOnHour(places.rows[1], "search-dropped")) << FileText(log);
    x.Screenshot("DbModeEndToEnd-search-dropped");

    // The first item of the folder "Evening" after it.
    x.Click(origin + places.folders);
    x.Key("Right");
    const QRect eveningRow(places.evening - QPoint(18, 5), QSize(40, 10));
    ASSERT_FALSE(screen.Settled(eveningRow, "folders").isNull()) << FileText(log);
    x.Click(origin + places.evening);
    ASSERT_FALSE(screen.Settled(places.listTop, "evening", found).isNull()) << FileText(log);
    ASSERT_TRUE(dropOnHour(places.rows[0], "folder-dropped")) << FileText(log);
    x.Screenshot("DbModeEndToEnd-folder-dropped");

    // Saved with the hour, in the order dropped.
    ASSERT_TRUE(screen.Until("save", [&] { return screen.Grab(places.saveButton, "save") != unchanged; }))
        << FileText(log);
    x.Click(origin + places.save);
    ASSERT_TRUE(screen.Until("saved", [&] { return Value(file, "SELECT COUNT(*) FROM playlist") == "2"; }))
        << FileText(log);
    // "Evening" lists "Tone 200" first, by title.
    EXPECT_EQ(Value(file, "SELECT group_concat(item) FROM (SELECT item FROM playlist ORDER BY pos)"), "70,200");
    // The library is as it was: a drag into the hour files nothing.
    EXPECT_EQ(Value(file, "SELECT group_concat(item) FROM (SELECT item FROM item_folders ORDER BY item)"), "7,200");
    x.Screenshot("DbModeEndToEnd-dragged-saved");

    // "PFL" of the hour: the whole hour in the item editor, with its pre-listen page.
    x.Click(origin + places.playlistPFL);
    ASSERT_TRUE(screen.Until("hour-pfl", [&] { return x.WindowsNamed("^Playlist PFL$").size() == 1; }))
        << FileText(log);
    x.Screenshot("DbModeEndToEnd-hour-pfl");
    (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + x.WindowsNamed("^Playlist PFL$").front());
    ASSERT_TRUE(screen.Until("hour-pfl-closed", [&] { return x.WindowsNamed("^Playlist PFL$").empty(); }));

    CloseManager(x, window, program, log);
}

// SIGTERM (a logout, `systemctl stop`) while the hour has changes nobody saved: the manager
// ends at once, as a close does, without the save question nobody is there to answer. The
// database keeps what it had; the changed hour is kept in a playlist file of its own, which
// the next start shows again, still to be saved, and names in its status bar.
TEST_F(DbModePlaylistTabTest, ASignalEndsTheManagerAndKeepsAChangedHourInAFileTheNextStartOpens) {
    // "Morning", which the template draws from, holds three items.
    LiteSetupConnection(file_)->CreateStatement()->Execute(
        "INSERT INTO item_folders (item, station, folder) VALUES (70, 1, 2), (71, 1, 2), (72, 1, 2)");
    ASSERT_NO_FATAL_FAILURE(OpenPlaylistTab());
    const QImage unchanged = screen_.Grab(places_.saveButton, "save");

    // "Generate", the template: the hour has three items and changes.
    const auto before = x_.WindowsOf(program_);
    x_.Click(origin_ + places_.generateArrow);
    const std::string menu = WaitForNewWindow(x_, program_, before);
    ASSERT_FALSE(menu.empty()) << FileText(log_);
    const auto menuBox = x_.Geometry(menu);
    x_.Click(QPoint(menuBox.x, menuBox.y) + places_.templateEntry.center());
    x_.MoveTo(origin_ + places_.playlistTab);
    ASSERT_TRUE(screen_.Until("changed", [&] { return screen_.Grab(places_.saveButton, "save") != unchanged; }))
        << FileText(log_);
    x_.Screenshot("DbModeEndToEnd-changed-before-signal");

    // Exit code 0: the end did not hang until the bound cut it off (143).
    ASSERT_EQ(::kill(program_, SIGTERM), 0);
    EXPECT_EQ(x_.WaitExit(program_, std::chrono::seconds(90)), 0) << FileText(log_);
    EXPECT_EQ(Value(file_, "SELECT COUNT(*) FROM playlist"), "0");
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        if (entry.path().filename().string().starts_with("Unsaved hour ")) {
            kept.push_back(entry.path());
        }
    }
    ASSERT_EQ(kept.size(), 1u) << FileText(log_);
    EXPECT_EQ(kept[0].extension(), ".vqp");
    // The three generated items, each named by its file.
    const std::string text = FileText(kept[0].string());
    int items = 0;
    for (std::size_t at = text.find("tone7"); at != std::string::npos; at = text.find("tone7", at + 1)) {
        ++items;
    }
    EXPECT_EQ(items, 3) << text;

    // Started again: the kept hour is shown, changed; the status bar names the file, which
    // stays until Save puts the three items into the database.
    const std::string again = dir_.Folder() + "again.log";
    std::string window;
    const pid_t restarted = LaunchManager(x_, dir_.Folder(), {"ONDAVERA_AUDIO=null"}, again, window);
    ASSERT_GT(restarted, 0);
    ASSERT_FALSE(window.empty()) << FileText(again);
    const auto box = x_.Geometry(window);
    screen_.origin = QPoint(box.x, box.y);
    const QPoint origin = screen_.origin;
    const QRect tab(places_.playlistTab - QPoint(20, 6), QSize(40, 12));
    ASSERT_FALSE(screen_.Settled(tab, "tab-again").isNull()) << FileText(again);
    x_.Click(origin + places_.playlistTab);
    ASSERT_TRUE(screen_.Until("kept-changed", [&] { return screen_.Grab(places_.saveButton, "save") != unchanged; }))
        << FileText(again);
    x_.Screenshot("DbModeEndToEnd-kept-hour-opened");
    EXPECT_TRUE(HasDarkPixels(screen_.Grab(places_.status, "status"))) << "the status bar names the file";
    EXPECT_TRUE(std::filesystem::exists(kept[0])) << "the file stays until the hour is saved";
    x_.Click(origin + places_.save);
    ASSERT_TRUE(screen_.Until("kept-saved", [&] { return Value(file_, "SELECT COUNT(*) FROM playlist") == "3"; }))
        << FileText(again);
    EXPECT_TRUE(TXvfbSession::WaitFor([&] { return !std::filesystem::exists(kept[0]); }))
        << "saved: the kept file goes";
    CloseManager(x_, window, restarted, again);
}

} // namespace
} // namespace ondavera::test
