/*
 * Checks what TInstanceObject gives its subclasses: the identity reported by their factory
 * classes, creation with and without parameters, destruction by an owner, and message handling
 * between Lock and Unlock. Small subclasses override single hooks and note what reaches them; the
 * tests then compare those notes. TSemi covers the separate base whose reference calls do not
 * control its life.
 */
#include "core/object/instance_object.h"
#include "core/object/message.h"
#include "core/object/message_queue.h"
#include "support/fake_instance.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

class TPlain : public TInstanceObject {
public:
    using TInstanceObject::TInstanceObject;
};

// The factory class made for this type answers with these static members instead of the defaults
// built from the class name.
class TWithID : public TInstanceObject {
public:
    using TInstanceObject::TInstanceObject;
    ONDAVERA_CLASS_ID("withid")
    static std::string GetClassDescription() { return "With an identifier"; }
    static std::string GetClassCategory() { return "cat"; }
    // Static, so it keeps the last address given to InitializeClass after the test has ended; it
    // is compared, never dereferenced.
    static inline IInstanceData* initialized = nullptr;
    static void InitializeClass(IInstanceData* instance) { initialized = instance; }
};

// Declares no identity of its own, so the names resolve to the static members of TWithID.
class TDerivedWithID : public TWithID {
public:
    using TWithID::TWithID;
};

class TWithParameters : public TInstanceObject {
public:
    explicit TWithParameters(IInstanceData* instance) : TInstanceObject(instance) {}
    TWithParameters(IInstanceData* instance, const TVariantArray& params)
        : TInstanceObject(instance), count(static_cast<int>(params.size())) {}
    // Tells which constructor ran: -1 after the plain one, otherwise the number of parameters
    // received.
    int count = -1;
};

TEST(InstanceObject, ClassOperationsDefaultToTheClassName) {
    struct TCase {
        Ref<IFactoryClass> cls;
        const char* id;
        const char* description;
        const char* category;
    };
    const TCase cases[] = {
        {TInstanceObject::GetFactoryClass<TPlain>(), "TPlain", "TPlain", ""},
        {TInstanceObject::GetFactoryClass<TWithID>(), "withid", "With an identifier", "cat"},
        // A class answers what its nearest ancestor declared.
        {TInstanceObject::GetFactoryClass<TDerivedWithID>(), "withid", "With an identifier", "cat"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.cls->GetClassID(), c.id);
        EXPECT_EQ(c.cls->GetClassDescription(), c.description);
        EXPECT_EQ(c.cls->GetClassCategory(), c.category);
    }
    test::TFakeInstance instance;
    auto cls = TInstanceObject::GetFactoryClass<TWithID>();
    // Class initialization is a step of its own, called here before an object is made.
    cls->InitializeClass(&instance);
    EXPECT_EQ(TWithID::initialized, &instance);

    Ref<IInterface> made = cls->CreateInstance(&instance);
    auto info = Query<IDebugObject>(made);
    ASSERT_TRUE(info);
    // The object info carries the C++ class name, while the class ID next checked is the declared
    // "withid".
    EXPECT_EQ(info->GetObjectInfo(), "TWithID");
    EXPECT_EQ(dynamic_cast<TInstanceObject*>(made.get())->ObjectClassID(), "withid");
    EXPECT_EQ(dynamic_cast<TInstanceObject*>(made.get())->Instance(), &instance);
}

TEST(InstanceObject, CreateWithParametersFallsBackToPlainCreation) {
    test::TFakeInstance instance;
    const TVariantArray params{std::int32_t(1), "x"};
    // TPlain has no constructor for parameters, so they are dropped and an object is still made.
    auto plain = TInstanceObject::GetFactoryClass<TPlain>()->CreateInstanceWithParameters(&instance, params);
    EXPECT_TRUE(Query<IDebugObject>(plain));
    auto taking =
        TInstanceObject::GetFactoryClass<TWithParameters>()->CreateInstanceWithParameters(&instance, params);
    // The two values in params reach the second constructor, hence 2.
    EXPECT_EQ(dynamic_cast<TWithParameters*>(taking.get())->count, 2);
    auto created = TInstanceObject::GetFactoryClass<TWithParameters>()->CreateInstance(&instance);
    EXPECT_EQ(dynamic_cast<TWithParameters*>(created.get())->count, -1);
}

class TSemi : public TSemiInterfacedObject, public virtual IDebugObject {
public:
    std::string GetObjectInfo() override { return "semi"; }
};

TEST(InstanceObject, SemiInterfacedObjectIsNeverFreedByReferences) {
    auto owned = std::make_unique<TSemi>();
    // The count stays at 0 whatever is called. One AddRef followed by two Releases would have
    // ended a counted object, but here the unique_ptr remains the sole owner.
    EXPECT_EQ(owned->AddRef(), 0);
    EXPECT_EQ(owned->Release(), 0);
    EXPECT_EQ(owned->Release(), 0);
    { Ref<IDebugObject> r(owned.get()); }
    EXPECT_EQ(owned->GetObjectInfo(), "semi");
}

// Freed by its owner; notes the steps of its destruction.
class TOwnedObject : public TInstanceObject {
public:
    // Keeps a reference to the caller's list, so the steps can still be read once the object has
    // gone.
    TOwnedObject(IInstanceData* instance, std::vector<std::string>& steps)
        : TInstanceObject(instance), steps_(steps) {}
    ~TOwnedObject() override { steps_.push_back("destructor"); }
    bool IsRefCounted() const override { return false; }
    // The base runs first, so the note shows the state it leaves behind: marked as destroying and
    // the queue released.
    void BeforeDestruction() override {
        TInstanceObject::BeforeDestruction();
        steps_.push_back(std::string("before destruction: ") + (Destroying() ? "destroying" : "alive") +
                         ", queue " + (MessageQueue() ? "kept" : "gone"));
    }

protected:
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override {
        return std::make_unique<TSyncMessageQueue>(Instance(), this);
    }

private:
    std::vector<std::string>& steps_;
};

TEST(InstanceObject, AnObjectFreedByItsOwnerGoesThroughBeforeDestructionFirst) {
    test::TFakeInstance instance;
    // Declared before the owner, since the destructor still writes into it.
    std::vector<std::string> steps;
    Owned<TOwnedObject> owned = MakeOwned<TOwnedObject>(&instance, steps);
    // Without a queue at this point, "queue gone" in the expected steps would prove nothing.
    ASSERT_TRUE(owned->MessageQueue());
    // The object is now freed through its base type. BeforeDestruction must run before any
    // destructor: once ~TOwnedObject has finished, a virtual call would no longer reach its
    // override.
    Owned<TInstanceObject> asBase = std::move(owned);
    asBase.reset();
    EXPECT_EQ(steps, (std::vector<std::string>{"before destruction: destroying, queue gone", "destructor"}));
}

// Counts lock and unlock calls and processed messages; can mark itself destroying.
class TCounting : public TInstanceObject {
public:
    using TInstanceObject::TInstanceObject;
    int locks = 0;
    int unlocks = 0;
    int processed = 0;
    bool fail = false;
    void MarkDestroying() { SetDestroying(); }

protected:
    void Lock() override { ++locks; }
    void Unlock() override { ++unlocks; }
    // Counts before throwing, so a message that fails is included in processed.
    void ProcessMessage(const Ref<IBaseMessage>&) override {
        ++processed;
        if (fail) {
            throw EMessage("failed");
        }
    }
};

// Follows three messages: the first succeeds, the second throws and must still unlock, giving 2
// and 2, and the third arrives while destroying. That one raises locks and unlocks to 3 but leaves
// processed at 2, so the state is tested under the lock.
TEST(InstanceObject, HandleMessageLocksAroundProcessingAndSkipsItWhenDestroying) {
    auto o = MakeRef<TCounting>(nullptr);
    o->HandleMessage(MakeMessage("A"));
    EXPECT_EQ(o->processed, 1);

    o->fail = true;
    EXPECT_THROW(o->HandleMessage(MakeMessage("A")), EMessage);
    EXPECT_EQ(o->locks, 2);
    EXPECT_EQ(o->unlocks, 2);

    o->MarkDestroying();
    o->HandleMessage(MakeMessage("A"));
    EXPECT_EQ(o->processed, 2);
    EXPECT_EQ(o->locks, 3);
    EXPECT_EQ(o->unlocks, 3);
}

} // namespace
} // namespace ondavera
