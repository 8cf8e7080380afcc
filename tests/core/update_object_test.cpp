/*
 * Exercises the update, locking and notification rules of TUpdateObject through a small model
 * class. A setter stores its value under the object's lock and adds a change flag; the end of the
 * outermost update runs the NotifyChanges hook, which posts the collected flags as one message to
 * the observers and catch-all queues. The tests watch three things: the flags the hook saw, the
 * update counter and the messages the recorders received. Delivery goes through the fake instance,
 * so WaitUntilIdle has to come before recorded messages are read. Further tests use other threads
 * to show when the lock is held and when it has been given back.
 */
#include "core/object/message_queue.h"
#include "core/object/observe_adapter.h"
#include "core/object/update_object.h"
#include "support/fake_instance.h"
#include "support/manual_clock.h"
#include "support/message_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace ondavera {
namespace {

using namespace std::chrono_literals;
using test::TMessageRecorder;

// Each flag is its own bit, so several changes combine with OR: 1 | 2 | 4 gives 7.
constexpr std::uint32_t kNameChanged = 1;
constexpr std::uint32_t kLengthChanged = 2;
constexpr std::uint32_t kFlagChanged = 4;

// A model object with a few fields that posts "TEST_CHANGE" with its change flags.
class TModel : public TUpdateObject {
public:
    explicit TModel(IInstanceData* instance) : TUpdateObject(instance, TLockRank::Playlist) {}
    void SetName(const std::string& v) { SetLockedString(name_, v, kNameChanged); }
    void SetLength(double v) { SetLockedDouble(length_, v, kLengthChanged); }
    void SetFlag(bool v) { SetLockedBoolean(flag_, v, kFlagChanged); }
    std::string Name() { return GetLockedString(name_); }
    void Touch() { Modified(); }
    void StartCounterAt(std::int32_t v) { SetUpdateCounter(v); }
    void MarkDestroying() { SetDestroying(); }
    int notifyCalls = 0;
    std::vector<std::uint32_t> published;
    bool failHook = false;

protected:
    // The call is counted before anything can throw, so notifyCalls includes failed runs. With no
    // flags set, neither published nor the message queue gets anything, which lets a test tell
    // "hook ran" from "change published".
    void NotifyChanges() override {
        ++notifyCalls;
        if (failHook) {
            throw EOndavera("hook failed");
        }
        if (ChangeFlags() != 0) {
            published.push_back(ChangeFlags());
            NotifyWithData("TEST_CHANGE", {static_cast<std::int32_t>(ChangeFlags())});
        }
    }

private:
    std::string name_;
    double length_ = 0;
    bool flag_ = false;
};

class UpdateObjectTest : public ::testing::Test {
protected:
    test::TManualClockScope clock;
    test::TFakeInstance instance;
    Ref<TModel> model = MakeRef<TModel>(&instance);
};

// Each setter opens an update of its own inside the open ones, so nothing may be published until
// the third EndUpdate closes the outermost level. The three flags then arrive as a single entry of
// 7 and the counter moves by one, not by three.
TEST_F(UpdateObjectTest, NestedUpdatesPublishOnceWithTheFlagsOred) {
    model->BeginUpdate();
    model->SetName("a");
    model->BeginUpdate();
    model->SetLength(1.5);
    model->BeginUpdate();
    model->SetFlag(true);
    model->EndUpdate();
    model->EndUpdate();
    EXPECT_TRUE(model->published.empty());
    model->EndUpdate();
    EXPECT_EQ(model->published, std::vector<std::uint32_t>{kNameChanged | kLengthChanged | kFlagChanged});
    EXPECT_EQ(model->GetUpdateState(), 1);
    EXPECT_EQ(model->Name(), "a");
}

TEST_F(UpdateObjectTest, EqualValuesRunTheHookButPublishNothing) {
    model->SetName("a");
    const int before = model->GetUpdateState();
    const int calls = model->notifyCalls;
    model->BeginUpdate();
    model->SetName("a");
    // The length starts at 0, so this is an equal value although it was never set before.
    model->SetLength(0);
    model->EndUpdate();
    EXPECT_EQ(model->notifyCalls, calls + 1); // the setters nest inside the outer update
    EXPECT_EQ(model->GetUpdateState(), before);
    // The single entry comes from the first SetName, made before the update was opened.
    EXPECT_EQ(model->published.size(), 1u);
}

// "a" and "A" differ, so both names publish. 0.0 and -0.0 have different bits but compare equal to
// the initial 0, so neither length publishes.
TEST_F(UpdateObjectTest, StringsCompareExactlyAndNumbersByValue) {
    model->SetName("a");
    model->SetName("A");
    model->SetLength(0.0);
    model->SetLength(-0.0);
    EXPECT_EQ(model->published, (std::vector<std::uint32_t>{kNameChanged, kNameChanged}));
}

// Once destruction is marked, the setter and ForceUpdate must neither call the hook nor move the
// counter. The other thread's SetLength at the end would hang if either call had kept the lock.
TEST_F(UpdateObjectTest, ObjectBeingDestroyedRunsNoChangeHook) {
    model->MarkDestroying();
    model->SetName("a");
    model->ForceUpdate();
    EXPECT_EQ(model->notifyCalls, 0);
    EXPECT_EQ(model->GetUpdateState(), 0);
    // The lock was still given back.
    std::async(std::launch::async, [&] { model->SetLength(2); }).get();
}

TEST_F(UpdateObjectTest, ForceUpdateAndModifiedAdvanceTheCounter) {
    model->ForceUpdate();
    EXPECT_EQ(model->GetUpdateState(), 1);
    EXPECT_EQ(model->notifyCalls, 1);

    // Inside an update: the flags so far are published at once, the outer end publishes
    // only what changed after.
    model->BeginUpdate();
    model->SetName("x");
    // The name flag goes out here and is cleared with it. The outer EndUpdate then finds no new
    // change, which is why the counter stays at 2.
    model->ForceUpdate();
    EXPECT_EQ(model->published, std::vector<std::uint32_t>{kNameChanged});
    EXPECT_EQ(model->GetUpdateState(), 2);
    model->EndUpdate();
    EXPECT_EQ(model->GetUpdateState(), 2);
    // Reversed order: the forced publication has no flags to send, so only the length set after it
    // appears, as the second entry.
    model->BeginUpdate();
    model->ForceUpdate();
    model->SetLength(3);
    model->EndUpdate();
    EXPECT_EQ(model->published, (std::vector<std::uint32_t>{kNameChanged, kLengthChanged}));

    const int before = model->GetUpdateState();
    model->Touch();
    EXPECT_EQ(model->GetUpdateState(), before + 1);
    model->BeginUpdate();
    // Inside an update, Modified is held back like a change flag: the counter still shows before +
    // 1 here and reaches before + 2 at EndUpdate.
    model->Touch();
    EXPECT_EQ(model->GetUpdateState(), before + 1);
    model->EndUpdate();
    EXPECT_EQ(model->GetUpdateState(), before + 2);
    EXPECT_EQ(model->published.size(), 2u); // Modified alone posts no change message
}

TEST_F(UpdateObjectTest, CounterWrapsToZeroAfterTheLargestValue) {
    // Starting one below the largest 32-bit value, the first step reaches 2147483647 and the
    // second has to give 0, not a negative number.
    model->StartCounterAt(2147483646);
    model->ForceUpdate();
    EXPECT_EQ(model->GetUpdateState(), 2147483647);
    model->ForceUpdate();
    EXPECT_EQ(model->GetUpdateState(), 0);
}

TEST_F(UpdateObjectTest, FailingHookPropagatesAndStillReleasesTheLock) {
    model->failHook = true;
    // Without an enclosing scope the hook's exception reaches the caller of the setter. The name
    // flag stays pending and goes out with the next update, the SetLength(2) below.
    EXPECT_THROW(model->SetName("a"), EOndavera);
    model->failHook = false;
    // The lock was given back: another thread can update.
    std::async(std::launch::async, [&] { model->SetLength(2); }).get();

    // Leaving through an exception: the scope ends the update and swallows the hook failure.
    model->failHook = true;
    try {
        // The scope's destructor runs while the runtime_error is unwinding. A hook failure
        // escaping from it there would end the process, so the caller must see only "caller
        // failed".
        UpdateScope update(*model);
        model->SetLength(5);
        throw std::runtime_error("caller failed");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "caller failed");
    }
    model->failHook = false;
    // The changes of the failed publication are not lost: the next one carries them.
    model->SetFlag(true);
    // The name flag already went out with SetLength(2). What is left is the length flag of the
    // failed update plus the new flag: 2 | 4 = 6.
    EXPECT_EQ(model->published.back(), kLengthChanged | kFlagChanged);
}

TEST_F(UpdateObjectTest, ObserverAddedTwiceGetsTwoMessagesAndOneRemovalDropsBoth) {
    auto observer = MakeRef<TMessageRecorder>(&instance, TMessageRecorder::TKind::Sync);
    auto catchAll = MakeRef<TMessageRecorder>(&instance, TMessageRecorder::TKind::Sync);
    // A catch-all queue needs no subscription and gets one copy per change, however many times
    // another queue has subscribed.
    catchAll->MessageQueue()->SetCatchAll(true);
    observer->MessageQueue()->Subscribe(model.get());
    observer->MessageQueue()->Subscribe(model.get());
    model->SetName("a");
    instance.WaitUntilIdle();
    ASSERT_EQ(observer->Types(), (std::vector<std::string>{"TEST_CHANGE", "TEST_CHANGE"}));
    EXPECT_EQ(observer->Records()[0].message->GetSender(), model->GetObjectID());
    EXPECT_EQ(observer->Records()[0].message->GetData(0).AsInt64(), kNameChanged);
    EXPECT_EQ(catchAll->Types(), std::vector<std::string>{"TEST_CHANGE"});

    // One Unsubscribe undoes both subscriptions, so the observer stays at two messages while the
    // catch-all recorder rises from one to two.
    observer->MessageQueue()->Unsubscribe(model.get());
    model->SetName("b");
    instance.WaitUntilIdle();
    EXPECT_EQ(observer->Types().size(), 2u);
    EXPECT_EQ(catchAll->Types().size(), 2u);
}

TEST_F(UpdateObjectTest, ObserversGetTheMessageInRegistrationOrderThenCatchAllQueues) {
    std::mutex mutex;
    std::vector<std::string> order;
    auto recorder = [&](const char* name) {
        auto r = MakeRef<TMessageRecorder>(&instance, TMessageRecorder::TKind::Sync);
        // The name is captured by value because it is a parameter of the factory lambda and is
        // gone once that returns. The mutex and the list belong to the test and are captured by
        // reference; the lock guards the list should callbacks run on different threads.
        r->OnMessage([&, name](const Ref<IBaseMessage>&) {
            std::lock_guard lock(mutex);
            order.push_back(name);
        });
        return r;
    };
    // Created in another order than they register, so handle order cannot pass for it.
    auto catchAll = recorder("catch-all");
    auto second = recorder("second");
    auto first = recorder("first");
    catchAll->MessageQueue()->SetCatchAll(true);
    first->MessageQueue()->Subscribe(model.get());
    second->MessageQueue()->Subscribe(model.get());
    model->Notify("PING");
    instance.WaitUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "catch-all"}));
}

// A change nobody can hear builds no message; whoever starts listening later, as an observer
// or a catch-all queue, hears the next change, and one that stops hears nothing more.
TEST_F(UpdateObjectTest, ChangesReachWhoeverListensWhenTheyAreMade) {
    model->SetName("unheard");
    // The hook and the counter work the same with no listener; only the message itself has no
    // receiver.
    EXPECT_EQ(model->published, std::vector<std::uint32_t>{kNameChanged});
    EXPECT_EQ(model->GetUpdateState(), 1);

    auto catchAll = MakeRef<TMessageRecorder>(&instance, TMessageRecorder::TKind::Sync);
    catchAll->MessageQueue()->SetCatchAll(true);
    model->SetName("to all");
    instance.WaitUntilIdle();
    ASSERT_EQ(catchAll->Types(), std::vector<std::string>{"TEST_CHANGE"});
    EXPECT_EQ(catchAll->Records()[0].message->GetSender(), model->GetObjectID());

    catchAll->MessageQueue()->SetCatchAll(false);
    auto observer = MakeRef<TMessageRecorder>(&instance, TMessageRecorder::TKind::Sync);
    observer->MessageQueue()->Subscribe(model.get());
    model->SetLength(2);
    model->Notify("PING");
    instance.WaitUntilIdle();
    EXPECT_EQ(observer->Types(), (std::vector<std::string>{"TEST_CHANGE", "PING"}));
    // Switched off before the length change, the catch-all recorder keeps the one message it
    // already had.
    EXPECT_EQ(catchAll->Types().size(), 1u);

    // A catch-all queue that goes unregisters itself; the observer still hears.
    auto gone = MakeRef<TMessageRecorder>(&instance, TMessageRecorder::TKind::Sync);
    gone->MessageQueue()->SetCatchAll(true);
    // Drops the test's reference to the recorder, so the next change must not go to a queue that
    // no longer exists.
    gone = nullptr;
    model->SetFlag(true);
    instance.WaitUntilIdle();
    EXPECT_EQ(observer->Types().size(), 3u);
    // Four changes ran the hook with flags: two names, one length and one flag. The PING went past
    // the hook and is not counted.
    EXPECT_EQ(model->published.size(), 4u);
}

TEST_F(UpdateObjectTest, ObjectIdentitiesAreUniqueAndNeverZero) {
    std::set<TObjectID> ids;
    for (int i = 0; i < 100; ++i) {
        // The reference ends with each pass, so the ids must stay unique across models that are
        // already gone, not just among living ones.
        auto m = MakeRef<TModel>(&instance);
        EXPECT_NE(m->GetObjectID(), 0);
        EXPECT_TRUE(ids.insert(m->GetObjectID()).second);
    }
}

// Swapping the lock while another thread reads under the old one would let a writer in through the
// new lock beside that reader. SetSharedLock therefore has to wait until the reader has left.
TEST_F(UpdateObjectTest, SharedLockReplacementWaitsForAReaderOfTheOldLock) {
    auto shared = MakeRef<TMutex>(TLockRank::Playlist);
    std::promise<void> reading;
    std::promise<void> release;
    std::thread reader([&, f = release.get_future().share()] {
        model->BeginRead();
        // Signalled only after BeginRead, so the main thread starts the replacement when the old
        // lock is surely held.
        reading.set_value();
        f.wait();
        model->EndRead();
    });
    reading.get_future().wait();
    auto replacing = std::async(std::launch::async, [&] { model->SetSharedLock(shared); });
    // Waiting is the expected result, so a slow machine cannot make this check fail. The short
    // limit only bounds how long a correct run pauses.
    EXPECT_EQ(replacing.wait_for(30ms), std::future_status::timeout);
    release.set_value();
    replacing.get();
    reader.join();

    // From now on the object and the lock's other user exclude each other as one unit.
    shared->BeginWrite();
    auto updating = std::async(std::launch::async, [&] { model->SetName("z"); });
    EXPECT_EQ(updating.wait_for(30ms), std::future_status::timeout);
    shared->EndWrite();
    // Waits for the setter to finish before the name is read; get also passes on an exception from
    // that thread.
    updating.get();
    EXPECT_EQ(model->Name(), "z");
}

// True when another thread can take `lock` (and give it back); false when that thread
// is still waiting after a minute, which only a lock left held for ever explains.
bool FreeForAnotherThread(const Ref<IMutex>& lock) {
    std::promise<void> done;
    auto taken = done.get_future();
    // The thread is detached because the future of std::async would block in its destructor and
    // turn a stuck lock into a hanging test. It holds its own reference to the lock and owns the
    // promise, so it can outlive this function.
    std::thread([lock, done = std::move(done)]() mutable {
        lock->BeginWrite();
        lock->EndWrite();
        done.set_value();
    }).detach();
    return taken.wait_for(60s) == std::future_status::ready;
}

TEST_F(UpdateObjectTest, ALockReplacedByTheThreadThatHoldsItIsGivenBackWhereItWasTaken) {
    // Pointers to members let the read pair and the update pair run through the same steps.
    struct Case {
        const char* name;
        void (IUpdateObject::*begin)();
        void (IUpdateObject::*end)();
    };
    const Case cases[] = {
        {"read", &IUpdateObject::BeginRead, &IUpdateObject::EndRead},
        {"update", &IUpdateObject::BeginUpdate, &IUpdateObject::EndUpdate},
    };
    Ref<IUpdateObject> object = model;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = Ref<IMutex>(MakeRef<TMutex>(TLockRank::Playlist));
        auto after = Ref<IMutex>(MakeRef<TMutex>(TLockRank::Playlist));
        // Set while nothing is held, so the begin call that follows takes `before`. After the swap
        // inside, the end call has to release `before` and not the new lock, which was never
        // taken.
        object->SetSharedLock(before);
        ((*object).*c.begin)();
        // Nested inside the held lock, as a list swaps the lock of an item it lets go.
        object->SetSharedLock(after);
        ((*object).*c.end)();
        EXPECT_TRUE(FreeForAnotherThread(before));
        EXPECT_TRUE(FreeForAnotherThread(after));
        // A full update under the new lock shows the object still works after the swap.
        model->SetName(c.name);
        EXPECT_EQ(model->Name(), c.name);
    }

    // The read scope of a model object goes through the object the same way.
    auto before = Ref<IMutex>(MakeRef<TMutex>(TLockRank::Playlist));
    auto after = Ref<IMutex>(MakeRef<TMutex>(TLockRank::Playlist));
    object->SetSharedLock(before);
    {
        // The scope ends after the swap, so its destructor must also give back the lock its
        // constructor took.
        ReadScope scope(*object);
        object->SetSharedLock(after);
    }
    EXPECT_TRUE(FreeForAnotherThread(before));
    EXPECT_TRUE(FreeForAnotherThread(after));
}

TEST_F(UpdateObjectTest, ObserveAdapterPostsToItsObservers) {
    auto adapter = MakeRef<TObserveAdapter>(&instance);
    auto observer = MakeRef<TMessageRecorder>(&instance, TMessageRecorder::TKind::Sync);
    Ref<IObserveAdapter> a = adapter;
    // Observers are registered by handle, not by reference, and the adapter posts a ready-made
    // message without any update or change flag.
    a->AddObserver(observer->Handle());
    a->PostToObservers(MakeMessage("INSTANCE_ONAIRCHANGE", {true}));
    instance.WaitUntilIdle();
    EXPECT_EQ(observer->Types(), std::vector<std::string>{"INSTANCE_ONAIRCHANGE"});
}

} // namespace
} // namespace ondavera
