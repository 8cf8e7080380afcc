#pragma once

#include "audio/layer/types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

namespace oa {

class Mixer;
struct DeviceClock;

// The one thread that runs sync callbacks, one at a time, and frees what the render let go.
class EventHub {
public:
    // Engine (control thread).
    EventHub();
    ~EventHub();
    // Owner thread: ends and joins the event thread.
    void stop();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Control threads: mixers register for the life of their event ring.
    void addMixer(Mixer* mixer);
    void removeMixer(Mixer* mixer);

    // Any control thread. The callback is known before the render can raise its event.
    SyncId registerSync(SyncFn fn, bool oneTime, std::weak_ptr<Stream> owner);
    // Any thread. Waits for a callback that is running on the event thread, so none runs after
    // this returns.
    void unregisterSync(SyncId id);
    // Any thread. As unregisterSync, for all of them at once.
    void unregisterSyncs(std::span<const SyncId> ids);

    // Any control thread: a callback for events that no render raises (network metadata).
    SyncId registerPosted(SyncFn fn);
    // Any thread but the render: queues an event for a callback of registerPosted; it runs on the
    // event thread, never after unregisterSync returned.
    void post(const SyncEvent& event);

    // Any thread but the event thread: returns after one full pass that started after the call,
    // so every event rendered before the call and already due has been delivered.
    void flush();
    // Any thread, the render included (no lock, no allocation): an event is waiting.
    void wake();

private:
    struct Callback {
        SyncFn fn;
        bool oneTime;
        std::weak_ptr<Stream> owner;
        bool posted = false;
    };
    struct Pending {
        SyncEvent event;
        bool mixTime;
        std::shared_ptr<const DeviceClock> clock;
    };

    void run();
    void pass();

    std::mutex mixersMutex_;
    std::vector<Mixer*> mixers_;

    std::recursive_mutex callbacksMutex_;
    std::unordered_map<SyncId, Callback> callbacks_;
    std::atomic<SyncId> nextId_{1};

    std::vector<Pending> pending_; // event thread only
    std::mutex postedMutex_;
    std::vector<SyncEvent> posted_;
    void deliverPosted();

    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    std::atomic<std::uint32_t> signal_{0};
    std::uint64_t requested_ = 0;
    std::uint64_t completed_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace oa
