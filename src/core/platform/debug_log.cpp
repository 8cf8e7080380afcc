#include "core/platform/debug_log.h"

#include "core/platform/clock.h"
#include "core/text/datetime.h"
#include "core/text/format.h"
#include "core/text/secrets.h"
#include "core/platform/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondavera {

namespace {

// The innermost lock of the program: nothing is called while it is held but the clock
// and the file writes.
std::mutex logMutex;
std::string logFolder;
// Whole hours since the epoch of TDateTime; the file belongs to this hour.
std::int64_t fileHour = -1;
std::atomic<int> fileDescriptor{-1};
// Bytes in the file of the hour, and whether it has reached the limit.
std::uint64_t fileBytes = 0;
bool fileFull = false;
std::uint64_t fileLimit = DefaultDebugLogFileLimit;

std::int64_t HourOf(TDateTime now) { return static_cast<std::int64_t>(std::floor(now.Value * 24.0)); }

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void CloseFileLocked() {
    const int fd = fileDescriptor.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) {
        close(fd);
    }
    fileHour = -1;
}

// Opens (appending to) the file of the hour of `now`; a restart within the hour keeps the
// lines of the earlier run. The file may hold secrets of messages: owner only, and never
// through a link someone planted in the folder.
void OpenFileLocked(TDateTime now) {
    fileHour = HourOf(now);
    fileBytes = 0;
    fileFull = false;
    int fd = -1;
    if (!logFolder.empty()) {
        const std::string name = logFolder + "debug-" + FormatDateTime("yyyymmdd-hh", now) + ".txt";
        fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0) {
            fileBytes = static_cast<std::uint64_t>(st.st_size);
            // An earlier run of this hour filled it and said so.
            fileFull = fileBytes >= fileLimit;
        }
    }
    // Publish the new file before closing the old one, so the crash handler never
    // writes to a closed descriptor number that was reused.
    const int old = fileDescriptor.exchange(fd, std::memory_order_acq_rel);
    if (old >= 0) {
        close(old);
    }
}

void WriteLine(std::string_view text, bool toStderr) {
    const std::uint64_t t0 = PlatformTickCount();
    std::lock_guard lock(logMutex);
    const TDateTime now = GetClock().Now();
    const std::uint64_t waited = PlatformTickCount() - t0;
    // Error texts quote the addresses that failed, with their credentials.
    std::string line = Format("%s (%d) %s", FormatDateTime("hh:nn:ss.zzz", now),
                              static_cast<std::int64_t>(waited), MaskSecrets(text));
    line += '\n';
    if (toStderr) {
        WriteAll(STDERR_FILENO, line);
    }
    if (logFolder.empty()) {
        return;
    }
    if (HourOf(now) != fileHour) {
        OpenFileLocked(now);
    }
    const int fd = fileDescriptor.load(std::memory_order_acquire);
    if (fd < 0 || fileFull) {
        return;
    }
    if (fileBytes + line.size() > fileLimit) {
        // A runaway writer must not fill the disk the station plays from.
        fileFull = true;
        const std::string closing =
            Format("%s (0) Debug log: this hour's file reached %d bytes; further lines of the hour go to "
                   "stderr only\n",
                   FormatDateTime("hh:nn:ss.zzz", now), static_cast<std::int64_t>(fileLimit));
        WriteAll(fd, closing);
        return;
    }
    WriteAll(fd, line);
    fileBytes += line.size();
}

} // namespace

void DebugLog(std::string_view text) { WriteLine(text, true); }

void DebugLogFileOnly(std::string_view text) { WriteLine(text, false); }

void SetDebugLogFileLimit(std::uint64_t bytes) {
    std::lock_guard lock(logMutex);
    fileLimit = bytes;
}

void SetDebugCategory(TDebugCategory category, bool on) {
    if (on) {
        detail::debugCategories.fetch_or(static_cast<unsigned>(category), std::memory_order_relaxed);
    } else {
        detail::debugCategories.fetch_and(~static_cast<unsigned>(category), std::memory_order_relaxed);
    }
}

void SetDebugCategories(std::string_view names) {
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        if (name == "messages") {
            SetDebugCategory(TDebugCategory::Messages, true);
        } else if (name == "paint") {
            SetDebugCategory(TDebugCategory::Paint, true);
        }
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
}

void InitializeDebugLog(const std::string& folder) {
    if (const char* names = std::getenv("ONDAVERA_DEBUG")) {
        SetDebugCategories(names);
    }
    std::lock_guard lock(logMutex);
    CloseFileLocked();
    logFolder = folder;
    if (!logFolder.empty()) {
        OpenFileLocked(GetClock().Now());
    }
}

void FinalizeDebugLog() {
    std::lock_guard lock(logMutex);
    CloseFileLocked();
    logFolder.clear();
}

void SetDebugLogFolder(const std::string& folder) {
    std::lock_guard lock(logMutex);
    CloseFileLocked();
    logFolder = folder;
}

int DebugLogFileDescriptor() { return fileDescriptor.load(std::memory_order_acquire); }

} // namespace ondavera
