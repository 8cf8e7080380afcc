/*
 * Drives the configuration dialog through its cart wall, favourites and pre-listen pages and
 * compares three places: the widgets, the engine's live player count and the stored configuration.
 * Stored values are written before a form is constructed, because the form fills its pages from
 * them. Changes to the grid reach the engine and the device tree at once, while the configuration
 * is checked after Save has been clicked. The remaining tests cover how stored colours are named
 * and whether the tree rows keep their place when the cart wall is enabled.
 */
#include "core/settings/configuration.h"
#include "dialogs/config/config_dialog.h"
#include "dialogs/config/device_tree.h"
#include "dialogs/config/pages/page_controls.h"
#include "gui/dialogs/config_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace ondavera {
namespace {

using test::Find;

// Goes through the tree's selection, as a user would. The page constants serve both as keys in the
// tree and as indexes in the page area, which the check relies on.
void Show(TConfigForm& form, int page, const std::string& state) {
    form.Menu()->setCurrentItem(form.ItemOf(form.Tree().FindPage(page)));
    EXPECT_EQ(form.PageArea()->currentIndex(), page);
    test::SaveScreenshot(form, state);
}

TEST(CartwallPagesTest, TheGridAndEnableReachTheCountsAtOnceAndSaveWritesThePages) {
    test::TConfigFixture fixture;
    // Far past the monitors present, to see the combo box settle on its last entry.
    fixture.config->WriteInteger(ccGUI, "Cartwall", "Monitor", 99);
    for (const char* key : {"Favorite0", "Favorite1", "Favorite2"}) {
        fixture.config->WriteString(ccGUI, "Cartwall", key, std::string("/sets/") + key + ".vqc");
    }
    {
        TConfigForm form(nullptr, &fixture.instance);
        form.resize(800, 560);
        form.show();
        // Disabled by default, as the engine reads it: no cart players, groups greyed.
        auto* enabled = Find<QCheckBox>(form, "cbCartWallEnabled");
        EXPECT_FALSE(enabled->isChecked());
        EXPECT_FALSE(Find<QGroupBox>(form, "gbCartwallSettings")->isEnabled());
        EXPECT_EQ(fixture.instance.GetEngineInfo()->GetCartPlayerCount(), 0);
        // Player 0 would be the first cart player, so finding no entry for it means the tree lists
        // none.
        EXPECT_EQ(form.DeviceTree()->FindEntry(ptCartPlayer, -1, 0, -1, false), nullptr);
        Show(form, bcpCartwall, "disabled");

        enabled->setChecked(true);
        // The default grid is three columns by two rows, which makes six players without any Save.
        EXPECT_EQ(fixture.instance.GetEngineInfo()->GetCartPlayerCount(), 6);
        Find<QSpinBox>(form, "udCartwallPlayerCountY")->setValue(5);
        // Three columns by five rows give 15; the fourth column set next makes it 20.
        EXPECT_EQ(fixture.instance.GetEngineInfo()->GetCartPlayerCount(), 15);
        Find<QSpinBox>(form, "udCartwallPlayerCountX")->setValue(4);
        EXPECT_EQ(fixture.instance.GetEngineInfo()->GetCartPlayerCount(), 20);
        // Players count from zero, so 19 is the last of the 20.
        EXPECT_NE(form.DeviceTree()->FindEntry(ptCartPlayer, -1, 19, -1, false), nullptr);
        Find<QSpinBox>(form, "udCartwallEOFWarning")->setValue(5);
        Show(form, bcpCartwall, "cartwall");
        Show(form, bcpCartwallOptions, "options");

        // A monitor past the last shows the last one.
        auto* monitor = Find<QComboBox>(form, "cbCartwallMonitor");
        EXPECT_EQ(monitor->currentIndex(), monitor->count() - 1);
        EXPECT_FALSE(Find<QGroupBox>(form, "gbCartwallOwnWindowOptions")->isEnabled());
        // The second radio button puts the cart wall in its own window, which swaps the enabled
        // group: own-window options on, embedded options off.
        form.findChild<QGroupBox*>("rgCartwallPosition")->findChildren<QRadioButton*>()[1]->setChecked(true);
        EXPECT_TRUE(Find<QGroupBox>(form, "gbCartwallOwnWindowOptions")->isEnabled());
        EXPECT_FALSE(Find<QGroupBox>(form, "gbCartwallEmbeddedOptions")->isEnabled());
        Show(form, bcpCartwallWindow, "window");

        Show(form, bcpFavorites, "favorites");
        auto* favorites = Find<QListWidget>(form, "lbCartwallFavorites");
        ASSERT_EQ(favorites->count(), 3);
        // Dragging the first favourite onto the second swaps them.
        QTest::mousePress(favorites->viewport(), Qt::LeftButton, {}, favorites->visualItemRect(favorites->item(0)).center());
        QTest::mouseRelease(favorites->viewport(), Qt::LeftButton, {}, favorites->visualItemRect(favorites->item(0)).center());
        // The press and release above select row 0 as the dragged entry. The drop is then called
        // directly, so no real drag has to run.
        ASSERT_TRUE(dynamic_cast<TSwapListWidget*>(favorites)->DropOnto(favorites->item(1)));
        EXPECT_EQ(favorites->item(0)->text(), "/sets/Favorite1.vqc");
        // Without clearing, the selection from the swap could remain and Delete might take more
        // than row 2.
        favorites->clearSelection();
        favorites->item(2)->setSelected(true);
        QTest::mouseClick(Find<QPushButton>(form, "btnCartwallFavoritesDelete"), Qt::LeftButton);
        EXPECT_EQ(favorites->count(), 2);

        Find<QSpinBox>(form, "udExtraPFLEOFWarning")->setValue(3);
        Show(form, bcpPFLPlayer, "pfl");
        QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    IConfiguration& config = *fixture.config;
    // The engine's settings lie in ccMain and those of the window in ccGUI, so one Save has to
    // write to both.
    EXPECT_EQ(config.ReadString(ccMain, "Cartwall", "Enabled", ""), "on");
    EXPECT_EQ(config.ReadInteger(ccMain, "Cartwall", "PlayerCountX", 0), 4);
    EXPECT_EQ(config.ReadInteger(ccMain, "Cartwall", "PlayerCountY", 0), 5);
    EXPECT_EQ(config.ReadInteger(ccMain, "Cartwall", "EOFWarning", -1), 5);
    EXPECT_EQ(config.ReadString(ccGUI, "Cartwall", "OwnWindow", ""), "on");
    EXPECT_EQ(config.ReadString(ccGUI, "Cartwall", "Favorite0", ""), "/sets/Favorite1.vqc");
    EXPECT_EQ(config.ReadString(ccGUI, "Cartwall", "Favorite1", ""), "/sets/Favorite0.vqc");
    // Getting the default back means the key itself is gone. A key left with an empty value would
    // not return "missing".
    EXPECT_EQ(config.ReadString(ccGUI, "Cartwall", "Favorite2", "missing"), "missing");
    EXPECT_EQ(config.ReadInteger(ccMain, "ExtraPFL", "EOFWarning", -1), 3);
}

TEST(CartwallPagesTest, TheColourBoxNamesStandardExtendedAndSystemColoursAndKeepsOthersAsStored) {
    struct TCase {
        // The decimal text as it stands in the configuration; it must survive opening and saving
        // unchanged.
        const char* stored;
        // The name the box displays, or "$" and eight hex digits when the value has none.
        const char* shown;
    };
    // Red sits in the lowest byte, so 255 is pure red. 12639424 is 0xC0DCC0, and 1193046 is
    // 0x123456, which has no name and is shown as $00123456.
    const TCase cases[] = {
        {"255", "Red"},
        {"12639424", "MoneyGreen"},
        // 0x8000000F, the button face of the system.
        {"-2147483633", "BtnFace"},
        {"1193046", "$00123456"},
    };
    for (const TCase& c : cases) {
        // A new fixture for each case, so no colour carries over from the one before.
        test::TConfigFixture fixture;
        fixture.config->WriteString(ccMain, "ExtraPFL", "Color", c.stored);
        {
            TConfigForm form(nullptr, &fixture.instance);
            form.show();
            EXPECT_EQ(Find<QComboBox>(form, "cbExtraPFLColor")->currentText(), c.shown) << c.stored;
            QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
        }
        // Compared as text: a value shown by name or in hex must still be written back as the same
        // decimal number.
        EXPECT_EQ(fixture.config->ReadString(ccMain, "ExtraPFL", "Color", ""), c.stored);
    }
}

// A click on "Cartwall" in the tree, then on "Enable Cartwall": the rows stay where they were,
// so the next click lands on the row the user sees.
TEST(CartwallPagesTest, EnablingTheCartWallLeavesTheTreeRowsInPlace) {
    test::TConfigFixture fixture;
    TConfigForm form(nullptr, &fixture.instance);
    form.resize(800, 560);
    form.show();
    QTreeWidget* tree = form.Menu();
    QTreeWidgetItem* playlists = form.ItemOf(form.Tree().FindPage(bcpPlaylists));
    QTreeWidgetItem* cartwall = form.ItemOf(form.Tree().FindPage(bcpCartwall));
    ASSERT_TRUE(playlists && cartwall);
    // Playlists has to start collapsed, or the later check that enabling did not expand it would
    // mean nothing.
    ASSERT_FALSE(playlists->isExpanded());
    // Taken before anything is clicked and used again at the end, so it stands for a mouse that
    // has not moved.
    const QPoint row = tree->visualItemRect(cartwall).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row);
    ASSERT_EQ(form.PageArea()->currentIndex(), bcpCartwall);
    auto* enabled = Find<QCheckBox>(form, "cbCartWallEnabled");
    // Aimed near the left edge, where the box is drawn; the middle of a wide check box can lie
    // beyond its label and miss.
    QTest::mouseClick(enabled, Qt::LeftButton, {}, QPoint(8, enabled->height() / 2));
    ASSERT_TRUE(enabled->isChecked());
    EXPECT_EQ(fixture.instance.GetEngineInfo()->GetCartPlayerCount(), 6);
    test::SaveScreenshot(form, "enabled");
    // Looked up again instead of reusing the earlier pointer, so the check holds even if enabling
    // replaced the tree's items.
    EXPECT_FALSE(form.ItemOf(form.Tree().FindPage(bcpPlaylists))->isExpanded());
    QTreeWidgetItem* under = tree->itemAt(row);
    ASSERT_TRUE(under);
    EXPECT_EQ(under->text(0).toStdString(), "Cartwall");
    // The row under the old position is also the selected one, so the selection did not move away
    // from it.
    EXPECT_EQ(tree->currentItem(), under);
}

} // namespace
} // namespace ondavera
