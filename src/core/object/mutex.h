#pragma once

#include "core/object/interface.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace ondavera {

// Lock order, outermost first. A thread may take a lock only when every lock it already
// holds has the same or a lower rank; debug builds abort on the first wrong order. Every
// lock has a rank: the constructors take it without a default, so no class can forget it.
enum class TLockRank : int {
    Engine = 100,   // also the instance and the modules, which set up everything under their lock
    Playlist = 200, // also playback controls and the items that share a list's lock
    Player = 300,
    AudioSource = 400,
    Logger = 500,
    Dispatcher = 600, // dispatcher tables, observer and message queue lists, other leaf tables
    DebugLog = 700,
};

const char* LockRankName(TLockRank rank);

// Rank bookkeeping of the calling thread; no-ops unless ONDAVERA_LOCK_RANKS is defined.
// The release is checked before the lock is given back: it aborts when the thread does
// not hold the lock.
void LockRankAcquire(const void* lock, TLockRank rank);
void LockRankRelease(const void* lock, TLockRank rank);

// A lock that model objects own or share.
class IMutex : public virtual IInterface {
public:
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    // True when no other writer can have changed the protected data while the caller waited.
    virtual bool BeginWrite() = 0;
    virtual void EndWrite() = 0;
};

// Re-entrant for the owning thread; readers exclude each other.
class TMutex final : public TInterfacedObject, public virtual IMutex {
public:
    explicit TMutex(TLockRank rank) : rank_(rank) {}

    void BeginRead() override;
    void EndRead() override;
    bool BeginWrite() override;
    void EndWrite() override;

    TLockRank Rank() const { return rank_; }

private:
    std::recursive_mutex mutex_;
    TLockRank rank_;
};

// Readers share, a writer is alone. Not re-entrant.
class TRWMutex final : public TInterfacedObject, public virtual IMutex {
public:
    explicit TRWMutex(TLockRank rank) : rank_(rank) {}

    void BeginRead() override;
    void EndRead() override;
    bool BeginWrite() override;
    void EndWrite() override;

    // Writers that asked for the lock and have not got it yet.
    int WaitingWriters() const { return waitingWriters_.load(std::memory_order_acquire); }

private:
    std::shared_mutex mutex_;
    std::atomic<unsigned> writes_{0};
    std::atomic<int> waitingWriters_{0};
    TLockRank rank_;
};

// Read lock for the life of the scope, of a lock or of a model object (IUpdateObject).
// Through the object, the lock is the one the object has when the scope starts, and the
// scope gives back that lock even when the object's lock is replaced meanwhile.
template <class T> class ReadScope {
public:
    explicit ReadScope(T& object) : object_(object) { object_.BeginRead(); }
    ~ReadScope() { object_.EndRead(); }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    T& object_;
};

// Write lock for the life of the scope.
class WriteScope {
public:
    explicit WriteScope(IMutex& m) : m_(m) { m_.BeginWrite(); }
    ~WriteScope() { m_.EndWrite(); }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

private:
    IMutex& m_;
};

// A std::recursive_mutex that takes part in the rank check (for locks that are not shared
// between objects, such as the dispatcher's tables).
class TRankedMutex {
public:
    explicit TRankedMutex(TLockRank rank) : rank_(rank) {}
    void lock() {
        LockRankAcquire(this, rank_);
        mutex_.lock();
    }
    void unlock() {
        LockRankRelease(this, rank_);
        mutex_.unlock();
    }

private:
    std::recursive_mutex mutex_;
    TLockRank rank_;
};

} // namespace ondavera
