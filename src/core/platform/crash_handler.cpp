#include "core/platform/crash_handler.h"

#ifndef ONDAVERA_SANITIZED

#include "core/platform/debug_log.h"

#include <csignal>
#include <cstring>

#include <execinfo.h>
#include <unistd.h>

namespace ondavera {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;

// Room to run the handler after a stack overflow; allocated at install time because
// the handler may not allocate.
char alternateStack[64 * 1024];

void WriteText(int fd, const char* text) {
    std::size_t size = std::strlen(text);
    while (size > 0) {
        const ssize_t n = write(fd, text, size);
        if (n <= 0) {
            return;
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

void WriteReport(int fd, const char* header, void* const* frames, int count) {
    WriteText(fd, header);
    backtrace_symbols_fd(frames, count, fd);
}

// Async-signal-safe only: write, backtrace (preloaded at install), backtrace_symbols_fd.
void HandleCrash(int signal) {
    char header[64] = "Fatal signal ";
    std::size_t at = std::strlen(header);
    char digits[12];
    int d = 0;
    int value = signal;
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && d < 11);
    while (d > 0) {
        header[at++] = digits[--d];
    }
    const char* suffix = ", backtrace:\n";
    for (std::size_t i = 0; suffix[i] != '\0' && at < sizeof header - 1; ++i) {
        header[at++] = suffix[i];
    }
    header[at] = '\0';

    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    WriteReport(STDERR_FILENO, header, frames, count);
    const int fd = DebugLogFileDescriptor();
    if (fd >= 0) {
        WriteReport(fd, header, frames, count);
    }
    // SA_RESETHAND has restored the default action; the raised signal ends the process
    // (with a core dump where enabled) once the handler returns.
    raise(signal);
}

} // namespace

void InstallCrashHandler() {
    // The first backtrace() loads libgcc, which allocates: do it here, not in the handler.
    void* warmUp[1];
    backtrace(warmUp, 1);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = HandleCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (const int signal : kSignals) {
        sigaction(signal, &action, nullptr);
    }
}

} // namespace ondavera

#else

namespace ondavera {

void InstallCrashHandler() {}

} // namespace ondavera

#endif
