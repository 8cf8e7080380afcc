/*
 * Drives the database tree, playlist and search pages against two in-memory libraries, Music and
 * Adverts, which the fixture registers with the test instance. The libraries answer tree, schedule
 * and search requests with texts built from their own captions, so a check can tell which library
 * served it. The tree and playlist tests wait for Loading() to turn false and then drain the
 * instance's events before they read the loaded content. Fields on the fakes (state, failSearch,
 * failPlaylists) are switched between steps to bring on disconnection and errors. The last test
 * checks the registered browser classes and their way through XML and back.
 */
#include "core/object/update_object.h"
#include "core/text/time_value.h"
#include "dialogs/browsers/core_browsers.h"
#include "dialogs/browsers/database_browsers.h"
#include "dialogs/framework/message_dialog.h"
#include "gui/browsers/browser_fixture.h"
#include "gui/lists/clipboard.h"
#include "gui/lists/text_playlist_view.h"
#include "gui/support/modal_script.h"
#include "support/fake_database.h"
#include "support/stub_engine.h"
#include "support/stub_playback_control.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <atomic>

namespace ondavera::test {
namespace {

// A search that runs until its last reference goes.
class TRunningSearch final : public TUpdateObject, public virtual IDatabaseSearchHandler {
public:
    explicit TRunningSearch(IInstanceData* instance) : TUpdateObject(instance, TLockRank::Playlist) {}
    // A search started here never ends by itself, so the page stays in its searching state until
    // it is stopped.
    bool IsActive() override { return true; }
};

// A music library of one folder with two songs and one long item at the top.
class TMusicDatabase final : public TFakeDatabase {
public:
    TMusicDatabase(IInstanceData* instance, std::string caption) : TFakeDatabase(instance), caption_(std::move(caption)) {}
    std::string GetCaption() override { return caption_; }
    TDatabaseState GetState() override { return state.load(); }
    // The state changes before the notice goes out, so a listener that calls GetState in response
    // already gets the new one.
    void Disconnect() override {
        state = dsDisconnected;
        Notify("DATABASE_DISCONNECTED");
    }
    // The state is already dsConnected when the call returns, so callers need no wait between
    // connecting and loading.
    void ConnectAsync() override {
        state = dsConnected;
        Notify("DATABASE_CHANGE");
    }
    // Fills one level per call: the root gets the folder and the long item, the folder gets its
    // two songs, and a node with other data gets nothing. The last argument of AddNode is the
    // node's data; it comes back as data.Data when that node is filled, and as the id in
    // CreatePlaylistItem.
    void FillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                          const TDatabaseNodeData& data) override {
        Ref<IDatabase> self(static_cast<IDatabase*>(this));
        if (data.NodeType == ntRoot) {
            tree->AddNode(parent, self, ntFolder, "Rock", true, {}, "rock");
            // 65 minutes are 3900 seconds. Being more than an hour, the length must show as
            // 1:05:00, with an hour part.
            tree->AddNode(parent, self, ntItem, caption_ + " Long", false, TTimeValue{65LL * 60 * TimeValuesPerSecond},
                          "long");
        } else if (data.Data == "rock") {
            // 200 seconds show as 03:20, without an hour part.
            tree->AddNode(parent, self, ntItem, "Song A", false, TTimeValue{200LL * TimeValuesPerSecond}, "a");
            // Song B has no length. Its handle is read back while the fill is still running, so
            // the tree must know a node's caption and parent as soon as AddNode returns.
            const std::uint32_t b = tree->AddNode(parent, self, ntItem, "Song B", false, {}, "b");
            EXPECT_EQ(tree->GetNodeCaption(b), "Song B");
            EXPECT_EQ(tree->GetNodeParent(b), parent);
        }
    }
    // The title is the bare id, so a test sees which node's data was sent: choosing the Rock
    // folder gives "a" and "b", not "Song A" and "Song B".
    Ref<IPlaylistItem> CreatePlaylistItem(const std::string& id) override {
        auto item = Ref<IPlaylistItem>(MakeRef<TDummyPlaylistItem>(Instance()));
        item->SetTitle(id);
        return item;
    }
    // The title carries both the library and the requested slot: Music asked for 14 March 2026,
    // 23:00 gives "Music 2026-03-14 23:00". In the pattern, mm is the month and nn the minutes.
    Ref<IPlaylist> GetPlaylist(TDateTime slot) override {
        if (failPlaylists) {
            throw EOndavera("no schedule");
        }
        Ref<IPlaylist> playlist = Instance()->GetFactory()->CreatePlaylist();
        auto item = Ref<IPlaylistItem>(MakeRef<TDummyPlaylistItem>(Instance()));
        item->SetTitle(caption_ + " " + FormatDateTime("yyyy-mm-dd hh:nn", slot));
        playlist->Add(Ref<IInterface>(item));
        return playlist;
    }
    // The request is recorded before the failure check, so a failing search still counts as asked.
    // Otherwise one result, such as "Music:jazz", goes into the caller's list at once while the
    // returned handler stays active, so results exist before the search is over.
    Ref<IDatabaseSearchHandler> SearchItems(const std::string& text, const Ref<IPlaylist>& result) override {
        searches.push_back(text);
        if (failSearch) {
            throw EOndavera("offline index");
        }
        result->Add(Ref<IInterface>(CreatePlaylistItem(caption_ + ":" + text)));
        return Ref<IDatabaseSearchHandler>(MakeRef<TRunningSearch>(Instance()));
    }

    // Atomic, so a test can assign it while another thread asks GetState.
    std::atomic<TDatabaseState> state{dsConnected};
    // The requests in call order, empty ones included. An empty vector means the library was never
    // asked.
    std::vector<std::string> searches;
    bool failSearch = false;
    bool failPlaylists = false;

private:
    std::string caption_;
};

class DatabasePagesTest : public ::testing::Test, public TBrowserFixture {
protected:
    // Answers a message box with OK and keeps its text.
    TModalScript::TStep Answer(std::vector<std::string>& texts) {
        // The step keeps a reference to texts, so the vector must be declared before the script
        // that runs it.
        return [&texts](QWidget* w) {
            auto* box = dynamic_cast<TMessageForm*>(w);
            // The assertion leaves only this step: a window of another kind fails the test and
            // gets no click.
            ASSERT_NE(box, nullptr);
            texts.push_back(box->MessageLabel()->text().toStdString());
            box->Buttons().at(0)->click();
        };
    }

    // The order matters: Music is the first root in the tree and index 0 in the playlist page's
    // database box, Adverts is index 1. The fixture keeps its own references, so tests can switch
    // the fakes after they are registered.
    DatabasePagesTest() {
        music = MakeRef<TMusicDatabase>(&instance, "Music");
        ads = MakeRef<TMusicDatabase>(&instance, "Adverts");
        instance.databases->Add(Ref<IInterface>(static_cast<IDatabase*>(music.get())));
        instance.databases->Add(Ref<IInterface>(static_cast<IDatabase*>(ads.get())));
    }
    // Returns the captions of the direct children in view order. Node 0 is the parent of the
    // database roots.
    static std::vector<std::string> Captions(TDatabaseTreeView& view, std::uint32_t node) {
        std::vector<std::string> out;
        for (std::uint32_t child : view.Children(node)) {
            out.push_back(view.GetNodeCaption(child));
        }
        return out;
    }
    // Draining after the wait lets work queued by the load reach the view. A timeout leaves only
    // this helper, so the calling test goes on with the failure recorded.
    void Settle(TDatabaseTreeView& view) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.Loading(); }, 20000));
        DrainEvents(instance);
    }
    // The first database's root, expanded and loaded.
    std::uint32_t ExpandFirstRoot(TDatabaseTreeView& view) {
        const std::uint32_t root = view.Children(0)[0];
        view.expand(view.IndexOf(root));
        Settle(view);
        return root;
    }

    Ref<TMusicDatabase> music;
    Ref<TMusicDatabase> ads;
};

TEST_F(DatabasePagesTest, TreeFillsOnExpansionAndSendsOnlyLoadedItems) {
    TDatabaseBrowserForm page(nullptr, std::string{}, &instance);
    page.resize(320, 260);
    page.show();
    TDatabaseTreeView& view = *page.View();
    ASSERT_EQ(Captions(view, 0), (std::vector<std::string>{"Music", "Adverts"}));
    const std::uint32_t root = view.Children(0)[0];
    view.expand(view.IndexOf(root));
    Settle(view);
    ASSERT_EQ(Captions(view, root), (std::vector<std::string>{"Rock", "Music Long"}));
    const std::uint32_t rock = view.Children(root)[0];
    EXPECT_EQ(view.IndexOf(view.Children(root)[1], 1).data().toString().toStdString(), "1:05:00");

    std::vector<std::vector<std::string>> sent;
    // The titles are copied during the call, so the checks do not depend on what happens to the
    // list afterwards.
    page.OnItemsChosen = [&](TBaseBrowserForm&, const Ref<IPlaylist>& items, std::uint8_t) {
        sent.push_back(Titles(Ref<IBaseList>(items.get())));
    };
    // A folder never expanded sends nothing.
    view.setCurrentIndex(view.IndexOf(rock));
    page.ChooseItems(0);
    EXPECT_TRUE(sent.empty());
    // Expanded, it sends what it loaded.
    view.expand(view.IndexOf(rock));
    Settle(view);
    EXPECT_EQ(view.IndexOf(view.Children(rock)[0], 1).data().toString().toStdString(), "03:20");
    // ClearAndSelect with Rows leaves just the folder's row selected, so no other node can add to
    // what is sent.
    view.selectionModel()->select(view.IndexOf(rock), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    page.ChooseItems(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(view.SupportsData(InterfaceTraits<IPlaylist>::iid));
    // An interface the view does not offer raises an exception instead of giving an empty result.
    EXPECT_THROW(view.GetData(InterfaceTraits<IDatabase>::iid), EOndavera);
    SaveScreenshot(page, "expanded");

    // Handles of deleted nodes are refused, not reused.
    view.collapse(view.IndexOf(rock));
    EXPECT_TRUE(view.Children(rock).empty());
    view.collapse(view.IndexOf(root));
    EXPECT_THROW(view.GetNodeCaption(rock), EOndavera);
}

TEST_F(DatabasePagesTest, DisconnectingAnExpandedDatabaseEmptiesItsBranch) {
    TDatabaseBrowserForm page(nullptr, std::string{}, &instance);
    page.show();
    TDatabaseTreeView& view = *page.View();
    const std::uint32_t root = ExpandFirstRoot(view);
    ASSERT_EQ(view.Children(root).size(), 2u);

    view.setCurrentIndex(view.IndexOf(root));
    // UpdatePopupMenu sets the entries from the focused node's state, so it has to run again after
    // the connection changes. The entries are read by position: 0 and 1 swap their visibility when
    // the database disconnects.
    view.UpdatePopupMenu();
    auto visible = [&](int i) { return view.PopupMenu()->actions().at(i)->isVisible(); };
    EXPECT_FALSE(visible(0));
    EXPECT_TRUE(visible(1));
    EXPECT_FALSE(view.PopupMenu()->actions().at(3)->isEnabled());
    view.DisconnectFocused();
    // The notice has to be handled before the branch is read. The database's own node stays; only
    // its children go.
    Settle(view);
    EXPECT_TRUE(view.Children(root).empty());
    view.UpdatePopupMenu();
    EXPECT_TRUE(visible(0));
    EXPECT_FALSE(visible(1));
    SaveScreenshot(page, "disconnected");

    view.ConnectFocused();
    page.Refresh();
    // The root's handle is fetched again after Refresh instead of being reused, since the view
    // throws on the handle of a deleted node.
    const std::uint32_t again = view.Children(0)[0];
    view.expand(view.IndexOf(again));
    Settle(view);
    EXPECT_EQ(Captions(view, again), (std::vector<std::string>{"Rock", "Music Long"}));
}

// "Copy" (Ctrl+Ins) of the tree's menu works with the menu closed, while the tree has the focus.
TEST_F(DatabasePagesTest, CopysShortcutWorksWithTheMenuClosed) {
    TDatabaseBrowserForm page(nullptr, std::string{}, &instance);
    page.show();
    TDatabaseTreeView& view = *page.View();
    const std::uint32_t root = ExpandFirstRoot(view);
    // Focus is settled through the event loop, so events are processed before hasFocus is checked.
    // Without focus, the key press would say nothing about the shortcut.
    view.activateWindow();
    view.setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(view.hasFocus());
    // Child 1 is the long item. Its data, "long", becomes the playlist item's title and is what
    // the clipboard text must contain.
    view.setCurrentIndex(view.IndexOf(view.Children(root)[1]));
    // Cleared first, so content left from earlier cannot satisfy the check.
    QApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_Insert, Qt::ControlModifier);
    DrainEvents(instance);
    ASSERT_TRUE(ClipboardHasFormat("Ondavera Playlist"));
    EXPECT_NE(ClipboardGetText("Ondavera Playlist").find("long"), std::string::npos);
}

TEST_F(DatabasePagesTest, PlaylistPageStepsAcrossMidnightAndShowsErrorsInside) {
    TDatabasePlaylistBrowserForm page(nullptr, std::string{}, &instance);
    page.resize(360, 240);
    page.show();
    // Used after each change of slot or database, because the page fills its playlist
    // asynchronously.
    auto shown = [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page.Loading(); }, 20000));
        DrainEvents(instance);
        return Titles(Ref<IBaseList>(page.Playlist().get()));
    };
    page.SetSlot(EncodeDateTime(2026, 3, 14, 23, 0, 0, 0));
    EXPECT_EQ(shown(), std::vector<std::string>{"Music 2026-03-14 23:00"});
    // One click moves the slot by one hour and carries into the date: 23:00 on the 14th becomes
    // 00:00 on the 15th. The hour box and the date field must follow the step, not just the list.
    QTest::mouseClick(page.BtnNext(), Qt::LeftButton);
    EXPECT_EQ(shown(), std::vector<std::string>{"Music 2026-03-15 00:00"});
    EXPECT_EQ(page.CbPlaylistHour()->currentIndex(), 0);
    EXPECT_EQ(page.DtpPlaylistDate()->date(), QDate(2026, 3, 15));
    QTest::mouseClick(page.BtnPrevious(), Qt::LeftButton);
    EXPECT_EQ(shown(), std::vector<std::string>{"Music 2026-03-14 23:00"});
    // The index of the hour box is the hour itself, so 7 means 07:00. The date stays on the 14th.
    page.CbPlaylistHour()->setCurrentIndex(7);
    EXPECT_EQ(shown(), std::vector<std::string>{"Music 2026-03-14 07:00"});
    page.CbDatabaseID()->setCurrentIndex(1);
    EXPECT_EQ(shown(), std::vector<std::string>{"Adverts 2026-03-14 07:00"});
    SaveScreenshot(page, "slot");

    // No modal script is installed here: the error has to appear in the page's own label, and the
    // items of the slot before must be gone.
    ads->failPlaylists = true;
    QTest::mouseClick(page.BtnNext(), Qt::LeftButton);
    EXPECT_TRUE(shown().empty());
    EXPECT_FALSE(page.LblErrorMessage()->isHidden());
    EXPECT_EQ(page.LblErrorMessage()->text().toStdString(), "Error: no schedule");
    SaveScreenshot(page, "error");
}

// An engine of one playlist.
class TOneListEngine final : public TStubEngine {
public:
    explicit TOneListEngine(IInstanceData* instance) : list(MakeRef<TStubPlaybackControl>(instance)) {}
    void Initialize() override {}
    void Finalize() override {}
    int GetPlaybackControlCount() override { return 1; }
    // The index is ignored, as there is just one playlist to give.
    Ref<IPlaybackControl> GetPlaybackControl(int) override { return Ref<IPlaybackControl>(list.get()); }
    Ref<TStubPlaybackControl> list;
};

TEST_F(DatabasePagesTest, PlaylistPageActionsLoadAndAppendCopiesToTheFirstPlaylist) {
    TDatabasePlaylistBrowserForm page(nullptr, std::string{}, &instance);
    page.SetSlot(EncodeDateTime(2026, 3, 14, 9, 0, 0, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Loading(); }, 20000));
    DrainEvents(instance);
    // Without an engine nothing happens.
    page.LoadIntoPlaylist();
    page.AppendToPlaylist();

    auto engine = MakeRef<TOneListEngine>(&instance);
    instance.engine = Ref<IEngine>(engine.get());
    // "Old" tells the two actions apart: appending keeps it in front, loading removes it.
    engine->list->Add(Ref<IInterface>(Item("Old")));
    page.AppendToPlaylist();
    EXPECT_EQ(Titles(Ref<IBaseList>(engine->list.get())), (std::vector<std::string>{"Old", "Music 2026-03-14 09:00"}));
    page.LoadIntoPlaylist();
    EXPECT_EQ(Titles(Ref<IBaseList>(engine->list.get())), std::vector<std::string>{"Music 2026-03-14 09:00"});
    // The titles match but the identities differ, so the engine's playlist holds a copy and not
    // the page's own item.
    EXPECT_NE(ItemIdentity(engine->list->GetListItem(0)), ItemIdentity(page.Playlist()->GetListItem(0)));
    std::vector<std::string> inserted;
    page.OnItemsChosen = [&](TBaseBrowserForm&, const Ref<IPlaylist>& items, std::uint8_t) {
        inserted = Titles(Ref<IBaseList>(items.get()));
    };
    // The items leave through OnItemsChosen, so the handler must be set before this call.
    page.InsertIntoPlaylist();
    EXPECT_EQ(inserted, std::vector<std::string>{"Music 2026-03-14 09:00"});
    // Drops the instance's reference, so the engine is not kept until the fixture goes.
    instance.engine = nullptr;
}

TEST_F(DatabasePagesTest, SearchSkipsDisconnectedDatabasesAndEscapeStopsAtOnceKeepingResults) {
    // Set before the page is built, so the first search already finds Adverts disconnected.
    ads->state = dsDisconnected;
    TDatabaseSearchBrowserForm page(nullptr, std::string{}, &instance);
    page.resize(320, 240);
    page.show();
    EXPECT_EQ(page.MinChars(), 0);
    EXPECT_EQ(page.BtnSearch()->text().toStdString(), "Go");
    // An empty request searches, and only the connected database.
    QTest::keyClick(page.EdRequest(), Qt::Key_Return);
    DrainEvents(instance);
    EXPECT_EQ(music->searches, std::vector<std::string>{""});
    EXPECT_TRUE(ads->searches.empty());
    EXPECT_TRUE(page.Searching());
    EXPECT_EQ(page.BtnSearch()->text().toStdString(), "Stop");
    SaveScreenshot(page, "searching");

    // Nothing is drained between the key and the checks, so stopping must take effect within the
    // key event. The kept result is the caption, a colon and the empty request: "Music:".
    QTest::keyClick(page.EdRequest(), Qt::Key_Escape);
    EXPECT_EQ(page.BtnSearch()->text().toStdString(), "Go");
    EXPECT_EQ(Titles(Ref<IBaseList>(page.Playlist().get())), std::vector<std::string>{"Music:"});

    // One database failing does not stop the others.
    ads->state = dsConnected;
    ads->failSearch = true;
    page.EdRequest()->setText("jazz");
    {
        std::vector<std::string> texts;
        // The script must be in place before the click, since the error opens a message box that
        // needs an answer.
        TModalScript script({Answer(texts)});
        QTest::mouseClick(page.BtnSearch(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !texts.empty(); }, 20000));
        EXPECT_EQ(texts, std::vector<std::string>{"Error searching Adverts: offline index"});
    }
    DrainEvents(instance);
    EXPECT_EQ(Titles(Ref<IBaseList>(page.Playlist().get())), std::vector<std::string>{"Music:jazz"});
    // The view shows the new results alone, not the first search's beside them.
    EXPECT_EQ(page.View()->Model().rowCount(), 1);
    SaveScreenshot(page, "results");
}

TEST_F(DatabasePagesTest, TooShortARequestStartsNothing) {
    // Written before the page is built. "ab" is one character short of 3, so Search shows the
    // message and no library is asked.
    Config().WriteInteger("gui", "DatabaseSearch", "MinChars", 3);
    TDatabaseSearchBrowserForm page(nullptr, std::string{}, &instance);
    page.EdRequest()->setText("ab");
    std::vector<std::string> texts;
    TModalScript script({Answer(texts)});
    page.Search();
    EXPECT_EQ(texts, std::vector<std::string>{"Please enter at least 3 characters."});
    EXPECT_TRUE(music->searches.empty());
}

TEST_F(DatabasePagesTest, TheCoreListRegistersEveryPageInMenuOrder) {
    std::vector<std::string> ids;
    for (const Ref<IFactoryClass>& c : instance.Factory().GetClasses(FactoryCategory::IBrowser)) {
        ids.push_back(c->GetClassID());
    }
    // The whole list is compared by position, so adding, removing or moving a browser class needs
    // the same change here.
    EXPECT_EQ(ids, (std::vector<std::string>{"DirectoryBrowser", "DirectoryTreeBrowser", "PlaylistFileBrowser",
                                             "DummyObject", "DatabaseBrowser", "DatabaseSearchBrowser",
                                             "DatabasePlaylistBrowser", "DummyObject", "ClockBrowser", "LEDClockBrowser", "DummyObject",
                                             "RecycleBinBrowser"}));
    auto first = [&](const TGUID& category) {
        // Takes the class listed first in a category, so the checks below also depend on the order
        // of registration.
        return instance.Factory().GetClasses(category).at(0)->GetClassID();
    };
    EXPECT_EQ(first(FactoryCategory::IRecycleBinBrowser), "RecycleBinBrowser");
    EXPECT_EQ(first(FactoryCategory::IDirectoryBrowser), "DirectoryBrowser");
    EXPECT_EQ(first(FactoryCategory::IDirectoryTreeBrowser), "DirectoryTreeBrowser");
    // Every page class opens from its element.
    Ref<IXMLDocument> doc = instance.Factory().CreateXMLDocument();
    for (const Ref<IFactoryClass>& c : instance.Factory().GetClasses(FactoryCategory::IBrowser)) {
        // Classes that do not answer to IBrowserClass are skipped. The others must build a page
        // from an element of their own class name, take its caption and write the same caption
        // when saved.
        if (auto browserClass = Query<IBrowserClass>(c)) {
            Ref<IXMLElement> node = doc->CreateElement(c->GetClassID());
            node->SetAttribute("Caption", "Mine");
            TBrowserPage page = browserClass->CreateBrowserFromXML(&instance, Ref<IXMLNode>(node.get()));
            ASSERT_NE(page, nullptr) << c->GetClassID();
            EXPECT_EQ(page->GetCaption(), "Mine");
            EXPECT_EQ(page->SaveToXML(*doc)->GetAttribute("Caption"), "Mine");
        }
    }
}

} // namespace
} // namespace ondavera::test
