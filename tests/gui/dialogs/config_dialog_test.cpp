/*
 * Tests the configuration dialog, from its page tree up to a modal run through the program's
 * "config" mode. The tree tests use TConfigTree and TConfigCounts alone, while the dialog tests
 * build TConfigForm on a fixture with three recording pages and drive it mostly with simulated
 * mouse and key events. Pages and a wrapper around the device assignment write into one shared
 * journal, which lets a test compare the order of a save as a single list. Pages must be
 * registered, and settings stored, before the form is built. Modal windows block their caller, so
 * the script that answers them has to exist before they open.
 */
#include "core/lists/factory.h"
#include "core/settings/configuration.h"
#include "core/text/range_errors.h"
#include "core/instance/program.h"
#include "dialogs/config/config_dialog.h"
#include "dialogs/config/config_mode.h"
#include "dialogs/config/config_tree.h"
#include "dialogs/config/device_tree.h"
#include "dialogs/info/system_log_viewer.h"
#include "gui/dialogs/config_fixture.h"
#include "gui/framework/config_page.h"
#include "gui/mainwindow/access_password.h"
#include "gui/mainwindow/password_check.h"
#include "gui/support/modal_script.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace ondavera {
namespace {

using test::TModalScript;

// --- The page tree without the window ---

std::string PathOf(const TConfigTreeNode* node) {
    // Climbs from the node to its root and puts each name in front: "Quick Folders", then
    // "Browser\Quick Folders", then "GUI\Browser\Quick Folders". A null node gives an empty path.
    std::string path;
    for (; node; node = node->parent) {
        path = node->text + (path.empty() ? "" : "\\" + path);
    }
    return path;
}

// Counts instead of searching, because two top-level nodes may carry the same name. Nested nodes
// are not looked at.
int RootsNamed(const TConfigTree& tree, const std::string& text) {
    int count = 0;
    for (const auto& root : tree.Roots()) {
        count += root->text == text ? 1 : 0;
    }
    return count;
}

TEST(ConfigTreeTest, ModulePagesFindTheirPlaces) {
    TConfigTree tree;
    // Taken before pages are added, so that the growth of the top level can be measured
    // afterwards.
    const std::size_t roots = tree.Roots().size();
    struct TCase {
        const char* path;
        const char* placed;
    };
    const TCase cases[] = {
        // The built-in grouping nodes take the page.
        {"Remote Control", "Remote Control"},
        {"GUI\\Progress Bar", "GUI\\Progress Bar"},
        {"Miscellaneous\\Serial Ports", "Miscellaneous\\Serial Ports"},
        // The first part is looked up at any depth.
        {"Browser\\Quick Folders", "GUI\\Browser\\Quick Folders"},
        {"Miscellaneous\\Passwords", "Miscellaneous\\Passwords"},
        {"Advanced\\Data Folders", "Advanced\\Data Folders"},
        {"Streaming\\Status", "Streaming\\Status"},
    };
    // Numbers follow the order of the cases: "Remote Control" gets 100 and
    // "Miscellaneous\Passwords", the fifth case, gets 104. The lookups further down rely on this,
    // so a new case belongs at the end.
    int page = 100;
    for (const TCase& c : cases) {
        TConfigTreeNode* node = tree.AddPagePath(c.path, page);
        EXPECT_EQ(PathOf(node), c.placed) << c.path;
        EXPECT_EQ(node->page, page) << c.path;
        ++page;
    }
    EXPECT_EQ(tree.Roots().size(), roots + 1) << "only Streaming is new at the top";
    EXPECT_EQ(RootsNamed(tree, "Remote Control"), 1);

    // A second page of the same name gets a node of its own, at the top level.
    TConfigTreeNode* second = tree.AddPagePath("Remote Control", 200);
    EXPECT_EQ(second->parent, nullptr);
    EXPECT_EQ(RootsNamed(tree, "Remote Control"), 2);
    // The first page keeps its node; the later one of the same name must not take it over.
    EXPECT_EQ(tree.FindPage(100)->text, "Remote Control");
    EXPECT_NE(tree.FindPage(100), second);
    // Below a nested node the same holds.
    TConfigTreeNode* twice = tree.AddPagePath("Miscellaneous\\Passwords", 201);
    EXPECT_EQ(PathOf(twice), "Miscellaneous\\Passwords");
    EXPECT_NE(twice, tree.FindPage(104));
}

TEST(ConfigTreeTest, PlaylistNodesFollowTheCounts) {
    TConfigTree tree;
    // The list holds the players per playlist: three in the first, one in the second.
    tree.RebuildPlaylistNodes(2, {3, 1});
    TConfigTreeNode* playlists = tree.FindPage(bcpPlaylists);
    ASSERT_EQ(playlists->children.size(), 2u);
    EXPECT_EQ(playlists->children[1]->text, "Playlist 2");
    ASSERT_EQ(playlists->children[0]->children.size(), 3u);
    const TConfigTreeNode* player = playlists->children[0]->children[2].get();
    // Captions count from 1 while the index functions count from 0, so "Player 3" of "Playlist 1"
    // has the indexes 2 and 0.
    EXPECT_EQ(player->text, "Player 3");
    EXPECT_EQ(TConfigTree::PlaylistIndexOf(player), 0);
    EXPECT_EQ(TConfigTree::PlayerIndexOf(player), 2);
    // A playlist node itself is accepted too, not just a player below it.
    EXPECT_EQ(TConfigTree::PlaylistIndexOf(playlists->children[1].get()), 1);
    // The parent owns its children, so raw pointers to them, such as player, should not be used
    // after a rebuild. The playlists node itself stays.
    tree.RebuildPlaylistNodes(1, {1});
    EXPECT_EQ(playlists->children.size(), 1u);
}

TEST(ConfigTreeTest, PlayerCountOutsideTheTenPlaylistsIsARangeError) {
    TConfigCounts counts;
    // Index 9 is the last valid one; -1 and 10 below sit directly outside the range.
    counts.playerCounts[9] = 4;
    EXPECT_EQ(counts.PlayerCount(9), 4);
    // A playlist whose count was not set has two players.
    EXPECT_EQ(counts.PlayerCount(0), 2);
    for (int bad : {-1, 10, 1000}) {
        EXPECT_THROW(counts.PlayerCount(bad), ERangeError) << bad;
    }
    counts.cartPlayersX = 3;
    counts.cartPlayersY = 5;
    EXPECT_EQ(counts.CartPlayerCount(), 0) << "a disabled cart wall has no players";
    counts.cartwallEnabled = true;
    EXPECT_EQ(counts.CartPlayerCount(), 15);
}

// --- The dialog ---

// A module page that writes one key and records its calls into a shared journal.
std::vector<std::string>* Journal = nullptr;
// Maps "PageN.apply" or "PageN.save" to the message of the exception which that call throws. Null
// outside a running test, which turns failures off.
std::map<std::string, std::string>* FailIn = nullptr;

template <int N> class TRecordingPage : public TBaseConfigPageForm {
public:
    static std::string Name() { return "Page" + std::to_string(N); }
    static std::string GetPagePath() {
        // N indexes this table, so the instances run from 0 to 2. Pages 0 and 1 share a path on
        // purpose, to force a second top-level node, and page 2 goes below a built-in grouping
        // node.
        static const char* const paths[] = {"Remote Control", "Remote Control", "Miscellaneous\\Passwords"};
        return paths[N];
    }
    TRecordingPage(QWidget* owner, IInstanceData* instance) : TBaseConfigPageForm(owner, instance) {
        setObjectName(QString::fromStdString(Name()));
        auto* layout = new QVBoxLayout(PnlMain());
        edit = new QLineEdit(QString::fromStdString(Name()));
        edit->setObjectName("edValue");
        layout->addWidget(new QLabel(QString::fromStdString("Settings of " + Name())));
        layout->addWidget(edit);
        layout->addStretch(1);
    }
    void ApplySettings() override { Record("apply"); }
    void SaveSettings() override {
        // Comes before the write, so a failure planned for "save" leaves the page's key unwritten.
        Record("save");
        Instance()->GetConfig()->WriteString("pages", Name(), "Value", edit->text().toStdString());
    }
    QLineEdit* edit;

private:
    // Notes the call before it throws, so a failing call still shows up as the last journal entry.
    void Record(const std::string& what) {
        if (Journal) {
            Journal->push_back(Name() + "." + what);
        }
        if (FailIn && FailIn->count(Name() + "." + what)) {
            throw EOndavera(FailIn->at(Name() + "." + what));
        }
    }
};

// Keeps the journal of the device assignment's save.
class TJournalDeviceConfig final : public TInterfacedObject, public virtual IAudioDeviceConfig {
public:
    // Wraps the real assignment and passes each call on unchanged. Just SaveConfig leaves a trace,
    // which places the device save among the page entries.
    explicit TJournalDeviceConfig(Ref<IAudioDeviceConfig> inner) : inner_(std::move(inner)) {}
    Ref<IAudioDevice> GetDevice(TPlayerType t, int p, int i, int r, bool pfl) override {
        return inner_->GetDevice(t, p, i, r, pfl);
    }
    void SetDevice(TPlayerType t, int p, int i, int r, bool pfl, const Ref<IAudioDevice>& d) override {
        inner_->SetDevice(t, p, i, r, pfl, d);
    }
    Ref<IAudioDevice> BuildDevice(TPlayerType t, int p, int i, int r, bool pfl) override {
        return inner_->BuildDevice(t, p, i, r, pfl);
    }
    Ref<IAudioDeviceList> BuildRegionDevices(TPlayerType t, int p, int i, bool pfl) override {
        return inner_->BuildRegionDevices(t, p, i, pfl);
    }
    void LoadConfig() override { inner_->LoadConfig(); }
    void SaveConfig() override {
        if (Journal) {
            Journal->push_back("devices");
        }
        inner_->SaveConfig();
    }

private:
    Ref<IAudioDeviceConfig> inner_;
};

class ConfigDialogTest : public ::testing::Test, public test::TConfigFixture {
protected:
    void SetUp() override {
        // The pages are created by the form and cannot be handed the fixture's members, so they
        // reach them through these file-level pointers.
        Journal = &journal;
        FailIn = &failIn;
        RegisterPages();
        // Puts the journaling wrapper in place of the fixture's plain assignment. A test that sets
        // its own assignment afterwards loses the "devices" entry.
        instance.SetDeviceConfig(Ref<IAudioDeviceConfig>(MakeRef<TJournalDeviceConfig>(assignment)));
        modules = Ref<IModuleList>(MakeRef<TModuleList>());
        instance.SetModules(modules);
    }
    void TearDown() override {
        // The pointers refer to members of this fixture and would dangle once it is destroyed.
        Journal = nullptr;
        FailIn = nullptr;
        instance.SetModules(nullptr);
    }
    void RegisterPages() {
        // The order of registration matters: it decides the index in Pages(), the page numbers and
        // the order in which the pages are saved.
        instance.Factory().RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TRecordingPage<0>>());
        instance.Factory().RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TRecordingPage<1>>());
        instance.Factory().RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TRecordingPage<2>>());
    }
    // Clicks the item as a user would, so the dialog's own handling decides whether the selection
    // moves. The item is scrolled into view first, because visualItemRect gives viewport
    // coordinates and the click has to land inside the viewport.
    static void Select(TConfigForm& form, QTreeWidgetItem* item) {
        QTreeWidget* menu = form.Menu();
        menu->scrollToItem(item);
        const QRect rect = menu->visualItemRect(item);
        QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Maps file names to their full contents. Two such maps are equal only if no file was added,
    // removed or changed; binary mode keeps line endings in the comparison.
    static std::map<std::string, std::string> Files(const std::filesystem::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().filename().string()] = bytes.str();
        }
        return files;
    }

    std::vector<std::string> journal;
    std::map<std::string, std::string> failIn;
    Ref<IModuleList> modules;
};

TEST_F(ConfigDialogTest, EveryNodeShowsItsPageAndGroupingNodesKeepTheSelection) {
    TConfigForm form(nullptr, &instance);
    form.show();
    // Welcome first, the first node expanded, every other collapsed.
    EXPECT_EQ(form.PageArea()->currentIndex(), bcpWelcome);
    EXPECT_EQ(form.Menu()->currentItem(), form.Menu()->topLevelItem(0));
    ASSERT_EQ(form.Pages().size(), 3u);

    // The two "Remote Control" pages: the built-in node and a second top-level node.
    const QList<QTreeWidgetItem*> remote = form.Menu()->findItems("Remote Control", Qt::MatchExactly);
    ASSERT_EQ(remote.size(), 2u);
    // Module pages are numbered from bcpCount on, right after the built-in pages, in the order of
    // registration.
    EXPECT_EQ(TConfigForm::NodeOf(remote[0])->page, bcpCount);
    EXPECT_EQ(TConfigForm::NodeOf(remote[1])->page, bcpCount + 1);
    EXPECT_EQ(form.Menu()->indexOfTopLevelItem(remote[1]), form.Menu()->topLevelItemCount() - 1);

    form.Menu()->expandAll();
    int shown = 0;
    for (TConfigTreeNode* node : form.Tree().Nodes()) {
        QTreeWidgetItem* item = form.ItemOf(node);
        ASSERT_NE(item, nullptr) << node->text;
        // Grouping nodes are tried below, once every page has been seen.
        if (node->page < 0) {
            continue;
        }
        Select(form, item);
        EXPECT_EQ(form.Menu()->currentItem(), item) << node->text;
        EXPECT_EQ(form.PageArea()->currentIndex(), node->page) << node->text;
        std::string state = PathOf(node);
        // Turns the path into a usable file name: "GUI\Progress Bar" becomes "GUI_Progress_Bar".
        // The page number added below keeps the screenshots of the two "Remote Control" pages
        // apart.
        for (char& c : state) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        test::SaveScreenshot(form, state + "-" + std::to_string(node->page));
        ++shown;
    }
    // A lower bound, so the test cannot pass by skipping nearly all nodes.
    EXPECT_GT(shown, 20);

    // Nodes without a page ("Miscellaneous", "Advanced", the empty built-in places) keep what
    // was selected before; a click opens or closes them instead.
    Select(form, form.Menu()->findItems("Welcome", Qt::MatchExactly)[0]);
    int groups = 0;
    for (TConfigTreeNode* node : form.Tree().Nodes()) {
        if (node->page >= 0) {
            continue;
        }
        // The click of the previous round may have closed a group. With all nodes open again, a
        // click on a group with children has to close it, which is checked below.
        form.Menu()->expandAll();
        QTreeWidgetItem* item = form.ItemOf(node);
        Select(form, item);
        EXPECT_EQ(form.Menu()->currentItem()->text(0), "Welcome") << node->text;
        EXPECT_EQ(form.PageArea()->currentIndex(), bcpWelcome) << node->text;
        // A grouping node without children has nothing to close, so its state is not checked.
        if (item->childCount() > 0) {
            EXPECT_FALSE(item->isExpanded()) << node->text;
        }
        ++groups;
    }
    EXPECT_GE(groups, 7);
    // The page of Miscellaneous\Passwords sits below Miscellaneous.
    QTreeWidgetItem* passwords = form.Menu()->findItems("Passwords", Qt::MatchExactly | Qt::MatchRecursive)[0];
    EXPECT_EQ(passwords->parent()->text(0), "Miscellaneous");
}

// Down from the first node, opening each node with Right on the way, shows every page once
// and passes the grouping nodes; Up walks back to the first node the same way.
TEST_F(ConfigDialogTest, TheArrowKeysReachEveryPageAndPassGroupingNodes) {
    // Stored before the form is built, so the walk also passes through the nodes of two playlists.
    config->WriteInteger(ccMain, "General", "PlaylistCount", 2);
    TConfigForm form(nullptr, &instance);
    form.show();
    QTreeWidget* menu = form.Menu();
    menu->setFocus();
    const auto nodes = form.Tree().Nodes();
    std::set<int> pages;
    for (const TConfigTreeNode* node : nodes) {
        if (node->page >= 0) {
            pages.insert(node->page);
        }
    }
    // The page shown at the start is added by hand, since no key press leads to it on the way
    // down.
    std::set<int> seen{form.PageArea()->currentIndex()};
    // Twice the number of nodes is more than the walk needs. Surplus presses at the end must leave
    // the last page selected.
    for (std::size_t step = 0; step < 2 * nodes.size(); ++step) {
        QTest::keyClick(menu, Qt::Key_Right);
        // Right may open a node or step into its first child, so the page is noted after this key
        // as well as after Down.
        seen.insert(form.PageArea()->currentIndex());
        ASSERT_TRUE(TConfigTree::CanSelect(TConfigForm::NodeOf(menu->currentItem())));
        QTest::keyClick(menu, Qt::Key_Down);
        seen.insert(form.PageArea()->currentIndex());
        ASSERT_TRUE(TConfigTree::CanSelect(TConfigForm::NodeOf(menu->currentItem())));
    }
    // Equality works both ways: no page was missed, and none appeared that has no node.
    EXPECT_EQ(seen, pages);
    EXPECT_EQ(TConfigForm::NodeOf(menu->currentItem())->text, "Remote Control") << "the last page";
    test::SaveScreenshot(form, "walked-down");
    for (std::size_t step = 0; step < 2 * nodes.size(); ++step) {
        QTest::keyClick(menu, Qt::Key_Up);
        ASSERT_TRUE(TConfigTree::CanSelect(TConfigForm::NodeOf(menu->currentItem())));
    }
    EXPECT_EQ(menu->currentItem(), menu->topLevelItem(0));
    EXPECT_EQ(form.PageArea()->currentIndex(), bcpWelcome);
}

TEST_F(ConfigDialogTest, TheDialogIsTheEngineInformationWhileItIsOpen) {
    config->WriteInteger(ccMain, "General", "PlaylistCount", 3);
    config->WriteInteger(ccMain, "Playlist1", "PlayerCount", 4);
    config->WriteString(ccMain, "Cartwall", "Enabled", "on");
    {
        TConfigForm form(nullptr, &instance);
        Ref<IEngineInfo> info = instance.GetEngineInfo();
        // A dynamic_cast to void pointer gives the address of the complete object. Two pointers to
        // different bases can thus be compared for being the same dialog.
        EXPECT_EQ(dynamic_cast<const void*>(info.get()), dynamic_cast<const void*>(&form));
        EXPECT_EQ(info->GetPlaybackControlCount(), 3);
        // The number in the section name counts from 0: "Playlist1" is the second playlist, shown
        // as children[1] below.
        EXPECT_EQ(info->GetPlayerCount(1), 4);
        // No grid size is stored, so the six players come from the default grid of the enabled
        // cart wall.
        EXPECT_EQ(info->GetCartPlayerCount(), 6);
        EXPECT_THROW(info->GetPlayerCount(10), ERangeError);
        TConfigTreeNode* playlists = form.Tree().FindPage(bcpPlaylists);
        ASSERT_EQ(playlists->children.size(), 3u);
        EXPECT_EQ(playlists->children[1]->children.size(), 4u);
    }
    // The form was destroyed at the end of the block, and the instance must answer with its former
    // engine information again.
    EXPECT_EQ(instance.GetEngineInfo().get(), instance.fallback.get()) << "the dialog left the clients";
}

TEST_F(ConfigDialogTest, SaveRunsBuiltInStepsThenEveryPageThenTheDevicesAndCloses) {
    TConfigForm form(nullptr, &instance);
    form.AddSaveStep([this] { journal.push_back("built-in 1"); });
    form.AddSaveStep([this] { journal.push_back("built-in 2"); });
    form.show();
    // Differs from the initial text "Page2", so the stored value proves that the edit field was
    // read at the time of the save.
    form.Pages()[2]->findChild<QLineEdit*>("edValue")->setText("typed");
    QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
    // Each page applies and saves before the next one starts, so a page may rely on its
    // predecessors being stored. The devices come last.
    EXPECT_EQ(journal, (std::vector<std::string>{"built-in 1", "built-in 2", "Page0.apply", "Page0.save",
                                                 "Page1.apply", "Page1.save", "Page2.apply", "Page2.save",
                                                 "devices"}));
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(test::TakeGuiFailures().empty());
    EXPECT_EQ(config->ReadString("pages", "Page2", "Value", ""), "typed");
}

TEST_F(ConfigDialogTest, AFailingPageStopsTheSaveAndKeepsTheDialogOpen) {
    // Makes the second of three pages throw while saving. The pages before it are already written,
    // and neither the third page nor the devices may be reached.
    failIn["Page1.save"] = "Disk full";
    TConfigForm form(nullptr, &instance);
    form.show();
    QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
    EXPECT_EQ(journal, (std::vector<std::string>{"Page0.apply", "Page0.save", "Page1.apply", "Page1.save"}));
    const std::vector<std::string> failures = test::TakeGuiFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("Disk full"), std::string::npos);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(config->ReadString("pages", "Page0", "Value", ""), "Page0") << "what was written stays";
    // The failing page throws before its write, so the default comes back.
    EXPECT_EQ(config->ReadString("pages", "Page1", "Value", "none"), "none");
    test::SaveScreenshot(form, "failed");

    // Once the fault is gone Save goes through.
    failIn.clear();
    // Without this the entries of the failed attempt would stay in front of those of the second
    // one.
    journal.clear();
    QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
    EXPECT_EQ(journal.back(), "devices");
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(ConfigDialogTest, CancelLeavesEverySettingsFileAsItWas) {
    config->WriteInteger(ccMain, "General", "PlaylistCount", 1);
    config->WriteString(ccDevices, "Player_0_0_x", "Playback", "A");
    assignment->LoadConfig();
    // Both snapshots are taken with the fixture closed, so they see the folder in the same state.
    Close();
    const std::map<std::string, std::string> before = Files(dir.Path());
    // An empty snapshot would make the comparison at the end say nothing.
    ASSERT_FALSE(before.empty());

    // Builds anew what the test needs after Close. The configuration goes into the instance first,
    // because logger, devices and assignment are all constructed from that instance.
    config = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder()));
    instance.SetConfig(config);
    logger = Ref<ILogger>(MakeRef<TLogger>(&instance));
    instance.SetLogger(logger);
    devices = Ref<IAudioDeviceList>(MakeRef<TAudioDeviceList>(&instance));
    devices->Add(Ref<IInterface>(MakeRef<test::TNamedDevice>("A")));
    devices->Add(Ref<IInterface>(MakeRef<test::TNamedDevice>("B")));
    instance.SetAudioDevices(devices);
    assignment = Ref<IAudioDeviceConfig>(MakeRef<TAudioDeviceConfig>(&instance));
    assignment->LoadConfig();
    // This is the plain assignment without the journaling wrapper, so the empty journal below
    // speaks for the pages alone. An unwanted device save would show in the file comparison.
    instance.SetDeviceConfig(assignment);
    {
        TConfigForm form(nullptr, &instance);
        form.show();
        // A device changed on the page acts on the live assignment at once.
        TDeviceNode* entry = form.DeviceTree()->FindEntry(ptOrdinaryPlayer, 0, 0, -1, false);
        ASSERT_NE(entry, nullptr);
        // Item 1 is "B" while the stored device is "A", so saving this change would alter a file.
        TDeviceTreeRows::SetDevice(*entry, *assignment, devices->GetItem(1));
        form.Pages()[0]->findChild<QLineEdit*>("edValue")->setText("changed");
        QTest::mouseClick(form.CancelButton(), Qt::LeftButton);
        EXPECT_EQ(form.result(), QDialog::Rejected);
        EXPECT_TRUE(journal.empty());
    }
    // The form is gone by now, so the comparison also covers what its destruction might write.
    Close();
    EXPECT_EQ(Files(dir.Path()), before);
}

TEST_F(ConfigDialogTest, AnEmptyPasswordShowsTheDialogAtOnce) {
    TConfigForm form(nullptr, &instance);
    // Run blocks until the dialog closes, so the step that presses Cancel has to be set up
    // beforehand.
    TModalScript script({[](QWidget* w) {
        auto* dialog = dynamic_cast<TConfigForm*>(w);
        // Inside a lambda ASSERT_NE returns from that lambda alone. It guards the use of the
        // pointer below, but the test itself goes on.
        ASSERT_NE(dialog, nullptr);
        dialog->CancelButton()->click();
    }});
    EXPECT_EQ(form.Run(), QDialog::Rejected);
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(ConfigDialogTest, AWrongPasswordThenCancelEndsWithNothingWritten) {
    // With a password stored for "Config", Run has to ask for it before it shows the dialog.
    WriteAccessPassword(*config, "Config", "secret");
    Close();
    const std::map<std::string, std::string> before = Files(dir.Path());
    config = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder()));
    instance.SetConfig(config);
    {
        TConfigForm form(nullptr, &instance);
        bool prompted = false;
        // Three windows are expected in this order: the prompt, which gets a wrong password, the
        // message about it, and the prompt once more, which is cancelled.
        TModalScript script({[&](QWidget* w) {
                                 auto* prompt = dynamic_cast<TPasswordCheckForm*>(w);
                                 ASSERT_NE(prompt, nullptr);
                                 prompted = true;
                                 prompt->Edit()->setText("wrong");
                                 test::SaveScreenshot(*prompt, "prompt");
                                 prompt->findChild<QPushButton*>("btnOk")->click();
                             },
                             [](QWidget* w) {
                                 auto* box = qobject_cast<QMessageBox*>(w);
                                 ASSERT_NE(box, nullptr);
                                 box->button(QMessageBox::Ok)->click();
                             },
                             [](QWidget* w) {
                                 ASSERT_NE(dynamic_cast<TPasswordCheckForm*>(w), nullptr);
                                 w->findChild<QPushButton*>("btnCancel")->click();
                             }});
        // Giving up at the prompt must look to the caller like a cancelled dialog.
        EXPECT_EQ(form.Run(), QDialog::Rejected);
        EXPECT_TRUE(prompted);
        EXPECT_EQ(script.messages, std::vector<std::string>{"Invalid password. Try again."});
        EXPECT_FALSE(form.isVisible());
    }
    // The instance and the fixture each hold a reference, and both are dropped before the files
    // are compared.
    instance.SetConfig(nullptr);
    config = nullptr;
    EXPECT_EQ(Files(dir.Path()), before);
}

TEST_F(ConfigDialogTest, ErrorsOfTheStartAreReportedWithTheLogOnce) {
    logger->SystemLog(lcError, "Device missing");
    logger->SystemLog(lcWarning, "Slow disk");
    logger->SystemLog(lcError, "Database down");
    // The log entries have to be delivered before the form is built, because its constructor looks
    // for errors.
    DrainEvents(instance);
    bool sawViewer = false;
    // The message and the viewer open while the form is being constructed, so the script must
    // stand before the form.
    TModalScript script({[](QWidget* w) {
                             auto* box = qobject_cast<QMessageBox*>(w);
                             ASSERT_NE(box, nullptr);
                             box->button(QMessageBox::Ok)->click();
                         },
                         [&](QWidget* w) {
                             auto* viewer = dynamic_cast<TSystemLogViewerForm*>(w);
                             ASSERT_NE(viewer, nullptr);
                             sawViewer = true;
                             EXPECT_TRUE(viewer->CloseButton()->isVisible());
                             test::DrainEvents(instance);
                             // The viewer lists the warning too, so it has three rows where the
                             // message counts two errors.
                             EXPECT_EQ(viewer->View()->Model().rowCount(), 3);
                             test::SaveScreenshot(*viewer, "viewer");
                             viewer->CloseButton()->click();
                         }});
    TConfigForm form(nullptr, &instance);
    EXPECT_EQ(script.messages, std::vector<std::string>{"2 error(s) occured during initialization."});
    EXPECT_TRUE(sawViewer);
}

TEST_F(ConfigDialogTest, WithoutErrorsNothingIsShownAtStart) {
    // Neither a warning nor an information entry counts as an error, so the constructor has to
    // stay silent.
    logger->SystemLog(lcWarning, "Slow disk");
    logger->SystemLog(lcInfo, "Started");
    DrainEvents(instance);
    // A modal window here would find no step and fail the test.
    TModalScript script({});
    TConfigForm form(nullptr, &instance);
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(ConfigDialogTest, TheModeConfigRunsTheDialogUntilItCloses) {
    RegisterConfigMode(instance.Factory());
    bool shown = false;
    TModalScript script({[&](QWidget* w) {
        auto* dialog = dynamic_cast<TConfigForm*>(w);
        ASSERT_NE(dialog, nullptr);
        shown = true;
        EXPECT_EQ(dialog->windowTitle(), "Ondavera Configuration");
        dialog->SaveButton()->click();
    }});
    // Returns after the scripted click on Save has closed the dialog, so the flag and the journal
    // can be checked right away.
    RunMode(instance, "config");
    EXPECT_TRUE(shown);
    EXPECT_EQ(journal.back(), "devices") << "saved through the mode's dialog";
}

} // namespace
} // namespace ondavera
