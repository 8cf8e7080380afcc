/*
 * Exercises the playlist tree view against playlists held in memory and checks its cell texts,
 * sort orders, file drops and clipboard traffic. A typical test fills a list, puts a view on it,
 * changes one of the two and compares RowTitles(view), the displayed order, with Titles(list), the
 * stored order. Changes to a list reach the view's rows through queued events, so a test calls
 * test::DrainEvents before it looks at their effect. The fixture replaces the creator that turns
 * file names into items, which lets drops and pastes work with names that have no file behind
 * them.
 */
#include "gui/lists/clipboard.h"
#include "gui/lists/text_playlist_view.h"
#include "list_fixture.h"
#include "playlist/containers/container_item.h"
#include "playlist/items/file_item.h"
#include "support/temp_dir.h"

#include <QMenu>
#include <gtest/gtest.h>

#include <filesystem>

namespace ondavera {
namespace {

using TTitles = std::vector<std::string>;
using namespace std::chrono_literals;

// Items from files by name alone, titled with the file's name.
Ref<IPlaylistItem> ItemFromName(IInstanceData* instance, const std::string& fileName) {
    // A dummy item needs nothing from the disk, so "one.mp3" or "song.mp3" in the temporary folder
    // can be dropped or pasted although the tests never write them.
    auto item = Ref<IPlaylistItem>(MakeRef<TDummyPlaylistItem>(instance));
    item->SetTitle(std::filesystem::path(fileName).filename().string());
    return item;
}

class TextPlaylistViewTest : public ::testing::Test, public test::TListFixture {
protected:
    TextPlaylistViewTest() { SetItemFromFileCreator(&ItemFromName); }
    // GoogleTest builds a new fixture for each test, so this pairs with the constructor around
    // every test body.
    ~TextPlaylistViewTest() override { InstallPlaylistModel(); }

    // Reads the text through the model, with no painting or event handling involved. An invalid
    // QVariant becomes an empty string, so "" can mean no data as well as blank text.
    static std::string Cell(TTextPlaylistTreeView& view, int row, int column) {
        return view.Model().data(view.Model().index(row, column), Qt::DisplayRole).toString().toStdString();
    }
};

TEST_F(TextPlaylistViewTest, RowsShowPositionStartTimeTitleArtistAndDuration) {
    Ref<IPlaylist> list = Playlist({});
    list->Add(Ref<IInterface>(Item("Song", "Singer", 185s)));
    list->Add(Ref<IInterface>(Item("Jingle", "", 7s)));
    TTextPlaylistTreeView view(nullptr, &instance, list);
    view.resize(480, 160);
    EXPECT_EQ(Cell(view, 0, 0), "1");
    EXPECT_EQ(Cell(view, 1, 0), "2");
    EXPECT_EQ(Cell(view, 0, 1), "") << "no start time without a supplier";
    EXPECT_EQ(Cell(view, 0, 2), "Song");
    EXPECT_EQ(Cell(view, 0, 3), "Singer");
    // 185 s is 3 * 60 + 5, hence "03:05".
    EXPECT_EQ(Cell(view, 0, 4), "03:05");
    EXPECT_EQ(Cell(view, 1, 4), "00:07");
    // A column the view does not have gives a question mark instead of an exception.
    EXPECT_EQ(view.CellText(list->GetListItem(0), 9).toStdString(), "?");
    test::SaveScreenshot(view, "artist-shown");

    // With the artist column hidden the title says who sings.
    view.header()->setSectionHidden(TTextPlaylistTreeView::colArtist, true);
    EXPECT_EQ(Cell(view, 0, 2), "Singer - Song");
    // With an empty artist the title stands alone, without the separator.
    EXPECT_EQ(Cell(view, 1, 2), "Jingle");
    test::SaveScreenshot(view, "artist-hidden");

    // The supplier fills `time` by reference; leaving it untouched, as for "Jingle", keeps the
    // cell blank. No events are handled between setting it and reading the cell, so the time is
    // asked for when the data is read.
    view.OnGetStartTime = [&](TTextPlaylistTreeView& sender, const Ref<IPlaylistItem>& item, TDateTime& time) {
        EXPECT_EQ(&sender, &view);
        if (item->GetTitle() == "Song") {
            time = EncodeTime(14, 5, 9, 0);
        }
    };
    EXPECT_EQ(Cell(view, 0, 1), "14:05:09");
    EXPECT_EQ(Cell(view, 1, 1), "");

    // Only playlists can be shown.
    Ref<IBaseList> other(MakeRef<TBaseList>(&instance, TLockRank{}));
    EXPECT_THROW(view.SetList(other), EOndavera);
}

TEST_F(TextPlaylistViewTest, HeaderClicksSortByStoredDurationTitleOrdinallyAndBackByPosition) {
    Ref<IPlaylist> list = Playlist({});
    list->Add(Ref<IInterface>(Item("b", "", 30s)));
    list->Add(Ref<IInterface>(Item("C", "", 10s)));
    list->Add(Ref<IInterface>(Item("a", "", 20s)));
    // Shown as 00:05 (cued in late) but stored as 40 s: sorted by what is stored.
    auto cued = Ref<IPlaylistItem>(MakeRef<TFilePlaylistItem>(&instance));
    cued->SetTitle("f");
    cued->SetDuration(40s);
    cued->SetCuePosition(ptCueIn, 35s);
    list->Add(Ref<IInterface>(cued));
    TTextPlaylistTreeView view(nullptr, &instance, list);
    view.resize(480, 160);
    // 40 s stored minus the cue-in at 35 s leaves the 5 s shown.
    EXPECT_EQ(Cell(view, 3, TTextPlaylistTreeView::colDuration), "00:05");
    view.HeaderClicked(TTextPlaylistTreeView::colDuration);
    // The stored values run 10, 20, 30, 40. Sorted by the time shown, "f" with its 5 s would come
    // first.
    EXPECT_EQ(RowTitles(view), (TTitles{"C", "a", "b", "f"}));
    test::SaveScreenshot(view, "by-duration");
    // A second click on the same column reverses the order; the click on another column below
    // starts ascending again.
    view.HeaderClicked(TTextPlaylistTreeView::colDuration);
    EXPECT_EQ(RowTitles(view), (TTitles{"f", "b", "a", "C"}));
    view.HeaderClicked(TTextPlaylistTreeView::colTitle);
    EXPECT_EQ(RowTitles(view), (TTitles{"C", "a", "b", "f"})) << "ordinal: upper case first";
    view.HeaderClicked(TTextPlaylistTreeView::colIndex);
    EXPECT_EQ(RowTitles(view), (TTitles{"b", "C", "a", "f"}));
}

// The position column shows the item's place in the list: in step, sorted by another column,
// and while a change has not reached the view yet.
TEST_F(TextPlaylistViewTest, PositionsAreListPlacesInStepSortedAndBehind) {
    Ref<IPlaylist> list = Playlist({"c", "a", "b"});
    TTextPlaylistTreeView view(nullptr, &instance, list);
    // Walks the model's rows, not the list's items, so it gives three cells while the list already
    // holds four.
    auto positions = [&] {
        std::vector<std::string> cells;
        for (int row = 0; row < view.Model().rowCount(); ++row) {
            cells.push_back(Cell(view, row, TTextPlaylistTreeView::colIndex));
        }
        return cells;
    };
    EXPECT_EQ(positions(), (TTitles{"1", "2", "3"}));
    list->Insert(0, Ref<IInterface>(Item("new")));
    EXPECT_EQ(RowTitles(view), (TTitles{"c", "a", "b"})) << "not delivered yet";
    // The rows are still the old three, but each number is looked up in the list when read: "new"
    // at the front has moved "c" from place 1 to 2.
    EXPECT_EQ(positions(), (TTitles{"2", "3", "4"}));
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(positions(), (TTitles{"1", "2", "3", "4"}));
    view.HeaderClicked(TTextPlaylistTreeView::colTitle);
    EXPECT_EQ(RowTitles(view), (TTitles{"a", "b", "c", "new"}));
    // The list is new, c, a, b, so the rows a, b, c, new carry 3, 4, 2, 1.
    EXPECT_EQ(positions(), (TTitles{"3", "4", "2", "1"}));
    list->Delete(0);
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(RowTitles(view), (TTitles{"c", "a", "b"})) << "a view sorted by hand follows the list again";
    EXPECT_EQ(positions(), (TTitles{"1", "2", "3"}));
}

TEST_F(TextPlaylistViewTest, FilesDropInAtTheRowAndViewOptionsZeroTakesNoFilesAndNoRowDrags) {
    test::TTempDir dir;
    Ref<IPlaylist> list = Playlist({"A", "B"});
    TTextPlaylistTreeView view(nullptr, &instance, list);
    view.resize(480, 160);
    view.show();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.Folder() + "one.mp3")),
                   QUrl::fromLocalFile(QString::fromStdString(dir.Folder() + "two.mp3"))});
    EXPECT_TRUE(AcceptsDrag(view, files));
    // Row 0 is "A"; the files land behind it in the order of their URLs.
    DropOn(view, 0, true, files);
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(Titles(list), (TTitles{"A", "one.mp3", "two.mp3", "B"}));
    test::SaveScreenshot(view, "files-dropped");

    // Shift wraps what is dropped in one container.
    DropOn(view, -1, false, files, Qt::ShiftModifier);
    ASSERT_TRUE(test::DrainEvents(instance));
    ASSERT_EQ(list->GetCount(), 5);
    auto container = Query<IContainerPlaylistItem>(list->GetListItem(4));
    ASSERT_TRUE(container);
    EXPECT_EQ(Titles(container->GetPlaylist()), (TTitles{"one.mp3", "two.mp3"}));

    view.SetViewOptions(0);
    EXPECT_FALSE(view.header()->isSortIndicatorShown());
    EXPECT_FALSE(view.dragEnabled());
    EXPECT_FALSE(AcceptsDrag(view, files));
    // The drop is sent despite the refusal. Draining the events first makes sure that a late
    // insertion would show up in the count.
    DropOn(view, 0, false, files);
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(list->GetCount(), 5);
    view.SetViewOptions(7);
    EXPECT_TRUE(view.header()->isSortIndicatorShown());
    EXPECT_TRUE(view.dragEnabled());
}

TEST_F(TextPlaylistViewTest, CopyOffersFilesAndPlaylistAndPasteTakesAFileListToo) {
    test::TTempDir dir;
    Ref<IPlaylist> source = Playlist({"A", "B"});
    Ref<IPlaylist> target = Playlist({"Z"});
    TTextPlaylistTreeView from(nullptr, &instance, source);
    TTextPlaylistTreeView to(nullptr, &instance, target);
    // The two views have separate lists, so "B" can reach the target only by way of the clipboard.
    Select(from, {"B"});
    from.Copy();
    EXPECT_TRUE(ClipboardHasFormat("Ondavera Playlist"));
    to.Paste();
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(Titles(target), (TTitles{"Z", "B"}));

    ClipboardSetFiles({dir.Folder() + "song.mp3"});
    to.PopupMenu();
    EXPECT_TRUE(to.PasteAction()->isEnabled()) << "a file list can be pasted";
    to.Paste();
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(Titles(target), (TTitles{"Z", "B", "song.mp3"}));
    to.SetReadOnly(true);
    // Each look at the paste action follows a PopupMenu call, here after SetReadOnly and above
    // after the clipboard changed. Read-only hides the action instead of greying it out.
    to.PopupMenu();
    EXPECT_FALSE(to.PasteAction()->isVisible());
    test::SaveScreenshot(to, "pasted-files");
}

} // namespace
} // namespace ondavera
