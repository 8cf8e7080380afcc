/*
 * Turns a termination signal into a call of the registered handler on an ordinary thread. The
 * signal handler does only what is allowed there: it sets atomics and writes the signal's number
 * to a pipe, on which the watcher thread waits. The watcher calls the registered handler and then
 * stays as a time limit on the shut-down, until the destructor's 0 byte releases it. The pipe and
 * the watcher must exist before the signals are routed here, and the watcher must be joined before
 * the pipe is closed.
 */
#include "core/platform/termination.h"

#include "core/platform/debug_log.h"
#include "core/platform/thread_name.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ondavera {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read by the handler: lock-free atomics only.
std::atomic<int> firstSignal{0};
std::atomic<int> signalCount{0};
// The write end of the pipe; -1 while there is none, and then nothing is written.
std::atomic<int> wakeFd{-1};
std::atomic<bool> boundHeld{false};
// Written when the hold is released; never a signal's number nor the end's 0.
constexpr unsigned char BoundReleased = 0xFF;
static_assert(std::atomic<int>::is_always_lock_free);

std::mutex handlerMutex;
TTerminationHandler handler;

int readFd = -1;
std::thread watcher;

// Uses nothing but write, so the signal handler may call it as well. An error other than an
// interruption drops the rest of the text.
void WriteAll(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

extern "C" void OnTerminationSignal(int signal) {
    // The write below may change errno under the code that the signal interrupted.
    const int savedErrno = errno;
    // fetch_add returns the count before the step: 0 for the first signal, which goes on below,
    // and more for a later one, which ends the process. SIGTERM, number 15, gives exit code 143.
    if (signalCount.fetch_add(1, std::memory_order_acq_rel) > 0) {
        // Asked again while ending: nobody wants to wait any longer.
        static constexpr char text[] = "Ondavera: a second signal ends the program at once\n";
        WriteAll(STDERR_FILENO, text, sizeof text - 1);
        ::_exit(128 + signal);
    }
    // Stored before the byte is written, so TerminationSignal already answers when the watcher
    // wakes.
    firstSignal.store(signal, std::memory_order_release);
    const char byte = static_cast<char>(signal);
    const int fd = wakeFd.load(std::memory_order_acquire);
    if (fd >= 0) {
        WriteAll(fd, &byte, 1);
    }
    errno = savedErrno;
}

// A byte from the pipe; -1 after `timeoutMs` (negative: no time-out).
int ReadByte(int fd, int timeoutMs) {
    // An interrupted wait starts again with the full time-out.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, timeoutMs);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            return -1;
        }
        char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Without the cast to unsigned char, 0xFF could come back as -1 and look like a time-out.
        // A closed pipe or a failed read counts as 0, the same as the destructor's byte.
        return n == 1 ? static_cast<unsigned char>(byte) : 0;
    }
}

void Watch(std::chrono::milliseconds bound) {
    SetThreadName("signals");
    const int signal = ReadByte(readFd, -1);
    // 0: the program ended without a signal.
    if (signal <= 0) {
        return;
    }
    DebugLog(std::string("Signal ") + ::strsignal(signal) + ": the program ends");
    {
        // The handler runs under this lock, so once SetTerminationHandler returns, the handler it
        // replaced is no longer running.
        std::lock_guard lock(handlerMutex);
        if (handler) {
            handler(signal);
        }
    }
    for (;;) {
        const bool held = boundHeld.load(std::memory_order_acquire);
        // While held, waits without limit; otherwise for the bound, 30000 ms with the default of
        // 30 seconds.
        const int byte = ReadByte(readFd, held ? -1 : static_cast<int>(bound.count()));
        if (byte == BoundReleased) {
            // The end begins now: the bound counts from here.
            continue;
        }
        if (byte < 0) {
            static constexpr char text[] = "Ondavera: the shut-down took too long; the program ends at once\n";
            WriteAll(STDERR_FILENO, text, sizeof text - 1);
            ::_exit(128 + signal);
        }
        return;
    }
}

} // namespace

TTerminationSignals::TTerminationSignals(std::chrono::milliseconds bound) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        DebugLog(std::string("No pipe for the termination signals: ") + std::strerror(errno));
        return;
    }
    // Set before the thread starts, so the watcher can read it without a lock.
    readFd = fds[0];
    wakeFd.store(fds[1], std::memory_order_release);
    watcher = std::thread([bound] { Watch(bound); });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Holds back the other termination signals on the thread that runs the handler until it
    // returns.
    for (const int signal : kSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    // Lets many interrupted system calls resume instead of failing with EINTR. poll is not among
    // them, hence the retry in ReadByte.
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

TTerminationSignals::~TTerminationSignals() {
    // The constructor got no pipe and changed no signal, so there is nothing to undo.
    if (readFd < 0) {
        return;
    }
    // The default actions come back first, so that no new signal goes to the pipe while it is
    // taken down.
    for (const int signal : kSignals) {
        std::signal(signal, SIG_DFL);
    }
    const int fd = wakeFd.exchange(-1, std::memory_order_acq_rel);
    const char stop = 0;
    WriteAll(fd, &stop, 1);
    if (watcher.joinable()) {
        // The watcher still reads from readFd, so the descriptors are closed only after it has
        // ended.
        watcher.join();
    }
    ::close(fd);
    ::close(readFd);
    readFd = -1;
}

void SetTerminationBoundHeld(bool held) {
    // Only the step from held to released writes a byte; releasing again does nothing. The flag
    // changes before the byte goes out, so a watcher waiting without limit wakes, finds the hold
    // gone and starts the bound.
    if (boundHeld.exchange(held, std::memory_order_acq_rel) && !held) {
        const int fd = wakeFd.load(std::memory_order_acquire);
        if (fd >= 0) {
            const char byte = static_cast<char>(BoundReleased);
            WriteAll(fd, &byte, 1);
        }
    }
}

int TerminationSignal() {
    return firstSignal.load(std::memory_order_acquire);
}

void SetTerminationHandler(TTerminationHandler iHandler) {
    std::lock_guard lock(handlerMutex);
    handler = std::move(iHandler);
    // The signal came before there was a handler, so this thread makes the call.
    if (handler && TerminationSignal() != 0) {
        handler(TerminationSignal());
    }
}

} // namespace ondavera
