// The module pages registered with the factory inside the configuration dialog: where they
// stand in the page tree and what the dialog's Save writes through them.
#include "core/settings/configuration.h"
#include "dialogs/config/config_dialog.h"
#include "dialogs/modulepages/settings_pages.h"
#include "gui/dialogs/config_fixture.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

namespace ondavera {
namespace {

class ModulePagesDialogTest : public ::testing::Test, public test::TConfigFixture {};

TEST_F(ModulePagesDialogTest, ThePagesStandOnTheirNodesAndSaveWritesThem) {
    RegisterModuleConfigPages(instance.Factory());
    config->WriteOnOff(ccGUI, "ProgressBar", "AutoHide", true);
    TConfigForm form(nullptr, &instance);
    form.resize(800, 560);
    form.show();
    EXPECT_EQ(form.Pages().size(), 10U);
    for (const char* text : {"Databases", "Remote Control", "Logging", "Actions", "Serial Ports", "Passwords",
                             "Progress Bar", "System Log", "Data Folders", "Custom Screen Objects"}) {
        // One node each, the one showing the module's page.
        const QList<QTreeWidgetItem*> nodes = form.Menu()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(nodes.size(), 1) << text;
        EXPECT_GE(TConfigForm::NodeOf(nodes[0])->page, bcpCount) << text;
    }
    const QList<QTreeWidgetItem*> serial = form.Menu()->findItems("Serial Ports", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(serial.size(), 1);
    ASSERT_NE(serial[0]->parent(), nullptr);
    EXPECT_EQ(serial[0]->parent()->text(0), "Miscellaneous");
    form.Menu()->setCurrentItem(serial[0]);
    test::SaveScreenshot(form, "serial-ports");

    form.Save();
    EXPECT_TRUE(config->ReadOnOff(ccGUI, "ProgressBar", "AutoHide", false));
    EXPECT_EQ(config->ReadString(ccGUI, "ProgressBar", "NearestRamp", ""), "off");
    EXPECT_EQ(config->ReadString(ccMain, "SystemLogFile", "Unknown", ""), "on");
}

} // namespace
} // namespace ondavera
