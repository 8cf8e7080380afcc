// The database manager's item list over the own database (an SQLite file of 150,000 generated
// items, filled by own_db_search_bench): from the user's action until the list shows its first
// page, against the bare statement of the same query reading that page through the sqlite3 C
// API, for Enter in the search box. In one process, rounds alternating; offscreen platform.
//   db_manager_list_bench FILE TEXT [ROUNDS]
// Prints the medians and "ratio: X" (window over bare statement; goal at most 1.5).
#include "database/ondavera_db_forms.h"
#include "database/ui/db_main_form.h"
#include "database_fixtures.h"
#include "gui/framework/gui_session.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ondavera;
using TClock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Ms(TClock::time_point from) {
    return std::chrono::duration<double, std::milli>(TClock::now() - from).count();
}

// The statement read up to one page of rows, as a plain client would show them.
int BarePage(sqlite3* db, const char* sql, const std::string& text) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    const std::string pattern = "%" + text + "%";
    if (text.empty()) {
        sqlite3_bind_int(statement, 1, 1);
    } else {
        sqlite3_bind_text(statement, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
    }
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
            std::vector<double> bareSearch, windowSearch;
            int searchRows = 0;
            for (int r = 0; r < rounds; ++r) {
                auto t0 = TClock::now();
                searchRows = BarePage(bare,
                                      "SELECT idx, title, artists, duration FROM items WHERE title LIKE ? OR "
                                      "artists LIKE ?",
                                      text);
                bareSearch.push_back(Ms(t0));

                form.EdSearch()->setText(QString::fromStdString(text));
                t0 = TClock::now();
                QTest::keyClick(form.EdSearch(), Qt::Key_Return);
                ShowFirstPage(form);
                windowSearch.push_back(Ms(t0));
            }
            std::printf("item list over 150,000 items, first page of %d rows, %d rounds\n",
                        TDBItemListModel::PageSize, rounds);
            std::printf("search \"%s\" (%d rows in the page)\n", text.c_str(), searchRows);
            std::printf("  bare statement, one page:   %10.1f ms (median)\n", Median(bareSearch));
            std::printf("  manager search, first page: %10.1f ms (median)\n", Median(windowSearch));
            std::printf("  ratio: %.2f\n", Median(windowSearch) / Median(bareSearch));
        }
        db->Disconnect();
    }
    sqlite3_close(bare);
    return 0;
}
