#include "audio/layer/event_hub.h"

#include "audio/layer/futex_wait.h"
#include "audio/layer/mixer.h"
#include "audio/layer/output_device.h"
#include "audio/layer/stream.h"

#include <chrono>
#include <pthread.h>

namespace oa {

namespace {
// Held events are checked against the output's clock this often. With none held the thread
// sleeps until the render raises one, a flush, or the idle period, which only bounds how long
// a let-go channel waits to be freed.
constexpr auto kPollPeriod = std::chrono::milliseconds(2);
constexpr auto kIdlePeriod = std::chrono::milliseconds(50);
} // namespace

EventHub::EventHub() {
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "oa-events");
}

EventHub::~EventHub() {
    stop();
}

void EventHub::stop() {
    {
        std::lock_guard lock(wakeMutex_);
        quit_ = true;
    }
    wake();
    wakeCv_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

void EventHub::addMixer(Mixer* mixer) {
    std::lock_guard lock(mixersMutex_);
    mixers_.push_back(mixer);
}

void EventHub::removeMixer(Mixer* mixer) {
    std::lock_guard lock(mixersMutex_);
    std::erase(mixers_, mixer);
}

SyncId EventHub::registerSync(SyncFn fn, bool oneTime, std::weak_ptr<Stream> owner) {
    const SyncId id = nextId_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(callbacksMutex_);
    callbacks_.emplace(id, Callback{std::move(fn), oneTime, std::move(owner)});
    return id;
}

SyncId EventHub::registerPosted(SyncFn fn) {
    const SyncId id = nextId_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(callbacksMutex_);
    callbacks_.emplace(id, Callback{std::move(fn), false, {}, true});
    return id;
}

void EventHub::post(const SyncEvent& event) {
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(event);
    }
    wake();
}

void EventHub::deliverPosted() {
    std::vector<SyncEvent> events;
    {
        std::lock_guard lock(postedMutex_);
        events.swap(posted_);
    }
    for (const SyncEvent& e : events) {
        std::lock_guard lock(callbacksMutex_);
        auto it = callbacks_.find(e.id);
        if (it == callbacks_.end() || !it->second.posted) {
            continue;
        }
        const SyncFn fn = it->second.fn; // the callback may remove itself
        try {
            fn(e);
        } catch (...) {
        }
    }
}

void EventHub::unregisterSync(SyncId id) {
    unregisterSyncs(std::span<const SyncId>(&id, 1));
}

void EventHub::unregisterSyncs(std::span<const SyncId> ids) {
    std::lock_guard lock(callbacksMutex_);
    for (const SyncId id : ids) {
        callbacks_.erase(id);
    }
}

void EventHub::wake() {
    signal_.fetch_add(1, std::memory_order_release);
    futexWake(signal_);
}

void EventHub::flush() {
    std::unique_lock lock(wakeMutex_);
    const std::uint64_t ticket = ++requested_;
    wake();
    wakeCv_.wait(lock, [&] { return completed_ >= ticket || quit_; });
}

void EventHub::run() {
    std::unique_lock lock(wakeMutex_);
    while (!quit_) {
        const std::uint32_t seen = signal_.load(std::memory_order_acquire);
        const std::uint64_t ticket = requested_;
        lock.unlock();
        pass();
        lock.lock();
        completed_ = ticket;
        wakeCv_.notify_all();
        if (!quit_ && requested_ == ticket) {
            lock.unlock();
            futexWait(signal_, seen, pending_.empty() ? kIdlePeriod : kPollPeriod);
            lock.lock();
        }
    }
}

void EventHub::pass() {
    deliverPosted();
    {
        std::lock_guard lock(mixersMutex_);
        for (Mixer* m : mixers_) {
            Mixer::RawEvent raw;
            while (m->popEvent(raw)) {
                pending_.push_back(Pending{raw.event, raw.mixTime, m->clock()});
            }
            m->collect();
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        Pending& p = pending_[i];
        const bool due =
            !p.clock ||
            (!p.clock->holding.load(std::memory_order_acquire) &&
             (p.mixTime || p.clock->audible.load(std::memory_order_acquire) >= p.event.deviceFrame));
        if (!due) {
            pending_[kept++] = std::move(p);
            continue;
        }
        std::lock_guard lock(callbacksMutex_);
        auto it = callbacks_.find(p.event.id);
        if (it == callbacks_.end()) {
            continue;
        }
        const bool oneTime = it->second.oneTime;
        {
            // Not held while the callback runs, and the stream itself, not its owner's handle:
            // dropped here, the stream goes at once (the lock is re-entrant); its owner's release
            // has cleared its callbacks already.
            const std::shared_ptr<Stream> owner = it->second.owner.lock();
            if (!owner || owner->freed() || owner->generation() != p.event.generation) {
                // Rendered before a seek or a fade-out, or the stream is going: for nobody any more.
                continue;
            }
            if (oneTime) {
                owner->releaseSyncSlot(p.event.id);
            }
        }
        it = callbacks_.find(p.event.id);
        if (it == callbacks_.end()) {
            continue;
        }
        SyncFn fn = it->second.fn;
        if (oneTime) {
            callbacks_.erase(it);
        }
        try {
            fn(p.event);
        } catch (...) {
            // A failing callback must not end event delivery for everyone else.
        }
    }
    pending_.resize(kept);
}

} // namespace oa
