// The screen objects page: reading, keeping kinds no module registers, adding through the
// object's dialog, ordering and the sections Save writes.
#include "core/lists/strings.h"
#include "core/settings/configuration.h"
#include "core/settings/ini_configuration.h"
#include "dialogs/modulepages/screen_objects_page.h"
#include "gui/framework/tool_window.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ondavera {
namespace {

// A kind that can be created without error, used for the ordinary entries in these tests.
class TTestClock final : public TBaseToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("TestClock", "Test Clock")
    TTestClock(QWidget* owner, IInstanceData* instance) : TBaseToolWindowForm(owner, instance) {}
};

// A registered kind whose constructor throws, so it appears in the add menu but cannot be created.
// The exception text must turn up in the message the page shows.
class TBrokenObject final : public TBaseToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("Broken", "Broken Object")
    TBrokenObject(QWidget* owner, IInstanceData* instance) : TBaseToolWindowForm(owner, instance) {
        throw std::runtime_error("no display");
    }
};

// Stands in for the user at the object's settings dialog: Configure opens nothing, returns the
// answer set by the test and counts how often the page asked.
class TAnsweringPage final : public TScreenObjectsConfigPageForm {
public:
    using TScreenObjectsConfigPageForm::TScreenObjectsConfigPageForm;
    bool answer = true;
    int asked = 0;

protected:
    bool Configure(TBaseToolWindowForm*) override {
        ++asked;
        return answer;
    }
};

// Gives the page a real settings store in a temporary folder and two registered kinds. The
// registration order matters, since AddKind(0) is expected to make the clock and AddKind(1) to
// fail.
class ScreenObjectsPageTest : public ::testing::Test {
protected:
    ScreenObjectsPageTest() {
        config = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder()));
        instance.SetConfig(config);
        instance.Factory().RegisterClass(FactoryCategory::IToolWindow, TBaseFactoryForm::GetFactoryClass<TTestClock>());
        instance.Factory().RegisterClass(FactoryCategory::IToolWindow,
                                         TBaseFactoryForm::GetFactoryClass<TBrokenObject>());
    }
    // Drops the instance's reference to the store before the members are destroyed, leaving the
    // one in config to go next.
    ~ScreenObjectsPageTest() override { instance.SetConfig(nullptr); }
    // Writes into the store that is already open, so a page built afterwards sees the entry
    // without a reload. The number in the section name is the position in the list, from zero.
    void Store(int n, const std::string& type, const std::string& align) {
        const std::string section = "ScreenObject" + std::to_string(n);
        config->WriteString("screenobjects", section, "Type", type);
        config->WriteString("screenobjects", section, "Align", align);
    }
    // Keeps the lines in the order the store returns them, so comparing two results checks the
    // order as well as the values.
    std::vector<std::string> Values(const std::string& section) {
        std::vector<std::string> lines;
        Ref<IStrings> values = config->ReadSectionValuesEx("screenobjects", {section});
        for (int i = 0; i < values->GetCount(); ++i) {
            lines.push_back(values->GetItem(i));
        }
        return lines;
    }
    // Column 1 of the list holds the alignment, which shows the order of the objects when their
    // kinds are the same.
    std::vector<std::string> Aligns(const TScreenObjectsConfigPageForm& page) {
        std::vector<std::string> aligns;
        for (int i = 0; i < page.List()->topLevelItemCount(); ++i) {
            aligns.push_back(page.List()->topLevelItem(i)->text(1).toStdString());
        }
        return aligns;
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the store
    // and the instance.
    test::TTempDir dir;
    test::TServiceInstance instance;
    Ref<IConfiguration> config;
    QWidget owner;
};

TEST_F(ScreenObjectsPageTest, AnUnregisteredKindIsListedAndWrittenBackUnchanged) {
    Store(0, "TestClock", "Top");
    Store(1, "GoneModuleClock", "Bottom");
    // An extra key with quotes inside its value: the page has no class for this kind, so it must
    // carry such lines through without understanding them.
    config->WriteString("screenobjects", "ScreenObject1", "Format", "hh:nn \"quoted\"");
    Store(2, "TestClock", "Bottom");
    // Taken before the page exists, as the state to compare with after saving.
    const std::vector<std::string> unknown = Values("ScreenObject1");
    TAnsweringPage page(&owner, &instance);
    page.resize(500, 300);
    page.show();
    ASSERT_EQ(page.List()->topLevelItemCount(), 3);
    test::SaveScreenshot(page, "three");
    // The unknown kind sits between two known ones, so the save must also keep it at number 1
    // while its neighbours are written around it.
    page.SaveSettings();
    EXPECT_EQ(Values("ScreenObject1"), unknown);
    EXPECT_EQ(config->ReadString("screenobjects", "ScreenObject0", "Type", ""), "TestClock");
    EXPECT_EQ(config->ReadString("screenobjects", "ScreenObject2", "Align", ""), "Bottom");
}

TEST_F(ScreenObjectsPageTest, RemovingTheLastOfThreeErasesItsSection) {
    Store(0, "TestClock", "Top");
    Store(1, "TestClock", "Top");
    Store(2, "TestClock", "Bottom");
    TAnsweringPage page(&owner, &instance);
    page.Select(2);
    page.RemoveSelected();
    page.SaveSettings();
    // Two objects remain, numbered 0 and 1. Section 2 has to be erased and not just skipped, or
    // the removed object's settings would stay in the store.
    EXPECT_EQ(config->ReadString("screenobjects", "ScreenObject2", "Type", ""), "");
    EXPECT_EQ(config->ReadString("screenobjects", "ScreenObject1", "Type", ""), "TestClock");
}

TEST_F(ScreenObjectsPageTest, AddingGoesThroughTheDialogAndReportsAFailingKind) {
    TAnsweringPage page(&owner, &instance);
    // One menu entry for each of the two registered kinds, including the one that will fail.
    ASSERT_EQ(page.AddMenu()->actions().size(), 2);
    // Declining the dialog must leave the list empty; accepting it on the second try adds one
    // entry. The count of 2 below shows that both tries went through Configure.
    page.answer = false;
    page.AddKind(0);
    EXPECT_EQ(page.Entries().size(), 0U);
    page.answer = true;
    page.AddKind(0);
    EXPECT_EQ(page.Entries().size(), 1U);
    EXPECT_EQ(page.asked, 2);
    {
        // The script has to be in place before AddKind, because the error box is modal and would
        // otherwise wait for a user. It closes the box and keeps its text.
        test::TModalScript script({[](QWidget* box) { box->close(); }});
        page.AddKind(1);
        ASSERT_EQ(script.messages.size(), 1U);
        EXPECT_EQ(script.messages[0], "Error creating object: no display");
    }
    EXPECT_EQ(page.Entries().size(), 1U);
}

TEST_F(ScreenObjectsPageTest, SortUpDownAndDragKeepEveryObjectAndTheSelection) {
    Store(0, "TestClock", "Bottom");
    Store(1, "TestClock", "Top");
    Store(2, "TestClock", "Top");
    TAnsweringPage page(&owner, &instance);
    page.resize(500, 300);
    page.show();
    page.Select(2);
    // The selection follows the object: up from row 2 to row 1, then down to row 2 again, where
    // the down button is disabled because no row follows.
    QTest::mouseClick(page.findChild<QPushButton*>("btnToolWindowsUp"), Qt::LeftButton);
    EXPECT_EQ(page.Selected(), 1);
    QTest::mouseClick(page.findChild<QPushButton*>("btnToolWindowsDown"), Qt::LeftButton);
    EXPECT_EQ(page.Selected(), 2);
    EXPECT_FALSE(page.findChild<QPushButton*>("btnToolWindowsDown")->isEnabled());
    // Takes the Bottom object from row 0 to row 2, giving Top, Top, Bottom. The selection is
    // expected on row 2, where the moved object lands.
    page.Move(0, 2);
    EXPECT_EQ(page.Selected(), 2);
    EXPECT_EQ(Aligns(page), (std::vector<std::string>{"Top", "Top", "Bottom"}));
    // Puts Bottom back in front, so Sort has something to do: Bottom, Top, Top becomes Top, Top,
    // Bottom.
    page.Move(2, 0);
    page.Sort();
    EXPECT_EQ(Aligns(page), (std::vector<std::string>{"Top", "Top", "Bottom"}));
    test::SaveScreenshot(page, "sorted");

    // With the only Bottom object gone, Sort has a single alignment left and must still keep both
    // entries.
    page.Select(2);
    page.RemoveSelected();
    ASSERT_EQ(page.Entries().size(), 2U);
    page.Sort();
    EXPECT_EQ(Aligns(page), (std::vector<std::string>{"Top", "Top"}));
}

} // namespace
} // namespace ondavera
