// The control panel over real playback controls on fake outputs: lazily made branches whose
// values follow the playlists, and the databases of the instance.

#include "core/instance/database_list.h"
#include "core/text/enum_texts.h"
#include "gui/controlpanel/control_panel.h"
#include "gui/support/gui_test.h"
#include "playlist/core_classes.h"
#include "playout/playback_control.h"
#include "playout/player_fixtures.h"
#include "support/fake_database.h"
#include "support/service_instance.h"
#include "support/stub_engine.h"

#include <QPushButton>
#include <QTest>

namespace ondavera::test {
namespace {

using Row = std::pair<std::string, std::string>;
using Rows = std::vector<Row>;

// A stub engine whose playlists are whatever the test has put in its vector. The count and the
// lookup read the same vector, so they can't disagree.
class TPanelEngine final : public TStubEngine {
public:
    void Initialize() override {}
    void Finalize() override {}
    int GetPlaybackControlCount() override { return static_cast<int>(controls.size()); }
    // The lookup uses at(), so an index out of range throws. A negative one becomes a huge
    // unsigned number in the cast and throws as well.
    Ref<IPlaybackControl> GetPlaybackControl(int i) override {
        return Ref<IPlaybackControl>(controls.at(static_cast<std::size_t>(i)));
    }
    std::vector<Ref<TPlaybackControl>> controls;
};

// The rows below a node as (Object, Value), read as the tree paints them.
Rows Children(TControlPanelTreeView& tree, const QModelIndex& parent) {
    // Expanding has to come before counting, because a branch gets its rows only when it is
    // opened; without it a fresh node would read as empty.
    tree.expand(parent);
    Rows rows;
    const QAbstractItemModel& model = tree.Model();
    for (int i = 0; i < model.rowCount(parent); ++i) {
        rows.emplace_back(model.index(i, 0, parent).data().toString().toStdString(),
                          model.index(i, 1, parent).data().toString().toStdString());
    }
    return rows;
}

// Walks down from the invisible top by row numbers, opening each parent before taking its child.
// The last node is not opened, so a test can still look at it untouched: {0, 0} opens the root and
// returns "Playlists" with no rows yet.
QModelIndex At(TControlPanelTreeView& tree, std::initializer_list<int> path) {
    QModelIndex index;
    for (int row : path) {
        tree.expand(index);
        index = tree.Model().index(row, 0, index);
    }
    return index;
}

class ControlPanelTest : public PlayerTest {
protected:
    ControlPanelTest() {
        InstallPlaylistModel();
        RegisterCoreClasses(instance_.Factory());
        engine_ = MakeRef<TPanelEngine>();
    }
    // The form goes first, while the controls it displays still exist. The controls are released
    // next, and the second Sync handles what that sets off while the instance of the base class is
    // still alive.
    ~ControlPanelTest() override {
        form_.reset();
        Sync();
        engine_->controls.clear();
        Sync();
    }
    // The index is the size before the push, so playlists are numbered from 0 in the order they
    // are added. The returned reference survives later additions, since the vector holds
    // references to the controls and not the controls themselves.
    TPlaybackControl& AddPlaylist() {
        const int index = static_cast<int>(engine_->controls.size());
        engine_->controls.push_back(MakeRef<TPlaybackControl>(&instance_, index));
        return *engine_->controls.back();
    }
    // The engine is set before the form is shown, and playlists are added before Open so that the
    // first captions count them. The returned reference ends with form_, at a reset or at the next
    // Open.
    TControlPanelForm& Open(IInstanceData& instance) {
        form_ = std::make_unique<TControlPanelForm>(nullptr, &instance);
        form_->SetEngine(Ref<IEngine>(engine_));
        form_->show();
        Sync();
        return *form_;
    }
    // Events are drained on both sides of the join: the first pass handles what is already
    // waiting, the second what the action runs posted before they ended.
    void Sync() {
        DrainEvents(instance_);
        JoinActionRuns(&instance_);
        DrainEvents(instance_);
    }

    Ref<TPanelEngine> engine_;
    std::unique_ptr<TControlPanelForm> form_;
};

TEST_F(ControlPanelTest, BranchesAreMadeOnExpandAndValuesFollowThePlaylist) {
    TPlaybackControl& control = AddPlaylist();
    TControlPanelForm& form = Open(instance_);
    EXPECT_EQ(form.windowTitle(), "Control Panel");
    EXPECT_EQ(form.size(), QSize(664, 405));
    TControlPanelTreeView& tree = form.Tree();
    EXPECT_EQ(tree.Model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Object");
    EXPECT_EQ(tree.Model().headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Value");

    // The root is expanded at once; nothing deeper exists until it is asked for.
    EXPECT_TRUE(tree.isExpanded(At(tree, {0})));
    EXPECT_EQ(Children(tree, At(tree, {0})), (Rows{{"Playlists (1)", ""}, {"Databases (0)", ""}}));
    // At opened only the root on the way here, so "Playlists" already counts one playlist in its
    // caption and still has no row below it.
    EXPECT_EQ(tree.Model().rowCount(At(tree, {0, 0})), 0);
    EXPECT_EQ(Children(tree, At(tree, {0, 0})), (Rows{{"Playlist 1", ""}}));
    EXPECT_EQ(Children(tree, At(tree, {0, 0, 0})), (Rows{{"Players (2)", ""},
                                                          {"Items in playlist", "0"},
                                                          {"Playlist duration", "00:00:00"},
                                                          {"Automation", "disabled"},
                                                          {"Options", ""}}));
    EXPECT_EQ(Children(tree, At(tree, {0, 0, 0, 0})), (Rows{{"Player 1", ""}, {"Player 2", ""}}));
    // A player shows an expand mark and stays empty.
    const QModelIndex player = At(tree, {0, 0, 0, 0, 1});
    // The mark is checked before and after the attempt to expand: finding nothing must neither
    // remove it nor leave the node open.
    EXPECT_TRUE(tree.Model().hasChildren(player));
    EXPECT_TRUE(Children(tree, player).empty());
    EXPECT_TRUE(tree.Model().hasChildren(player));
    EXPECT_FALSE(tree.isExpanded(player));
    // No databases: the count 0 and nothing below.
    EXPECT_TRUE(Children(tree, At(tree, {0, 1})).empty());

    // Row 4 below the playlist is "Options". The size is asserted because the loop indexes ten
    // rows without a further check.
    const Rows options = Children(tree, At(tree, {0, 0, 0, 4}));
    ASSERT_EQ(options.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        // The row number doubles as the enum value, so the options must be listed in the order of
        // their declaration.
        const auto option = static_cast<TPlaybackControlOption>(i);
        EXPECT_EQ(options[static_cast<std::size_t>(i)],
                  Row(PlaybackControlOptionToText(option), control.GetOptions().Contains(option) ? "on" : "off"));
    }
    SaveScreenshot(form, "expanded");

    // The branches made before keep answering as the playlist changes.
    control.SetAutomation(true);
    for (const char* title : {"Alpha", "Beta"}) {
        Ref<IFilePlaylistItem> item = NewItem();
        item->SetTitle(title);
        control.Add(Ref<IInterface>(item));
    }
    // A copy of the options with one taken out. It is held back and set only once the automation
    // is playing.
    TPlaybackControlOptions changed = control.GetOptions();
    changed.Exclude(plcoAllowAutomation);
    Sync();
    Rows playlist = Children(tree, At(tree, {0, 0, 0}));
    EXPECT_EQ(playlist[1], Row("Items in playlist", "2"));
    EXPECT_EQ(playlist[2], Row("Playlist duration", "00:00:20"));
    EXPECT_EQ(playlist[3], Row("Automation", "enabled, not playing"));
    SaveScreenshot(form, "automation-idle");

    control.AutomationPlay();
    Sync();
    ASSERT_TRUE(control.GetAutomationPlaying());
    EXPECT_EQ(Children(tree, At(tree, {0, 0, 0}))[3], Row("Automation", "enabled and playing"));
    control.SetOptions(changed);
    // The enumerator serves as the row number again. No Sync stands between the change and this
    // read, so the row has to answer from the control's present options.
    EXPECT_EQ(Children(tree, At(tree, {0, 0, 0, 4}))[plcoAllowAutomation].second, "off");
    SaveScreenshot(form, "automation-playing");
    control.AutomationStop();
    Sync();

    // Close is the cancel button.
    form.findChild<QPushButton*>("btnClose")->click();
    EXPECT_FALSE(form.isVisible());
}

// The databases of the instance: caption, type, unique ID and connection.
class TDatabasesInstance final : public TServiceInstance {
public:
    Ref<IDatabaseList> GetDatabases() override { return databases; }
    // Stays null until the test assigns a list, which must happen before the panel is opened on
    // this instance.
    Ref<IDatabaseList> databases;
};

// Gives the fake a fixed unique ID, which the panel shows twice: as the caption of the database
// and in its "Unique ID" row.
class TNamedFakeDatabase final : public TFakeDatabase {
public:
    using TFakeDatabase::TFakeDatabase;
    std::string GetUniqueID() override { return "Library:1"; }
};

TEST_F(ControlPanelTest, DatabasesShowTypeUniqueIDAndConnection) {
    TDatabasesInstance instance;
    instance.databases = Ref<IDatabaseList>(MakeRef<TDatabaseList>(&instance));
    instance.databases->Add(Ref<IInterface>(MakeRef<TNamedFakeDatabase>(&instance)));
    TControlPanelForm& form = Open(instance);
    TControlPanelTreeView& tree = form.Tree();
    EXPECT_EQ(Children(tree, At(tree, {0}))[0], Row("Playlists (0)", ""));
    EXPECT_TRUE(Children(tree, At(tree, {0, 0})).empty());
    EXPECT_EQ(Children(tree, At(tree, {0, 1})), (Rows{{"Library:1", ""}}));
    EXPECT_EQ(Children(tree, At(tree, {0, 1, 0})),
              (Rows{{"Type", "TNamedFakeDatabase"}, {"Unique ID", "Library:1"}, {"Connected", "yes"}}));
    SaveScreenshot(form, "database");
    // The form points to the local instance, which is gone before the fixture's destructor runs,
    // so it must be destroyed here and not there.
    form_.reset();
    // The database was made with a pointer to the local instance, so it is let go while that
    // instance still exists.
    instance.databases->Clear();
}

} // namespace
} // namespace ondavera::test
