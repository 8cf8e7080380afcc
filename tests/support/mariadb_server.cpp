/*
 * Runs a throwaway MariaDB server for tests. The first Start builds a private folder tree through
 * Create, either by installing the system tables or by copying a template that test processes
 * share under a file lock. Start then launches the server and polls it over its socket until the
 * test database exists. Stopping keeps the data for another Start; destruction stops the server
 * and removes the tree.
 */
#include "support/mariadb_server.h"

#include "support/server_process.h"

#include <mysql.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <signal.h>
#include <stdexcept>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ondavera::test {

namespace {

namespace fs = std::filesystem;

const char* const Server = "/usr/sbin/mariadbd";
const char* const InstallTool = "/usr/bin/mariadb-install-db";

// Small and unsynced: the data lives only as long as the test.
const std::vector<std::string> ServerOptions = {
    "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M", "--innodb-flush-method=nosync",
    "--innodb-flush-log-at-trx-commit=0", "--innodb-doublewrite=0",   "--skip-name-resolve",
};

// Beside the test executable, named after the server binary, so a new server version installs
// a new template.
fs::path TemplateFolder() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    struct stat info{};
    if (error || stat(Server, &info) != 0) {
        throw std::runtime_error("MariaDB server not found (package mariadb-server)");
    }
    // Size and modification time stand for the server version: 25000000 bytes and time 1700000000
    // give "mariadb-template-25000000-1700000000".
    return exe.parent_path() /
           ("mariadb-template-" + std::to_string(info.st_size) + "-" + std::to_string(info.st_mtime));
}

// The end of a server's log, for an error that would otherwise lose its reason with the
// test's folder.
std::string LogTail(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::size_t keep = 2000;
    // A log of 2500 bytes loses its first 500 and gains the dots. A file that cannot be opened
    // gives an empty text, so the caller's error still gets thrown.
    return text.size() > keep ? "..." + text.substr(text.size() - keep) : text;
}

std::unique_ptr<TMariaDBServer>& Shared() {
    static std::unique_ptr<TMariaDBServer> server;
    return server;
}

} // namespace

TMariaDBServer::~TMariaDBServer() {
    // An exception leaving a destructor would end the test process, and the folder below would
    // stay behind.
    try {
        Stop();
    } catch (...) {
    }
    if (!root_.empty()) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
}

void TMariaDBServer::Create() {
    // Set before anything can fail, so the destructor removes the folder even when a later step
    // throws.
    root_ = MakeServerRoot("ondavera-my");
    dataFolder_ = root_ + "/data";
    const std::string socketFolder = root_ + "/socket";
    socket_ = socketFolder + "/mysqld.sock";
    if (mkdir(socketFolder.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot create " + socketFolder);
    }
    HandToServerUser(socketFolder);
    // A starting server deletes every leftover temporary table ("#sql*") in its temporary
    // folder: sharing /tmp, one server's start removed the tables of an install running beside it.
    const std::string tmpFolder = TmpFolder();
    if (mkdir(tmpFolder.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot create " + tmpFolder);
    }
    HandToServerUser(tmpFolder);

    // One test process installs the template; the others wait for it on the lock.
    const fs::path templ = TemplateFolder();
    const std::string lockFile = templ.string() + ".lock";
    // Close-on-exec matters: a flock belongs to the open file, so a spawned server that inherited
    // the descriptor would hold the lock after it is closed here.
    const int lock = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        throw std::runtime_error("cannot lock " + lockFile);
    }
    // Closing the descriptor drops the lock on every way out, exceptions included. It is held
    // through the copying as well.
    struct TUnlock {
        int fd;
        ~TUnlock() { close(fd); }
    } unlock{lock};
    // Asked only under the lock, so a process that waited finds the template its predecessor
    // finished.
    if (!fs::exists(templ)) {
        const std::string install = root_ + "/install";
        if (mkdir(install.c_str(), 0700) != 0) {
            throw std::runtime_error("cannot create " + install);
        }
        HandToServerUser(install);
        std::vector<std::string> args = {InstallTool, "--no-defaults", "--datadir=" + install, "--tmpdir=" + TmpFolder(),
                                         "--auth-root-authentication-method=normal", "--skip-test-db"};
        args.insert(args.end(), ServerOptions.begin(), ServerOptions.end());
        const int status = WaitForProcess(SpawnServerProcess(args, root_, SIGTERM));
        if (status != 0) {
            throw std::runtime_error("mariadb-install-db failed (exit " + std::to_string(status) +
                                     "): " + LogTail(root_ + "/server.log"));
        }
        // Copied under another name and then renamed, so the template's own name appears only once
        // it is complete. What a broken-off copy left is removed first.
        const fs::path partial = templ.string() + ".partial";
        fs::remove_all(partial);
        fs::copy(install, partial, fs::copy_options::recursive);
        fs::rename(partial, templ);
        // Both folders lie under root_, so the fresh install becomes the data folder by a rename
        // instead of a second copy.
        fs::rename(install, dataFolder_);
    } else {
        fs::copy(templ, dataFolder_, fs::copy_options::recursive);
    }
    // Copied files belong to the user running the tests, while the server must be able to write
    // them.
    HandTreeToServerUser(dataFolder_);
}

void TMariaDBServer::Start() {
    if (pid_ > 0) {
        return;
    }
    if (root_.empty()) {
        Create();
    }
    std::vector<std::string> args = {Server, "--no-defaults", "--datadir=" + dataFolder_, "--socket=" + socket_,
                                     "--pid-file=" + root_ + "/socket/mysqld.pid", "--tmpdir=" + TmpFolder(),
                                     "--skip-networking",
                                     "--skip-log-bin"};
    args.insert(args.end(), ServerOptions.begin(), ServerOptions.end());
    pid_ = SpawnServerProcess(args, root_, SIGTERM);
    WaitUntilServerAnswers(
        pid_,
        [&] {
            // Each try uses a new handle, which mysql_close frees whether or not it connected.
            MYSQL* probe = mysql_init(nullptr);
            const unsigned timeout = 5;
            mysql_options(probe, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
            const bool up =
                mysql_real_connect(probe, "localhost", User().c_str(), "", nullptr, 0, socket_.c_str(), 0) != nullptr;
            // The server counts as up only when this succeeds too. The install skips the test
            // database, so the first start creates it; a restart finds it there.
            const bool made = up && mysql_query(probe, ("CREATE DATABASE IF NOT EXISTS " + Database()).c_str()) == 0;
            mysql_close(probe);
            return made;
        },
        "MariaDB", SIGTERM);
}

void TMariaDBServer::Stop() {
    // Normal shut-down; open sessions are ended.
    StopServerProcess(pid_, SIGTERM);
}

TMariaDBServer& SharedMariaDBServer() {
    auto& server = Shared();
    if (!server) {
        server = std::make_unique<TMariaDBServer>();
        server->Start();
    }
    return *server;
}

void ShutDownSharedMariaDBServer() {
    // Destroying the object stops the server and removes its folder; a later SharedMariaDBServer()
    // starts a new one.
    Shared().reset();
}

} // namespace ondavera::test
