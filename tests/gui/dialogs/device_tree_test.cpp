/*
 * Checks how player counts and region names become rows of outputs to assign, and how a choice in
 * such a row reaches the assignment. The row tests call Rebuild with fixed counts and need no
 * window, while the view tests open the configuration dialog on the fixture's two outputs and
 * click its cells. Rows are derived data: after a change of the counts, CountsChanged has to run
 * before they are read again. A choice goes from the cell's list straight into the assignment,
 * without an OK, and the cell's text is then read back through the model.
 */
#include "core/settings/configuration.h"
#include "dialogs/config/config_dialog.h"
#include "dialogs/config/device_tree.h"
#include "dialogs/config/device_tree_rows.h"
#include "gui/dialogs/config_fixture.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace ondavera {
namespace {

using test::TFakeEngineInfo;

// Nodes() holds the nested rows as well as the roots, so one loop without recursion counts a kind
// at any depth.
int CountKind(const TDeviceTreeRows& rows, TDeviceNodeKind kind) {
    int count = 0;
    for (const TDeviceNode* node : rows.Nodes()) {
        count += node->kind == kind ? 1 : 0;
    }
    return count;
}

TEST(DeviceTreeRowsTest, WithoutRegionsEveryEntryIsALeaf) {
    TDeviceTreeRows rows;
    // Two playlists, the first with two players and the second with one, and no cart players.
    TFakeEngineInfo info({2, 1}, 0);
    // A null list stands for no regions and is allowed.
    rows.Rebuild(info, nullptr);
    for (const TDeviceNode* node : rows.Nodes()) {
        if (node->kind == dnkDevice) {
            EXPECT_TRUE(node->children.empty());
        }
    }
    // Three players with playback and PFL, the pre-listen player and error checking.
    EXPECT_EQ(CountKind(rows, dnkDevice), 3 * 2 + 2);
    EXPECT_EQ(CountKind(rows, dnkCartwall), 0) << "no cart players, no branch";
    const auto& roots = rows.Roots();
    // Two playlists, the pre-listen player and error checking, in this order; the indexes below
    // rely on it.
    ASSERT_EQ(roots.size(), 4u);
    EXPECT_EQ(rows.PlayerText(*roots[0]), "Playlist 1");
    EXPECT_EQ(rows.PlayerText(*roots[2]), "PFL Player");
    EXPECT_EQ(roots[2]->playerType, ptPFLPlayer);
    EXPECT_TRUE(roots[2]->pfl);
    EXPECT_EQ(rows.PlayerText(*roots[3]), "Error Checking");
    EXPECT_FALSE(roots[3]->pfl);
    // The only player of the second playlist. Texts count from 1 but the stored indexes from 0, so
    // "Player 1" of "Playlist 2" has parentIndex 1 and index 0.
    const TDeviceNode& player = *roots[1]->children[0];
    EXPECT_EQ(rows.PlayerText(player), "Player 1");
    EXPECT_EQ(rows.PlayerText(*player.children[0]), "Playback");
    EXPECT_EQ(rows.PlayerText(*player.children[1]), "PFL");
    EXPECT_EQ(player.children[1]->parentIndex, 1);
    EXPECT_EQ(player.children[1]->index, 0);
}

TEST(DeviceTreeRowsTest, RegionsAndCartPlayersFollowTheCounts) {
    Ref<IStrings> regions = TStringsAdapter::Create();
    regions->Add("North");
    regions->Add("South");
    TDeviceTreeRows rows;
    TFakeEngineInfo info({1}, 15);
    rows.Rebuild(info, regions.get());
    EXPECT_EQ(CountKind(rows, dnkCartwall), 1);
    EXPECT_EQ(CountKind(rows, dnkCartPlayer), 15);
    // There is a single playlist, so the cart wall follows it at root 1 and the pre-listen player
    // moves to root 2.
    const TDeviceNode& cartwall = *rows.Roots()[1];
    EXPECT_EQ(rows.PlayerText(cartwall), "Cartwall");
    // The whole cart wall's playback and PFL, each with one entry per region, then the players.
    ASSERT_EQ(cartwall.children.size(), 2u + 15u);
    // Index -1 marks the entry for the whole wall, as opposed to one cart player.
    EXPECT_EQ(cartwall.children[0]->index, -1);
    ASSERT_EQ(cartwall.children[0]->children.size(), 2u);
    EXPECT_EQ(rows.PlayerText(*cartwall.children[0]->children[1]), "South");
    // The region is the position in the list of names, from 0: North is 0 and South is 1.
    EXPECT_EQ(cartwall.children[0]->children[1]->region, 1);
    // The two entries of the whole wall come first, so player n sits at child n + 1: player 15 at
    // 16, with index 14.
    EXPECT_EQ(rows.PlayerText(*cartwall.children[16]), "Player 15");
    EXPECT_EQ(cartwall.children[16]->children[1]->index, 14);
    // Error checking has no region entries; the pre-listen player has.
    EXPECT_TRUE(rows.Roots().back()->children.empty());
    EXPECT_EQ(rows.Roots()[2]->children.size(), 2u);
}

TEST(DeviceTreeRowsTest, OnlyDeviceEntriesHaveADevice) {
    TDeviceTreeRows rows;
    TFakeEngineInfo info({1}, 1);
    rows.Rebuild(info, nullptr);
    // Nothing has been assigned in a new fixture, so a device row answers null, which is different
    // from the error the other rows give.
    test::TConfigFixture fixture;
    for (const TDeviceNode* node : rows.Nodes()) {
        if (node->kind == dnkDevice) {
            EXPECT_EQ(TDeviceTreeRows::GetDevice(*node, *fixture.assignment), nullptr);
            continue;
        }
        try {
            TDeviceTreeRows::GetDevice(*node, *fixture.assignment);
            ADD_FAILURE() << "no error for a " << node->kind << " row";
        } catch (const EOndavera& e) {
            EXPECT_STREQ(e.what(), "GetDevice must only be called for ntDevice nodes.");
        }
        // Unlike GetDevice, the text may be asked of any row: those without a device give an empty
        // string, which suits a view that draws them all.
        EXPECT_EQ(TDeviceTreeRows::DeviceText(*node, fixture.assignment.get()), "");
    }
}

class DeviceTreeTest : public ::testing::Test, public test::TConfigFixture {
protected:
    // Handles pending Qt events before looking, so that a list opened by the last click is found.
    // Null means that no list is open.
    QComboBox* OpenedList(TDeviceConfigTreeView& tree) {
        test::ProcessQtEvents();
        return tree.findChild<QComboBox*>("DeviceList");
    }
    // Scrolls first, because a row outside the visible part has no place to click. The click goes
    // to the viewport, whose coordinates visualRect uses.
    static void ClickCell(TDeviceConfigTreeView& tree, const QModelIndex& index) {
        tree.scrollTo(index);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(index).center());
    }
};

TEST_F(DeviceTreeTest, AChoiceInTheListChangesTheAssignmentAtOnce) {
    SetRegions({"North", "South"});
    // Written before the form is built, so that it starts with a cart wall of 2 by 1, which gives
    // the cart player with index 1 used at the end.
    config->WriteString(ccMain, "Cartwall", "Enabled", "on");
    config->WriteInteger(ccMain, "Cartwall", "PlayerCountX", 2);
    config->WriteInteger(ccMain, "Cartwall", "PlayerCountY", 1);
    TConfigForm form(nullptr, &instance);
    form.resize(820, 900);
    form.show();
    // Brings up the page with the tree; it must be visible for the clicks to land.
    form.Menu()->setCurrentItem(form.ItemOf(form.Tree().FindPage(bcpAudioDevices)));
    TDeviceConfigTreeView& tree = *form.DeviceTree();
    ASSERT_TRUE(tree.isVisible());
    test::SaveScreenshot(form, "regions");

    // A click on a grouping row or the "Player" column does not take the focus.
    const QModelIndex playlist = tree.Model().index(0, 0);
    ClickCell(tree, playlist);
    EXPECT_FALSE(tree.currentIndex().isValid());
    EXPECT_EQ(OpenedList(tree), nullptr);

    // First playlist, second player, second region, PFL: the same five values address the entry in
    // the tree and in the assignment.
    TDeviceNode* entry = tree.FindEntry(ptOrdinaryPlayer, 0, 1, 1, true);
    ASSERT_NE(entry, nullptr);
    ClickCell(tree, tree.Model().IndexOf(entry, 1));
    QComboBox* list = OpenedList(tree);
    ASSERT_NE(list, nullptr) << "selecting an entry opens its list";
    // "(default)" comes before the two outputs, so list row n is device n - 1 and row 2 is "Output
    // B".
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(0), "(default)");
    EXPECT_EQ(list->itemText(2), "Output B");
    EXPECT_EQ(list->currentIndex(), 0);
    list->setCurrentIndex(2);
    EXPECT_EQ(assignment->GetDevice(ptOrdinaryPlayer, 0, 1, 1, true).get(), devices->GetItem(1).get());
    // Region -1 is the player's setting without a region. It has to stay empty, or the choice for
    // South would spread to the others.
    EXPECT_EQ(assignment->GetDevice(ptOrdinaryPlayer, 0, 1, -1, true), nullptr) << "only that region";
    EXPECT_EQ(tree.Model().data(tree.Model().IndexOf(entry, 1), Qt::DisplayRole).toString(), "Output B");
    test::SaveScreenshot(form, "assigned");

    // "(default)" clears the assignment again.
    list->setCurrentIndex(0);
    EXPECT_EQ(assignment->GetDevice(ptOrdinaryPlayer, 0, 1, 1, true), nullptr);
    EXPECT_EQ(tree.Model().data(tree.Model().IndexOf(entry, 1), Qt::DisplayRole).toString(), "(default)");

    // Reopening shows the current choice.
    assignment->SetDevice(ptCartPlayer, -1, 1, -1, false, devices->GetItem(0));
    TDeviceNode* cart = tree.FindEntry(ptCartPlayer, -1, 1, -1, false);
    ASSERT_NE(cart, nullptr);
    ClickCell(tree, tree.Model().IndexOf(cart, 1));
    list = OpenedList(tree);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(assignment->GetDevice(ptCartPlayer, -1, 1, -1, false).get(), devices->GetItem(0).get())
        << "opening changes nothing";
}

TEST_F(DeviceTreeTest, TheTreeFollowsTheCountsTheDialogEdits) {
    TConfigForm form(nullptr, &instance);
    TDeviceConfigTreeView& tree = *form.DeviceTree();
    EXPECT_EQ(CountKind(tree.Rows(), dnkCartwall), 0);
    form.Counts().cartwallEnabled = true;
    form.Counts().cartPlayersX = 3;
    form.Counts().cartPlayersY = 5;
    // Editing the counts alone does not touch the rows; this call rebuilds them. 3 columns by 5
    // rows give the 15 players.
    form.CountsChanged();
    EXPECT_EQ(CountKind(tree.Rows(), dnkCartPlayer), 15);
    // The sizes stay at 3 and 5, so the flag alone has to remove the branch.
    form.Counts().cartwallEnabled = false;
    form.CountsChanged();
    EXPECT_EQ(CountKind(tree.Rows(), dnkCartwall), 0);
    // One playlist, then the pre-listen player and error checking, which do not depend on the
    // counts.
    EXPECT_EQ(tree.Model().rowCount(), 1 + 2);
}

} // namespace
} // namespace ondavera
