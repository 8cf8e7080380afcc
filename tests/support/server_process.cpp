/*
 * Starts database servers for tests as child processes and ends them again. The order is: make a
 * root folder, hand it to the server user, spawn, wait until the server answers, stop. When the
 * tests run as root, the same user lookup decides both who owns the files and who runs the
 * process. A pid of -1 marks a process that has ended and been reaped.
 */
#include "support/server_process.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ondavera::test {

TRunAs ServerUser() {
    TRunAs r;
    // Without root there is no user to change to: `drop` stays false and the ids are not used.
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

pid_t SpawnServerProcess(std::vector<std::string> args, const std::string& folder, int deathSignal) {
    const TRunAs as = ServerUser();
    if (as.drop) {
        // setpriv changes the user and then runs the original arguments, which follow it. SIGINT,
        // for example, becomes "--pdeathsig=INT".
        args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(as.uid),
                                   "--regid=" + std::to_string(as.gid), "--clear-groups",
                                   "--pdeathsig=" + std::string(sigabbrev_np(deathSignal))});
    }
    // The pointers lead into the strings of `args`, which must not change from here on. Building
    // the list before the fork keeps memory allocation out of the child.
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
        // A test that dies (time-out, crash) takes its server with it. setpriv sets it again
        // after the change of user.
        prctl(PR_SET_PDEATHSIG, deathSignal);
        // The server's own log stays beside its data, off the test output.
        const int log = open("server.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
        // If the log cannot be opened, the server keeps the output of the tests.
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            close(log);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    return pid;
}

int WaitForProcess(pid_t pid) {
    int status = 0;
    // A signal handler can interrupt the wait, which then has to be repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WaitUntilServerAnswers(pid_t& pid, const std::function<bool()>& answers, const std::string& server,
                            int stopSignal) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!answers()) {
        int status = 0;
        // WNOHANG returns 0 while the process runs. A match means it has been reaped, so its id
        // may be reused and must not be signalled later.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            throw std::runtime_error("the " + server + " server ended at start");
        }
        if (std::chrono::steady_clock::now() > give_up) {
            StopServerProcess(pid, stopSignal);
            throw std::runtime_error("the " + server + " server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void StopServerProcess(pid_t& pid, int signal) {
    // Also protects the call below: kill with 0 or -1 would address a whole group or every process
    // it may reach.
    if (pid <= 0) {
        return;
    }
    kill(pid, signal);
    WaitForProcess(pid);
    pid = -1;
}

void HandToServerUser(const std::string& path) {
    const TRunAs as = ServerUser();
    if (as.drop && chown(path.c_str(), as.uid, as.gid) != 0) {
        throw std::runtime_error("cannot hand " + path + " to nobody");
    }
}

void HandTreeToServerUser(const std::string& folder) {
    // The iterator yields only what lies below the folder, not the folder itself.
    HandToServerUser(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        HandToServerUser(entry.path().string());
    }
}

std::string MakeServerRoot(const std::string& prefix) {
    // mkdtemp replaces the X characters in place, so the string must be writable.
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    // The server user walks into the folder; only it writes below.
    chmod(pattern.c_str(), 0755);
    return pattern;
}

} // namespace ondavera::test
