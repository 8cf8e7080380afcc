#pragma once

#include "audio/layer/decoder_pool.h"
#include "audio/layer/event_hub.h"

#include <atomic>
#include <chrono>

namespace oa {

struct EngineConfig {
    int bufferMs = 500;                              // decode-ahead per stream
    int decodeThreads = 1;                           // at least two run
    std::chrono::milliseconds offlineTimeout{10000}; // longest wait of an offline render for data
};

// What streams and mixers share with the engine; it outlives the engine while any of them lives.
struct EngineCore {
    explicit EngineCore(const EngineConfig& c) : config(c), pool(c.decodeThreads), bufferMs(c.bufferMs) {}
    EngineConfig config;
    EventHub events;
    DecoderPool pool;
    // The decode-ahead of streams opened from now on: the configuration changes it while the
    // engine runs.
    std::atomic<int> bufferMs;
};

} // namespace oa
