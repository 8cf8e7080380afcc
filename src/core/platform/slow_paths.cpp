/*
 * Delays file look-ups whose path starts with a chosen prefix, and lets a flag on the calling
 * thread end a look-up or keep its thread there. The prefix table is immutable behind a shared
 * pointer: Store swaps a new one in, and WaitIfSlowPath copies the pointer under the mutex but
 * sleeps without it. The environment is read once, ahead of the first look-up or explicit table.
 */
#include "core/platform/slow_paths.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ondavera {

namespace {

using TSlowPaths = std::vector<std::pair<std::string, long long>>;

std::mutex slowMutex;
// Never destroyed: a thread that stays in a look-up for good may still hold it at the exit.
std::shared_ptr<const TSlowPaths>& slowPaths = *new std::shared_ptr<const TSlowPaths>;
// Lets a look-up skip the mutex while the table is empty.
std::atomic<bool> anySlow{false};
std::once_flag fromEnvironment;
thread_local const std::atomic<int>* lookupFlag = nullptr;

[[noreturn]] void StayForGood() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// "/mnt/a=200;/mnt/b=-1" gives two entries, 200 and -1. An entry without "=" or with nothing
// before it is dropped.
TSlowPaths Parse(std::string_view text) {
    TSlowPaths paths;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view entry = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Splits at the last "=", so a prefix may itself contain one.
        const std::size_t equals = entry.rfind('=');
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        const std::string milliseconds(entry.substr(equals + 1));
        paths.emplace_back(std::string(entry.substr(0, equals)), std::strtoll(milliseconds.c_str(), nullptr, 10));
    }
    return paths;
}

void Store(std::string_view text) {
    auto paths = std::make_shared<const TSlowPaths>(Parse(text));
    std::lock_guard lock(slowMutex);
    anySlow.store(!paths->empty(), std::memory_order_release);
    slowPaths = std::move(paths);
}

void ReadEnvironment() {
    std::call_once(fromEnvironment, [] {
        if (const char* text = std::getenv("ONDAVERA_SLOW_PATHS"); text && *text) {
            Store(text);
        }
    });
}

} // namespace

void SetSlowPaths(const std::string& text) {
    // Uses up the one reading of the environment first; otherwise a later first look-up would
    // overwrite this text with the variable's.
    ReadEnvironment();
    Store(text);
}

void SetLookupFlag(const std::atomic<int>* flag) {
    lookupFlag = flag;
}

const std::atomic<int>* LookupFlag() {
    return lookupFlag;
}

void CheckLookupFlag() {
    if (!lookupFlag) {
        return;
    }
    switch (lookupFlag->load(std::memory_order_acquire)) {
    case LookupCancel:
        throw ECancelled{};
    case LookupStay:
        StayForGood();
    default:
        return;
    }
}

void WaitIfSlowPath(const std::string& path) {
    CheckLookupFlag();
    ReadEnvironment();
    if (!anySlow.load(std::memory_order_acquire)) {
        return;
    }
    std::shared_ptr<const TSlowPaths> paths;
    {
        std::lock_guard lock(slowMutex);
        // The copied pointer keeps this table alive when another thread replaces it during the
        // sleep.
        paths = slowPaths;
    }
    for (const auto& [prefix, milliseconds] : *paths) {
        // Matches at position 0 only. The first matching entry decides, so a longer prefix must
        // stand before a shorter one that covers it.
        if (path.rfind(prefix, 0) != 0) {
            continue;
        }
        if (milliseconds < 0) {
            // Stands for a call the kernel never returns from: nothing calls it off.
            StayForGood();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        // The flag may have been set during the sleep.
        CheckLookupFlag();
        return;
    }
}

} // namespace ondavera
