// One side of the SQL layer comparison (bench/compare-sql-layer): the same work through the
// project's SQL layer or straight through the client library's C API.
//   sql_layer_bench sqlite <layer|capi> <database file>
//   sql_layer_bench postgresql <layer|capi> <socket folder> <port>
// Work: a table of 10,000 songs inserted in one transaction with a prepared statement, then
// 100,000 prepared point selects by id reading every column. Prints "insert_seconds: X",
// "select_seconds: Y" and a checksum of what was read (equal on both sides).
#include "database/sql/sql.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using ondavera::Ref;
using Clock = std::chrono::steady_clock;

// IdAt uses this as its modulus too, so the ids that are read stay within 1 to Songs, the range
// the insert loops fill.
constexpr int Songs = 10'000;
constexpr int Selects = 100'000;
// Two statements in one string, which sqlite3_exec and PQexec accept in a single call. The drop
// comes first so that a second run on the same database starts from an empty table. Each side runs
// it before taking t0, so it is not timed.
constexpr const char* Create =
    "DROP TABLE IF EXISTS songs; CREATE TABLE songs (id BIGINT PRIMARY KEY, artist TEXT, title TEXT, "
    "duration BIGINT, filename TEXT)";

// Realistic, varied texts: artists and titles of different lengths, with non-ASCII letters.
struct TSong {
    std::string artist, title, filename;
    long long duration;
};

// The row depends on the id alone, so both sides store the same data and their checksums can be
// compared. Id 3 gives first[3] "Los " and names[21 % 10] "Björk", then words[3] "Heart" and
// words[18 % 12] "Blue", so the title is "Heart Blue (Radio Edit 3)".
TSong Song(long long id) {
    // The moduli 6, 10 and 12 below are the lengths of these three arrays; an array that changes
    // length needs its modulus changed with it.
    static const char* first[] = {"The ", "", "DJ ", "Los ", "", "Orchestre "};
    static const char* names[] = {"Kraftwerk", "Björk", "Sigur Rós", "Massive Attack", "Amadou & Mariam",
                                  "Daft Punk", "Motörhead", "Nina Simone", "Cesária Évora", "Radiohead"};
    static const char* words[] = {"Night", "Río", "Electric", "Heart", "Summer", "Straße", "Blue",
                                  "Café", "Dreams", "Echo", "Fall", "Garden"};
    TSong s;
    s.artist = std::string(first[id % 6]) + names[(id * 7) % 10];
    s.title = std::string(words[id % 12]) + " " + words[(id * 5 + 3) % 12];
    if (id % 3 == 0) {
        s.title += " (Radio Edit " + std::to_string(id % 97) + ")";
    }
    s.filename = "/srv/music/" + s.artist + "/" + s.title + " - " + std::to_string(id) + ".mp3";
    // With ids up to 10,000 the product stays below 79,190,001, so the modulo leaves it unchanged
    // and durations run from 1,200,007,919 to 1,279,190,000.
    s.duration = 1'200'000'000LL + (id * 7919) % 2'400'000'000LL;
    return s;
}

// A fixed pseudo-random walk over the ids.
long long IdAt(int i) {
    // 7,919 and 10,000 share no factor, so 10,000 steps visit each id once and the 100,000 selects
    // read each song ten times. The walk begins 1, 7920, 5839. A song count that is a multiple of
    // 7,919 would keep it on id 1.
    return 1 + (static_cast<long long>(i) * 7'919) % Songs;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct TResult {
    double insert = 0, select = 0;
    unsigned long long checksum = 0;
};

// Adds byte lengths, not contents, with a different weight per column so that swapped columns show
// up. Song 3 has 10, 25 and 55 bytes and a duration ending in 757, which adds 30 + 125 + 385 + 757
// = 1297.
void Sum(TResult& r, const std::string& a, const std::string& t, const std::string& f, long long d) {
    r.checksum += a.size() * 3 + t.size() * 5 + f.size() * 7 + static_cast<unsigned long long>(d % 1000);
}

// Keeps the same steps and timing points as the two direct functions; a step moved across t0, t1
// or t2 in one of them must move in the others, or the figures stop being comparable.
TResult ThroughLayer(const Ref<ondavera::IZConnection>& c) {
    TResult r;
    c->CreateStatement()->Execute(Create);
    auto t0 = Clock::now();
    c->CreateStatement()->Execute("BEGIN");
    // Prepared after t0, so the preparation counts as insert time, as it does on the direct sides.
    Ref<ondavera::IZPreparedStatement> insert = c->PrepareStatement("INSERT INTO songs VALUES (?, ?, ?, ?, ?)");
    for (long long id = 1; id <= Songs; ++id) {
        const TSong s = Song(id);
        insert->SetLong(1, id);
        insert->SetString(2, s.artist);
        insert->SetString(3, s.title);
        insert->SetLong(4, s.duration);
        insert->SetString(5, s.filename);
        insert->ExecuteUpdatePrepared();
    }
    // Commits before t1, so the cost of ending the transaction is part of the insert figure.
    c->Commit();
    auto t1 = Clock::now();
    Ref<ondavera::IZPreparedStatement> select =
        c->PrepareStatement("SELECT artist, title, duration, filename FROM songs WHERE id = ?");
    for (int i = 0; i < Selects; ++i) {
        select->SetLong(1, IdAt(i));
        Ref<ondavera::IZResultSet> rows = select->ExecuteQueryPrepared();
        // Next has to move onto the first row before any column is read; an id without a row ends
        // the run instead of distorting the checksum.
        if (!rows->Next()) {
            throw std::runtime_error("row missing");
        }
        // Columns count from 1 here and from 0 in both C APIs. Sum takes the filename before the
        // duration, hence 4 before 3.
        Sum(r, rows->GetString(1), rows->GetString(2), rows->GetString(4), rows->GetLong(3));
    }
    auto t2 = Clock::now();
    r.insert = Seconds(t0, t1);
    r.select = Seconds(t1, t2);
    return r;
}

// sqlite3_step reports success as SQLITE_DONE or SQLITE_ROW, so these pass along with SQLITE_OK.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

// Copies the text, because SQLite's pointer lasts only until the statement is stepped, reset or
// finalized. The byte count is asked for after the text, so it is the length of the UTF-8 form. A
// NULL column becomes an empty string.
std::string Text(sqlite3_stmt* s, int c) {
    const auto* p = sqlite3_column_text(s, c);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, c)))
             : std::string();
}

TResult SQLiteDirect(const std::string& file) {
    TResult r;
    sqlite3* db = nullptr;
    // SQLITE_OPEN_FULLMUTEX selects serialized mode: calls take the connection's mutex although
    // one thread uses it, and that cost is in the figures.
    Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                          nullptr),
          db);
    sqlite3_busy_timeout(db, 10'000);
    Check(sqlite3_exec(db, Create, nullptr, nullptr, nullptr), db);
    auto t0 = Clock::now();
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO songs VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr), db);
    for (long long id = 1; id <= Songs; ++id) {
        const TSong s = Song(id);
        // A statement that has been stepped must be reset before it accepts new bindings. Reset
        // keeps the old values, so all five are bound again for each song.
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, id);
        // SQLITE_TRANSIENT makes SQLite take its own copy; the binding outlives this pass of the
        // loop, while s does not.
        sqlite3_bind_text(insert, 2, s.artist.data(), static_cast<int>(s.artist.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, s.title.data(), static_cast<int>(s.title.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, s.duration);
        sqlite3_bind_text(insert, 5, s.filename.data(), static_cast<int>(s.filename.size()), SQLITE_TRANSIENT);
        Check(sqlite3_step(insert), db);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    auto t1 = Clock::now();
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT artist, title, duration, filename FROM songs WHERE id = ?", -1, &select,
                             nullptr),
          db);
    for (int i = 0; i < Selects; ++i) {
        sqlite3_reset(select);
        sqlite3_bind_int64(select, 1, IdAt(i));
        if (sqlite3_step(select) != SQLITE_ROW) {
            throw std::runtime_error("row missing");
        }
        Sum(r, Text(select, 0), Text(select, 1), Text(select, 3), sqlite3_column_int64(select, 2));
    }
    sqlite3_finalize(select);
    auto t2 = Clock::now();
    sqlite3_close_v2(db);
    r.insert = Seconds(t0, t1);
    r.select = Seconds(t1, t2);
    return r;
}

// Hands a good result back, so calls can be nested as PQclear(Ok(...)) and the caller still owns
// it. On failure it copies the message, frees the result and throws. A null result counts as a
// fatal error in libpq and takes the same path.
PGresult* Ok(PGconn* c, PGresult* r) {
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
        const std::string message = PQerrorMessage(c);
        PQclear(r);
        throw std::runtime_error(message);
    }
    return r;
}

TResult PostgresDirect(const std::string& host, const std::string& port) {
    TResult r;
    // Parallel arrays, both ended by a null pointer. A host that starts with a slash is taken by
    // libpq as the folder of a Unix-domain socket.
    const char* keys[] = {"host", "port", "dbname", "user", "connect_timeout", "client_encoding", nullptr};
    const char* values[] = {host.c_str(), port.c_str(), "postgres", "postgres", "10", "UTF8", nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 0);
    if (PQstatus(c) != CONNECTION_OK) {
        throw std::runtime_error(PQerrorMessage(c));
    }
    PQclear(Ok(c, PQexec(c, Create)));
    auto t0 = Clock::now();
    PQclear(Ok(c, PQexec(c, "BEGIN")));
    PQclear(Ok(c, PQprepare(c, "ins", "INSERT INTO songs VALUES ($1, $2, $3, $4, $5)", 5, nullptr)));
    for (long long id = 1; id <= Songs; ++id) {
        const TSong s = Song(id);
        // Parameters travel as text, since no formats are passed. The numbers need named strings
        // because v holds only pointers, which must stay valid through the call.
        const std::string idText = std::to_string(id), duration = std::to_string(s.duration);
        const char* v[] = {idText.c_str(), s.artist.c_str(), s.title.c_str(), duration.c_str(), s.filename.c_str()};
        PQclear(Ok(c, PQexecPrepared(c, "ins", 5, v, nullptr, nullptr, 0)));
    }
    PQclear(Ok(c, PQexec(c, "COMMIT")));
    auto t1 = Clock::now();
    PQclear(Ok(c, PQprepare(c, "sel", "SELECT artist, title, duration, filename FROM songs WHERE id = $1", 1,
                            nullptr)));
    for (int i = 0; i < Selects; ++i) {
        const std::string idText = std::to_string(IdAt(i));
        const char* v[] = {idText.c_str()};
        PGresult* res = Ok(c, PQexecPrepared(c, "sel", 1, v, nullptr, nullptr, 0));
        if (PQntuples(res) != 1) {
            throw std::runtime_error("row missing");
        }
        // PQgetvalue points into res, so Sum has to finish before PQclear. The duration arrives as
        // text and is parsed back into a number.
        Sum(r, PQgetvalue(res, 0, 0), PQgetvalue(res, 0, 1), PQgetvalue(res, 0, 3),
            std::strtoll(PQgetvalue(res, 0, 2), nullptr, 10));
        PQclear(res);
    }
    auto t2 = Clock::now();
    PQfinish(c);
    r.insert = Seconds(t0, t1);
    r.select = Seconds(t1, t2);
    return r;
}

} // namespace

// Returns 0 after printing the figures, 1 when an exception ends the run and 2 for missing
// arguments.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s sqlite|postgresql layer|capi <file | socket folder port>\n", argv[0]);
        return 2;
    }
    const std::string driver = argv[1], via = argv[2];
    try {
        TResult r;
        if (driver == "sqlite") {
            r = via == "layer" ? ThroughLayer(ondavera::DriverManager().GetConnection(std::string("zdbc:sqlite-3:") + argv[3]))
                               : SQLiteDirect(argv[3]);
        } else {
            // PostgreSQL needs a port after the socket folder, one argument more than the check
            // above demands.
            if (argc < 5) {
                return 2;
            }
            if (via == "layer") {
                ondavera::TZConnectionInfo info;
                info.Protocol = "postgresql";
                info.Host = argv[3];
                info.Port = std::atoi(argv[4]);
                // Database and user match the ones PostgresDirect connects with, so both ways work
                // on the same table.
                info.Database = "postgres";
                info.User = "postgres";
                r = ThroughLayer(ondavera::DriverManager().GetConnectionFromInfo(info));
            } else {
                r = PostgresDirect(argv[3], argv[4]);
            }
        }
        std::printf("insert_seconds: %.4f\nselect_seconds: %.4f\nchecksum: %llu\n", r.insert, r.select, r.checksum);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
