/*
 * Runs a private PulseAudio server for tests and talks to it through pactl. Start makes a
 * temporary folder, launches the server there and repeats "pactl info" until it succeeds, the
 * server exits or time runs out. Pactl runs one command against the same socket and collects its
 * output. Stop ends the process before removing the folder.
 */
#include "support/pulse_server.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ondavera::test {

namespace {

// argv[0] is looked up on PATH, with the environment and `env` over it; stdout goes to `out`
// when given, else nowhere. Everything is prepared before the fork: the child only execs.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> merged = env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The key keeps its "=", so "HOME=/root" gives "HOME=" and is replaced only by an own
        // setting of exactly that name.
        const std::string key = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& own : env) {
            replaced = replaced || own.compare(0, key.size(), key) == 0;
        }
        if (!replaced) {
            merged.push_back(entry);
        }
    }
    // Pointers are taken only now that merged has stopped growing, since growth could move the
    // strings.
    std::vector<char*> envp;
    for (std::string& e : merged) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = fork();
    // The parent leaves here, also with -1 when the fork failed.
    if (pid != 0) {
        return pid;
    }
    // Ends the child when the test process dies without stopping it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_WRONLY);
    dup2(out >= 0 ? out : null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only when the exec failed. _exit skips the exit handlers and buffered output copied
    // from the parent.
    _exit(127);
}

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A process ended by a signal gives -1, so it cannot pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TPulseServer::~TPulseServer() {
    Stop();
}

bool TPulseServer::Start() {
    char pattern[] = "/tmp/ondavera-pulse-XXXXXX";
    if (!mkdtemp(pattern)) {
        return false;
    }
    folder_ = pattern;
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--disallow-exit", "-L", "module-null-sink sink_name=null",
                                     "-L", "module-native-protocol-unix socket=" + folder_ + "/native auth-anonymous=1"};
    // PulseAudio refuses to run as root in its per-user mode.
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("nobody");
        if (!pw || chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            return false;
        }
        // setpriv drops to that user and then becomes pulseaudio under the same pid, so pid_ still
        // names the server. Changing the user clears the parent-death signal, hence --pdeathsig.
        args.insert(args.begin(), {"setpriv", "--reuid=" + std::to_string(pw->pw_uid),
                                   "--regid=" + std::to_string(pw->pw_gid), "--clear-groups", "--pdeathsig=TERM"});
    }
    const std::vector<std::string> env = {"HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_,
                                          "XDG_CONFIG_HOME=" + folder_, "XDG_STATE_HOME=" + folder_};
    pid_ = Spawn(args, env, -1);
    server_ = "unix:" + folder_ + "/native";
    ::setenv("PULSE_SERVER", server_.c_str(), 1);
    // A hang guard only: the server usually answers within a second.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
        if (Wait(Spawn({"pactl", "info"}, {"PULSE_SERVER=" + server_}, -1)) == 0) {
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has already collected the process, and its pid may be reused, so Stop must
            // not signal it.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The server may still be running here; pid_ is kept so that Stop can end it.
    return false;
}

void TPulseServer::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        Wait(pid_);
        pid_ = -1;
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        // Makes a second Stop do nothing, as when the destructor follows an explicit call.
        folder_.clear();
    }
}

std::string TPulseServer::Pactl(const std::vector<std::string>& args) const {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {};
    }
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = Spawn(argv, {"PULSE_SERVER=" + server_}, pipeFds[1]);
    // The read below sees the end only when every write end is closed, this process's own
    // included.
    close(pipeFds[1]);
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    // Waits only after reading to the end: pactl could block on a full pipe and never exit
    // otherwise.
    Wait(pid);
    return out;
}

} // namespace ondavera::test
