/*
 * Tests single browser pages without a host around them: captions, remote commands on the list,
 * choosing items, refreshing a playlist file and the clocks. Most tests put items into the
 * fixture's recycle bin or write a file, let the events run, and then compare the page's view or
 * its saved XML with the expected state. Bin() shows and activates its page, which the focus and
 * mouse checks need. Saved elements are also read back to check that a page can be rebuilt from
 * them.
 */
#include "gui/browsers/browser_fixture.h"
#include "core/lists/xml.h"
#include "core/text/time_value.h"
#include "dialogs/browsers/clock_browsers.h"
#include "dialogs/browsers/playlist_browsers.h"
#include "dialogs/toolwindows/led_clock.h"
#include "gui/lists/text_playlist_view.h"

#include <QHeaderView>
#include <QLabel>
#include <QTest>

#include <fstream>

namespace ondavera::test {
namespace {

class BrowserPagesTest : public ::testing::Test, public TBrowserFixture {
protected:
    // Fills the shared recycle bin before creating the page, so the page has to pick up items that
    // are already there. Callers drain the events before counting rows.
    std::unique_ptr<TRecycleBinBrowserForm> Bin(const std::vector<std::string>& titles) {
        for (const std::string& title : titles) {
            instance.recycleBin->Add(Ref<IInterface>(Item(title)));
        }
        auto page = std::make_unique<TRecycleBinBrowserForm>(nullptr, std::string{}, &instance);
        page->resize(320, 200);
        page->show();
        page->activateWindow();
        // A widget has keyboard focus only while its window is active, so without this wait the
        // later hasFocus check could fail by timing alone.
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
        return page;
    }
    static std::string Xml(TBaseBrowserForm& page, IFactory& factory) {
        Ref<IXMLDocument> doc = factory.CreateXMLDocument();
        Ref<IXMLElement> node = page.SaveToXML(*doc);
        return node->GetXML();
    }
};

TEST_F(BrowserPagesTest, CaptionFallsBackToTheDescriptionAndIsSavedOnlyWhenSet) {
    auto page = Bin({});
    EXPECT_EQ(page->GetCaption(), "Recycle Bin");
    page->SetCustomCaption("Gone");
    EXPECT_EQ(page->GetCaption(), "Gone");
    // Only the custom caption is saved. The default text is left out, so clearing the caption also
    // removes the attribute.
    EXPECT_EQ(Xml(*page, instance.Factory()), "<RecycleBinBrowser Caption=\"Gone\"/>");
    page->SetCustomCaption("");
    EXPECT_EQ(page->GetCaption(), "Recycle Bin");
    EXPECT_EQ(Xml(*page, instance.Factory()), "<RecycleBinBrowser/>");
}

TEST_F(BrowserPagesTest, RemoteCursorAndSelectionCommandsActOnTheTree) {
    auto page = Bin({"a", "b", "c"});
    QTreeView& tree = *page->View();
    DrainEvents(instance);
    ASSERT_EQ(tree.model()->rowCount(), 3);

    // No focused entry: TOGGLE SELECT does nothing.
    tree.selectionModel()->clear();
    page->ExecuteCommand(bcToggleSelect, "");
    EXPECT_TRUE(tree.selectionModel()->selectedRows().isEmpty());

    tree.setCurrentIndex(tree.model()->index(0, 0));
    // Focus is taken away on purpose, so that the next check shows the cursor command itself
    // bringing it back to the tree.
    tree.clearFocus();
    page->ExecuteCommand(bcCursorDown, "");
    EXPECT_TRUE(tree.hasFocus());
    EXPECT_EQ(tree.currentIndex().row(), 1);

    // The selection after a cursor move is recorded instead of assumed. Toggling must flip row 1
    // once, restore it the second time and leave row 0 untouched throughout.
    const bool before = tree.selectionModel()->isRowSelected(1, {});
    const bool other = tree.selectionModel()->isRowSelected(0, {});
    page->ExecuteCommand(bcToggleSelect, "");
    EXPECT_NE(tree.selectionModel()->isRowSelected(1, {}), before);
    page->ExecuteCommand(bcToggleSelect, "");
    EXPECT_EQ(tree.selectionModel()->isRowSelected(1, {}), before);
    EXPECT_EQ(tree.selectionModel()->isRowSelected(0, {}), other);
    SaveScreenshot(*page);
}

TEST_F(BrowserPagesTest, ChosenItemsAreCopiesAndAnEmptyDoubleClickSendsNothing) {
    auto page = Bin({"Song", "Jingle"});
    DrainEvents(instance);
    std::vector<Ref<IPlaylist>> sent;
    page->OnItemsChosen = [&](TBaseBrowserForm& sender, const Ref<IPlaylist>& items, std::uint8_t mode) {
        EXPECT_EQ(&sender, page.get());
        EXPECT_EQ(mode, 0);
        sent.push_back(items);
    };
    QTreeView& tree = *page->View();
    // Starts with no selection, so an item sent by the next double click could only come from the
    // click itself.
    tree.clearSelection();
    // Below the last row: nothing selected, nothing sent.
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, QPoint(20, tree.viewport()->height() - 5));
    EXPECT_TRUE(sent.empty());

    const QRect row = tree.visualRect(tree.model()->index(0, TTextPlaylistTreeView::colTitle));
    // The single click selects the row first, and the double click then sends what is selected.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, row.center());
    // This must be an assertion that ends the test, because calling back() on an empty vector is
    // undefined.
    ASSERT_FALSE(sent.empty());
    Ref<IPlaylist> items = sent.back();
    EXPECT_EQ(Titles(Ref<IBaseList>(items.get())), std::vector<std::string>{"Song"});
    // The receiver's copy is its own.
    items->Delete(0);
    // Deleting from the received list leaves both titles in the bin, so the listener was given a
    // separate list and may change it freely.
    EXPECT_EQ(Titles(Ref<IBaseList>(instance.recycleBin.get())), (std::vector<std::string>{"Song", "Jingle"}));
    EXPECT_NE(ItemIdentity(instance.recycleBin->GetListItem(0)), nullptr);
}

TEST_F(BrowserPagesTest, RecycleBinShowsOnAirTimeAndTitleLive) {
    auto page = Bin({"Old"});
    Ref<IPlaylistItem> played = Item("Played");
    played->SetStartTime(sttReal, EncodeDateTime(2026, 1, 2, 14, 5, 9, 0));
    // Added while the page is already open, so the second row can only appear if the page follows
    // changes to the bin.
    instance.recycleBin->Add(Ref<IInterface>(played));
    DrainEvents(instance);
    TTextPlaylistTreeView& view = *page->View();
    ASSERT_EQ(view.Model().rowCount(), 2);
    EXPECT_FALSE(view.header()->isSectionHidden(TTextPlaylistTreeView::colTime));
    EXPECT_FALSE(view.header()->isSectionHidden(TTextPlaylistTreeView::colTitle));
    for (int hidden : {0, 3, 4}) {
        EXPECT_TRUE(view.header()->isSectionHidden(hidden)) << hidden;
    }
    // Row 1 is the item added last. Its start time holds a full date, but the cell shows only the
    // time of day, 14:05:09.
    EXPECT_EQ(view.Model().data(view.Model().index(1, 1), Qt::DisplayRole).toString().toStdString(), "14:05:09");
    SaveScreenshot(*page);
}

TEST_F(BrowserPagesTest, PlaylistFilePageShowsTheFileAsItIsNowAndKeepsItemsOnAFailedRefresh) {
    const std::string file = dir.Folder() + "show.m3u";
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a page reads it. Opening it also empties the file, so each call replaces the whole
    // content.
    auto write = [&](const std::string& text) { std::ofstream(file) << text; };
    write("#EXTM3U\n#EXTINF:185,Band - First\nfirst.mp3\n");
    auto page = std::make_unique<TPlaylistFileBrowserForm>(nullptr, file, std::string{}, &instance);
    DrainEvents(instance);
    EXPECT_EQ(page->GetCaption(), "Playlist");
    ASSERT_EQ(page->Playlist()->GetCount(), 1);
    // A file page hides the time column that the recycle bin page shows.
    EXPECT_TRUE(page->View()->header()->isSectionHidden(TTextPlaylistTreeView::colTime));

    write("#EXTM3U\n#EXTINF:185,Band - First\nfirst.mp3\n#EXTINF:20,Band - Second\nsecond.mp3\n");
    page->Refresh();
    DrainEvents(instance);
    // The count goes from one to two and not to three, so a refresh replaces the old items instead
    // of appending to them.
    EXPECT_EQ(page->Playlist()->GetCount(), 2);
    page->resize(360, 160);
    SaveScreenshot(*page);

    // The desktop's element reopens the same file.
    Ref<IXMLDocument> doc = instance.Factory().CreateXMLDocument();
    Ref<IXMLElement> node = page->SaveToXML(*doc);
    EXPECT_EQ(node->GetAttribute("Filename"), file);
    // The second page gets only the saved element, and its items are there as soon as the
    // constructor returns, without draining events.
    TPlaylistFileBrowserForm again(nullptr, Ref<IXMLNode>(node.get()), &instance);
    EXPECT_EQ(again.Playlist()->GetCount(), 2);

    std::filesystem::remove(file);
    EXPECT_ANY_THROW(page->Refresh());
    // The failed refresh must leave the two loaded items alone, so the old list may not be emptied
    // before the file has been read.
    EXPECT_EQ(page->Playlist()->GetCount(), 2);
}

// The clock pages show the corrected time, the text page in its format, and come back from a
// desktop's element by their class.
TEST_F(BrowserPagesTest, ClockPagesShowTheCorrectedTime) {
    // A TDateTime counts in days, so 1/24 moves the clock by one hour.
    instance.SetTimeCorrection(TDateTime(1.0 / 24.0));
    TClockBrowserForm clock(nullptr, std::string{}, &instance);
    clock.resize(420, 160);
    clock.show();
    const std::string before = FormatDateTimeEx("hh:nn:ss", instance.FakeNow());
    clock.UpdateTime();
    const std::string shown = clock.TimeLabel()->text().toStdString();
    const std::string after = FormatDateTimeEx("hh:nn:ss", instance.FakeNow());
    // The second may change while the label is being updated. Reading the time on both sides and
    // accepting either value keeps the test steady.
    EXPECT_TRUE(shown == before || shown == after) << shown;
    EXPECT_EQ(clock.GetCaption(), "Clock");
    EXPECT_EQ(clock.TimeLabel()->font().pixelSize(), 64);
    SaveScreenshot(clock, "clock");
    clock.SetCustomCaption("Studio");
    const std::string xml = Xml(clock, instance.Factory());

    Ref<IBrowserClass> led;
    // Looks up the class by its ID among those the fixture registered. If none matches, led stays
    // null and the assertion below stops the test before it is used.
    for (const Ref<IFactoryClass>& c : instance.Factory().GetClasses(FactoryCategory::IBrowser)) {
        if (c->GetClassID() == "LEDClockBrowser") {
            led = Query<IBrowserClass>(c);
        }
    }
    ASSERT_TRUE(led);
    TBrowserPage page = led->CreateBrowser(&instance);
    auto* ledPage = dynamic_cast<TLEDClockBrowserForm*>(page.get());
    ASSERT_NE(ledPage, nullptr);
    EXPECT_EQ(ledPage->GetImageIndex(), 3);
    ledPage->resize(240, 240);
    ledPage->show();
    // The clock has to fill the whole page, here 240 by 240, once the page has been resized and
    // shown.
    EXPECT_EQ(ledPage->Clock()->size(), ledPage->size());
    SaveScreenshot(*ledPage, "ledclock");
    EXPECT_NE(xml.find("Studio"), std::string::npos) << xml;
    instance.SetTimeCorrection(TDateTime{});
}

} // namespace
} // namespace ondavera::test
