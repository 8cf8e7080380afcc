/*
 * Implements a mutual-exclusion lock and a reader-writer lock, both tied to a per-thread check of
 * lock order. Begin methods record the lock in the calling thread's list before blocking on the
 * mutex, so a wrong order aborts with a message instead of hanging. End methods remove the entry
 * before unlocking. With ONDAVERA_LOCK_RANKS undefined the bookkeeping is empty and just the
 * mutexes remain.
 */
#include "core/object/mutex.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ondavera {

const char* LockRankName(TLockRank rank) {
    switch (rank) {
    case TLockRank::Engine:
        return "engine";
    case TLockRank::Playlist:
        return "playlist";
    case TLockRank::Player:
        return "player";
    case TLockRank::AudioSource:
        return "audio source";
    case TLockRank::Logger:
        return "logger";
    case TLockRank::Dispatcher:
        return "dispatcher";
    case TLockRank::DebugLog:
        return "debug log";
    }
    return "?";
}

#ifdef ONDAVERA_LOCK_RANKS

namespace {
struct THeldLock {
    const void* lock;
    TLockRank rank;
};
// One entry per acquisition, so a lock taken twice is listed twice. Being thread-local, it needs
// no lock of its own.
thread_local std::vector<THeldLock> heldLocks;
} // namespace

void LockRankAcquire(const void* lock, TLockRank rank) {
    bool reentry = false;
    const THeldLock* inner = nullptr;
    for (const auto& h : heldLocks) {
        if (h.lock == lock) {
            // Keeps the highest-ranked offender for the message: holding player (300) and logger
            // (500) while taking playlist (200) names the logger. Equal ranks pass.
            reentry = true;
        } else if (h.rank > rank && (!inner || h.rank > inner->rank)) {
            inner = &h;
        }
    }
    // Taking a lock again that this thread already holds cannot deadlock by order.
    if (!reentry && inner) {
        std::fprintf(stderr, "Lock order violation: taking a %s lock (%p) while holding a %s lock (%p)\n",
                     LockRankName(rank), lock, LockRankName(inner->rank), inner->lock);
        std::fflush(stderr);
        std::abort();
    }
    heldLocks.push_back({lock, rank});
}

void LockRankRelease(const void* lock, TLockRank rank) {
    for (auto it = heldLocks.rbegin(); it != heldLocks.rend(); ++it) {
        if (it->lock == lock) {
            // Searching from the back drops the newest entry of a re-entered lock. Locks may be
            // released in any order. `std::next(it).base()` is the forward iterator to the element
            // `it` refers to.
            heldLocks.erase(std::next(it).base());
            return;
        }
    }
    // Giving back a lock this thread does not hold leaves the lock that was really taken
    // held for ever; the mutex would not notice.
    std::fprintf(stderr,
                 "Lock release without holding it: giving back a %s lock (%p) that this thread does not "
                 "hold\n",
                 LockRankName(rank), lock);
    std::fflush(stderr);
    std::abort();
}

#else

void LockRankAcquire(const void*, TLockRank) {}
void LockRankRelease(const void*, TLockRank) {}

#endif

void TMutex::BeginRead() {
    // Reads take the same recursive mutex, so a thread may nest reads and writes, with one End for
    // each Begin.
    BeginWrite();
}

void TMutex::EndRead() {
    EndWrite();
}

bool TMutex::BeginWrite() {
    LockRankAcquire(this, rank_);
    mutex_.lock();
    return true;
}

void TMutex::EndWrite() {
    LockRankRelease(this, rank_);
    mutex_.unlock();
}

void TRWMutex::BeginRead() {
    LockRankAcquire(this, rank_);
    mutex_.lock_shared();
}

void TRWMutex::EndRead() {
    LockRankRelease(this, rank_);
    mutex_.unlock_shared();
}

bool TRWMutex::BeginWrite() {
    LockRankAcquire(this, rank_);
    // Must be read before blocking. If two writers both read 0, the first stores 1 and returns
    // true; the second then finds 1 and returns false.
    const unsigned before = writes_.load(std::memory_order_acquire);
    waitingWriters_.fetch_add(1, std::memory_order_acq_rel);
    mutex_.lock();
    waitingWriters_.fetch_sub(1, std::memory_order_acq_rel);
    // Another writer got in between the request and the grant when the count moved.
    const unsigned now = writes_.load(std::memory_order_relaxed);
    // A plain store suffices, since the exclusive lock admits one writer at a time.
    writes_.store(now + 1, std::memory_order_release);
    return now == before;
}

void TRWMutex::EndWrite() {
    LockRankRelease(this, rank_);
    mutex_.unlock();
}

} // namespace ondavera
