#pragma once

// Another program on the database file: the sqlite3 shell, a process of its own, running a
// script that holds a read or a write for a while.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ondavera::test {

class TOtherProgram {
public:
    // A read of the file (a report) held `seconds`, `times` over with a short gap between.
    static std::string ReadScript(double seconds, int times = 1) {
        std::string script;
        for (int i = 0; i < times; ++i) {
            script += "BEGIN;\nSELECT COUNT(*) FROM items;\n.shell echo held\n.shell sleep " +
                      std::to_string(seconds) + "\nCOMMIT;\n";
        }
        return script;
    }
    // A write of another studio, its transaction open `seconds`.
    static std::string WriteScript(double seconds) {
        return "BEGIN IMMEDIATE;\nUPDATE config SET value=value WHERE name='dbid';\n.shell echo held\n"
               ".shell sleep " + std::to_string(seconds) + "\nCOMMIT;\n";
    }

    // Starts the shell on `file` with the script and returns once it holds its first lock.
    TOtherProgram(const std::string& file, const std::string& script) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string shell = "sqlite3";
        std::string bail = "-bail";
        std::string path = file;
        char* argv[] = {shell.data(), bail.data(), path.data(), nullptr};
        if (posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
            ADD_FAILURE() << "cannot start sqlite3";
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        const std::string text = ".timeout 60000\n" + script + ".quit\n";
        if (write(in[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << "script not written";
        }
        close(in[1]);
        out_ = out[0];
        WaitFor("held", std::chrono::seconds(30));
    }
    ~TOtherProgram() {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    TOtherProgram(const TOtherProgram&) = delete;
    TOtherProgram& operator=(const TOtherProgram&) = delete;

    // Ends the shell (and its script's read) before its script has run out.
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
        }
    }
    // Waits until the shell's script has ended; its exit status, -1 when it did not start.
    int Wait() {
        if (pid_ <= 0) {
            return -1;
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    void WaitFor(const std::string& word, std::chrono::seconds bound) {
        const auto giveUp = std::chrono::steady_clock::now() + bound;
        while (seen_.find(word) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "the other program never took its lock: " << seen_;
                return;
            }
            char buffer[256];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) {
                ADD_FAILURE() << "the other program ended: " << seen_;
                return;
            }
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string seen_;
};

} // namespace ondavera::test
