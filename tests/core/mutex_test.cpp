#include "core/object/mutex.h"

#include "core/lists/base_list.h"
#include "core/object/update_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace ondavera {
namespace {

using namespace std::chrono_literals;

// The rank is never optional: no lock and no object with a lock of its own is made without one.
static_assert(!std::is_default_constructible_v<TMutex>);
static_assert(!std::is_default_constructible_v<TRWMutex>);
static_assert(!std::is_constructible_v<TMutexInstanceObject, IInstanceData*>);
static_assert(!std::is_constructible_v<TUpdateObject, IInstanceData*>);
static_assert(!std::is_constructible_v<TBaseList, IInstanceData*>);
static_assert(std::is_constructible_v<TBaseList, IInstanceData*, TLockRank>);

TEST(Mutex, WriteIsReentrantAndAlwaysTrue) {
    auto m = MakeRef<TMutex>(TLockRank::Playlist);
    EXPECT_TRUE(m->BeginWrite());
    EXPECT_TRUE(m->BeginWrite());
    m->BeginRead();
    m->EndRead();
    m->EndWrite();
    m->EndWrite();
}

TEST(Mutex, AnotherThreadWaitsUntilEveryLevelIsGivenBack) {
    auto m = MakeRef<TMutex>(TLockRank::Playlist);
    m->BeginWrite();
    m->BeginRead();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        m->BeginRead(); // readers exclude each other too
        entered = true;
        m->EndRead();
    });
    std::this_thread::sleep_for(20ms);
    m->EndRead();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(entered);
    m->EndWrite();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(RWMutex, ReadersShare) {
    auto m = MakeRef<TRWMutex>(TLockRank::Dispatcher);
    std::atomic<int> readers{0};
    m->BeginRead();
    ++readers;
    const int together = std::async(std::launch::async, [&] {
                             m->BeginRead();
                             const int n = ++readers;
                             --readers;
                             m->EndRead();
                             return n;
                         }).get();
    --readers;
    m->EndRead();
    EXPECT_EQ(together, 2);
}

TEST(RWMutex, OfTwoWritersThatWaitedTogetherTheSecondLearnsOfTheFirst) {
    auto m = MakeRef<TRWMutex>(TLockRank::Dispatcher);
    m->BeginRead();
    std::atomic<int> trueAnswers{0};
    auto writer = [&] {
        if (m->BeginWrite()) {
            ++trueAnswers;
        }
        m->EndWrite();
    };
    std::thread a(writer);
    std::thread b(writer);
    // Both ask while the read lock is held; whichever is granted second must answer False.
    while (m->WaitingWriters() < 2) {
        std::this_thread::yield();
    }
    m->EndRead();
    a.join();
    b.join();
    EXPECT_EQ(trueAnswers.load(), 1);
    EXPECT_TRUE(m->BeginWrite());
    m->EndWrite();
}

#ifdef ONDAVERA_LOCK_RANKS
TEST(LockRanksDeathTest, TakingAnOuterLockWhileHoldingAnInnerOneAborts) {
    auto playlist = MakeRef<TMutex>(TLockRank::Playlist);
    auto player = MakeRef<TMutex>(TLockRank::Player);
    // The right order, re-entry of a held lock and two locks of one rank are fine.
    playlist->BeginWrite();
    player->BeginWrite();
    playlist->BeginRead();
    playlist->EndRead();
    player->EndWrite();
    playlist->EndWrite();
    auto otherPlaylist = MakeRef<TMutex>(TLockRank::Playlist);
    playlist->BeginWrite();
    otherPlaylist->BeginWrite();
    otherPlaylist->EndWrite();
    playlist->EndWrite();

    EXPECT_DEATH(
        {
            player->BeginWrite();
            playlist->BeginWrite();
        },
        "Lock order violation: taking a playlist lock .* while holding a player lock");
}

TEST(LockRanksDeathTest, GivingBackALockTheThreadDoesNotHoldAborts) {
    auto taken = MakeRef<TMutex>(TLockRank::Playlist);
    auto other = MakeRef<TMutex>(TLockRank::Playlist);
    auto shared = MakeRef<TRWMutex>(TLockRank::Dispatcher);
    EXPECT_DEATH(
        {
            taken->BeginWrite();
            other->EndWrite();
        },
        "Lock release without holding it: giving back a playlist lock");
    EXPECT_DEATH(shared->EndRead(), "giving back a dispatcher lock");
    EXPECT_DEATH(TRankedMutex(TLockRank::Logger).unlock(), "giving back a logger lock");
}
#endif

} // namespace
} // namespace ondavera
