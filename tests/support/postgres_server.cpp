/*
 * Runs a throwaway PostgreSQL server for tests. The first Start has Create prepare a private
 * folder and fill it with a cluster, fresh from initdb or copied from a cache, then launches the
 * server and pings it until it accepts connections. Stop leaves the cluster in place for another
 * Start; destruction removes it.
 */
#include "support/postgres_server.h"

#include "support/fixture_cache.h"
#include "support/server_process.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <glob.h>
#include <memory>
#include <signal.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ondavera::test {

namespace {

std::string BinaryFolder() {
    const std::filesystem::path preferred = "/usr/lib/postgresql/15/bin";
    if (std::filesystem::exists(preferred / "postgres")) {
        return preferred.string();
    }
    glob_t found{};
    std::string folder;
    if (glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
        // glob returns its matches sorted, so the last one is taken: with 14 and 16 installed, 16.
        folder = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    }
    globfree(&found);
    if (folder.empty()) {
        throw std::runtime_error("PostgreSQL server binaries not found (package postgresql-15)");
    }
    return folder;
}

std::unique_ptr<TPostgresServer>& Shared() {
    static std::unique_ptr<TPostgresServer> server;
    return server;
}

} // namespace

TPostgresServer::~TPostgresServer() {
    // Nothing may be thrown out of a destructor, and the folder is to be removed even if stopping
    // fails.
    try {
        Stop();
    } catch (...) {
    }
    if (!root_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
}

void TPostgresServer::Create() {
    root_ = MakeServerRoot("ondavera-pg");
    dataFolder_ = root_ + "/data";
    socketFolder_ = root_ + "/socket";
    for (const std::string& f : {dataFolder_, socketFolder_}) {
        if (mkdir(f.c_str(), 0700) != 0) {
            throw std::runtime_error("cannot create " + f);
        }
        HandToServerUser(f);
    }
    const std::string bin = BinaryFolder();
    const std::vector<std::string> args = {bin + "/initdb", "-D", dataFolder_, "-U", User(), "-A", "trust", "-E", "UTF8",
                                           "--locale=C", "--no-sync", "--no-instructions"};
    // initdb takes most of a second, far more on a busy machine, and each test process makes a
    // cluster: it is made once per build tree (per server binary) and copied.
    struct stat server{};
    if (stat((bin + "/postgres").c_str(), &server) != 0) {
        throw std::runtime_error("cannot read " + bin + "/postgres");
    }
    std::string recipe = "postgres cluster " + std::to_string(server.st_size) + " " + std::to_string(server.st_mtime);
    // Starts at "-U", leaving out the initdb path, "-D" and the data folder. That folder differs
    // for each server, so with it in the recipe no cached cluster would ever match.
    for (std::size_t i = 3; i < args.size(); ++i) {
        recipe += " " + args[i];
    }
    const std::string cluster = CachedFixtureFolder(recipe, [&](const std::string& folder) {
        // initdb fills this server's own data folder, which is then copied into the cache.
        if (WaitForProcess(SpawnServerProcess(args, root_, SIGINT)) != 0) {
            return false;
        }
        std::filesystem::copy(dataFolder_, folder + "data", std::filesystem::copy_options::recursive);
        return true;
    });
    if (cluster.empty()) {
        throw std::runtime_error("initdb failed");
    }
    // The file is there already when the callback above ran initdb for this server. Otherwise the
    // cluster came from the cache and still has to be copied.
    if (!std::filesystem::exists(dataFolder_ + "/PG_VERSION")) {
        std::filesystem::copy(cluster + "data", dataFolder_, std::filesystem::copy_options::recursive);
        // PostgreSQL refuses a data folder that its own user does not own, and the copy belongs to
        // the user running the tests.
        HandTreeToServerUser(dataFolder_);
    }
}

void TPostgresServer::Start() {
    if (pid_ > 0) {
        return;
    }
    if (root_.empty()) {
        Create();
    }
    const std::string bin = BinaryFolder();
    // An empty listen_addresses turns TCP off; the port still counts, as it is part of the socket
    // file's name. Syncing is off because the data need not survive a crash.
    pid_ = SpawnServerProcess({bin + "/postgres", "-D", dataFolder_, "-k", socketFolder_, "-p", std::to_string(Port()), "-c",
                  "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                  "full_page_writes=off"},
                 root_, SIGINT);
    const std::string port = std::to_string(Port());
    const char* keys[] = {"host", "port", "dbname", "user", "connect_timeout", nullptr};
    const std::string user = User();
    const std::string database = Database();
    // Matches keys by position, each list ending in a null. Only pointers are kept, so port, user
    // and database are named variables that outlive the pings.
    const char* values[] = {socketFolder_.c_str(), port.c_str(), database.c_str(), user.c_str(), "5", nullptr};
    // A server that is still starting up rejects connections and does not yet give PQPING_OK.
    WaitUntilServerAnswers(pid_, [&] { return PQpingParams(keys, values, 0) == PQPING_OK; }, "PostgreSQL", SIGINT);
}

void TPostgresServer::Stop() {
    // Fast shutdown: open sessions are ended.
    StopServerProcess(pid_, SIGINT);
}

TPostgresServer& SharedPostgresServer() {
    auto& server = Shared();
    if (!server) {
        server = std::make_unique<TPostgresServer>();
        server->Start();
    }
    return *server;
}

void ShutDownSharedPostgresServer() {
    Shared().reset();
}

} // namespace ondavera::test
