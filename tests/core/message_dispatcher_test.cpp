/*
 * Checks the dispatcher from outside: when it counts as idle, in which order and on which thread
 * messages arrive, and what deleting a queue does to messages that are pending or running. Tests
 * create a queue, or a recorder that has one, post to its handle, wait for idle and compare what
 * was received. Delayed messages fall due on a manual clock, so nothing moves them until a test
 * advances it. Tests that need an exact interleaving hold a handler on a promise and release it
 * themselves.
 */
#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "core/object/simple_thread.h"
#include "support/debug_log_capture.h"
#include "support/fake_instance.h"
#include "support/manual_clock.h"
#include "support/message_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace ondavera {
namespace {

using namespace std::chrono_literals;
using test::TMessageRecorder;

class DispatcherTest : public ::testing::Test {
protected:
    test::TManualClockScope clock; // before the instance: its threads wait on it
    test::TFakeInstance instance;
    // Initialised from `instance`, so it has to stay declared after it.
    TMessageDispatcher& dispatcher = instance.Dispatcher();

    Ref<TMessageRecorder> Recorder(TMessageRecorder::TKind kind = TMessageRecorder::TKind::Sync) {
        return MakeRef<TMessageRecorder>(&instance, kind);
    }
};

// Stands in for the audio layer's event thread: events queued from outside are delivered on
// a thread of its own, each as a message to `target`. While held, it delivers nothing.
class TFakeEventThread {
public:
    // The idle check is registered before the thread starts, so no event is ever handled that the
    // dispatcher could not ask about.
    TFakeEventThread(IMessageDispatcher& dispatcher, TMessageHandle target)
        : dispatcher_(dispatcher), target_(target) {
        handle_ = dispatcher_.RegisterEventThread([this] {
            std::lock_guard lock(mutex_);
            // An event that is popped but not yet posted is in no queue at all; without
            // `delivering_` the dispatcher would look idle in that gap.
            return events_.empty() && !delivering_;
        });
        thread_ = std::thread([this] { Run(); });
    }
    // Joins before unregistering, so the dispatcher can still see this thread as busy while it
    // finishes a delivery. Events left in the queue are dropped, because Run tests `stop_` first.
    ~TFakeEventThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
        dispatcher_.UnregisterEventThread(handle_);
    }
    // May be called from any thread, also from inside a message handler. The event is stored
    // before NoteActivity, so a waiter that looks again finds the queue filled.
    void Queue(std::string event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        dispatcher_.NoteActivity();
        changed_.notify_all();
    }
    // Leaves the idle check as it is: held events stay in `events_` and therefore keep the
    // dispatcher busy.
    void Hold(bool held) {
        {
            std::lock_guard lock(mutex_);
            held_ = held;
        }
        changed_.notify_all();
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // A stop ends the wait even while held; otherwise the destructor would join for ever
            // after Hold(true).
            changed_.wait(lock, [&] { return stop_ || (!held_ && !events_.empty()); });
            if (stop_) {
                return;
            }
            std::string event = std::move(events_.front());
            events_.pop_front();
            // Set under the same lock that removed the event, so the idle check sees either the
            // event or the flag.
            delivering_ = true;
            // Posting happens without the mutex, because the idle check takes it and may be asked
            // from another thread meanwhile.
            lock.unlock();
            dispatcher_.PostMessage(target_, MakeMessage(event));
            lock.lock();
            delivering_ = false;
            // The idle check can turn true here without any further message, so a waiter has to be
            // told to look again.
            dispatcher_.NoteActivity();
        }
    }

    IMessageDispatcher& dispatcher_;
    TMessageHandle target_;
    TEventThreadHandle handle_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> events_;
    bool delivering_ = false;
    bool held_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// Sends one message per round through every kind of pending work in turn. At each handover the
// next stage must already count as busy before the previous one ends; a gap anywhere lets the wait
// return early and the counts below fall short.
TEST_F(DispatcherTest, WaitUntilIdleWaitsForEveryQueueTheClocksTimersAndEventThreads) {
    auto sync = Recorder();
    auto threaded = Recorder(TMessageRecorder::TKind::Thread);
    TFakeEventThread events(dispatcher, sync->Handle());
    // A timer thread of the clock: each signal makes it post one delayed message.
    TSimpleThread timer(
        false,
        [&](TSimpleThread::TWorker& w) {
            while (!w.Terminated()) {
                // The test never advances the clock, so the 60 seconds do not run out and only a
                // signal or the thread's end wakes this. The second check keeps the ending thread
                // from posting.
                if (w.Wait(60000) && !w.Terminated()) {
                    dispatcher.PostMessageDelayed(sync->Handle(), 0, MakeMessage("timer"));
                }
            }
        },
        "Timer");
    // sync "start" -> thread queue -> timer thread -> delayed message -> event thread -> sync.
    sync->OnMessage([&](const Ref<IBaseMessage>& m) {
        if (m->GetMessageType() == "start") {
            dispatcher.PostMessage(threaded->Handle(), MakeMessage("on a thread"));
        } else if (m->GetMessageType() == "timer") {
            events.Queue("event");
        }
    });
    threaded->OnMessage([&](const Ref<IBaseMessage>&) { timer.Signal(); });
    for (int round = 0; round < 20; ++round) {
        dispatcher.PostMessage(sync->Handle(), MakeMessage("start"));
        ASSERT_TRUE(dispatcher.WaitUntilIdle(1min));
        // The sync recorder gets "start", "timer" and "event" in each round: 3 after round 0, 60
        // after round 19. The threaded one gets a single message per round.
        EXPECT_EQ(sync->Types().size(), 3u * (round + 1)) << "round " << round;
        EXPECT_EQ(threaded->Types().size(), round + 1u);
    }
    EXPECT_EQ(sync->Types().back(), "event");
}

TEST_F(DispatcherTest, WaitUntilIdleGivesUpWhileAnEventThreadHasEventsLeft) {
    auto sync = Recorder();
    TFakeEventThread events(dispatcher, sync->Handle());
    events.Hold(true);
    events.Queue("held");
    // No message is queued anywhere at this point; the held event alone makes the dispatcher busy.
    EXPECT_FALSE(dispatcher.IsIdle());
    EXPECT_FALSE(dispatcher.WaitUntilIdle(20ms));
    events.Hold(false);
    // Once released, the event still has to pass from the event thread through the sync queue
    // before the wait may succeed.
    EXPECT_TRUE(dispatcher.WaitUntilIdle(1min));
    EXPECT_EQ(sync->Types(), std::vector<std::string>{"held"});
}

// Work counted off the queues (a build on a worker) holds the wait until it ends; the result it
// posts before it ends is waited for too.
TEST_F(DispatcherTest, WaitUntilIdleWaitsForWorkCountedOnAWorker) {
    auto sync = Recorder();
    // Counted before the thread exists, so the wait below cannot find the dispatcher idle before
    // the worker has begun.
    dispatcher.AddWork(1);
    std::promise<void> go;
    std::thread worker([&, started = go.get_future()]() mutable {
        started.wait();
        dispatcher.PostMessage(sync->Handle(), MakeMessage("built"));
        // Dropped only after the post, so at every moment either the count or the queued message
        // holds the wait.
        dispatcher.AddWork(-1);
    });
    EXPECT_FALSE(dispatcher.WaitUntilIdle(20ms));
    go.set_value();
    EXPECT_TRUE(dispatcher.WaitUntilIdle(1min));
    EXPECT_EQ(sync->Types(), std::vector<std::string>{"built"});
    worker.join();
}

// Order is promised per posting thread only, and the two streams may mix freely. Each prefix
// therefore has its own counter: a0, b0, a1 passes, whereas a1 before a0 fails.
TEST_F(DispatcherTest, PostsFromTwoThreadsArriveInOrderOnTheDispatchThread) {
    auto r = Recorder();
    auto poster = [&](const std::string& prefix) {
        for (int i = 0; i < 50; ++i) {
            dispatcher.PostMessage(r->Handle(), MakeMessage(prefix + std::to_string(i)));
        }
    };
    std::thread a(poster, "a");
    std::thread b(poster, "b");
    a.join();
    b.join();
    instance.WaitUntilIdle();

    const auto records = r->Records();
    ASSERT_EQ(records.size(), 100u);
    int nextA = 0;
    int nextB = 0;
    for (const auto& rec : records) {
        EXPECT_EQ(rec.thread, records[0].thread);
        EXPECT_NE(rec.thread, std::this_thread::get_id());
        const std::string& t = rec.message->GetMessageType();
        int& next = t[0] == 'a' ? nextA : nextB;
        // For "a7" the text after the prefix is "7" and has to equal `nextA`, which then moves on
        // to 8.
        EXPECT_EQ(t.substr(1), std::to_string(next++));
    }
}

// The `true` makes the queue direct. No idle wait is needed before the check, and `ranOn` needs no
// lock, as the procedure has ended on this thread when PostMessage returns.
TEST_F(DispatcherTest, DirectQueueRunsBeforePostReturnsOnTheCallersThread) {
    std::thread::id ranOn;
    const TMessageHandle h = dispatcher.CreateQueue(
        [&](const Ref<IBaseMessage>&) { ranOn = std::this_thread::get_id(); }, true, nullptr);
    dispatcher.PostMessage(h, MakeMessage("X"));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    dispatcher.DeleteQueue(h);
}

TEST_F(DispatcherTest, DelayedMessagesArriveInDueOrderAndEqualDelaysTogether) {
    auto r = Recorder();
    dispatcher.PostMessageDelayed(r->Handle(), 300, MakeMessage("300"));
    dispatcher.PostMessageDelayed(r->Handle(), 100, MakeMessage("100a"));
    dispatcher.PostMessageDelayed(r->Handle(), 100, MakeMessage("100b"));
    // Messages that are not yet due do not count as pending work, otherwise this wait would never
    // end on a clock that stands still.
    instance.WaitUntilIdle();
    EXPECT_TRUE(r->Types().empty());

    // One millisecond short of the first due time. The next steps bring the clock to 100 and then
    // to 300, exactly the due times.
    clock.clock.Advance(99ms);
    instance.WaitUntilIdle();
    EXPECT_TRUE(r->Types().empty());
    clock.clock.Advance(1ms);
    instance.WaitUntilIdle();
    EXPECT_EQ(r->Types(), (std::vector<std::string>{"100a", "100b"}));
    clock.clock.Advance(200ms);
    instance.WaitUntilIdle();
    EXPECT_EQ(r->Types(), (std::vector<std::string>{"100a", "100b", "300"}));
}

// Both are due without the clock moving. A negative delay counts as no delay and does not
// overtake: -50 still arrives after the 0 that was posted before it.
TEST_F(DispatcherTest, ZeroOrNegativeDelayPostsOnTheNextPass) {
    auto r = Recorder();
    dispatcher.PostMessageDelayed(r->Handle(), 0, MakeMessage("zero"));
    dispatcher.PostMessageDelayed(r->Handle(), -50, MakeMessage("negative"));
    instance.WaitUntilIdle();
    EXPECT_EQ(r->Types(), (std::vector<std::string>{"zero", "negative"}));
}

TEST_F(DispatcherTest, CatchAllKeepsOneEntryPerQueueAndIgnoresUnknownHandles) {
    auto r = Recorder();
    EXPECT_FALSE(dispatcher.HasCatchAll());
    dispatcher.SetCatchAll(r->Handle(), true);
    // Setting the same queue again must not add an entry, or the broadcast below would reach it
    // twice.
    dispatcher.SetCatchAll(r->Handle(), true);
    EXPECT_EQ(dispatcher.CatchAllCount(), 1);
    EXPECT_TRUE(dispatcher.HasCatchAll());
    auto other = Recorder();
    // Neither switching off a queue that was never a catch-all nor switching on a handle without a
    // queue may change the count.
    dispatcher.SetCatchAll(other->Handle(), false);
    dispatcher.SetCatchAll(123, true);
    EXPECT_EQ(dispatcher.CatchAllCount(), 1);
    EXPECT_TRUE(dispatcher.HasCatchAll());

    dispatcher.BroadcastMessage(MakeMessage("B"));
    instance.WaitUntilIdle();
    EXPECT_EQ(r->Types(), std::vector<std::string>{"B"});
    EXPECT_TRUE(other->Types().empty());
}

// One handle is deleted with a message queued, another scheduled and a catch-all entry set, so
// each way to reach it is tried at once.
TEST_F(DispatcherTest, DeletedHandleReceivesNothingQueuedDelayedOrBroadcast) {
    std::atomic<int> calls{0};
    // Hold the dispatch thread so that a queued message is still pending at the deletion.
    std::promise<void> release;
    auto gate = release.get_future().share();
    const TMessageHandle blocker =
        dispatcher.CreateQueue([&](const Ref<IBaseMessage>&) { gate.wait(); }, false, nullptr);
    const TMessageHandle h =
        dispatcher.CreateQueue([&](const Ref<IBaseMessage>&) { ++calls; }, false, nullptr);
    dispatcher.SetCatchAll(h, true);
    dispatcher.PostMessage(blocker, MakeMessage("hold"));
    dispatcher.PostMessage(h, MakeMessage("queued"));
    dispatcher.PostMessageDelayed(h, 100, MakeMessage("delayed"));
    dispatcher.DeleteQueue(h);
    dispatcher.BroadcastMessage(MakeMessage("broadcast"));
    // Has to come before the idle wait, since the blocker's handler keeps the dispatcher busy
    // until then. The clock then passes the 100 ms at which the delayed message would have been
    // due.
    release.set_value();
    clock.clock.Advance(200ms);
    instance.WaitUntilIdle();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(dispatcher.CatchAllCount(), 0);
    EXPECT_FALSE(dispatcher.HasCatchAll());
    dispatcher.DeleteQueue(blocker);
}

// Messages name their queue by handle alone, so a reused number could hand an old message to a new
// queue. Deleting in every pass gives the dispatcher the chance to reuse one.
TEST_F(DispatcherTest, HandlesAreNotReusedAfterDeletion) {
    std::set<TMessageHandle> seen;
    for (int i = 0; i < 1000; ++i) {
        const TMessageHandle h = dispatcher.CreateQueue([](const Ref<IBaseMessage>&) {}, true, nullptr);
        EXPECT_GT(h, 0);
        EXPECT_TRUE(seen.insert(h).second);
        dispatcher.DeleteQueue(h);
    }
}

TEST_F(DispatcherTest, FailingProcedureIsLoggedOnceAndTheNextMessageArrives) {
    test::TDebugLogCapture log;
    std::vector<std::string> got;
    const TMessageHandle h = dispatcher.CreateQueue(
        [&](const Ref<IBaseMessage>& m) {
            got.push_back(m->GetMessageType());
            if (m->GetMessageType() == "BAD") {
                throw std::runtime_error("boom");
            }
        },
        false, nullptr);
    // The second argument shows up in the log line as eight hex digits: 0x10 becomes 00000010.
    dispatcher.PostMessage(h, MakeMessage("BAD", 0x10));
    dispatcher.PostMessage(h, MakeMessage("GOOD"));
    instance.WaitUntilIdle();
    EXPECT_EQ(got, (std::vector<std::string>{"BAD", "GOOD"}));
    EXPECT_EQ(log.LinesWith("Exception in passing"),
              std::vector<std::string>{"Exception in passing BAD 00000010: boom"});
    dispatcher.DeleteQueue(h);
}

TEST_F(DispatcherTest, DeleteQueueFromAnotherThreadWaitsForTheRunningProcedure) {
    test::TDebugLogCapture log;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    const TMessageHandle h = dispatcher.CreateQueue(
        [&](const Ref<IBaseMessage>&) {
            // A promise can be set only once, so this queue must get exactly one message.
            entered.set_value();
            release.get_future().wait();
            finished = true;
        },
        false, nullptr);
    dispatcher.PostMessage(h, MakeMessage("X"));
    entered.get_future().wait();

    const auto start = std::chrono::steady_clock::now();
    // Deletes on a thread of its own, because it blocks until this thread sets `release`.
    // `finished` is read straight after DeleteQueue returns and is true only if that waited for
    // the procedure.
    auto deleting = std::async(std::launch::async, [&] {
        dispatcher.DeleteQueue(h);
        return finished.load();
    });
    // DeleteQueue writes its first line when it starts to wait.
    while (log.LinesWith("Callback active: ").empty()) {
        std::this_thread::sleep_for(1ms);
    }
    // Other deliveries that end meanwhile wake the waiting thread; they are not 10 ms waits.
    const TMessageHandle busy = dispatcher.CreateQueue([](const Ref<IBaseMessage>&) {}, true, nullptr);
    // Were each of these 300 wake-ups counted as a 10 ms step, the logged wait would run far ahead
    // of the time really spent.
    for (int i = 0; i < 300; ++i) {
        dispatcher.PostMessage(busy, MakeMessage("other"));
    }
    dispatcher.DeleteQueue(busy);
    release.set_value();
    EXPECT_TRUE(deleting.get());
    // Real time in whole 10 ms steps, rounded down: 47 ms gives 4. It is taken after the deletion
    // has ended, so it is an upper bound for each logged count.
    const auto waitedSteps = (std::chrono::steady_clock::now() - start) / 10ms;
    EXPECT_EQ(log.LinesWith("Callback active resolved").size(), 1u);
    const auto lines = log.LinesWith("Callback active: ");
    EXPECT_NE(lines[0].find(", wait 0"), std::string::npos);
    for (const auto& line : lines) {
        // The count is the number after the last space, so a line ending in ", wait 0" gives 0.
        // Lines are expected only at every hundredth step.
        const int shown = std::stoi(line.substr(line.rfind(' ') + 1));
        EXPECT_EQ(shown % 100, 0) << line;
        EXPECT_LE(shown, waitedSteps) << line;
    }
}

// Here DeleteQueue must not wait for the running procedure, as it would wait for itself. The
// second message finds its queue gone and is dropped, so one call remains.
TEST_F(DispatcherTest, QueueMayDeleteItselfInsideItsOwnProcedure) {
    TMessageHandle h = 0;
    int calls = 0;
    h = dispatcher.CreateQueue(
        [&](const Ref<IBaseMessage>&) {
            ++calls;
            dispatcher.DeleteQueue(h);
        },
        false, nullptr);
    dispatcher.PostMessage(h, MakeMessage("1"));
    dispatcher.PostMessage(h, MakeMessage("2"));
    instance.WaitUntilIdle();
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace ondavera
