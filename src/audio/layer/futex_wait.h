#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace oa {

// Sleeps while `word` holds `expected`, at most `timeout`. Wakes spuriously at times. Never
// called by a real-time render.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::chrono::microseconds timeout);
// Wakes every waiter on `word`; no lock, no allocation, so the render may call it.
void futexWake(std::atomic<std::uint32_t>& word);
// Wakes one waiter on `word`, as futexWake.
void futexWakeOne(std::atomic<std::uint32_t>& word);

} // namespace oa
