// One side of the own database's search comparison (bench/compare-search).
//   own_db_search_bench fill   <lite FILE | pro SOCKET PORT DATABASE>
//   own_db_search_bench search <lite FILE | pro SOCKET PORT DATABASE> TEXT
//   own_db_search_bench build  <lite FILE | pro SOCKET PORT DATABASE> ours
// fill: a new database of the form's schema with 150,000 generated items (titles and artists
// with non-ASCII letters, one or two artists, a file, an attribute and two cue markers each).
// search: the program's search (IDatabase.SearchItems into a result playlist); prints
// "first10_seconds" (until the result holds 10 items, or all when fewer), "done_seconds"
// (until "SEARCH_DONE") and "hits".
// build: 2,000 items made by number through IDatabase.CreatePlaylistItem; prints "seconds"
// and a checksum of the titles read. Its yardstick, the bare C API, is own_db_capi_bench: a
// process of its own, so that this one loads only what the program loads.
#include "core/instance/instance_hooks.h"
#include "core/lists/factory.h"
#include "database/ondavera_db_forms.h"
#include "database/ondavera_schema.h"
#include "database_fixtures.h"
#include "own_db_bench_data.h"
#include "playlist/playlists/playlist.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace ondavera;
using Clock = std::chrono::steady_clock;

using bench::BuildId;
using bench::Builds;
using bench::Items;
constexpr int Batch = 500;

struct TTarget {
    bool lite = true;
    std::string file, socket, database;
    int port = 0;
};

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

Ref<IZConnection> Connect(const TTarget& t, const std::string& database) {
    if (t.lite) {
        return DriverManager().GetConnection("zdbc:sqlite-3:" + t.file);
    }
    TZConnectionInfo info;
    info.Protocol = "postgresql";
    info.Host = t.socket;
    info.Port = t.port;
    info.Database = database;
    info.User = "postgres";
    return DriverManager().GetConnectionFromInfo(info);
}

void Fill(const TTarget& t) {
    if (!t.lite) {
        Ref<IZConnection> server = Connect(t, "postgres");
        server->CreateStatement()->Execute("DROP DATABASE IF EXISTS " + t.database);
        server->CreateStatement()->Execute("CREATE DATABASE " + t.database);
    }
    Ref<IZConnection> c = Connect(t, t.database);
    RunScript(c, OndaveraDBResource(t.lite ? "sql_schema_lite" : "sql_schema_pro"));
    Ref<IZStatement> s = c->CreateStatement();
    s->Execute("BEGIN");
    s->Execute("INSERT INTO config VALUES ('dbid', 'BENCH'), ('schemaversion', '11')");
    s->Execute("INSERT INTO storages VALUES (1, 'Music', '', '/srv/music/')");
    bench::TItemRows rows;
    for (long long id = 1; id <= Items; ++id) {
        rows.Add(id);
        if (id % Batch == 0 || id == Items) {
            rows.Flush([&](const std::string& sql) { s->Execute(sql); });
        }
    }
    s->Execute("COMMIT");
    if (!t.lite) {
        s->Execute("ANALYZE");
    }
}

Ref<TOndaveraDB> OpenDatabase(test::TProgramClockDatabaseInstance& instance, const TTarget& t) {
    Ref<TOndaveraDB> db;
    if (t.lite) {
        Ref<TOndaveraDBLite> lite = MakeRef<TOndaveraDBLite>(&instance);
        lite->SetFilename(t.file);
        db = lite;
    } else {
        Ref<TOndaveraDBPro> pro = MakeRef<TOndaveraDBPro>(&instance);
        pro->SetProtocol("postgresql");
        pro->SetHost(t.socket + ":" + std::to_string(t.port));
        pro->SetDatabase(t.database);
        pro->SetUser("postgres");
        db = pro;
    }
    db->SetDatabaseID("BENCH");
    db->Connect();
    return db;
}

void Search(const TTarget& t, const std::string& text) {
    test::TProgramClockDatabaseInstance instance;
    Ref<TOndaveraDB> db = OpenDatabase(instance, t);
    Ref<IPlaylist> result = instance.GetFactory()->CreatePlaylist();
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    Clock::time_point first10{};
    // The result's change messages arrive on the thread that adds the items.
    Ref<test::TMessageRecorder> listRecorder = test::Observe(&instance, *result);
    listRecorder->OnMessage([&](const Ref<IBaseMessage>&) {
        std::lock_guard lock(mutex);
        if (first10 == Clock::time_point{} && result->GetCount() >= 10) {
            first10 = Clock::now();
        }
    });
    const auto start = Clock::now();
    Ref<IDatabaseSearchHandler> handler = db->SearchItems(text, result);
    Ref<test::TMessageRecorder> recorder = test::Observe(&instance, *handler);
    recorder->OnMessage([&](const Ref<IBaseMessage>& m) {
        if (m->GetMessageType() == "SEARCH_DONE") {
            std::lock_guard lock(mutex);
            done = true;
            cv.notify_all();
        }
    });
    {
        // The handler goes inactive just before it posts "SEARCH_DONE": one still active
        // once the recorder listens posts it to the recorder. No polling, which would wake
        // this thread a thousand times a second beside the search.
        std::unique_lock lock(mutex);
        if (handler->IsActive()) {
            cv.wait(lock, [&] { return done; });
        }
    }
    const auto end = Clock::now();
    instance.WaitUntilIdle();
    result->RemoveObserver(listRecorder->Handle());
    handler->RemoveObserver(recorder->Handle());
    std::printf("first10_seconds: %.4f\n", Seconds(start, first10 == Clock::time_point{} ? end : first10));
    std::printf("done_seconds: %.4f\n", Seconds(start, end));
    std::printf("hits: %d\n", result->GetCount());
    // Let go of the search and the database before the instance goes. The last reference
    // of the handler may drop on the search thread, which then ends unjoined still holding
    // the result and the database: wait for it as the program's instance does at its end.
    handler = nullptr;
    db->Disconnect();
    db = nullptr;
    result = nullptr;
    RunInstanceFinalizeHooks(&instance);
    instance.WaitUntilIdle();
}

void BuildOurs(const TTarget& t) {
    test::TProgramClockDatabaseInstance instance;
    Ref<TOndaveraDB> db = OpenDatabase(instance, t);
    unsigned long long sum = 0;
    const auto start = Clock::now();
    for (int i = 0; i < Builds; ++i) {
        sum += db->CreatePlaylistItem(std::to_string(BuildId(i)))->GetTitle().size();
    }
    std::printf("seconds: %.4f\nchecksum: %llu\n", Seconds(start, Clock::now()), sum);
    db->Disconnect();
    db = nullptr;
    instance.WaitUntilIdle();
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() < 3) {
            throw std::runtime_error("usage: fill|search|build lite FILE | pro SOCKET PORT DATABASE ...");
        }
        TTarget t;
        std::size_t next = 2;
        t.lite = args[1] == "lite";
        if (t.lite) {
            t.file = args[next++];
        } else {
            if (args.size() < 5) {
                throw std::runtime_error("pro needs SOCKET PORT DATABASE");
            }
            t.socket = args[next++];
            t.port = std::stoi(args[next++]);
            t.database = args[next++];
        }
        const std::string extra = next < args.size() ? args[next] : "";
        if (args[0] == "fill") {
            Fill(t);
        } else if (args[0] == "search") {
            Search(t, extra);
        } else if (args[0] == "build" && extra == "ours") {
            BuildOurs(t);
        } else {
            throw std::runtime_error("unknown mode");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
