/*
 * Runs an external program with its standard streams on pipes or /dev/null and follows it until it
 * has exited. A successful start leaves the caller the write end of the input and, if asked for,
 * the read end of the output, while one background thread owns the read end of the error pipe.
 * That thread collects the error text, then records the exit status and wakes the waiters, so the
 * status appears only after the error pipe has reached its end. The mutex guards the status and
 * the text; the input descriptor has no lock and belongs to the writing side.
 */
#include "audio/layer/encoder_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace oa {

namespace {
constexpr std::size_t kTailBytes = 2048;
constexpr auto kExitWait = std::chrono::seconds(10);

void closeFd(int& fd) {
    // Setting the descriptor to -1 makes a second call harmless, which the error paths,
    // closeInput() and the destructor rely on.
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}
} // namespace

void ignoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa{};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGPIPE, &sa, nullptr);
    });
}

Result<std::unique_ptr<EncoderProcess>> EncoderProcess::start(const std::vector<std::string>& argv,
                                                              Options options) {
    if (argv.empty() || argv.front().empty()) {
        return {Err::IllegalParam, "empty command line"};
    }
    ignoreSigpipe();
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* p : {in, out, err}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
    };
    // Close-on-exec keeps the pipe ends out of the child; if it inherited the write end of its own
    // input, it would never see end of file. The copies that dup2 makes on 0, 1 and 2 lose the
    // flag and stay open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        (options.captureStdout && pipe2(out, O_CLOEXEC) != 0)) {
        // Saved first, because the close calls may overwrite errno.
        const int e = errno;
        closeAll();
        return {Err::Create, std::strerror(e)};
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (options.captureStdout) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The program gets the default SIGPIPE and an empty signal mask, whatever this process uses.
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // The spawn call returns its error number instead of setting errno, hence strerror(rc) below.
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        closeAll();
        return {Err::FileOpen, argv.front() + ": " + std::strerror(rc)};
    }
    // The child's ends must be closed here: with in[0] open, a write would not fail once the
    // program is gone, and with err[1] open, drain() would never reach end of file.
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);

    std::unique_ptr<EncoderProcess> p(new EncoderProcess());
    p->pid_ = pid;
    p->stdin_ = in[1];
    p->stdout_ = out[0];
    const int errRead = err[0];
    EncoderProcess* self = p.get();
    p->reaper_ = std::thread([self, errRead] { self->drain(errRead); });
    pthread_setname_np(p->reaper_.native_handle(), "oa-encoder-err");
    return p;
}

void EncoderProcess::drain(int fd) {
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        std::lock_guard lock(mutex_);
        tail_.append(buffer, static_cast<std::size_t>(n));
        // Only the newest bytes stay: 2000 held plus 512 read make 2512, so the first 464 are
        // dropped.
        if (tail_.size() > kTailBytes) {
            tail_.erase(0, tail_.size() - kTailBytes);
        }
    }
    ::close(fd);
    // Waits without reaping, then reaps under the lock: kill() never signals a reaped (and maybe
    // reused) process id.
    siginfo_t info{};
    int r = -1;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    std::lock_guard lock(mutex_);
    if (r == 0) {
        // An exit code of 3 is stored as 3, death by SIGKILL (9) as 137.
        status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    } else {
        // Even a failed wait stores a value, since wait() and running() take an empty status to
        // mean the program still runs.
        status_ = -1;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_.notify_all();
}

EncoderProcess::~EncoderProcess() {
    closeInput();
    if (!wait(kExitWait)) {
        kill();
    }
    if (reaper_.joinable()) {
        // The thread uses this object's mutex and text, so it must finish before the members are
        // destroyed.
        reaper_.join();
    }
    closeFd(stdout_);
}

Err EncoderProcess::write(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        if (stdin_ < 0) {
            return Err::Ended;
        }
        const ssize_t n = ::write(stdin_, p, bytes);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Err::Ended; // EPIPE: the encoder is gone
        }
        // A write may take only a part: if 4096 of 10000 bytes went through, the next pass sends
        // the remaining 5904.
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return Err::Ok;
}

void EncoderProcess::closeInput() {
    closeFd(stdin_);
}

bool EncoderProcess::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate makes this return at once when the status is already set, and ignores spurious
    // wake-ups.
    return ended_.wait_for(lock, timeout, [&] { return status_.has_value(); });
}

void EncoderProcess::kill() {
    {
        std::lock_guard lock(mutex_);
        if (status_) {
            return;
        }
        // The reaper has not reaped it yet, so the pid still names our child.
        ::kill(pid_, SIGKILL);
    }
    wait(kExitWait);
}

bool EncoderProcess::running() const {
    std::lock_guard lock(mutex_);
    return !status_.has_value();
}

std::optional<int> EncoderProcess::exitStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string EncoderProcess::errorTail() const {
    std::lock_guard lock(mutex_);
    return tail_;
}

} // namespace oa
