// The bare C API side of the own database's item-build comparison (bench/compare-search):
//   own_db_capi_bench <lite FILE | pro SOCKET PORT DATABASE>
// the five point queries of each of the items that own_db_search_bench builds, straight on
// sqlite3 / libpq, every column of every row taken as text; prints "seconds" and a checksum of
// the titles read.
#include "own_db_bench_data.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace ondavera::bench;
using Clock = std::chrono::steady_clock;

// The lite mode fills only the file, the pro mode only the other three.
struct TTarget {
    std::string file, socket, database;
    int port = 0;
};

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BuildCapiSQLite(const TTarget& t) {
    sqlite3* db = nullptr;
    // Without the CREATE flag a missing file is an error here instead of a new, empty database.
    if (sqlite3_open_v2(t.file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    // Prepared once and in the order of ItemQueries, so the timed loop pays only for binding,
    // stepping and reading, and index q names the same query on both sides.
    std::vector<sqlite3_stmt*> statements;
    for (const char* sql : ItemQueries) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
        statements.push_back(s);
    }
    unsigned long long sum = 0;
    std::string text;
    const auto start = Clock::now();
    for (int i = 0; i < Builds; ++i) {
        for (std::size_t q = 0; q < statements.size(); ++q) {
            sqlite3_stmt* s = statements[q];
            // Parameters count from 1. The ids jump through the table: i = 0 gives item 1, i = 1
            // gives 7920, and i = 19 wraps round to 462.
            sqlite3_bind_int64(s, 1, BuildId(i));
            while (sqlite3_step(s) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(s); ++c) {
                    const auto* v = sqlite3_column_text(s, c);
                    // The text belongs to the statement and is valid only until the next step or
                    // reset, hence the copy; a NULL column counts as empty.
                    text.assign(v ? reinterpret_cast<const char*>(v) : "");
                    // Column 1 of the first query is the title. The sum counts bytes, not letters:
                    // "Río Fall" adds 9 in UTF-8.
                    if (q == 0 && c == 1) {
                        sum += text.size();
                    }
                }
            }
            // A statement that has been stepped must be reset before it takes the next id, or the
            // bind is refused.
            sqlite3_reset(s);
        }
    }
    std::printf("seconds: %.4f\nchecksum: %llu\n", Seconds(start, Clock::now()), sum);
    // All statements must be finalized first, as sqlite3_close refuses to close a connection that
    // still has some.
    for (sqlite3_stmt* s : statements) {
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
}

void BuildCapiPostgres(const TTarget& t) {
    // A host that starts with a slash is taken by libpq as a socket directory. UTF8 as client
    // encoding keeps the title bytes, and so the checksum, comparable with SQLite's.
    const std::string conninfo = "host=" + t.socket + " port=" + std::to_string(t.port) +
                                 " dbname=" + t.database + " user=postgres client_encoding=UTF8";
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        throw std::runtime_error(PQerrorMessage(c));
    }
    int n = 0;
    for (const char* sql : ItemQueries) {
        std::string numbered = sql;
        // libpq wants $1 where SQLite takes ?; each query holds exactly one, so a single
        // replacement is enough.
        numbered.replace(numbered.find('?'), 1, "$1");
        // Names run from q0 to q4 and are rebuilt from q in the loop below. With no type given,
        // the server infers the parameter's type.
        PGresult* r = PQprepare(c, ("q" + std::to_string(n++)).c_str(), numbered.c_str(), 1, nullptr);
        PQclear(r);
    }
    unsigned long long sum = 0;
    std::string text;
    const auto start = Clock::now();
    for (int i = 0; i < Builds; ++i) {
        const std::string id = std::to_string(BuildId(i));
        // Points into id, which therefore has to outlive the five executions.
        const char* values[] = {id.c_str()};
        for (int q = 0; q < n; ++q) {
            PGresult* r =
                PQexecPrepared(c, ("q" + std::to_string(q)).c_str(), 1, values, nullptr, nullptr, 0);
            if (PQresultStatus(r) != PGRES_TUPLES_OK) {
                throw std::runtime_error(PQerrorMessage(c));
            }
            for (int row = 0; row < PQntuples(r); ++row) {
                for (int col = 0; col < PQnfields(r); ++col) {
                    // PQgetvalue gives an empty string for NULL, matching the SQLite side; the
                    // copy is made before PQclear frees the row.
                    text.assign(PQgetvalue(r, row, col));
                    if (q == 0 && col == 1) {
                        sum += text.size();
                    }
                }
            }
            PQclear(r);
        }
    }
    std::printf("seconds: %.4f\nchecksum: %llu\n", Seconds(start, Clock::now()), sum);
    PQfinish(c);
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        TTarget t;
        if (args.size() == 2 && args[0] == "lite") {
            t.file = args[1];
            BuildCapiSQLite(t);
        } else if (args.size() == 4 && args[0] == "pro") {
            t.socket = args[1];
            // Text that is not a number makes stoi throw, which ends in the handler below with
            // exit code 1.
            t.port = std::stoi(args[2]);
            t.database = args[3];
            BuildCapiPostgres(t);
        } else {
            throw std::runtime_error("usage: lite FILE | pro SOCKET PORT DATABASE");
        }
    } catch (const std::exception& e) {
        // Errors go to stderr, so stdout carries only the seconds and the checksum.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
