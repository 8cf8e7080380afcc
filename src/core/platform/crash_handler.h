#pragma once

namespace ondavera {

// On SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT writes a backtrace to stderr and to the
// debug file, then lets the signal take its default action. Does nothing in sanitizer
// builds, whose own reports are better.
void InstallCrashHandler();

} // namespace ondavera
