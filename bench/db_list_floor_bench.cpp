// What any Qt item view pays to show a search's first page: the bare statement of the manager's
// search (as db_manager_list_bench runs it), then Qt's own QTreeView and QTableView over a plain
// QStandardItemModel holding just the cells that page shows, painted once at the item list's
// size, offscreen. No code of the manager's list is used. If this floor is already over the
// goal's ratio, no Qt view over the query reaches it.
//   db_list_floor_bench FILE TEXT [ROUNDS [WIDTH HEIGHT]]
// WIDTH x HEIGHT is the item list's size in the manager (db_manager_list_bench prints it).
#include "database/manager/manager_common.h"
#include "gui/framework/gui_session.h"
#include "list_bench_clock.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace list_bench;
constexpr int PageRows = 200;
constexpr const char* SearchSQL = "SELECT idx, title, artists, duration FROM items WHERE title LIKE ? OR artists LIKE ?";

// One page of the search; the first `keep` rows' cells are kept as the list shows them (the
// duration as time).
std::vector<QStringList> Page(sqlite3* db, const std::string& pattern, int keep) {
    std::vector<QStringList> kept;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, SearchSQL, -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
    for (int rows = 0; rows < PageRows && sqlite3_step(statement) == SQLITE_ROW; ++rows) {
        const char* cells[4];
        for (int c = 0; c < 4; ++c) {
            cells[c] = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        }
        if (rows < keep) {
            kept.push_back({QString::fromUtf8(cells[0] ? cells[0] : ""), QString::fromUtf8(cells[1] ? cells[1] : ""),
                            QString::fromUtf8(cells[2] ? cells[2] : ""),
                            cells[3] ? QString::fromStdString(ondavera::FormatSeconds(
                                           static_cast<float>(sqlite3_column_double(statement, 3))))
                                     : QString()});
        }
    }
    sqlite3_finalize(statement);
    return kept;
}

void Fill(QStandardItemModel& model, const std::vector<QStringList>& rows) {
    model.clear();
    model.setHorizontalHeaderLabels({"ID", "Title", "Artist", "Duration"});
    for (const QStringList& cells : rows) {
        QList<QStandardItem*> items;
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QStandardItem(cells[c]);
            if (c == 0 || c == 3) {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            items.append(item);
        }
        model.appendRow(items);
    }
}

// The item list's columns: ID 50, Title taking the rest, Artist 300, Duration 70.
void Columns(QHeaderView* header) {
    header->setStretchLastSection(false);
    for (const auto& [column, width] : {std::pair{0, 50}, {1, 100}, {2, 300}, {3, 70}}) {
        header->resizeSection(column, width);
    }
    header->setSectionResizeMode(1, QHeaderView::Stretch);
}

struct TCase {
    const char* Name;
    QAbstractItemView* View;
    QStandardItemModel* Model;
    std::vector<double> Wall, Cpu, PaintWall, PaintCpu;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: db_list_floor_bench FILE TEXT [ROUNDS [WIDTH HEIGHT]]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string file = argv[1];
    const std::string pattern = "%" + std::string(argv[2]) + "%";
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
    const int width = argc > 5 ? std::atoi(argv[4]) : 590;
    const int height = argc > 5 ? std::atoi(argv[5]) : 600;
    // The same application set-up as the manager's: style, palette and font.
    ondavera::TGuiSession session(argc, argv);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", file.c_str());
        return 1;
    }

    QStandardItemModel treeModel, tableModel;
    QTreeView tree;
    tree.setRootIsDecorated(false);
    tree.setUniformRowHeights(true);
    tree.setModel(&treeModel);
    QTableView table;
    table.verticalHeader()->hide();
    table.setShowGrid(false);
    table.setModel(&tableModel);
    std::vector<TCase> cases{{"QTreeView", &tree, &treeModel, {}, {}, {}, {}},
                             {"QTableView", &table, &tableModel, {}, {}, {}, {}}};
    for (TCase& c : cases) {
        Fill(*c.Model, Page(db, pattern, 1));
        Columns(c.View == &tree ? tree.header() : table.horizontalHeader());
        c.View->resize(width, height);
        c.View->show();
    }
    QCoreApplication::processEvents();
    // Rows that show at this size, as many as the page has.
    const int rowHeight = std::max(tree.sizeHintForRow(0), 1);
    const int visible = tree.viewport()->height() / rowHeight + 1;
    const int shown = static_cast<int>(Page(db, pattern, visible).size());

    std::vector<double> bare, bareCpu;
    for (int r = 0; r < rounds; ++r) {
        double c0 = CpuMs();
        auto t0 = TClock::now();
        Page(db, pattern, 0);
        bare.push_back(Ms(t0));
        bareCpu.push_back(CpuMs() - c0);
        for (TCase& c : cases) {
            c0 = CpuMs();
            t0 = TClock::now();
            Fill(*c.Model, Page(db, pattern, visible));
            Columns(c.View == &tree ? tree.header() : table.horizontalHeader());
            c.View->viewport()->repaint();
            c.Wall.push_back(Ms(t0));
            c.Cpu.push_back(CpuMs() - c0);
            // The paint alone, over cells already in the model.
            c0 = CpuMs();
            t0 = TClock::now();
            c.View->viewport()->repaint();
            c.PaintWall.push_back(Ms(t0));
            c.PaintCpu.push_back(CpuMs() - c0);
        }
    }
    std::printf("floor: search \"%s\", bare page of %d rows, %d cells shown (%d rows) at %dx%d, %d rounds\n",
                argv[2], PageRows, shown * 4, shown, width, height, rounds);
    std::printf("  bare statement, one page: %8.2f ms (median), CPU %.2f ms\n", Median(bare), Median(bareCpu));
    for (const TCase& c : cases) {
        std::printf("  %-10s statement + model + paint: %8.2f ms, ratio %.2f; CPU %.2f ms, ratio %.2f\n", c.Name,
                    Median(c.Wall), Median(c.Wall) / Median(bare), Median(c.Cpu), Median(c.Cpu) / Median(bareCpu));
        std::printf("  %-10s paint alone:               %8.2f ms, ratio %.2f; CPU %.2f ms, ratio %.2f\n", c.Name,
                    Median(c.PaintWall), Median(c.PaintWall) / Median(bare), Median(c.PaintCpu),
                    Median(c.PaintCpu) / Median(bareCpu));
    }
    sqlite3_close(db);
    return 0;
}
