// The database manager in the real program under Xvfb: `-mode db` on a configuration with one
// local database opens the manager without a question, a search typed with real X input lists
// the matching items, closing the window ends the program and a second start opens it again.

#include "database/ondavera_db_forms.h"
#include "database/ondavera_setup.h"
#include "database/ui/db_main_form.h"
#include "database_fixtures.h"
#include "gui/support/gui_test.h"
#include "gui/support/program_e2e.h"

#include <QApplication>
#include <QLineEdit>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace ondavera::test {
namespace {

constexpr auto WaitFor = TXvfbSession::WaitFor;

struct TPlaces {
    QPoint search;
    QRect listTop;  // the item list's first rows
    int rows = 0;   // what the same search lists in this process
};

// The manager at the size the program shows it, built here over the same file: where the
// search box and the list sit, and what the search finds.
TPlaces Learn(const std::string& file, const std::string& id, QSize size, const std::string& text) {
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
        QLineEdit* search = form.EdSearch();
        places.search = search->mapTo(&form, search->rect().center());
        QWidget* rows = form.ItemList()->viewport();
        places.listTop = QRect(rows->mapTo(&form, QPoint(0, 0)), QSize(rows->width(), 40));
        search->setText(QString::fromStdString(text));
        search->returnPressed();
        QApplication::processEvents();
        places.rows = form.ItemModel()->rowCount();
    }
    db->Disconnect();
    return places;
}

TEST(DbModeEndToEndTest, OneLocalDatabaseOpensSearchesWithRealInputAndCloses) {
    TTempDir dir;
    const std::string file = dir.Folder() + "music.db";
    const std::string id = CreateLiteDatabase(file);
    LiteSetupConnection(file)->CreateStatement()->Execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO items (idx, title, artists, duration, xmltype) "
        "SELECT i, 'Tone ' || i, 'Generator', 4, 'Dummy' FROM n");
    std::ofstream(dir.Path() / "database.ini")
        << "[Database0]\nType=OndaveraDBLite\nDatabaseID=" << id << "\nFilename=" << file << "\n";

    TXvfbSession x(dir.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir.Folder() + "program.log";
    const pid_t program = x.Launch({ONDAVERA_PROGRAM, "-mode", "db", "-configdir", dir.Folder()}, {}, log);
    ASSERT_GT(program, 0);
    std::string window;
    ASSERT_TRUE(WaitFor([&] {
        const auto named = x.WindowsNamed("^OndaveraDB - ");
        window = named.empty() ? std::string() : named.front();
        return !window.empty();
    })) << FileText(log);
    // The first show runs on after the window is mapped.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto box = x.Geometry(window);
    const TPlaces places = Learn(file, id, QSize(box.width, box.height), "Tone 7");
    // "Tone 7" and "Tone 70" to "Tone 79".
    ASSERT_EQ(places.rows, 11);
    const QPoint origin(box.x, box.y);
    x.Screenshot("DbModeEndToEnd-open");
    const QImage before = Grab(x, places.listTop.translated(origin), dir.Folder() + "before.png");

    x.Click(origin + places.search);
    x.Type("Tone 7");
    x.Screenshot("DbModeEndToEnd-typed");
    x.Key("Return");
    ASSERT_TRUE(WaitFor([&] {
        return HasDarkPixels(Grab(x, places.listTop.translated(origin), dir.Folder() + "after.png"));
    })) << "search at " << places.search.x() << "," << places.search.y() << " in a window at " << box.x << ","
         << box.y << " of " << box.width << "x" << box.height << "\n"
         << FileText(log);
    x.Screenshot("DbModeEndToEnd-search");
    EXPECT_NE(Grab(x, places.listTop.translated(origin), dir.Folder() + "after.png"), before);

    // Closing the manager ends the program; started again, it opens the same file.
    (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + window);
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << FileText(log);
    const pid_t again = x.Launch({ONDAVERA_PROGRAM, "-mode", "db", "-configdir", dir.Folder()}, {}, log);
    ASSERT_GT(again, 0);
    ASSERT_TRUE(WaitFor([&] {
        const auto named = x.WindowsNamed("^OndaveraDB - ");
        window = named.empty() ? std::string() : named.front();
        return !window.empty();
    })) << FileText(log);
    x.Screenshot("DbModeEndToEnd-reopened");
    (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + window);
    EXPECT_EQ(x.WaitExit(again, std::chrono::seconds(90)), 0) << FileText(log);
}

} // namespace
} // namespace ondavera::test
