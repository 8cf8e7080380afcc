#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/object/message.h"
#include "gui/framework/application.h"
#include "gui/framework/clock_timer.h"
#include "gui/framework/qt_executor.h"
#include "gui/framework/window_queue.h"
#include "gui/support/gui_test.h"
#include "support/manual_clock.h"
#include "support/service_instance.h"
#include "support/threads.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>

namespace ondavera {
namespace {

using test::DrainEvents;

// A window that shows the messages it receives, as every window with a queue does.
class TMessageWindow : public QLabel {
public:
    explicit TMessageWindow(IInstanceData& instance) {
        queue_ = CreateWindowQueue(&instance, "TMessageWindow", [this](const Ref<IBaseMessage>& m) {
            guiThreadOnly = guiThreadOnly && QThread::currentThread() == thread();
            if (m->GetMessageType() == "FAIL") {
                throw std::runtime_error("handler failed: " + m->GetData(0).AsString());
            }
            received.emplace_back(static_cast<int>(m->GetData(0).AsInt64()),
                                  static_cast<int>(m->GetData(1).AsInt64()));
            setText(QString("%1 messages").arg(received.size()));
        });
    }
    TMessageHandle Handle() const { return queue_->GetHandle(); }

    std::vector<std::pair<int, int>> received;
    bool guiThreadOnly = true;

private:
    std::unique_ptr<TVCLMessageQueue> queue_;
};

Ref<IBaseMessage> Numbered(int sender, int n) {
    return Ref<IBaseMessage>(MakeRef<TBaseMessage>(
        "NUMBERED", TVariantArray{TVariant(std::int32_t(sender)), TVariant(std::int32_t(n))}, TObjectID(0)));
}

void PostFromThreads(IMessageDispatcher& dispatcher, TMessageHandle handle, int threads, int each) {
    std::vector<std::function<void()>> calls;
    for (int t = 0; t < threads; ++t) {
        calls.push_back([&dispatcher, handle, t, each] {
            for (int n = 0; n < each; ++n) {
                dispatcher.PostMessage(handle, Numbered(t, n));
            }
        });
    }
    test::RunOnThreads(calls);
}

TEST(WindowQueueTest, MessagesFromEightThreadsArriveOnTheGuiThreadOnceEachInOrderPerSender) {
    test::TServiceInstance instance;
    TMessageWindow window(instance);
    constexpr int Threads = 8, Each = 200;
    PostFromThreads(*instance.GetMessageDispatcher(), window.Handle(), Threads, Each);
    ASSERT_TRUE(DrainEvents(instance));

    EXPECT_TRUE(window.guiThreadOnly);
    ASSERT_EQ(window.received.size(), std::size_t(Threads * Each));
    std::map<int, int> next;
    for (auto [sender, n] : window.received) {
        EXPECT_EQ(n, next[sender]) << "sender " << sender;
        next[sender] = n + 1;
    }
    EXPECT_EQ(next.size(), std::size_t(Threads));
    window.resize(200, 40);
    test::SaveScreenshot(window);
}

TEST(WindowQueueTest, AWindowClosedWithMessagesPendingDropsThemAndTheDispatcherGoesIdle) {
    test::TServiceInstance instance;
    auto window = std::make_unique<TMessageWindow>(instance);
    const TMessageHandle handle = window->Handle();
    PostFromThreads(*instance.GetMessageDispatcher(), handle, 8, 100);
    // Nothing delivered yet: the GUI thread has not run its events.
    EXPECT_TRUE(window->received.empty());
    window.reset();
    // Posts after the close reach nothing either.
    instance.GetMessageDispatcher()->PostMessage(handle, Numbered(0, 0));
    EXPECT_TRUE(DrainEvents(instance));

    // Closed while eight threads are still posting and some messages were handled already.
    window = std::make_unique<TMessageWindow>(instance);
    const TMessageHandle busy = window->Handle();
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t) {
        posters.emplace_back([&, t] {
            for (int n = 0; !stop.load(); ++n) {
                instance.GetMessageDispatcher()->PostMessage(busy, Numbered(t, n));
            }
        });
    }
    // Only the calls posted so far: Qt's own loop would chase the posters for ever.
    auto* executor = dynamic_cast<TQtUiExecutor*>(GetUiExecutor());
    ASSERT_NE(executor, nullptr);
    while (window->received.size() < 100) {
        executor->ProcessPending();
    }
    window.reset();
    executor->ProcessPending();
    stop = true;
    for (auto& poster : posters) {
        poster.join();
    }
    EXPECT_TRUE(DrainEvents(instance));
}

// A window that fails while it paints, as a broken skin or a bug would make it.
class TFailingPaint : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Qt::white);
        throw std::runtime_error("paint failed");
    }
};

TEST(FailureTest, FailuresInsideEventsAreLoggedShownOnceAndTheProgramGoesOn) {
    test::TServiceInstance instance;
    Ref<ILogger> logger(MakeRef<TLogger>(&instance));
    instance.SetLogger(logger);
    SetGuiInstance(&instance);
    test::TakeGuiFailures();

    // A paint, twice: shown once.
    TFailingPaint paint;
    paint.resize(50, 20);
    paint.grab();
    paint.grab();
    // A click on a guarded slot.
    QPushButton button("Fail");
    QObject::connect(&button, &QPushButton::clicked,
                     Guarded("button", [](bool) { throw EMessage("click failed"); }));
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    // A window message handler.
    TMessageWindow window(instance);
    instance.GetMessageDispatcher()->PostMessage(
        window.Handle(), Ref<IBaseMessage>(MakeRef<TBaseMessage>(
                             "FAIL", TVariantArray{TVariant(std::string("x"))}, TObjectID(0))));
    ASSERT_TRUE(DrainEvents(instance));

    EXPECT_EQ(test::TakeGuiFailures(),
              (std::vector<std::string>{"paint failed", "click failed", "handler failed: x"}));
    std::vector<std::string> logged;
    Ref<ILogEntryList> entries = logger->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i) {
        if (entries->GetItem(i)->GetCategory() == lcError) {
            logged.push_back(entries->GetItem(i)->GetMessage());
        }
    }
    // Every failure is logged; a repeat right after the same failure only to the debug log.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "paint failed"), 1);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "click failed"), 1);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "handler failed: x"), 1);
    SetGuiInstance(nullptr);
    // The window still works after its handler failed.
    instance.GetMessageDispatcher()->PostMessage(window.Handle(), Numbered(1, 7));
    ASSERT_TRUE(DrainEvents(instance));
    EXPECT_EQ(window.received, (std::vector<std::pair<int, int>>{{1, 7}}));
}

TEST(ClockTimerTest, FiresOnTheGuiThreadWhenTheManualClockPassesItsTime) {
    test::TManualClockScope clock;
    test::TServiceInstance instance;
    int single = 0, repeating = 0;
    bool onGuiThread = true;
    TClockTimer once([&] {
        ++single;
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
    });
    once.SetInterval(std::chrono::milliseconds(3000));
    once.SetSingleShot(true);
    once.Start();
    TClockTimer ticker([&] { ++repeating; });
    ticker.SetInterval(std::chrono::milliseconds(500));
    ticker.Start();
    ASSERT_TRUE(DrainEvents(instance));

    for (int step = 0; step < 5; ++step) {
        clock.clock.Advance(std::chrono::milliseconds(500));
        ASSERT_TRUE(DrainEvents(instance));
    }
    EXPECT_EQ(repeating, 5);
    clock.clock.Advance(std::chrono::milliseconds(499));
    ASSERT_TRUE(DrainEvents(instance));
    EXPECT_EQ(single, 0);
    EXPECT_EQ(repeating, 5);
    clock.clock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(DrainEvents(instance));
    EXPECT_EQ(single, 1);
    EXPECT_EQ(repeating, 6);
    // Ticks the GUI thread had no time for are not replayed.
    clock.clock.Advance(std::chrono::milliseconds(2000));
    ASSERT_TRUE(DrainEvents(instance));
    EXPECT_EQ(repeating, 7);
    EXPECT_FALSE(once.IsActive());
    EXPECT_TRUE(onGuiThread);
    clock.clock.Advance(std::chrono::milliseconds(10000));
    ASSERT_TRUE(DrainEvents(instance));
    EXPECT_EQ(single, 1);

    // Stopped: a tick already due is not delivered.
    ticker.Stop();
    const int before = repeating;
    clock.clock.Advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(DrainEvents(instance));
    EXPECT_EQ(repeating, before);
}

// Timers made, started and destroyed on other threads, with ticks due and not yet run on the
// GUI thread: every tick runs there, and none after its timer went.
TEST(ClockTimerTest, TimersOfOtherThreadsFireOnTheGuiThreadAndNeverAfterTheyWent) {
    test::TServiceInstance instance;
    struct TOwner {
        std::atomic<int> gone{-1}; // the last round whose timer was destroyed
        std::atomic<int> ticks{0};
    };
    std::vector<std::unique_ptr<TOwner>> owners;
    for (int i = 0; i < 8; ++i) {
        owners.push_back(std::make_unique<TOwner>());
    }
    std::atomic<int> afterGone{0};
    std::atomic<int> offGuiThread{0};
    std::atomic<bool> workersDone{false};
    std::thread workers([&] {
        std::vector<std::function<void()>> calls;
        for (auto& owner : owners) {
            calls.push_back([&, o = owner.get()] {
                for (int round = 0; round < 20; ++round) {
                    auto timer = std::make_unique<TClockTimer>([&, o, round] {
                        afterGone += o->gone >= round ? 1 : 0;
                        offGuiThread += QThread::currentThread() == qApp->thread() ? 0 : 1;
                        ++o->ticks;
                    });
                    timer->SetInterval(std::chrono::milliseconds(1));
                    timer->SetSingleShot(round % 3 == 0);
                    timer->Start();
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    if (round % 2 == 0) {
                        timer->Stop();
                    }
                    timer.reset();
                    o->gone = round;
                }
            });
        }
        test::RunOnThreads(calls);
        workersDone = true;
    });
    // Ticks run now and then, so that some are pending when their timer goes.
    while (!workersDone) {
        test::ProcessQtEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    workers.join();
    ASSERT_TRUE(DrainEvents(instance));
    EXPECT_EQ(afterGone, 0);
    EXPECT_EQ(offGuiThread, 0);
    int ticks = 0;
    for (const auto& owner : owners) {
        ticks += owner->ticks;
    }
    EXPECT_GT(ticks, 0);
}

// Stop on another thread returns only once a tick running on the GUI thread has returned, so
// the owner may go right after it.
TEST(ClockTimerTest, StopOnAnotherThreadWaitsForTheRunningTick) {
    test::TServiceInstance instance;
    std::atomic<bool> inside{false};
    std::atomic<bool> insideAfterStop{true};
    std::atomic<bool> stopped{false};
    TClockTimer timer([&] {
        inside = true;
        // Long enough for the other thread to call Stop while the tick runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        inside = false;
    });
    timer.SetInterval(std::chrono::milliseconds(1));
    timer.Start();
    std::thread stopper([&] {
        while (!inside) {
            std::this_thread::yield();
        }
        timer.Stop();
        insideAfterStop = inside.load();
        stopped = true;
    });
    while (!stopped) {
        test::ProcessQtEvents();
    }
    stopper.join();
    EXPECT_FALSE(insideAfterStop);
    EXPECT_FALSE(timer.IsActive());
    ASSERT_TRUE(DrainEvents(instance));
}

} // namespace
} // namespace ondavera
