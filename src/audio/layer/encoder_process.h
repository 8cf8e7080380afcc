#pragma once

#include "audio/layer/error.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace oa {

// An external encoder program fed on its standard input. It is started from an argument vector,
// never through a shell, so nothing in a file name or setting can run anything else. A write to
// an encoder that has gone reports an error instead of killing the program (SIGPIPE is ignored
// process-wide from the first start on). Its standard error is read all the time (the last lines
// are kept for error texts), so a chatty encoder never blocks, and its exit status is kept.
class EncoderProcess {
public:
    struct Options {
        bool captureStdout = false; // else the program's standard output is /dev/null
    };

    // Control thread. Err::FileOpen with the reason when the program cannot be started.
    static Result<std::unique_ptr<EncoderProcess>> start(const std::vector<std::string>& argv, Options options);
    // Closes the input and waits for the program (killing it after a few seconds).
    ~EncoderProcess();
    EncoderProcess(const EncoderProcess&) = delete;
    EncoderProcess& operator=(const EncoderProcess&) = delete;

    // One writer thread. Everything or an error: Err::Ended when the program has closed its input
    // or ended.
    Err write(const void* data, std::size_t bytes);
    // Writer thread: end of input; the program finishes its output and exits.
    void closeInput();
    // The reader of the program's standard output (captureStdout), or -1.
    int stdoutFd() const { return stdout_; }

    // Any thread: waits up to `timeout` for the program to end; true when it has.
    bool wait(std::chrono::milliseconds timeout);
    // Any thread: ends the program at once (SIGKILL) and reaps it.
    void kill();
    // Any thread.
    bool running() const;
    // Any thread: the exit code once ended, 128 + signal number when a signal ended it.
    std::optional<int> exitStatus() const;
    // Any thread: the last lines the program wrote to its standard error.
    std::string errorTail() const;
    pid_t pid() const { return pid_; }

private:
    EncoderProcess() = default;
    void drain(int fd);

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::thread reaper_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<int> status_;
    std::string tail_;
};

// Any thread: a write to a closed pipe returns EPIPE instead of ending the program.
void ignoreSigpipe();

} // namespace oa
