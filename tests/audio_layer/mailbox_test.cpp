// The lock-free hand-over of stream changes to the render thread.

#include "audio/layer/mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace oa {
namespace {

struct Counts {
    int added = 0; // changes merged into this hand-over
    int last = 0;  // the newest change
};

TEST(MailboxTest, ChangesNotTakenYetAreMergedAndTakenOnce) {
    Mailbox<Counts> box;
    EXPECT_EQ(box.take(), nullptr);
    for (int i = 1; i <= 3; ++i) {
        box.update([&](Counts& c) {
            ++c.added;
            c.last = i;
        });
    }
    const Counts* c = box.take();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->added, 3);
    EXPECT_EQ(c->last, 3);
    EXPECT_EQ(box.take(), nullptr);
}

// A change handed over must be taken at once even while the producer merges the next one: a start
// waiting for the next block would sound late.
TEST(MailboxTest, ConsumerTakesWhatWasHandedOverWhileTheProducerMerges) {
    Mailbox<Counts> box;
    box.update([](Counts& c) {
        ++c.added;
        c.last = 1;
    });
    std::atomic<bool> merging{false};
    std::atomic<bool> go{false};
    int runs = 0;
    std::thread producer([&] {
        box.update([&](Counts& c) {
            ++runs;
            ++c.added;
            c.last = 2;
            merging.store(true);
            while (!go.load()) {
                std::this_thread::yield();
            }
        });
    });
    while (!merging.load()) {
        std::this_thread::yield();
    }
    const Counts* first = box.take();
    const Counts taken = first != nullptr ? *first : Counts{};
    go.store(true);
    producer.join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(taken.added, 1);
    EXPECT_EQ(taken.last, 1);
    EXPECT_EQ(runs, 2); // merged again onto nothing, as the first change was taken
    const Counts* second = box.take();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->added, 1);
    EXPECT_EQ(second->last, 2);
    EXPECT_EQ(box.take(), nullptr);
}

TEST(MailboxTest, NoChangeIsLostOrTakenTwiceUnderContention) {
    constexpr int Changes = 200000;
    Mailbox<Counts> box;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 1; i <= Changes; ++i) {
            box.update([&](Counts& c) {
                ++c.added;
                c.last = i;
            });
        }
        done.store(true);
    });
    int taken = 0;
    int last = 0;
    for (;;) {
        const bool finished = done.load();
        if (const Counts* c = box.take()) {
            taken += c->added;
            EXPECT_GT(c->last, last);
            last = c->last;
        } else if (finished) {
            break;
        }
    }
    producer.join();
    EXPECT_EQ(taken, Changes);
    EXPECT_EQ(last, Changes);
}

} // namespace
} // namespace oa
