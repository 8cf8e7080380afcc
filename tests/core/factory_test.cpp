/*
 * Checks the factory that keeps lists of creatable classes per category GUID and makes objects
 * from them by index or by class ID. Small instance classes are wrapped with GetFactoryClass,
 * registered, listed again and created, and a dynamic_cast shows which class came out. A fake
 * instance is handed to the factory, which passes it on to the objects, so it is declared first
 * and outlives them.
 */
#include "core/lists/factory.h"

#include "core/object/exceptions.h"
#include "core/lists/xml.h"
#include "support/fake_instance.h"

#include <gtest/gtest.h>

#include <atomic>

namespace ondavera {
namespace {

using test::TFakeInstance;

// Counts InitializeClass calls. It is shared by the whole program run, so a test that reads it
// sets it to zero first.
std::atomic<int> initialized{0};

// The three classes differ in how many class operations they bring along: this one has all of
// them, TGadget only an ID and TPlain none, which leaves the base class answers visible.
class TWidget : public TInstanceObject {
public:
    explicit TWidget(IInstanceData* instance) : TInstanceObject(instance) {}
    ONDAVERA_CLASS_ID("Widget")
    static std::string GetClassDescription() { return "A widget"; }
    static std::string GetClassCategory() { return "Tools"; }
    static void InitializeClass(IInstanceData*) { ++initialized; }
};

class TGadget : public TInstanceObject {
public:
    explicit TGadget(IInstanceData* instance) : TInstanceObject(instance) {}
    ONDAVERA_CLASS_ID("Gadget")
};

class TPlain : public TInstanceObject {
public:
    explicit TPlain(IInstanceData* instance) : TInstanceObject(instance) {}
};

constexpr TGUID kOther = MakeGUID("{00000000-0000-0000-0000-000000000001}");

// Returns the message of a list error; any other exception passes through and fails the calling
// test.
std::string ErrorOf(IFactory& factory, const TGUID& category, int index) {
    try {
        factory.CreateObject(category, index);
    } catch (const EListError& e) {
        return e.what();
    }
    return "no error";
}

TEST(FactoryTest, KeepsRegistrationOrderPerCategory) {
    TFakeInstance instance;
    TFactory factory(&instance);
    initialized = 0;
    factory.RegisterClass(FactoryCategory::IAction, TInstanceObject::GetFactoryClass<TWidget>());
    factory.RegisterClass(kOther, TInstanceObject::GetFactoryClass<TPlain>());
    factory.RegisterClass(FactoryCategory::IAction, TInstanceObject::GetFactoryClass<TGadget>());
    factory.RegisterClass(FactoryCategory::IAction, TInstanceObject::GetFactoryClass<TWidget>());
    // Initialization runs per registration, not per class: TWidget was registered twice. TGadget
    // and TPlain have no counting version and add nothing.
    EXPECT_EQ(initialized, 2);

    TFactoryClassList actions = factory.GetClasses(FactoryCategory::IAction);
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0]->GetClassID(), "Widget");
    EXPECT_EQ(actions[1]->GetClassID(), "Gadget");
    // Registering a class again appends a second entry and does not replace the first.
    EXPECT_EQ(actions[2]->GetClassID(), "Widget");
    EXPECT_EQ(actions[0]->GetClassDescription(), "A widget");
    EXPECT_EQ(actions[0]->GetClassCategory(), "Tools");
    // Without its own class operations a class answers its name.
    TFactoryClassList other = factory.GetClasses(kOther);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0]->GetClassID(), "TPlain");
    EXPECT_EQ(other[0]->GetClassDescription(), "TPlain");
    EXPECT_EQ(other[0]->GetClassCategory(), "");

    // Indexes count within one category. TPlain was registered between the two, but under kOther,
    // so TGadget is still at 1 here.
    Ref<IInterface> gadget = factory.CreateObject(FactoryCategory::IAction, 1);
    auto* object = dynamic_cast<TGadget*>(gadget.get());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Instance(), &instance);
    // The temporary reference keeps the object alive until the end of the full expression, long
    // enough for the cast and its test.
    EXPECT_TRUE(dynamic_cast<TWidget*>(factory.CreateObject(FactoryCategory::IAction, 2).get()));
}

TEST(FactoryTest, IndexErrors) {
    TFakeInstance instance;
    TFactory factory(&instance);
    factory.RegisterClass(FactoryCategory::IRemote, TInstanceObject::GetFactoryClass<TWidget>());
    // Listing a category with nothing registered gives an empty list, while creating from it is an
    // index error.
    EXPECT_TRUE(factory.GetClasses(FactoryCategory::IScript).empty());
    for (auto [category, index] :
         {std::pair{FactoryCategory::IScript, 0}, std::pair{FactoryCategory::IRemote, 1},
          std::pair{FactoryCategory::IRemote, -1}}) {
        EXPECT_EQ(ErrorOf(factory, category, index), "Factory: List index out of bounds.") << index;
    }
    EXPECT_TRUE(factory.CreateXMLDocument());
}

TEST(FactoryTest, CreatesByExactClassID) {
    TFakeInstance instance;
    TFactoryClassList classes = {TInstanceObject::GetFactoryClass<TWidget>(),
                                 TInstanceObject::GetFactoryClass<TGadget>()};
    EXPECT_TRUE(dynamic_cast<TGadget*>(CreateObjectByClassID(&instance, classes, "Gadget").get()));
    // The ID must match exactly: neither letter case nor a trailing blank is forgiven, and the
    // error repeats the ID as given.
    for (const char* id : {"gadget", "Gadget ", ""}) {
        try {
            CreateObjectByClassID(&instance, classes, id);
            ADD_FAILURE() << id;
        } catch (const EOndavera& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unknown class: ") + id);
        }
    }
}

TEST(FactoryTest, CategoryTextIsTheStandardGUIDForm) {
    // The text has braces, capital digits and leading zeros whatever the case of the input. The
    // next value has a different byte in every place, so swapped bytes would show.
    EXPECT_EQ(GUIDToString(FactoryCategory::IPlaylistItem), "{3F7CD9B8-D90C-46AC-9373-720A1423AB4C}");
    EXPECT_EQ(GUIDToString(MakeGUID("{0a0b0c0d-0e0f-1011-1213-14151617181a}")),
              "{0A0B0C0D-0E0F-1011-1213-14151617181A}");
    EXPECT_EQ(GUIDToString(MakeGUID("{ffffffff-ffff-ffff-ffff-ffffffffffff}")),
              "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
    EXPECT_EQ(GUIDToString(TGUID{}), "{00000000-0000-0000-0000-000000000000}");
}

} // namespace
} // namespace ondavera
