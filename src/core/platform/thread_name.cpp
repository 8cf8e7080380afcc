/*
 * Shortens a thread name to what the kernel accepts and gives it to the calling thread.
 */
#include "core/platform/thread_name.h"

#include <pthread.h>

namespace ondavera {

namespace {
// Linux allows 16 bytes with the closing zero; pthread_setname_np refuses a longer name instead of
// cutting it.
constexpr std::size_t kMaxThreadName = 15;
}

std::string ShortThreadName(std::string_view name) {
    if (const auto nul = name.find('\0'); nul != std::string_view::npos) {
        name = name.substr(0, nul);
    }
    if (name.size() <= kMaxThreadName) {
        return std::string(name);
    }
    std::size_t start = name.size() - kMaxThreadName;
    // Skips UTF-8 continuation bytes (10xxxxxx), so the result may be shorter than 15 bytes.
    // "MessageThread TPlaylist" has 23 bytes, starts at 8 and becomes "hread TPlaylist".
    while (start < name.size() && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) {
        ++start;
    }
    return std::string(name.substr(start));
}

void SetThreadName(std::string_view name) {
    pthread_setname_np(pthread_self(), ShortThreadName(name).c_str());
}

} // namespace ondavera
