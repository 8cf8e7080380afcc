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

// Two threads: every change arrives exactly once.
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
