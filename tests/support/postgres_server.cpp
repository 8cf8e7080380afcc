#include "support/postgres_server.h"

#include <libpq-fe.h>

#include <chrono>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <glob.h>
#include <memory>
#include <pwd.h>
#include <signal.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ondavera::test {

namespace {

std::string BinaryFolder() {
    for (const char* candidate : {"/usr/lib/postgresql/15/bin"}) {
        if (std::filesystem::exists(std::string(candidate) + "/postgres")) {
            return candidate;
        }
    }
    glob_t found{};
    std::string folder;
    if (glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
        folder = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    }
    globfree(&found);
    if (folder.empty()) {
        throw std::runtime_error("PostgreSQL server binaries not found (package postgresql-15)");
    }
    return folder;
}

// Root hands the server to nobody: PostgreSQL refuses to run as root.
struct TRunAs {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

TRunAs RunAs() {
    TRunAs r;
    if (geteuid() != 0) {
        return r;
    }
    const passwd* pw = getpwnam("nobody");
    if (!pw) {
        throw std::runtime_error("user nobody not found");
    }
    r.drop = true;
    r.uid = pw->pw_uid;
    r.gid = pw->pw_gid;
    return r;
}

pid_t Spawn(std::vector<std::string> args, const std::string& folder) {
    const TRunAs as = RunAs();
    if (as.drop) {
        args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(as.uid),
                                   "--regid=" + std::to_string(as.gid), "--clear-groups",
                                   "--pdeathsig=INT"});
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        // Its own process group: a terminal's Ctrl+C reaches the tests, not the server.
        setpgid(0, 0);
        // A test that dies (time-out, crash) takes its server with it: SIGINT is the
        // server's fast shut-down. setpriv sets it again after the change of user.
        prctl(PR_SET_PDEATHSIG, SIGINT);
        // The server's own log stays beside its data, off the test output.
        const int log = open("server.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            close(log);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Own(const std::string& path, const TRunAs& as) {
    if (as.drop && chown(path.c_str(), as.uid, as.gid) != 0) {
        throw std::runtime_error("cannot hand " + path + " to nobody");
    }
}

std::unique_ptr<TPostgresServer>& Shared() {
    static std::unique_ptr<TPostgresServer> server;
    return server;
}

} // namespace

TPostgresServer::~TPostgresServer() {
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
    // Under /tmp whatever TMPDIR says: the unprivileged user must reach the folder, and a
    // socket path has to stay short.
    std::string pattern = "/tmp/ondavera-pg-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    // The unprivileged user walks into the folder; only it writes below.
    chmod(root_.c_str(), 0755);
    dataFolder_ = root_ + "/data";
    socketFolder_ = root_ + "/socket";
    const TRunAs as = RunAs();
    for (const std::string& f : {dataFolder_, socketFolder_}) {
        if (mkdir(f.c_str(), 0700) != 0) {
            throw std::runtime_error("cannot create " + f);
        }
        Own(f, as);
    }
    const std::string bin = BinaryFolder();
    const pid_t initdb = Spawn({bin + "/initdb", "-D", dataFolder_, "-U", User(), "-A", "trust", "-E", "UTF8",
                                "--locale=C", "--no-sync", "--no-instructions"},
                               root_);
    if (WaitFor(initdb) != 0) {
        throw std::runtime_error("initdb failed");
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
    pid_ = Spawn({bin + "/postgres", "-D", dataFolder_, "-k", socketFolder_, "-p", std::to_string(Port()), "-c",
                  "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                  "full_page_writes=off"},
                 root_);
    const std::string port = std::to_string(Port());
    const char* keys[] = {"host", "port", "dbname", "user", "connect_timeout", nullptr};
    const std::string user = User();
    const std::string database = Database();
    const char* values[] = {socketFolder_.c_str(), port.c_str(), database.c_str(), user.c_str(), "5", nullptr};
    // Waits for the server's answer; the limit only catches a server that never comes up.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (PQpingParams(keys, values, 0) != PQPING_OK) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the PostgreSQL server ended at start");
        }
        if (std::chrono::steady_clock::now() > give_up) {
            Stop();
            throw std::runtime_error("the PostgreSQL server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TPostgresServer::Stop() {
    if (pid_ <= 0) {
        return;
    }
    // Fast shutdown: open sessions are ended.
    kill(pid_, SIGINT);
    WaitFor(pid_);
    pid_ = -1;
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
