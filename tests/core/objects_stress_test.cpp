#include "core/object/message_queue.h"
#include "core/object/update_object.h"
#include "support/fake_instance.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace ondavera {
namespace {

std::atomic<int> liveObjects{0};
std::atomic<int> handled{0};

// A model object that counts its messages, changes itself on "CHANGE" (so its observers
// get a message) and drops its own last reference on "RELEASE".
class TStressObject : public TUpdateObject {
public:
    TStressObject(IInstanceData* instance, bool threadQueue)
        : TUpdateObject(instance, TLockRank::Playlist), threadQueue_(threadQueue) {
        ++liveObjects;
    }
    ~TStressObject() override { --liveObjects; }
    Ref<TStressObject> self;

protected:
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override {
        if (threadQueue_) {
            return std::make_unique<TThreadMessageQueue>(Instance(), 0, this);
        }
        return std::make_unique<TSyncMessageQueue>(Instance(), this);
    }
    void ProcessMessage(const Ref<IBaseMessage>& m) override {
        ++handled;
        if (m->GetMessageType() == "CHANGE") {
            SetLockedInteger(value_, value_ + 1, 1);
        } else if (m->GetMessageType() == "RELEASE") {
            self = nullptr;
        }
    }
    void NotifyChanges() override {
        if (ChangeFlags() != 0) {
            Notify("STRESS_CHANGE");
        }
    }

private:
    bool threadQueue_;
    std::int32_t value_ = 0;
};

TEST(ObjectsStress, FourThreadsCreateMessageAndReleaseThousandsOfObjects) {
    test::TFakeInstance instance;
    auto dispatcher = instance.GetMessageDispatcher();
    constexpr int kThreads = 4;
    constexpr int kObjectsPerThread = 1500;
    constexpr int kSlots = 64;
    // Recently made objects that other threads message and observe; they may die at any time.
    std::array<std::atomic<TMessageHandle>, kSlots> handles{};
    std::array<WeakRef<TStressObject>, kSlots> weak;
    std::array<std::mutex, kSlots> weakMutex;

    auto work = [&](int seed) {
        std::mt19937 rng(static_cast<unsigned>(seed));
        for (int i = 0; i < kObjectsPerThread; ++i) {
            auto o = MakeRef<TStressObject>(&instance, i % 50 == 0);
            const int slot = static_cast<int>(rng() % kSlots);
            handles[static_cast<std::size_t>(slot)] = o->MessageQueue()->GetHandle();
            {
                std::lock_guard lock(weakMutex[static_cast<std::size_t>(slot)]);
                weak[static_cast<std::size_t>(slot)] = WeakRef<TStressObject>(o);
            }
            // Observe another live object, if any.
            const auto other = static_cast<std::size_t>(rng() % kSlots);
            Ref<TStressObject> target;
            {
                std::lock_guard lock(weakMutex[other]);
                target = weak[other].Lock();
            }
            if (target) {
                target->AddObserver(o->MessageQueue()->GetHandle());
                target = nullptr; // may be the last reference: the object goes here
            }
            for (int k = 0; k < 4; ++k) {
                const TMessageHandle h = handles[rng() % kSlots];
                if (h != 0) {
                    dispatcher->PostMessage(h, MakeMessage(k % 2 ? "CHANGE" : "PING"));
                }
            }
            if (i % 3 == 0) {
                dispatcher->PostMessageDelayed(o->MessageQueue()->GetHandle(), 0, MakeMessage("PING"));
            }
            if (i % 4 == 0) {
                // Released inside its own handler.
                o->self = o;
                dispatcher->PostMessage(o->MessageQueue()->GetHandle(), MakeMessage("RELEASE"));
            }
            o = nullptr;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(work, t + 1);
    }
    for (auto& t : threads) {
        t.join();
    }
    instance.WaitUntilIdle();
    for (auto& w : weak) {
        w.reset();
    }
    EXPECT_EQ(liveObjects.load(), 0);
    EXPECT_GT(handled.load(), kThreads * kObjectsPerThread / 4);
}

} // namespace
} // namespace ondavera
