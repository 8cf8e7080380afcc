/*
 * Runs queues on the dispatch thread, on a thread of their own, on a host queue's thread and on
 * the window thread, and checks order, failure reporting, debug traces and teardown. Most tests
 * post to a recorder's handle through the instance's dispatcher, wait until it is idle and compare
 * the recorded types. Teardown tests instead hold a handler on a promise while another thread
 * destroys the queue. The last two tests use the simple thread alone, on a manual clock that
 * stands still.
 */
#include "core/object/message_queue.h"

#include "core/settings/ini_configuration.h"
#include "core/log/logger.h"
#include "core/platform/debug_log.h"
#include "core/object/simple_thread.h"
#include "core/object/ui_executor.h"
#include "support/log_texts.h"
#include "support/debug_log_capture.h"
#include "support/fake_instance.h"
#include "support/manual_clock.h"
#include "support/message_recorder.h"
#include "support/recording_logger.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

namespace ondavera {
namespace {

using namespace std::chrono_literals;
using test::TMessageRecorder;
using TKind = TMessageRecorder::TKind;

// Runs a headless window thread for the life of the object.
class TWindowThread {
public:
    TWindowThread() : thread_([this] { executor.Run(); }) { SetUiExecutor(&executor); }
    // Quit lets Run return, so the join can end. The global executor is cleared only afterwards,
    // while `executor` itself still exists.
    ~TWindowThread() {
        executor.Quit();
        thread_.join();
        SetUiExecutor(nullptr);
    }
    std::thread::id Id() const { return thread_.get_id(); }
    THeadlessUiExecutor executor;

private:
    // Declared after `executor`, so the executor is complete before the thread runs it.
    std::thread thread_;
};

// Members are destroyed in reverse order: the instance goes while the window thread still runs,
// and the clock goes last.
class QueueTest : public ::testing::Test {
protected:
    test::TManualClockScope clock;
    TWindowThread window;
    test::TFakeInstance instance;
    test::TRecordingLogger logger;

    // Posts from the calling thread in list order, each text as the type of a message of its own.
    void PostAll(const Ref<TMessageRecorder>& r, std::initializer_list<const char*> types) {
        for (const char* t : types) {
            instance.GetMessageDispatcher()->PostMessage(r->Handle(), MakeMessage(t));
        }
    }
};

// Each kind must keep posting order and handle everything on one thread that is not the poster's.
// For the window kind that thread is also known by its id, so it is compared directly.
TEST_F(QueueTest, EachKindHandlesInPostingOrderOnItsOwnThread) {
    struct TCase {
        TKind kind;
        const char* name;
    };
    for (auto c :
         {TCase{TKind::Sync, "sync"}, TCase{TKind::Thread, "thread"}, TCase{TKind::Window, "window"}}) {
        auto r = MakeRef<TMessageRecorder>(&instance, c.kind);
        PostAll(r, {"1", "2", "3", "4"});
        instance.WaitUntilIdle();
        EXPECT_EQ(r->Types(), (std::vector<std::string>{"1", "2", "3", "4"})) << c.name;
        const auto records = r->Records();
        for (const auto& rec : records) {
            EXPECT_EQ(rec.thread, records[0].thread) << c.name;
            EXPECT_NE(rec.thread, std::this_thread::get_id()) << c.name;
        }
        // The emptiness test keeps `records[0]` valid when nothing arrived, since a failed EXPECT
        // does not end the test.
        if (c.kind == TKind::Window && !records.empty()) {
            EXPECT_EQ(records[0].thread, window.Id());
        }
    }
}

TEST_F(QueueTest, EMessageBecomesOneErrorEntryAndTheNextMessageIsHandled) {
    for (TKind kind : {TKind::Sync, TKind::Thread, TKind::Window}) {
        auto r = MakeRef<TMessageRecorder>(&instance, kind);
        r->OnMessage([](const Ref<IBaseMessage>& m) {
            if (m->GetMessageType() == "BAD") {
                throw EMessage("Cannot do that");
            }
        });
        PostAll(r, {"BAD", "GOOD"});
        instance.WaitUntilIdle();
        // The failing message is recorded too, and the one behind it is still delivered.
        EXPECT_EQ(r->Types(), (std::vector<std::string>{"BAD", "GOOD"}));
    }
    // The logger outlives the three recorders, so it holds one entry for each kind.
    EXPECT_EQ(logger.Texts("error"), std::vector<std::string>(3, "Cannot do that"));
}

// Uses a real logger and a service instance to follow an EMessage into the system log, first from
// an ordinary handler and then from one that listens to the logger itself.
TEST(QueueReporting, EMessageIsAnErrorEntryOfTheInstancesSystemLog) {
    test::TManualClockScope clock;
    test::TTempDir dir;
    test::TServiceInstance instance;
    instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())));
    auto logger = MakeRef<TLogger>(&instance);
    instance.SetLogger(Ref<ILogger>(logger));
    auto errorTexts = [&] { return test::LogTexts(*logger, lcError); };
    {
        auto r = MakeRef<TMessageRecorder>(&instance, TKind::Sync);
        r->OnMessage([](const Ref<IBaseMessage>& m) {
            if (m->GetMessageType() == "BAD") {
                throw EMessage("Cannot do that");
            }
        });
        instance.GetMessageDispatcher()->PostMessage(r->Handle(), MakeMessage("BAD"));
        instance.GetMessageDispatcher()->PostMessage(r->Handle(), MakeMessage("GOOD"));
        instance.WaitUntilIdle();
        EXPECT_EQ(r->Types(), (std::vector<std::string>{"BAD", "GOOD"}));
        EXPECT_EQ(errorTexts(), std::vector<std::string>{"Cannot do that"});
    }
    {
        // A handler that fails on each of the logger's messages must not feed itself new
        // entries (each entry is posted again); its failures go to the debug log.
        test::TDebugLogCapture log;
        auto r = MakeRef<TMessageRecorder>(&instance, TKind::Thread);
        r->OnMessage([](const Ref<IBaseMessage>&) { throw EMessage("Cannot show that"); });
        r->MessageQueue()->Subscribe(logger.get());
        // Every new log entry reaches the subscriber, whose handler fails each time. If that
        // failure made an error entry, the entry would be posted, fail and be logged again without
        // end, and the idle wait would not return.
        logger->SystemLog(lcInfo, "started");
        instance.WaitUntilIdle();
        const auto types = r->Types();
        // One debug line for each message handled, whatever number of messages the logger sends.
        // The error log still holds only the entry from the first block.
        EXPECT_EQ(log.LinesWith("Cannot show that").size(), types.size());
        EXPECT_EQ(std::count(types.begin(), types.end(), "LOGGER_SYSTEMLOG"), 1);
        EXPECT_EQ(errorTexts(), std::vector<std::string>{"Cannot do that"});
        // Done while both the queue and the logger still exist.
        r->MessageQueue()->Unsubscribe(logger.get());
    }
    // The instance gives up its reference while the local one still keeps the logger alive.
    instance.SetLogger(nullptr);
}

// Only an EMessage becomes a log entry for the user. Any other exception is written to the debug
// log with type, flags and text, and the queue goes on with the next message.
TEST_F(QueueTest, OtherFailuresOfAThreadQueueHandlerGoToTheDebugLog) {
    test::TDebugLogCapture log;
    auto r = MakeRef<TMessageRecorder>(&instance, TKind::Thread);
    r->OnMessage([](const Ref<IBaseMessage>& m) {
        if (m->GetMessageType() == "BAD") {
            throw std::runtime_error("boom");
        }
    });
    PostAll(r, {"BAD", "GOOD"});
    instance.WaitUntilIdle();
    EXPECT_EQ(r->Types(), (std::vector<std::string>{"BAD", "GOOD"}));
    EXPECT_EQ(log.LinesWith("ThreadMessageQueue: Exception in"),
              std::vector<std::string>{"ThreadMessageQueue: Exception in BAD 00000000: boom"});
    // Delivery traces are off unless asked for.
    EXPECT_TRUE(log.LinesWith(" TMessageRecorder: delay ").empty());
}

TEST_F(QueueTest, DeliveryTracesAreWrittenOnlyWhileTheirCategoryIsOn) {
    test::TDebugLogCapture log;
    auto r = MakeRef<TMessageRecorder>(&instance, TKind::Thread);
    // The setting is a comma-separated list, and "messages" must take effect although it is not
    // the first name.
    SetDebugCategories("other,messages");
    PostAll(r, {"ONE", "GOOD"});
    instance.WaitUntilIdle();
    // Switched off only after the idle wait, so both earlier deliveries are traced in full.
    SetDebugCategory(TDebugCategory::Messages, false);
    PostAll(r, {"UNSEEN"});
    instance.WaitUntilIdle();
    // Every traced delivery writes its waiting time and its run time.
    const auto delays = log.LinesWith(" TMessageRecorder: delay ");
    ASSERT_EQ(delays.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this means "begins
    // with". The delay is 0 because the manual clock does not move between post and delivery.
    EXPECT_EQ(delays[1].rfind("Thread ", 0), 0u);
    EXPECT_NE(delays[1].find(": delay 0: GOOD 00000000"), std::string::npos);
    EXPECT_EQ(log.LinesWith(" TMessageRecorder: time ").size(), 2u);
    EXPECT_TRUE(log.LinesWith("UNSEEN").empty());
    // Switching traces off silences the log alone; the third message was still delivered.
    EXPECT_EQ(r->Types().size(), 3u);
}

// A failure while describing a message must cost neither that message nor the one after it,
// whichever thread handles them.
TEST_F(QueueTest, AMessageWhoseDebugTextCannotBeMadeIsStillHandled) {
    // A date that no calendar holds (a script's 0/0) cannot be written as a date.
    const TVariantArray badDate{TVariant(TDateTime(std::numeric_limits<double>::quiet_NaN()))};
    for (TKind kind : {TKind::Sync, TKind::Thread, TKind::Window}) {
        auto r = MakeRef<TMessageRecorder>(&instance, kind);
        instance.GetMessageDispatcher()->PostMessage(r->Handle(), MakeMessage("ODD", badDate));
        PostAll(r, {"NEXT"});
        instance.WaitUntilIdle();
        EXPECT_EQ(r->Types(), (std::vector<std::string>{"ODD", "NEXT"})) << static_cast<int>(kind);
    }
}

TEST_F(QueueTest, DestroyedWindowQueueLeavesItsPostedCallsHarmless) {
    // Hold the window thread so that the calls are still queued when the object goes.
    std::promise<void> release;
    // Occupies the window thread, so the calls for "1" and "2" can only line up behind it.
    window.executor.Post([f = release.get_future().share()] { f.wait(); });
    auto r = MakeRef<TMessageRecorder>(&instance, TKind::Window);
    std::atomic<int> handled{0};
    r->OnMessage([&](const Ref<IBaseMessage>&) { ++handled; });
    PostAll(r, {"1", "2"});
    // Drops the only reference, which destroys the recorder on this thread while its messages are
    // outstanding. The window thread is released afterwards and must not reach the handler any
    // more.
    r = nullptr;
    release.set_value();
    instance.WaitUntilIdle();
    EXPECT_EQ(handled.load(), 0);
}

// A handler uses what its owner gave it, so the destructor may not return while one runs.
TEST_F(QueueTest, DestroyingAThreadQueueWaitsForItsRunningHandler) {
    auto queue = std::make_unique<TThreadMessageQueue>(&instance, 0, nullptr, "Test");
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    // The shared future is taken once, when the handler is made, and kept inside it.
    queue->SetHandler([&, f = release.get_future().share()](const Ref<IBaseMessage>&) {
        entered.set_value();
        f.wait();
        finished = true;
    });
    instance.GetMessageDispatcher()->PostMessage(queue->GetHandle(), MakeMessage("Y"));
    entered.get_future().wait();
    auto destroying = std::async(std::launch::async, [&] {
        // Runs on another thread because it blocks until `release` is set below. Reading
        // `finished` right after it shows whether the destructor waited.
        queue.reset();
        return finished.load();
    });
    // Gives the destructor time to start while the handler is still held; one that did not wait
    // would then read false.
    std::this_thread::sleep_for(20ms);
    release.set_value();
    EXPECT_TRUE(destroying.get());
}

TEST_F(QueueTest, AGuestQueueIsHandledOnItsHostsThreadInOneOrderWithItAndWaitsForItsRunningHandler) {
    TThreadMessageQueue host(&instance, 0, nullptr, "Host");
    // The guest is tied to `host`, which is declared first and so outlives it.
    auto guest = std::make_unique<TGuestMessageQueue>(&instance, host, nullptr, "Guest");
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
    std::promise<void> entered;
    std::promise<void> release;
    // Builds a handler that notes its owner's name and the thread it runs on. `who` is copied
    // because the outer call has returned by the time the handler runs.
    const auto record = [&](const char* who) {
        return [&, who](const Ref<IBaseMessage>& m) {
            if (m->GetMessageType() == "HOLD") {
                // Waits before the mutex is taken, so a held handler does not lock the two lists.
                entered.set_value();
                release.get_future().wait();
            }
            std::lock_guard lock(mutex);
            order.push_back(who + m->GetMessageType());
            threads.push_back(std::this_thread::get_id());
        };
    };
    host.SetHandler(record("host "));
    guest->SetHandler(record("guest "));
    IMessageDispatcher& dispatcher = *instance.GetMessageDispatcher();
    // Posts alternate between the two handles. Host and guest must share one order, so "host 1",
    // "guest 1", "host 2", "guest 2" is the only accepted result; handling one queue before the
    // other would fail.
    for (const char* type : {"1", "2"}) {
        dispatcher.PostMessage(host.GetHandle(), MakeMessage(type));
        dispatcher.PostMessage(guest->GetHandle(), MakeMessage(type));
    }
    instance.WaitUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"host 1", "guest 1", "host 2", "guest 2"}));
    ASSERT_EQ(threads.size(), 4u);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    // All four calls carry the same thread id, which is not the poster's.
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads[0]), 4);

    // A guest's handler that waits holds up neither the poster nor the guest's end past it.
    dispatcher.PostMessage(guest->GetHandle(), MakeMessage("HOLD"));
    entered.get_future().wait();
    std::atomic<bool> ended{false};
    auto destroying = std::async(std::launch::async, [&] {
        guest.reset();
        ended = true;
    });
    std::this_thread::sleep_for(20ms);
    // After 20 ms the guest must still be waiting for its handler. The release has to come before
    // `destroying.get()`, or both threads would wait for ever.
    EXPECT_FALSE(ended.load());
    release.set_value();
    destroying.get();
    std::lock_guard lock(mutex);
    EXPECT_EQ(order.back(), "guest HOLD");
}

// Drops its own last reference inside its handler.
class TSelfReleasing : public TMessageRecorder {
public:
    using TMessageRecorder::TMessageRecorder;
    // A reference to itself, which keeps the object alive once the test has let go and until the
    // handler clears it.
    Ref<TSelfReleasing> self;
    // Static, because it is read after the object is gone.
    static inline std::atomic<int> destroyed{0};
    ~TSelfReleasing() override { ++destroyed; }

protected:
    void ProcessMessage(const Ref<IBaseMessage>& m) override {
        TMessageRecorder::ProcessMessage(m);
        // May drop the last reference while this call, and the queue's code that made it, are
        // still running. Nothing after this line may touch the object.
        self = nullptr;
    }
};

TEST_F(QueueTest, ObjectDroppingItsLastReferenceInsideItsHandlerIsFreedAfterTheCall) {
    for (TKind kind : {TKind::Sync, TKind::Thread, TKind::Window}) {
        // Shared by all kinds, so it starts from 0 for each.
        TSelfReleasing::destroyed = 0;
        Ref<TSelfReleasing> r = MakeRef<TSelfReleasing>(&instance, kind);
        r->self = r;
        // Taken while `r` is still set, since the test has no other way to address the object
        // afterwards.
        const TMessageHandle h = r->Handle();
        r = nullptr;
        instance.GetMessageDispatcher()->PostMessage(h, MakeMessage("1"));
        // By its turn the object may already be gone, and it must then be dropped quietly. Exactly
        // one destruction shows that the object neither leaked nor was freed twice.
        instance.GetMessageDispatcher()->PostMessage(h, MakeMessage("2"));
        instance.WaitUntilIdle();
        EXPECT_EQ(TSelfReleasing::destroyed.load(), 1);
    }
}

TEST(SimpleThread, SignalBeforeWaitMakesTheWaitReturnAtOnce) {
    test::TManualClockScope clock;
    std::promise<bool> result;
    std::promise<void> signalled;
    TSimpleThread t(
        false,
        [&, f = signalled.get_future().share()](TSimpleThread::TWorker& w) {
            // Holds the body back until Signal has been called, which fixes the order under test:
            // signal first, wait second.
            f.wait();
            result.set_value(w.Wait(10000));
            // Stays until the destructor ends the thread. The promise is set before the loop, as
            // it takes a value only once.
            while (!w.Terminated()) {
                w.Wait(10000);
            }
        },
        "Test");
    t.Signal();
    signalled.set_value();
    // Without the stored signal this would wait on the manual clock for ever.
    EXPECT_TRUE(result.get_future().get());
}

// The clock never moves, so the 10 seconds cannot run out and only the destructor can end the
// wait. Leaving the inner block at all is the real check; a missed wake-up would hang there.
TEST(SimpleThread, DestructionEndsAWaitingBody) {
    test::TManualClockScope clock;
    std::atomic<int> passes{0};
    {
        TSimpleThread t(
            false,
            [&](TSimpleThread::TWorker& w) {
                while (!w.Terminated()) {
                    ++passes;
                    w.Wait(10000);
                }
            },
            "Test");
        // Makes sure the body has entered its loop before the destructor runs; otherwise the
        // thread could end without a single pass.
        while (passes == 0) {
            std::this_thread::yield();
        }
    }
    EXPECT_GE(passes.load(), 1);
}

} // namespace
} // namespace ondavera
