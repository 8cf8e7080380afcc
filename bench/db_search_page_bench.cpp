// The database search page over the own database (an SQLite file of 150,000 generated items,
// filled by own_db_search_bench): from Enter in the request until the first results are
// painted in the page, against the bare search statement of the same pattern run to its last
// row through the sqlite3 C API. In one process, rounds alternating; offscreen platform.
//   db_search_page_bench FILE TEXT [ROUNDS]
// Prints the medians and "ratio: X" (page's first results over the bare statement; goal at
// most 1.5), then the page's time until the search is done.
#include "core/instance/database_list.h"
#include "database/ondavera_db_forms.h"
#include "database_fixtures.h"
#include "dialogs/browsers/core_browsers.h"
#include "dialogs/browsers/database_browsers.h"
#include "gui/framework/gui_session.h"
#include "gui/lists/text_playlist_view.h"
#include "playlist/playlists/playlist.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>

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

class TBenchInstance final : public test::TDatabaseInstance {
public:
    Ref<IDatabaseList> GetDatabases() override { return databases; }
    Ref<IDatabaseList> databases;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Ms(TClock::time_point from) {
    return std::chrono::duration<double, std::milli>(TClock::now() - from).count();
}

// The form's search statement, every row read.
int BareSearch(sqlite3* db, const std::string& text) {
    const std::string pattern = "%" + text + "%";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT idx, title, artists, duration FROM items WHERE title LIKE ?1 OR artists LIKE ?1", -1,
                       &statement, nullptr);
    sqlite3_bind_text(statement, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: db_search_page_bench FILE TEXT [ROUNDS]\n");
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
        TBenchInstance instance;
        RegisterCoreBrowsers(instance.Factory());
        instance.databases = Ref<IDatabaseList>(MakeRef<TDatabaseList>(&instance));
        Ref<TOndaveraDBLite> db = MakeRef<TOndaveraDBLite>(&instance);
        db->SetFilename(file);
        db->SetDatabaseID("BENCH");
        db->Connect();
        instance.databases->Add(Ref<IInterface>(static_cast<IDatabase*>(db.get())));
        {
            TDatabaseSearchBrowserForm page(nullptr, std::string{}, &instance);
            page.resize(360, 700);
            page.show();
            QCoreApplication::processEvents();
            std::vector<double> statement;
            std::vector<double> first;
            std::vector<double> done;
            int hits = 0;
            for (int r = 0; r < rounds; ++r) {
                auto t0 = TClock::now();
                hits = BareSearch(bare, text);
                statement.push_back(Ms(t0));

                page.EdRequest()->setText(QString::fromStdString(text));
                t0 = TClock::now();
                QTest::keyClick(page.EdRequest(), Qt::Key_Return);
                while (page.View()->Model().rowCount() == 0) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                }
                page.View()->viewport()->repaint();
                first.push_back(Ms(t0));
                while (page.Searching()) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                }
                done.push_back(Ms(t0));
            }
            std::printf("search \"%s\" over 150,000 items (%d hits), %d rounds\n", text.c_str(), hits, rounds);
            std::printf("bare statement, every row:       %10.1f ms (median)\n", Median(statement));
            std::printf("search page, first results shown: %9.1f ms (median)\n", Median(first));
            std::printf("search page, search done:        %10.1f ms (median)\n", Median(done));
            std::printf("ratio: %.2f\n", Median(first) / Median(statement));
        }
        instance.databases->Clear();
        db->Disconnect();
    }
    sqlite3_close(bare);
    return 0;
}
