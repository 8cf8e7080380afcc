#include "core/object/interface.h"
#include "core/object/cached_cast.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ondavera {
namespace {

class IFirst : public virtual IInterface {
public:
    virtual int First() = 0;
};

class ISecond : public virtual IInterface {
public:
    virtual int Second() = 0;
};

class IUnrelated : public virtual IInterface {};

std::atomic<int> liveObjects{0};

class TBoth : public TInterfacedObject, public virtual IFirst, public virtual ISecond {
public:
    TBoth() { ++liveObjects; }
    ~TBoth() override { --liveObjects; }
    int First() override { return 1; }
    int Second() override { return 2; }
};

// Two plain (non-virtual) copies of a base at different places, beside virtual interfaces:
// the same target answered differently from each copy.
class TPart : public virtual IInterface {
public:
    virtual int Part() { return 0; }
};
class TLeft : public TPart {};
class TRight : public TPart {};
class TTwoParts : public TInterfacedObject, public TLeft, public TRight, public virtual IFirst {
public:
    int First() override { return 3; }
};
class TOnlyFirst : public TInterfacedObject, public virtual IFirst {
public:
    int First() override { return 4; }
};

TEST(Interface, CachedCastsAnswerAsDynamicCastFromEveryPlace) {
    Ref<TBoth> both = MakeRef<TBoth>();
    Ref<TTwoParts> two = MakeRef<TTwoParts>();
    Ref<TOnlyFirst> only = MakeRef<TOnlyFirst>();
    // Places: the objects' IInterface, interfaces of theirs and each copy of the twice-held base.
    std::vector<IInterface*> places = {both.get(), static_cast<IFirst*>(both.get()), static_cast<ISecond*>(both.get()),
                                       two.get(), static_cast<TLeft*>(two.get()), static_cast<TRight*>(two.get()),
                                       only.get()};
    auto check = [&] {
        for (IInterface* from : places) {
            EXPECT_EQ(CachedCast<IFirst>(from), dynamic_cast<IFirst*>(from));
            EXPECT_EQ(CachedCast<ISecond>(from), dynamic_cast<ISecond*>(from));
            EXPECT_EQ(CachedCast<IUnrelated>(from), nullptr);
            EXPECT_EQ(CachedCast<TInterfacedObject>(from), dynamic_cast<TInterfacedObject*>(from));
        }
        // From each copy of the twice-held base: the same targets lie at other distances.
        for (TPart* copy : {static_cast<TPart*>(static_cast<TLeft*>(two.get())),
                            static_cast<TPart*>(static_cast<TRight*>(two.get()))}) {
            EXPECT_EQ(CachedCast<IFirst>(copy), dynamic_cast<IFirst*>(copy));
            EXPECT_EQ(CachedCast<TLeft>(copy), dynamic_cast<TLeft*>(copy));
            EXPECT_EQ(CachedCast<TRight>(copy), dynamic_cast<TRight*>(copy));
            EXPECT_EQ(CachedCast<TTwoParts>(copy), two.get());
        }
        EXPECT_EQ(CachedCast<IFirst>(static_cast<IInterface*>(nullptr)), nullptr);
        EXPECT_EQ(CachedQuery<IFirst>(Ref<IInterface>(only))->First(), 4);
    };
    // First from empty memos, then from filled ones, and on other threads with their own.
    check();
    check();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                check();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

TEST(Interface, MakeRefHandsTheConstructionCountToTheResult) {
    {
        Ref<TBoth> a = MakeRef<TBoth>();
        EXPECT_EQ(a->RefCount(), 1);
        Ref<IFirst> f = a;
        EXPECT_EQ(a->RefCount(), 2);
        Ref<IFirst> moved = std::move(f);
        EXPECT_FALSE(f);
        EXPECT_EQ(a->RefCount(), 2);
    }
    EXPECT_EQ(liveObjects.load(), 0);
}

TEST(Interface, QueryAndIdentityAcrossInterfaces) {
    Ref<IFirst> first = MakeRef<TBoth>();
    Ref<ISecond> second = Query<ISecond>(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Second(), 2);
    EXPECT_FALSE(Query<IUnrelated>(first));
    EXPECT_FALSE(Query<ISecond>(Ref<IFirst>()));

    // The two interface pointers differ, yet they name the same object.
    EXPECT_NE(static_cast<void*>(first.get()), static_cast<void*>(second.get()));
    EXPECT_TRUE(SameObject(first, second));
    EXPECT_TRUE(first == second);
    Ref<ISecond> other = MakeRef<TBoth>();
    EXPECT_FALSE(SameObject(first, other));
    EXPECT_TRUE(SameObject(Ref<IFirst>(), static_cast<ISecond*>(nullptr)));
    EXPECT_EQ(std::hash<Ref<IFirst>>()(first), std::hash<Ref<IFirst>>()(Query<IFirst>(second)));
}

// Hands out references to itself while it is built and while it is destroyed.
class TSelfReferencing : public TInterfacedObject, public virtual IFirst {
public:
    explicit TSelfReferencing(int& destructions) : destructions_(destructions) {}
    ~TSelfReferencing() override { ++destructions_; }
    void AfterConstruction() override {
        Ref<IFirst> self(this);
        seenInAfterConstruction = RefCount();
    }
    void BeforeDestruction() override {
        Ref<IFirst> self(this);
        self = nullptr;
    }
    int First() override { return 0; }
    int seenInAfterConstruction = 0;

private:
    int& destructions_;
};

TEST(Interface, ReferencesTakenDuringConstructionOrDestructionDoNotDestroyTwice) {
    int destructions = 0;
    {
        auto r = MakeRef<TSelfReferencing>(destructions);
        EXPECT_EQ(r->seenInAfterConstruction, 2);
        EXPECT_EQ(r->RefCount(), 1);
    }
    EXPECT_EQ(destructions, 1);
}

TEST(Interface, WeakRefAnswersNothingOnceTheTargetIsDead) {
    WeakRef<ISecond> weak;
    {
        Ref<IFirst> strong = MakeRef<TBoth>();
        weak = WeakRef<ISecond>(Query<ISecond>(strong));
        Ref<ISecond> locked = weak.Lock();
        ASSERT_TRUE(locked);
        EXPECT_EQ(locked->Second(), 2);
    }
    EXPECT_FALSE(weak.Lock());
    EXPECT_FALSE(WeakRef<IFirst>().Lock());
}

TEST(Interface, WeakRefLockRacesWithTheLastRelease) {
    for (int round = 0; round < 200; ++round) {
        Ref<IFirst> strong = MakeRef<TBoth>();
        WeakRef<IFirst> weak(strong);
        std::atomic<bool> go{false};
        std::thread locker([&] {
            while (!go) {
            }
            for (int i = 0; i < 50; ++i) {
                if (Ref<IFirst> r = weak.Lock()) {
                    EXPECT_EQ(r->First(), 1);
                }
            }
        });
        go = true;
        strong = nullptr;
        locker.join();
        EXPECT_FALSE(weak.Lock());
    }
    EXPECT_EQ(liveObjects.load(), 0);
}

} // namespace
} // namespace ondavera
