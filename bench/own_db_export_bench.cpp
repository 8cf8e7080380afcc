// One side of the own database's generator and CSV export comparisons (bench/compare-export).
//   own_db_export_bench fill     FILE ITEMS
//   own_db_export_bench generate FILE ours|capi
//   own_db_export_bench export   FILE OUT ours|capi
// fill: a new local database with ITEMS generated items (titles and artists with non-ASCII
// letters, one or two artists, a file, an attribute and two cue markers each) spread over 50
// folders, and four 12-slot templates of fixed and free slots over those folders.
// generate: 336 hour playlists (14 days), each generated from a template and saved as the
// hour's playlist: through IOndaveraDB.GeneratePlaylist and SavePlaylist (ours), or as the
// same SELECTs and INSERTs straight on the sqlite3 C API (capi).
// export: every item as a CSV line into OUT: through TCSVDBExporter (ours), or the same
// SELECTs on the C API with the lines formatted alike (capi).
// Each prints "seconds" and "peak_kib" (the process's peak resident memory) and a checksum.
#include "core/lists/factory.h"
#include "core/text/datetime.h"
#include "database/csv_exporter.h"
#include "database/db_template.h"
#include "database/ondavera_db_forms.h"
#include "database/ondavera_schema.h"
#include "database/playlist_generator.h"
#include "database_fixtures.h"
#include "own_db_bench_data.h"
#include "playlist/playlists/playlist.h"

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace ondavera;
using ondavera::bench::ItemQueries;
using bench::Quoted;
using Clock = std::chrono::steady_clock;

// Fill, SlotFolder and the generated links all count folders from 1 to this number, so one change
// here moves them together.
constexpr int Folders = 50;
constexpr int Templates = 4;
constexpr int Slots = 12;
constexpr int Hours = 14 * 24;
constexpr int Batch = 500;
// Ids per IN list in ExportCapi; it sets both the number of placeholders in the SQL and the number
// of values bound to them.
constexpr int Chunk = 100;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The figure is the high-water mark of the whole process, opening the database included, and it
// never falls again. Linux gives ru_maxrss in KiB, so no conversion is needed.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The clock is read in here, so whatever a caller does before the call is timed and its teardown
// afterwards is not.
void Report(Clock::time_point start, unsigned long long checksum) {
    std::printf("seconds: %.4f\npeak_kib: %ld\nchecksum: %llu\n", Seconds(start, Clock::now()), PeakKiB(),
                checksum);
}

// Slot s of template t: its folder and whether it is fixed.
int SlotFolder(int t, int s) {
    // The result lies in 1 to 50: template 4, slot 11 gives 52 + 77 = 129, 129 % 50 = 29, folder
    // 30. As 7 and 50 share no factor, the 12 slots of one template name 12 different folders.
    return 1 + (t * 13 + s * 7) % Folders;
}
// Slots 0, 4 and 8 are fixed, the other nine are free.
bool SlotFixed(int s) {
    return s % 4 == 0;
}

void Fill(const std::string& file, int items) {
    // Starts from nothing, so the fixed numbers inserted below cannot collide with rows of an
    // earlier run. A file that does not exist is no error here.
    std::remove(file.c_str());
    Ref<IZConnection> c = DriverManager().GetConnection("zdbc:sqlite-3:" + file);
    RunScript(c, OndaveraDBResource("sql_schema_lite"));
    Ref<IZStatement> s = c->CreateStatement();
    // One transaction around all the inserts; otherwise SQLite would commit, and sync to disk,
    // after every statement.
    s->Execute("BEGIN");
    s->Execute("INSERT INTO config VALUES ('dbid', 'BENCH'), ('schemaversion', '11')");
    s->Execute("INSERT INTO storages VALUES (1, 'Music', '', '/srv/music/')");
    for (int f = 1; f <= Folders; ++f) {
        s->Execute("INSERT INTO folders (idx, station, parent, name) VALUES (" + std::to_string(f) +
                   ", 1, NULL, " + Quoted("Folder " + std::to_string(f)) + ")");
    }
    for (int t = 1; t <= Templates; ++t) {
        s->Execute("INSERT INTO templates VALUES (" + std::to_string(t) + ", 'Hour " + std::to_string(t) +
                   "', '')");
        for (int p = 0; p < Slots; ++p) {
            s->Execute("INSERT INTO templateitems VALUES (" + std::to_string(t) + ", " + std::to_string(p) +
                       ", " + std::to_string(SlotFolder(t, p)) + ", " + (SlotFixed(p) ? "1" : "0") + ")");
        }
    }
    // The templates above were given their numbers by hand, so the counter's row is set to the
    // last one used.
    s->Execute("INSERT INTO sequences VALUES ('templates_idx_seq', " + std::to_string(Templates) + ")");
    bench::TItemRows rows;
    std::string links;
    for (long long id = 1; id <= items; ++id) {
        // Item rows and folder links are gathered side by side and written together below. The
        // link puts item 1 into folder 2, item 49 into folder 50 and item 50 into folder 1, so the
        // folders differ by at most one item.
        rows.Add(id);
        links += (links.empty() ? "(" : ",(") + std::to_string(id) + ",1," +
                 std::to_string(1 + id % Folders) + ")";
        // Writes every 500 items and once more for the rest: 1200 items go out as 500, 500 and
        // 200. The test comes after the append, so links always holds at least one row and the
        // INSERT is never left without values.
        if (id % Batch == 0 || id == items) {
            rows.Flush([&](const std::string& sql) { s->Execute(sql); });
            s->Execute("INSERT INTO item_folders (item, station, folder) VALUES " + links);
            links.clear();
        }
    }
    s->Execute("COMMIT");
}

// Opened from its settings as the program opens it, so that its writes run in transactions.
Ref<TOndaveraDBLite> Open(test::TDatabaseInstance& instance, const std::string& file) {
    // The settings have to stand in the configuration before LoadConfig reads that section, and
    // Connect comes last because it needs the file name from there.
    Ref<IConfiguration> config = instance.GetConfig();
    config->WriteString(ccDatabase, "Database0", "Type", "OndaveraDBLite");
    config->WriteString(ccDatabase, "Database0", "Filename", file);
    // The same id that Fill stores as 'dbid' in the config table.
    config->WriteString(ccDatabase, "Database0", "DatabaseID", "BENCH");
    Ref<TOndaveraDBLite> db = MakeRef<TOndaveraDBLite>(&instance);
    db->LoadConfig("Database0");
    db->Connect();
    return db;
}

// A TDateTime counts in days, so an hour is 1/24: hour 36 adds 1.5 and gives 2 March, 12:00. The
// divisor must stay a floating-point number, or every hour of a day would fall on midnight.
TDateTime Slot(int hour) {
    return TDateTime(EncodeDate(2027, 3, 1).Value + hour / 24.0);
}

void GenerateOurs(const std::string& file) {
    test::TDatabaseInstance instance;
    Ref<TOndaveraDBLite> db = Open(instance, file);
    unsigned long long sum = 0;
    const auto start = Clock::now();
    for (int h = 0; h < Hours; ++h) {
        // Takes the templates in turn, 1, 2, 3, 4, 1 and so on, so each one serves 84 of the 336
        // hours. GenerateCapi uses the same order.
        Ref<IPlaylist> playlist = db->GeneratePlaylist(1 + h % Templates);
        for (int i = 0; i < playlist->GetCount(); ++i) {
            // Asks each item for its title, so the checksum depends on what was really loaded.
            sum += playlist->GetItem(i)->GetTitle().size();
        }
        db->SavePlaylist(Slot(h), playlist);
    }
    Report(start, sum);
    // The reference is dropped by hand instead of at the end of the scope, so that the wait below
    // comes after the release and while the instance still exists.
    db->Disconnect();
    db = nullptr;
    instance.WaitUntilIdle();
}

// The C API side: statements prepared once, every value read as text.
class TLite {
public:
    // Opened without SQLITE_OPEN_CREATE, so a wrong path ends in an error instead of a new, empty
    // database.
    explicit TLite(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
    }
    // The statements go first: sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    ~TLite() {
        for (auto& [sql, s] : statements_) {
            sqlite3_finalize(s);
        }
        sqlite3_close(db_);
    }
    // Prepares a text on its first use and afterwards hands out the same statement, reset. A reset
    // keeps the old bindings, so callers bind every parameter again. Since equal texts share one
    // statement, a loop still stepping through one must not ask for the same text again. The
    // statement stays owned by this class.
    sqlite3_stmt* Get(const std::string& sql) {
        sqlite3_stmt*& s = statements_[sql];
        if (!s) {
            if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
                throw std::runtime_error(sqlite3_errmsg(db_));
            }
        } else {
            sqlite3_reset(s);
        }
        return s;
    }
    void Exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    // Copies the value at once, because SQLite's pointer holds only until the next step or reset
    // of the statement. NULL becomes an empty string.
    static std::string Text(sqlite3_stmt* s, int c) {
        const auto* v = sqlite3_column_text(s, c);
        return v ? reinterpret_cast<const char*>(v) : "";
    }

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

void GenerateCapi(const std::string& file) {
    TLite lite(file);
    unsigned long long sum = 0;
    std::string text;
    const auto start = Clock::now();
    for (int h = 0; h < Hours; ++h) {
        const int t = 1 + h % Templates;
        sqlite3_stmt* s = lite.Get("SELECT name, description FROM templates WHERE idx=?");
        sqlite3_bind_int(s, 1, t);
        while (sqlite3_step(s) == SQLITE_ROW) {
            text = TLite::Text(s, 0);
        }
        s = lite.Get("SELECT folder, fixed FROM templateitems WHERE template=? ORDER BY pos");
        sqlite3_bind_int(s, 1, t);
        // The slots are read to the end before anything is drawn; ORDER BY pos makes the order of
        // this list the order of the playlist.
        std::vector<std::pair<int, bool>> slots;
        while (sqlite3_step(s) == SQLITE_ROW) {
            slots.emplace_back(sqlite3_column_int(s, 0), sqlite3_column_int(s, 1) == 1);
        }
        // The shuffled items of one folder and the index of the next one to draw.
        struct TContent {
            std::vector<int> items;
            int position = 0;
        };
        // Built anew for each hour. What carries over from hour to hour is only the position, by
        // way of the folder_config table.
        std::map<int, TContent> contents;
        std::vector<int> drawn;
        for (const auto& [folder, fixed] : slots) {
            // The first slot that names a folder loads and shuffles it; a later slot of the same
            // folder would go on drawing from where the first one stopped.
            auto [it, fresh] = contents.try_emplace(folder);
            TContent& content = it->second;
            if (fresh) {
                s = lite.Get("SELECT item FROM item_folders WHERE folder=? AND station=?");
                sqlite3_bind_int(s, 1, folder);
                sqlite3_bind_int(s, 2, 1);
                // The seed is the folder number plus each item number times its place, wrapping at
                // 32 bits: folder 2 with items 1 and 51 gives 2 + 1*1 + 2*51 = 105. The same items
                // read in the same order therefore give the same shuffle, which is what lets a
                // position saved in one hour mean the same place in the next.
                std::uint32_t seed = static_cast<std::uint32_t>(folder), k = 0;
                while (sqlite3_step(s) == SQLITE_ROW) {
                    content.items.push_back(sqlite3_column_int(s, 0));
                    seed += ++k * static_cast<std::uint32_t>(content.items.back());
                }
                TRotationRandom random(seed);
                const auto n = static_cast<std::uint32_t>(content.items.size());
                // A forward Fisher-Yates shuffle: place i is swapped with one of the places i to n
                // - 1, so items already placed are not moved again. It relies on Next(m) staying
                // below m.
                for (std::uint32_t i = 0; i < n; ++i) {
                    std::swap(content.items[i], content.items[i + random.Next(n - i)]);
                }
                s = lite.Get("SELECT value FROM folder_config WHERE station=? AND name=? AND folder=?");
                sqlite3_bind_int(s, 1, 1);
                sqlite3_bind_text(s, 2, "minischeduler_position", -1, SQLITE_STATIC);
                sqlite3_bind_int(s, 3, folder);
                // A folder that was never drawn from has no row yet and keeps position 0.
                if (sqlite3_step(s) == SQLITE_ROW) {
                    content.position = std::stoi(TLite::Text(s, 0));
                }
            }
            // Starts over once the folder is used up: with 3 items a saved position of 3 becomes
            // 0. This also catches a position saved when the folder held more items.
            if (content.position >= static_cast<int>(content.items.size())) {
                content.position = 0;
            }
            // The position moves on after the draw, so the value saved below is that of the next
            // item, and it may equal the item count until the next draw wraps it.
            const int item = content.items[static_cast<std::size_t>(content.position++)];
            drawn.push_back(item);
            // Runs each item query for the drawn item and copies each column as text, to pay for
            // the reading. Only column 1 of the first query enters the checksum.
            for (std::size_t q = 0; q < std::size(ItemQueries); ++q) {
                s = lite.Get(ItemQueries[q]);
                sqlite3_bind_int(s, 1, item);
                while (sqlite3_step(s) == SQLITE_ROW) {
                    for (int c = 0; c < sqlite3_column_count(s); ++c) {
                        text = TLite::Text(s, c);
                        if (q == 0 && c == 1) {
                            sum += text.size();
                        }
                    }
                }
            }
        }
        // Each folder gets its own transaction. With 12 folders per template and one more for the
        // playlist, that makes 13 commits an hour.
        for (const auto& [folder, content] : contents) {
            lite.Exec("BEGIN TRANSACTION");
            // Delete and insert together replace the value, so a folder keeps a single position
            // row.
            s = lite.Get("DELETE FROM folder_config WHERE folder=? AND station=? AND name=?");
            sqlite3_bind_int(s, 1, folder);
            sqlite3_bind_int(s, 2, 1);
            sqlite3_bind_text(s, 3, "minischeduler_position", -1, SQLITE_STATIC);
            sqlite3_step(s);
            s = lite.Get("INSERT INTO folder_config (folder, station, name, value) VALUES (?,?,?,?)");
            sqlite3_bind_int(s, 1, folder);
            sqlite3_bind_int(s, 2, 1);
            sqlite3_bind_text(s, 3, "minischeduler_position", -1, SQLITE_STATIC);
            const std::string position = std::to_string(content.position);
            // SQLite must take a copy here: the cached statement outlives this string. The literal
            // bound above lives as long as the program and needs none.
            sqlite3_bind_text(s, 4, position.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(s);
            lite.Exec("COMMIT TRANSACTION");
        }
        const std::string slot = SlotText(Slot(h));
        lite.Exec("BEGIN TRANSACTION");
        // Clears the hour first, so a second run on the same file replaces its playlists instead
        // of adding to them.
        s = lite.Get("DELETE FROM playlist WHERE station=? AND slot=?");
        sqlite3_bind_int(s, 1, 1);
        sqlite3_bind_text(s, 2, slot.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(s);
        for (std::size_t pos = 0; pos < drawn.size(); ++pos) {
            s = lite.Get("INSERT INTO playlist (station, slot, pos, item, duration, xmltype, xmldata) "
                         "VALUES(?,?,?,?,?,?,?)");
            sqlite3_bind_int(s, 1, 1);
            sqlite3_bind_text(s, 2, slot.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(s, 3, static_cast<int>(pos));
            sqlite3_bind_int(s, 4, drawn[pos]);
            // Parameters 5 to 7 are duration, xmltype and xmldata, which stay NULL for these plain
            // items.
            for (int p = 5; p <= 7; ++p) {
                sqlite3_bind_null(s, p);
            }
            sqlite3_step(s);
        }
        lite.Exec("COMMIT TRANSACTION");
    }
    Report(start, sum);
}

class TNoProgress final : public IExportProgress {
public:
    void SetMaximum(int) override {}
    // The lengths of the status texts serve as the checksum of the export; ExportCapi adds up
    // title lengths in its place.
    void SetStatus(const std::string& text) override { sum += text.size(); }
    void Step() override {}
    bool Cancelled() override { return false; }
    unsigned long long sum = 0;
};

void ExportOurs(const std::string& file, const std::string& out) {
    test::TDatabaseInstance instance;
    Ref<TOndaveraDBLite> db = Open(instance, file);
    TNoProgress progress;
    const auto start = Clock::now();
    TCSVDBExporter::Export(db, out, progress);
    Report(start, progress.sum);
    db->Disconnect();
    db = nullptr;
    instance.WaitUntilIdle();
}

// The same reads as the export: the ids in order, then per 100 ids the items with their
// files, artists, attributes, cue markers and cue data; lines formatted alike.
void ExportCapi(const std::string& file, const std::string& out) {
    TLite lite(file);
    unsigned long long sum = 0;
    const auto start = Clock::now();
    // Written under a temporary name and renamed at the end, so OUT never holds a half-written
    // export.
    std::FILE* target = std::fopen((out + ".part").c_str(), "wb");
    sqlite3_stmt* s = lite.Get("SELECT COUNT(idx) FROM items");
    sqlite3_step(s);
    std::string list;
    // The list always has 100 placeholders, so the SQL text is the same for every chunk and each
    // read is prepared just once.
    for (int i = 0; i < Chunk; ++i) {
        list += i ? ",?" : "?";
    }
    const std::string reads[] = {
        "SELECT i.idx, i.xmldata, i.title, if.storage, if.filename, i.totalduration, i.comment, i.xmltype, "
        "i.type "
        "FROM items i LEFT JOIN item_filenames if ON if.item=i.idx WHERE i.idx IN (" +
            list + ")",
        "SELECT item, artist FROM item_artists WHERE item IN (" + list + ") ORDER BY item, pos, artist",
        "SELECT item, name, value FROM item_attributes WHERE item IN (" + list +
            ") ORDER BY item, name, value",
        "SELECT item, type, value FROM item_cuemarkers WHERE item IN (" + list + ")",
        "SELECT item, class, xmldata FROM item_cuedata WHERE item IN (" + list + ")",
    };
    // This statement stays open and is stepped on from chunk to chunk. Its text differs from the
    // reads below, so Get does not reset it under the loop.
    sqlite3_stmt* ids = lite.Get("SELECT idx FROM items ORDER BY idx");
    std::string locations = "/srv/music/";
    bool more = true;
    std::string lines;
    while (more) {
        std::vector<int> chunk;
        // The size is tested first, so a full chunk takes no id too many and leaves more true. 250
        // items give chunks of 100, 100 and 50; with exactly 200, a third round finds nothing and
        // leaves by the break below.
        while (chunk.size() < Chunk && (more = sqlite3_step(ids) == SQLITE_ROW)) {
            chunk.push_back(sqlite3_column_int(ids, 0));
        }
        if (chunk.empty()) {
            break;
        }
        struct TRow {
            std::string title, filename, artists;
            double duration = 0;
        };
        std::map<int, TRow> rows;
        for (std::size_t q = 0; q < std::size(reads); ++q) {
            s = lite.Get(reads[q]);
            for (int i = 0; i < Chunk; ++i) {
                // A short last chunk fills its spare placeholders with its first id; a value
                // repeated within IN yields no repeated rows.
                sqlite3_bind_int(s, i + 1, chunk[static_cast<std::size_t>(i) < chunk.size() ? i : 0]);
            }
            while (sqlite3_step(s) == SQLITE_ROW) {
                // The reads arrive in separate passes, and the map joins them by item number.
                TRow& row = rows[sqlite3_column_int(s, 0)];
                if (q == 0) {
                    row.title = TLite::Text(s, 2);
                    row.filename = locations + TLite::Text(s, 4);
                    row.duration = sqlite3_column_double(s, 5);
                } else if (q == 1) {
                    // Joins the artists in the order of the query, as in "A/B".
                    row.artists += (row.artists.empty() ? "" : "/") + TLite::Text(s, 1);
                } else {
                    for (int c = 1; c < sqlite3_column_count(s); ++c) {
                        // The mask makes the addend 0: the value is read and copied, but the
                        // checksum counts titles only.
                        sum += TLite::Text(s, c).size() & 0;
                    }
                }
            }
        }
        lines.clear();
        // Follows the chunk, so the lines come out in ascending id order whatever order the reads
        // returned.
        for (int number : chunk) {
            const TRow& row = rows[number];
            sum += row.title.size();
            char digits[16];
            std::snprintf(digits, sizeof digits, "%08d,", number);
            lines += digits;
            lines += TCSVDBExporter::Field(row.title) + "," + TCSVDBExporter::Field(row.artists) + "," +
                     TCSVDBExporter::Field(row.filename) + ",";
            // Seconds become units of 100 ns, cut to a whole number, and then milliseconds: 245.5
            // gives 2,455,000,000, then 245,500, printed as 00:04:05.500. The hours wrap at 24, so
            // 25 hours print as 01.
            const long long ms = static_cast<long long>(row.duration * 10'000'000.0) / 10'000;
            char duration[32];
            std::snprintf(duration, sizeof duration, "%02lld:%02lld:%02lld.%03lld", ms / 3'600'000 % 24,
                          ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
            lines += duration;
            lines += "\r\n";
        }
        std::fwrite(lines.data(), 1, lines.size(), target);
    }
    // fflush hands the buffered lines to the system and fsync brings them to disk, both before the
    // rename, so the final name only appears on data already stored. Report follows, so this time
    // counts.
    std::fflush(target);
    fsync(fileno(target));
    std::fclose(target);
    std::rename((out + ".part").c_str(), out.c_str());
    Report(start, sum);
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() >= 3 && args[0] == "fill") {
            Fill(args[1], std::stoi(args[2]));
        } else if (args.size() >= 3 && args[0] == "generate") {
            // Any word other than "ours" selects the C API side; the same holds for export below.
            args[2] == "ours" ? GenerateOurs(args[1]) : GenerateCapi(args[1]);
        } else if (args.size() >= 4 && args[0] == "export") {
            args[3] == "ours" ? ExportOurs(args[1], args[2]) : ExportCapi(args[1], args[2]);
        } else {
            throw std::runtime_error(
                "usage: fill FILE ITEMS | generate FILE ours|capi | export FILE OUT ours|capi");
        }
    } catch (const std::exception& e) {
        // Failures from either side, and a number std::stoi cannot read, end here as one line on
        // stderr and exit status 1.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
