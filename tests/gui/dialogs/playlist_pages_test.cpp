/*
 * Drives the settings dialog for playlists and players through its real widgets, then proves that
 * the values reach the settings files and come back. A first form is edited and saved, its fixture
 * is closed and its files are loaded into a second fixture, whose form must show the same values.
 * Nodes are looked up again by text before each use, since changing a count rebuilds the tree. The
 * second form is saved unedited, and its files must equal the first set exactly.
 */
#include "core/settings/configuration.h"
#include "dialogs/config/config_dialog.h"
#include "dialogs/config/device_tree.h"
#include "gui/framework/gui_options.h"
#include "gui/dialogs/config_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>


namespace ondavera {
namespace {

// Scrolls first because the click goes to the centre of the item's rectangle in viewport
// coordinates, and a row out of view would have its rectangle outside the viewport. A real click
// also runs the page change a user would cause. The item must not be null.
void Select(TConfigForm& form, QTreeWidgetItem* item) {
    QTreeWidget* menu = form.Menu();
    menu->scrollToItem(item);
    QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, menu->visualItemRect(item).center());
}

// The playlist text is matched exactly at any depth, and value(0) gives null when nothing matches.
// Player texts repeat under several playlists, so a player is looked for only among the children
// of the playlist found; an unknown player gives null, not the playlist.
QTreeWidgetItem* Node(TConfigForm& form, const QString& playlist, const QString& player = {}) {
    QTreeWidgetItem* item = form.Menu()->findItems(playlist, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    if (item && !player.isEmpty()) {
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->text(0) == player) {
                return item->child(i);
            }
        }
        return nullptr;
    }
    return item;
}

using test::Find;

void Check(QListWidget* list, int row, bool on) {
    list->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

TEST(PlaylistPagesTest, EditedValuesAreSavedShownAgainAndASecondSaveChangesNoByte) {
    std::map<std::string, std::string> saved;
    test::TConfigFixture first;
    // Both values are stored before the form reads them. Sections count from zero, so Player0_1 is
    // "Player 2" under "Playlist 1", and Playlist1 is "Playlist 2". The click combo has no entry
    // for "Next" and shows index -1 below, yet the text must survive both saves.
    first.config->WriteString(ccGUI, "Player0_1", "ClickCommand", "Next");
    first.config->WriteString(ccGUI, "Playlist1", "BacktimingPrefixFixed", "");
    {
        TConfigForm form(nullptr, &first.instance);
        form.resize(1366, 768);
        form.show();
        // Count 0 leaves no playlist nodes and no playlists in the engine information.
        auto* playlists = Find<QSpinBox>(form, "udPlaylistCount");
        playlists->setValue(0);
        EXPECT_EQ(Node(form, "Playlists")->childCount(), 0);
        EXPECT_EQ(first.instance.GetEngineInfo()->GetPlaybackControlCount(), 0);
        playlists->setValue(2);
        ASSERT_EQ(Node(form, "Playlists")->childCount(), 2);

        Select(form, Node(form, "Playlist 2"));
        EXPECT_EQ(form.PageArea()->currentIndex(), bcpPlaylist);
        EXPECT_EQ(Find<QLineEdit>(form, "edPlaylistBacktimingPrefixFixed")->text(), "");
        EXPECT_EQ(Find<QLineEdit>(form, "edPlaylistBacktimingPrefixFixedSoft")->text(), "~ ");
        // A missing player count is the two players the playback control starts.
        auto* players = Find<QSpinBox>(form, "udPlayerCount");
        EXPECT_EQ(players->value(), 2);
        players->setValue(3);
        EXPECT_EQ(Node(form, "Playlist 2")->childCount(), 3);
        // The rebuilt nodes are shown open, their players in sight.
        EXPECT_TRUE(Node(form, "Playlists")->isExpanded());
        EXPECT_TRUE(Node(form, "Playlist 1")->isExpanded());
        EXPECT_TRUE(Node(form, "Playlist 2")->isExpanded());
        EXPECT_EQ(form.Menu()->currentItem(), Node(form, "Playlist 2"));
        // The engine information counts from zero, so index 1 is "Playlist 2". It already holds 3
        // here, before Save is clicked.
        EXPECT_EQ(first.instance.GetEngineInfo()->GetPlayerCount(1), 3);
        Find<QLineEdit>(form, "edPlaylistBacktimingPrefixRelative")->setText("after ");
        Find<QSpinBox>(form, "udPlaylistMaxHistoryCount")->setValue(40);
        Check(Find<QListWidget>(form, "clbControlBarOptions"), cboBottom, true);
        test::SaveScreenshot(form, "playlist");

        Select(form, Node(form, "Playlist 2", "Player 3"));
        EXPECT_EQ(form.PageArea()->currentIndex(), bcpPlayer);
        Find<QLineEdit>(form, "edPlayerName")->setText("Studio");
        Find<QComboBox>(form, "cbPlayerColor")->setCurrentIndex(2);
        Find<QComboBox>(form, "cbPlayerTimeFormatRemain")->setCurrentText("typed");
        Check(Find<QListWidget>(form, "clbPlayerButtons"), 0, false);
        test::SaveScreenshot(form, "player-1366x768");

        Select(form, Node(form, "Playlist 1", "Player 2"));
        EXPECT_EQ(Find<QComboBox>(form, "cbPlayerClickCommand")->currentIndex(), -1);
        EXPECT_EQ(Find<QLineEdit>(form, "edPlayerName")->text(), "B");
        form.resize(800, 560);
        test::SaveScreenshot(form, "player");
        Select(form, Node(form, "Playlists"));
        test::SaveScreenshot(form, "playlists");
        QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    first.Close();
    // Taken after the form's scope has ended and the fixture is closed; this is the state the
    // second run starts from and is compared with.
    saved = first.SettingsFiles();

    test::TConfigFixture second;
    second.LoadSettingsFiles(saved);
    {
        TConfigForm form(nullptr, &second.instance);
        form.show();
        EXPECT_EQ(Find<QSpinBox>(form, "udPlaylistCount")->value(), 2);
        Select(form, Node(form, "Playlist 2"));
        EXPECT_EQ(Find<QSpinBox>(form, "udPlayerCount")->value(), 3);
        EXPECT_EQ(Find<QSpinBox>(form, "udPlaylistMaxHistoryCount")->value(), 40);
        EXPECT_EQ(Find<QLineEdit>(form, "edPlaylistBacktimingPrefixRelative")->text(), "after ");
        EXPECT_EQ(Find<QListWidget>(form, "clbControlBarOptions")->item(cboBottom)->checkState(), Qt::Checked);
        Select(form, Node(form, "Playlist 2", "Player 3"));
        EXPECT_EQ(Find<QLineEdit>(form, "edPlayerName")->text(), "Studio");
        EXPECT_EQ(Find<QComboBox>(form, "cbPlayerColor")->currentIndex(), 2);
        EXPECT_EQ(Find<QComboBox>(form, "cbPlayerTimeFormatRemain")->currentText(), "typed");
        EXPECT_EQ(Find<QListWidget>(form, "clbPlayerButtons")->item(0)->checkState(), Qt::Unchecked);
        // Nothing was edited in this form, so this save writes back just what was read.
        QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
    }
    EXPECT_EQ(second.config->ReadString(ccGUI, "Player0_1", "ClickCommand", ""), "Next");
    second.Close();
    // Compares whole file contents by file name, so an added key, a reordered line or a changed
    // number format fails here even where the values read back the same.
    EXPECT_EQ(second.SettingsFiles(), saved);
}

} // namespace
} // namespace ondavera
