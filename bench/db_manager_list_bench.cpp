// The database manager's item list over the own database (an SQLite file of 150,000 generated
// items, filled by own_db_search_bench): from the user's action until the list shows its first
// page, against the bare statement of the same query reading that page through the sqlite3 C
// API. Two actions: a click on "Unsorted" (every item, by title) and Enter in the search box.
// In one process, rounds alternating; offscreen platform.
//   db_manager_list_bench FILE TEXT [ROUNDS [search]]
// With "search" only the search is timed (for a profile of it alone).
// Prints the medians and "ratio: X" for each (window over bare statement; goal at most 1.5).
#include "database/ondavera_db_forms.h"
#include "database/ui/db_main_form.h"
#include "database_fixtures.h"
#include "gui/framework/gui_session.h"
#include "list_bench_clock.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ondavera;
using namespace list_bench;

// The statement read up to one page of rows, as a plain client would show them. `bind` sets
// its parameters.
template <class Bind> int BarePage(sqlite3* db, const char* sql, Bind&& bind) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    bind(statement);
    int rows = 0;
    while (rows < TDBItemListModel::PageSize && sqlite3_step(statement) == SQLITE_ROW) {
        for (int c = 0; c < 4; ++c) {
            sqlite3_column_text(statement, c);
        }
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

// The list is filled within the action; the page is painted here.
void ShowFirstPage(TDBMainForm& form) {
    form.ItemList()->viewport()->repaint();
    if (form.ItemModel()->rowCount() == 0) {
        std::fprintf(stderr, "the list shows no rows\n");
    }
}

// The browse tree's node of that caption under `parent`, opened and shown.
QModelIndex Child(TDBMainForm& form, const QModelIndex& parent, const char* caption) {
    TDBBrowserTreeModel* tree = form.TreeModel();
    form.BrowseTree()->expand(parent);
    if (tree->canFetchMore(parent)) {
        tree->fetchMore(parent);
    }
    for (int i = 0; i < tree->rowCount(parent); ++i) {
        const QModelIndex child = tree->index(i, 0, parent);
        if (tree->data(child, Qt::DisplayRole).toString() == QString::fromUtf8(caption)) {
            return child;
        }
    }
    std::fprintf(stderr, "no node \"%s\"\n", caption);
    std::exit(1);
}

void Click(TDBMainForm& form, const QModelIndex& node) {
    form.BrowseTree()->scrollTo(node);
    QTest::mouseClick(form.BrowseTree()->viewport(), Qt::LeftButton, {},
                      form.BrowseTree()->visualRect(node).center());
}

struct TFigures {
    std::vector<double> Bare, Window, BareCpu, WindowCpu;
    int Rows = 0;
    void Print(const char* what) const {
        std::printf("%s (%d rows in the page)\n", what, Rows);
        std::printf("  bare statement, one page: %10.2f ms (median)\n", Median(Bare));
        std::printf("  manager list, first page: %10.2f ms (median)\n", Median(Window));
        std::printf("  ratio: %.2f\n", Median(Window) / Median(Bare));
        std::printf("  thread CPU time: bare %.2f ms, list %.2f ms, ratio %.2f\n", Median(BareCpu),
                    Median(WindowCpu), Median(WindowCpu) / Median(BareCpu));
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: db_manager_list_bench FILE TEXT [ROUNDS]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string file = argv[1];
    const std::string text = argv[2];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
    const bool searchOnly = argc > 4 && std::string(argv[4]) == "search";
    TGuiSession session(argc, argv);
    sqlite3* bare = nullptr;
    sqlite3_open_v2(file.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr);
    {
        test::TDatabaseInstance instance;
        Ref<TOndaveraDBLite> db = MakeRef<TOndaveraDBLite>(&instance);
        db->SetFilename(file);
        db->SetDatabaseID("BENCH");
        db->Connect();
        {
            TDBMainForm form(&instance, Ref<IOndaveraDB>(db));
            form.resize(1000, 680);
            form.show();
            QCoreApplication::processEvents();
            const QModelIndex folders = Child(form, form.TreeModel()->index(0, 0), "Folders");
            const QModelIndex unsorted = Child(form, folders, "Unsorted");
            QCoreApplication::processEvents();
            const int station = static_cast<int>(db->GetStation());
            const std::string pattern = "%" + text + "%";
            TFigures open, search;
            for (int r = 0; r < rounds; ++r) {
                double c0 = CpuMs();
                auto t0 = TClock::now();
                if (!searchOnly) {
                    open.Rows = BarePage(bare, TDBBrowserTree::ItemSQL(bnUnsorted),
                                         [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, station); });
                    open.Bare.push_back(Ms(t0));
                    open.BareCpu.push_back(CpuMs() - c0);

                    // "Folders" shows no items: the click on "Unsorted" runs its query again.
                    Click(form, folders);
                    c0 = CpuMs();
                    t0 = TClock::now();
                    Click(form, unsorted);
                    ShowFirstPage(form);
                    open.Window.push_back(Ms(t0));
                    open.WindowCpu.push_back(CpuMs() - c0);
                }

                c0 = CpuMs();
                t0 = TClock::now();
                search.Rows = BarePage(bare,
                                       "SELECT idx, title, artists, duration FROM items WHERE title LIKE ? OR "
                                       "artists LIKE ?",
                                       [&](sqlite3_stmt* s) {
                                           sqlite3_bind_text(s, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
                                           sqlite3_bind_text(s, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
                                       });
                search.Bare.push_back(Ms(t0));
                search.BareCpu.push_back(CpuMs() - c0);

                form.EdSearch()->setText(QString::fromStdString(text));
                c0 = CpuMs();
                t0 = TClock::now();
                QTest::keyClick(form.EdSearch(), Qt::Key_Return);
                ShowFirstPage(form);
                search.Window.push_back(Ms(t0));
                search.WindowCpu.push_back(CpuMs() - c0);
            }
            std::printf("item list over 150,000 items, first page of %d rows, %d rounds, list %dx%d\n",
                        TDBItemListModel::PageSize, rounds, form.ItemList()->width(), form.ItemList()->height());
            if (!searchOnly) {
                open.Print("\"Unsorted\" clicked (every item, by title)");
            }
            search.Print(("search \"" + text + "\"").c_str());
        }
        db->Disconnect();
    }
    sqlite3_close(bare);
    return 0;
}
