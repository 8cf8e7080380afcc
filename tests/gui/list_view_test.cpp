/*
 * Drives list views bound to a playlist and checks that the rows, the selection and the focus
 * follow each change of the list. The tests change the list or act on the view, let the queued
 * events run with DrainEvents, and then compare titles, since the rows catch up with the list when
 * those events are handled. Drag and drop, the clipboard and the menu's keys go through the same
 * views. The later part compares the pixels on screen with a fresh painting, using three view
 * classes that differ in how their number column depends on a row's place.
 */
#include "gui/lists/clipboard.h"
#include "gui/lists/list_tree_view.h"
#include "list_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace ondavera {
namespace {

using TTitles = std::vector<std::string>;

// A persistent-list view that shows the items' titles.
class TTitleView final : public TPersistentListTreeView {
public:
    // The fixed size keeps the long lists of the later tests taller than the view, so that they
    // have rows above and below the shown ones.
    explicit TTitleView(IInstanceData* instance) : TPersistentListTreeView(nullptr, instance) {
        Columns() = QStringList{"Title"};
        resize(240, 200);
    }
    // The column is not looked at, since there is just one. Items must be playlist items, because
    // the result of the query is used unchecked.
    QString CellText(const Ref<IInterface>& item, int) const override {
        return QString::fromStdString(Query<IPlaylistItem>(item)->GetTitle());
    }
};

// GoogleTest builds a new fixture object for each test, so each one has its own instance and no
// list or queued event is shared between tests.
class ListViewTest : public ::testing::Test, public test::TListFixture {};

TEST_F(ListViewTest, AMoveReplacesOnlyTheMovedRowAndKeepsSelectionAndFocus) {
    Ref<IPlaylist> list = Playlist({"A", "B", "C", "D", "E"});
    TTitleView view(&instance);
    view.SetList(list);
    EXPECT_EQ(RowTitles(view), (TTitles{"A", "B", "C", "D", "E"}));
    Select(view, {"B", "D"});
    // Qt shifts a persistent index along with inserted and removed rows and makes it invalid when
    // its row is removed. That it still points to C later shows that the row was not rebuilt.
    const QPersistentModelIndex c(view.Model().index(2, 0));
    QSignalSpy removed(&view.Model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&view.Model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&view.Model(), &QAbstractItemModel::modelReset);

    // The second number is the place the item has after the move: B leaves place 1, the rest
    // closes up, and B ends at place 4, behind E.
    list->Move(1, 4); // B to the end
    ASSERT_TRUE(test::DrainEvents(instance));
    test::SaveScreenshot(view, "moved");
    EXPECT_EQ(RowTitles(view), (TTitles{"A", "C", "D", "E", "B"}));
    // One removal and one insertion for the moved row, and no reset, which would lose scroll
    // position, selection and persistent indexes.
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    // The untouched row is the same row, only shifted up.
    ASSERT_TRUE(c.isValid());
    EXPECT_EQ(c.row(), 1);
    // Read from top to bottom, so D now comes before B. The focus stays on D, the title Select
    // took last.
    EXPECT_EQ(SelectedTitles(view), (TTitles{"D", "B"}));
    EXPECT_EQ(FocusedTitle(view), "D");

    // The focused row moves: it takes the focus along.
    list->Move(2, 0);
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(RowTitles(view), (TTitles{"D", "A", "C", "E", "B"}));
    EXPECT_EQ(SelectedTitles(view), (TTitles{"D", "B"}));
    EXPECT_EQ(FocusedTitle(view), "D");
}

// Deleting B at row 1 moves C up to row 1, and C takes the focus. Deleting row 1 again removes C,
// the last row, so the focus falls back to A. With the list cleared there is no focused item,
// which FocusedTitle gives as "-".
TEST_F(ListViewTest, DeletingTheFocusedRowFocusesAndSelectsTheNextOneOrThePreviousAtTheEnd) {
    Ref<IPlaylist> list = Playlist({"A", "B", "C"});
    TTitleView view(&instance);
    view.SetList(list);
    Select(view, {"B"});
    list->Delete(1);
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(FocusedTitle(view), "C");
    EXPECT_EQ(SelectedTitles(view), (TTitles{"C"}));
    list->Delete(1);
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(FocusedTitle(view), "A");
    EXPECT_EQ(SelectedTitles(view), (TTitles{"A"}));
    test::SaveScreenshot(view, "after-deletes");
    list->Clear();
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(FocusedTitle(view), "-");
}

TEST_F(ListViewTest, ASortedViewAddsRowsInSortOrderAndKeepsItThroughChanges) {
    Ref<IPlaylist> list = Playlist({"C", "A", "B"});
    TTitleView view(&instance);
    // Auto sort is turned on before the header is clicked; the first click then sorts upwards at
    // once, without a drain.
    view.SetAutoSort(true);
    view.SetList(list);
    view.HeaderClicked(0);
    EXPECT_TRUE(view.IsSorted());
    EXPECT_EQ(RowTitles(view), (TTitles{"A", "B", "C"}));
    list->Add(Ref<IInterface>(Item("AB")));
    // The list becomes A, B, AB, C, yet the rows show A, AB, B, C: a sorted view goes by the
    // titles, and a move within the list changes nothing on screen.
    list->Move(0, 3);
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(RowTitles(view), (TTitles{"A", "AB", "B", "C"}));
    view.HeaderClicked(0); // the other direction
    EXPECT_EQ(RowTitles(view), (TTitles{"C", "B", "AB", "A"}));
    test::SaveScreenshot(view, "descending");
}

// Changes anywhere in a long list: the rows follow the list, and rows whose items stay keep
// their selection and the focus.
TEST_F(ListViewTest, RowsFollowChangesAnywhereInALongListAndKeepSelection) {
    std::vector<std::string> titles;
    for (int i = 0; i < 40; ++i) {
        titles.push_back("T" + std::to_string(i));
    }
    Ref<IPlaylist> list = Playlist(titles);
    TTitleView view(&instance);
    view.SetList(list);
    Select(view, {"T0", "T20", "T39"});
    // Held so that a later case can insert the same object a second time and not just an item with
    // an equal title.
    const Ref<IInterface> shared = list->GetListItem(5);
    struct TCase {
        const char* what;
        std::function<void()> change;
    };
    // The cases run in this order on one list, so each index counts in the list the earlier cases
    // left. They are chosen to spare T0, T20 and T39: Delete(10) takes T9, and Delete(0) in the
    // last case takes "new top". Adding or reordering a case means working out the later indexes
    // again.
    const std::vector<TCase> cases = {
        {"insert at the top", [&] { list->Insert(0, Ref<IInterface>(Item("new top"))); }},
        {"insert in the middle", [&] { list->Insert(21, Ref<IInterface>(Item("new middle"))); }},
        {"append", [&] { list->Add(Ref<IInterface>(Item("new end"))); }},
        {"delete in the middle", [&] { list->Delete(10); }},
        {"move down", [&] { list->Move(3, 30); }},
        {"move up", [&] { list->Move(30, 3); }},
        {"the same item a second time", [&] { list->Insert(25, shared); }},
        {"swap neighbours", [&] { list->Move(7, 8); }},
        {"several changes in one update",
         [&] {
             // Begin and end join the three changes into one update, so the view has to work out
             // its rows from the combined result.
             list->BeginUpdate();
             list->Delete(0);
             list->Insert(15, Ref<IInterface>(Item("batch")));
             list->Move(list->GetCount() - 1, 1);
             list->EndUpdate();
         }},
    };
    for (const TCase& c : cases) {
        c.change();
        ASSERT_TRUE(test::DrainEvents(instance));
        EXPECT_EQ(RowTitles(view), Titles(Ref<IBaseList>(list))) << c.what;
        TTitles selected = SelectedTitles(view);
        // Sorted because the question here is which titles are still selected, not in what order
        // they stand.
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, (TTitles{"T0", "T20", "T39"})) << c.what;
        EXPECT_EQ(FocusedTitle(view), "T39") << c.what;
    }
}

// A sorted view puts a few new rows at their places, after rows that sort the same, and a
// cleared list leaves in one removal.
TEST_F(ListViewTest, ASortedViewPlacesNewRowsAfterEqualOnesAndClearsInOneStep) {
    Ref<IPlaylist> list = Playlist({"B", "D", "A", "C"});
    TTitleView view(&instance);
    view.SetAutoSort(true);
    // Here the click comes before the list is bound, so the rows must arrive already sorted.
    view.HeaderClicked(0);
    view.SetList(list);
    Select(view, {"C"});
    // Kept to be recognised by identity, because its title is the same as that of the B already in
    // the list.
    const Ref<IInterface> secondB(Item("B"));
    list->Add(secondB);
    // Inserted at the top of the list, but shown between the second B and C: the sort decides the
    // row.
    list->Insert(0, Ref<IInterface>(Item("BB")));
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(RowTitles(view), (TTitles{"A", "B", "B", "BB", "C", "D"}));
    EXPECT_EQ(ItemIdentity(view.Model().Item(2)), ItemIdentity(secondB)) << "the new B after the old";
    EXPECT_EQ(SelectedTitles(view), (TTitles{"C"}));
    EXPECT_EQ(FocusedTitle(view), "C");
    // Many at once sort the whole again, with the same result.
    list->BeginUpdate();
    // Twenty items titled E and twenty titled B, added in one update.
    for (int i = 0; i < 40; ++i) {
        list->Add(Ref<IInterface>(Item(i % 2 ? "B" : "E")));
    }
    list->EndUpdate();
    ASSERT_TRUE(test::DrainEvents(instance));
    const TTitles rows = RowTitles(view);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    // Row 0 is A, row 1 the first B and row 2 still the second: the whole sort also keeps equal
    // titles in their earlier order and puts the new ones behind them.
    EXPECT_EQ(ItemIdentity(view.Model().Item(2)), ItemIdentity(secondB));
    EXPECT_EQ(FocusedTitle(view), "C");

    QSignalSpy removed(&view.Model(), &QAbstractItemModel::rowsRemoved);
    list->Clear();
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(view.Model().rowCount(), 0);
    // All 46 rows, 4 + 2 + 40, leave with one signal and not one by one.
    EXPECT_EQ(removed.count(), 1);
}

// Dragging rows inside one view moves the selection, in row order, to one block.
TEST_F(ListViewTest, DraggingRowsMovesThemAsOneBlock) {
    struct Case {
        TTitles selected;
        int targetRow;
        bool lower;
        TTitles expected;
    };
    // The lower half of a row means behind it, the upper half before it. A and B dropped on the
    // lower half of D: without them the list is C, D, E, and the block goes in behind D, giving C,
    // D, A, B, E. A row dropped onto itself stays where it is.
    const Case cases[] = {
        {{"A", "B"}, 3, true, {"C", "D", "A", "B", "E"}},  // below D
        {{"D", "E"}, 1, false, {"A", "D", "E", "B", "C"}}, // above B
        {{"B", "D"}, -1, false, {"A", "C", "E", "B", "D"}}, // below every row
        {{"C"}, 2, false, {"A", "B", "C", "D", "E"}},       // onto itself
    };
    // Each case has a new list and view, so the row numbers refer to A to E in their first order.
    for (const Case& c : cases) {
        Ref<IPlaylist> list = Playlist({"A", "B", "C", "D", "E"});
        TTitleView view(&instance);
        // Shown first, because DropOn takes the drop position from the rows' rectangles and the
        // viewport's height.
        view.show();
        view.SetList(list);
        Select(view, c.selected);
        TListDragData data(&view);
        // Qt delivers a drop only where the drag was accepted, so this tells a refused drag from a
        // drop that went wrong.
        EXPECT_TRUE(AcceptsDrag(view, data));
        DropOn(view, c.targetRow, c.lower, data);
        ASSERT_TRUE(test::DrainEvents(instance));
        EXPECT_EQ(Titles(list), c.expected) << c.selected[0] << " to row " << c.targetRow;
        EXPECT_EQ(RowTitles(view), c.expected);
        // The moved rows are still selected, so the user can drag the same block again.
        EXPECT_EQ(SelectedTitles(view).size(), c.selected.size());
        if (c.targetRow == 3) {
            test::SaveScreenshot(view, "dragged-below-D");
        }
    }
}

TEST_F(ListViewTest, ADropFromAnotherViewInsertsCopiesAndAReadOnlyViewRefusesDropsAndEdits) {
    Ref<IPlaylist> source = Playlist({"X", "Y"});
    Ref<IPlaylist> target = Playlist({"A", "B"});
    TTitleView from(&instance);
    TTitleView to(&instance);
    from.SetList(source);
    to.SetList(target);
    to.show();
    Select(from, {"Y"});
    TListDragData data(&from);
    EXPECT_TRUE(AcceptsDrag(to, data));
    // The lower half of A, so the new item goes between A and B.
    DropOn(to, 0, true, data);
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(Titles(target), (TTitles{"A", "Y", "B"}));
    EXPECT_FALSE(SameObject(target->GetListItem(1), source->GetListItem(1))) << "a copy, not the item";
    // A drag between two views leaves its source whole; only a drag inside one view moves the
    // items.
    EXPECT_EQ(Titles(source), (TTitles{"X", "Y"}));
    test::SaveScreenshot(to, "dropped");

    // A list of another class cannot be delivered.
    Ref<IBaseList> other(MakeRef<TBaseList>(&instance, TLockRank{}));
    TTitleView foreign(&instance);
    foreign.SetList(other);
    TListDragData foreignData(&foreign);
    // The plain list is no playlist, so the drag is refused on entering, and asking the view for a
    // playlist throws instead of giving null.
    EXPECT_FALSE(AcceptsDrag(to, foreignData));
    EXPECT_THROW(foreign.GetData(InterfaceTraits<IPlaylist>::iid), EOndavera);

    // The data that was accepted above is now refused, so the difference lies in the read-only
    // flag alone.
    to.SetReadOnly(true);
    EXPECT_FALSE(AcceptsDrag(to, data));
    DropOn(to, 0, true, data);
    TListDragData self(&to);
    Select(to, {"A"});
    // A move inside the view would also change the list, by putting A at the end, so that way in
    // is tried too.
    DropOn(to, 2, true, self);
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(Titles(target), (TTitles{"A", "Y", "B"}));
    // Opened first so that the entries are looked at as the user would find them.
    to.PopupMenu();
    EXPECT_TRUE(to.CopyAction()->isVisible());
    EXPECT_FALSE(to.CutAction()->isVisible());
    EXPECT_FALSE(to.PasteAction()->isVisible());
    EXPECT_FALSE(to.DeleteAction()->isVisible());
    // Hiding the entries is not enough: the action, Cut and Paste are called directly, as a key or
    // other code could, and the list must stay as it is.
    to.DeleteAction()->trigger();
    to.Cut();
    to.Paste();
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(Titles(target), (TTitles{"A", "Y", "B"}));
}

TEST_F(ListViewTest, CopyCutAndPasteGoThroughTheListClassFormatAndAForeignFormatDisablesPaste) {
    Ref<IPlaylist> list = Playlist({"A", "B", "C"});
    TTitleView view(&instance);
    view.SetList(list);
    EXPECT_EQ(view.ClipboardFormat(), "Ondavera Playlist");
    // Selects A and C without B, so the copy has a gap to close. They are pasted side by side.
    Select(view, {"A", "C"});
    view.PopupMenu();
    EXPECT_TRUE(view.CopyAction()->isEnabled());
    view.Copy();
    EXPECT_TRUE(ClipboardHasFormat("Ondavera Playlist"));
    // The plain text on the clipboard is the same text as in the list's own format, so it can also
    // be pasted into a text editor.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), ClipboardGetText("Ondavera Playlist"));

    // Paste goes before the focused row.
    Select(view, {"B"});
    view.PopupMenu();
    EXPECT_TRUE(view.PasteAction()->isEnabled());
    view.PasteAction()->trigger();
    ASSERT_TRUE(test::DrainEvents(instance));
    // The block A, C stands before the B that had the focus: A, then A, C, then B, C.
    EXPECT_EQ(Titles(list), (TTitles{"A", "A", "C", "B", "C"}));

    Select(view, {"B"});
    view.Cut();
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(Titles(list), (TTitles{"A", "A", "C", "C"}));
    // Cut has moved the focus to a neighbour and selected it. Without clearing, Paste would go
    // before that row and not to the end.
    view.selectionModel()->clearSelection();
    view.Paste(); // nothing selected: at the end
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(Titles(list), (TTitles{"A", "A", "C", "C", "B"}));
    test::SaveScreenshot(view, "pasted");

    // Another list class's data: Paste is off and inserts nothing.
    TClipboardWriter writer;
    // Commit replaces the whole clipboard, so the playlist text from the cut is gone. That is why
    // reading it below throws.
    writer.SetFormatText("Ondavera ActionList", "<ActionList/>");
    writer.SetText("<ActionList/>");
    writer.Commit();
    view.PopupMenu();
    EXPECT_FALSE(view.PasteAction()->isEnabled());
    // Called past the disabled menu entry, to show that Paste itself checks the format.
    view.Paste();
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(list->GetCount(), 5);
    EXPECT_THROW(ClipboardGetText("Ondavera Playlist"), EOndavera);

    // The Delete entry takes the selection out.
    Select(view, {"B"});
    view.PopupMenu();
    ASSERT_TRUE(view.DeleteAction()->isEnabled());
    view.DeleteAction()->trigger();
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(Titles(list), (TTitles{"A", "A", "C", "C"}));
}

TEST_F(ListViewTest, FileListsOnTheClipboardAreWholeAndAnEmptyOneChangesNothing) {
    // 7 + 300 + 4 = 311 characters, which must come back uncut.
    const std::string longName = "/music/" + std::string(300, 'x') + ".mp3";
    ClipboardSetFiles({"/music/one.mp3", longName});
    ASSERT_TRUE(ClipboardHasFiles());
    EXPECT_EQ(ClipboardGetFiles(), (std::vector<std::string>{"/music/one.mp3", longName}));
    // An empty list is ignored and does not empty the clipboard: the two files from before are
    // still there.
    ClipboardSetFiles({});
    EXPECT_EQ(ClipboardGetFiles().size(), 2u);
    QApplication::clipboard()->clear();
    EXPECT_FALSE(ClipboardHasFiles());
    EXPECT_THROW(ClipboardGetFiles(), EOndavera);
}

// Without a list, GetSelection throws while SupportsData answers false, so code that is unsure can
// ask first.
TEST_F(ListViewTest, AnUnboundViewHasNoSelectionToGive) {
    TTitleView view(&instance);
    EXPECT_THROW(view.GetSelection(), EOndavera);
    EXPECT_FALSE(view.SupportsData(InterfaceTraits<IPlaylist>::iid));
    Ref<IPlaylist> list = Playlist({"A"});
    view.SetList(list);
    // Unbinding empties the rows and ends the link: the B added to the old list afterwards must
    // not appear.
    view.SetList(nullptr);
    list->Add(Ref<IInterface>(Item("B")));
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(view.Model().rowCount(), 0);
}

} // namespace
} // namespace ondavera

namespace ondavera {
namespace {

// A view whose title cells move with their rows as pixels after an insert or removal above
// them, and whose numbers follow the rows' places.
class TNumberedTitleView : public TPersistentListTreeView {
public:
    // Two columns: the number, which changes when rows come or go above it, and the title, which
    // does not.
    explicit TNumberedTitleView(IInstanceData* instance) : TPersistentListTreeView(nullptr, instance) {
        Columns() = QStringList{"#", "Title"};
        resize(240, 200);
    }
    QString CellText(const Ref<IInterface>& item, int column) const override {
        if (column == 0) {
            // The number comes from the item's place in the list, not from its row. When the list
            // has changed and the rows have not caught up, a painted number is already the new
            // one.
            return QString::number(List()->IndexOf(item) + 1);
        }
        return QString::fromStdString(Query<IPlaylistItem>(item)->GetTitle());
    }
    // Tells the view that column 0 changes with the row's place. After an insert above, its cells
    // have to be painted again even though the title cells can be moved as they are.
    bool ColumnFollowsPlace(int column) const override { return column == 0; }
};

// A view whose numbers show the rows' places while the rows mirror the list, so they keep their
// pixels when rows come or go above them; items titled with a star put an image in front of
// their number.
class TRowNumberedTitleView final : public TNumberedTitleView {
public:
    using TNumberedTitleView::TNumberedTitleView;
    // While the rows mirror the list the number is row + 1, without a search, and stays right for
    // the place on screen whichever item moves into it. Otherwise the base class looks the item up
    // in the list.
    QString RowCellText(int row, int column) const override {
        if (column == 0 && RowsMirrorList()) {
            return QString::number(row + 1);
        }
        return TNumberedTitleView::RowCellText(row, column);
    }
    // Qt paints a colour given as decoration as a small filled square. It belongs to the item and
    // has to move with it, although the number beside it stays in place.
    QVariant CellDecoration(const Ref<IInterface>& item, int column) const override {
        if (column == 0 && Query<IPlaylistItem>(item)->GetTitle().starts_with("*")) {
            return QColor(Qt::red);
        }
        return {};
    }
    // Column 0 is still reported as following the place by the base class; this adds that its text
    // depends on the row number alone.
    bool ColumnNumbersRows(int column) const override { return column == 0; }
};

// Whether what the window shows is what a full repaint paints, once the pending repaints ran;
// a difference is saved as screenshots.
bool ShowsAFullRepaint(QWidget& view, const std::string& what) {
    // Runs the repaints that are waiting, so that the screen shows the result of the view's own
    // partial updates.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    // The first picture reads the pixels on screen, the second has the widget paint itself anew.
    // Both are brought to one format, because QImage counts images of different formats as
    // unequal.
    const QImage shown = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage painted = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown != painted) {
        test::SaveScreenshot(shown, "stale-" + what);
        test::SaveScreenshot(painted, "fresh-" + what);
    }
    return shown == painted;
}

// After a change only what differs is repainted: what the window shows must still be what a
// full repaint paints, wherever the change lands, with rows selected above and below it and
// the focus in the view.
template <class TView> void CheckEachChangeShowsAFullRepaint(test::TListFixture& fixture, const char* name) {
    // Adds the view's name to each failure, since the same cases run for three classes.
    SCOPED_TRACE(name);
    std::vector<std::string> titles;
    for (int i = 0; i < 60; ++i) {
        titles.push_back("T" + std::to_string(i));
    }
    Ref<IPlaylist> list = fixture.Playlist(titles);
    TView view(&fixture.instance);
    view.SetList(list);
    view.show();
    // Until the window is exposed nothing has been painted on screen, and the comparison would
    // have no picture to look at.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    view.setFocus();
    EXPECT_TRUE(view.hasFocus());
    // Focus and selection at row 28 and a second selected row at 33, with row 30 in the middle:
    // changes between, above and below them can then each be tried.
    view.setCurrentIndex(view.Model().index(28, 0));
    view.selectionModel()->select(view.Model().index(33, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.scrollTo(view.Model().index(30, 0), QAbstractItemView::PositionAtCenter);
    ASSERT_TRUE(test::DrainEvents(fixture.instance));
    const int top = view.indexAt(QPoint(2, 2)).row();
    // The fixed indexes in the cases count on this: rows 1 and 3 must lie above the shown part.
    ASSERT_GT(top, 20);
    auto several = [&](int count) {
        Ref<IPlaylist> more = fixture.Playlist({});
        for (int i = 0; i < count; ++i) {
            more->Add(Ref<IInterface>(fixture.Item("many " + std::to_string(i))));
        }
        return Ref<IBaseList>(more);
    };
    // Deletes at the same index each time, as the next row moves up into it, and in one update, so
    // the view sees the rows go as one block.
    auto deleteRows = [&](int index, int count) {
        list->BeginUpdate();
        for (int i = 0; i < count; ++i) {
            list->Delete(index);
        }
        list->EndUpdate();
    };
    struct TCase {
        const char* what;
        std::function<void()> change;
    };
    // The cases share one list and one view and run in this order, so the selection, the scroll
    // position and the row numbers carry over. Where the focus or the top row matters, the case
    // asks the view for it; fixed numbers fit the state left by the cases before.
    const std::vector<TCase> cases = {
        {"insert among the shown rows", [&] { list->Insert(31, Ref<IInterface>(fixture.Item("shown"))); }},
        {"insert below the shown rows", [&] { list->Insert(55, Ref<IInterface>(fixture.Item("below"))); }},
        {"insert above the shown rows", [&] { list->Insert(3, Ref<IInterface>(fixture.Item("above"))); }},
        {"insert across the top row", [&] { list->InsertList(top, several(3)); }},
        {"insert more rows than are shown", [&] { list->InsertList(32, several(20)); }},
        {"delete among the shown rows", [&] { list->Delete(32); }},
        {"delete above the shown rows", [&] { list->Delete(1); }},
        {"delete rows among and below the shown ones", [&] { deleteRows(33, 12); }},
        {"delete the focused row", [&] { list->Delete(view.currentIndex().row()); }},
        {"delete the focused row with the one above it", [&] { deleteRows(view.currentIndex().row() - 1, 2); }},
        {"delete the selected rows", [&] { view.ExtractSelection(); }},
        {"select a row below, insert above it",
         [&] {
             // The row three below the focus is selected first and the item then goes in one below
             // the focus, so the selected row is pushed down from +3 to +4 and its highlight must
             // go with it.
             view.selectionModel()->select(view.Model().index(view.currentIndex().row() + 3, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
             list->Insert(view.currentIndex().row() + 1, Ref<IInterface>(fixture.Item("over the selection")));
         }},
        {"move within the shown rows", [&] { list->Move(33, 30); }},
        {"rename a shown row's item in one update with an insert",
         [&] {
             // Both changes arrive together: row 29 above the insert needs new text while the rows
             // from 34 on move.
             list->BeginUpdate();
             Query<IPlaylistItem>(list->GetListItem(29))->SetTitle("renamed");
             list->Insert(34, Ref<IInterface>(fixture.Item("with rename")));
             list->EndUpdate();
         }},
        {"rename a row below an insert in one update",
         [&] {
             // The renamed item is at 35 when its title changes and at 36 after the insert at 31.
             // Repainting row 35 alone would leave the old title on screen.
             list->BeginUpdate();
             Query<IPlaylistItem>(list->GetListItem(35))->SetTitle("renamed below");
             list->Insert(31, Ref<IInterface>(fixture.Item("above the rename")));
             list->EndUpdate();
         }},
        {"rename a row below a removal, then remove, without painting between",
         [&] {
             // The drain passes the rename on to the view, but its repaint is still waiting when
             // row 32 goes. The stale cell moves from 36 to 35, and the waiting repaint has to
             // cover it there.
             Query<IPlaylistItem>(list->GetListItem(36))->SetTitle("renamed before");
             ASSERT_TRUE(test::DrainEvents(fixture.instance));
             list->Delete(32);
         }},
        {"insert with the first column hidden",
         [&] {
             // With the number column hidden, the title is the first thing shown, so nothing may
             // rely on column 0 having a width.
             view.setColumnHidden(0, true);
             list->Insert(32, Ref<IInterface>(fixture.Item("first hidden")));
         }},
        {"delete with the first column shown again",
         [&] {
             view.setColumnHidden(0, false);
             list->Delete(30);
         }},
        {"delete the rows at the end, the view scrolls back",
         [&] {
             list->BeginUpdate();
             // Takes rows from the end until 36 are left; the view then has to scroll back to keep
             // its area filled.
             while (list->GetCount() > 36) {
                 list->Delete(list->GetCount() - 1);
             }
             list->EndUpdate();
         }},
        {"append", [&] { list->Add(Ref<IInterface>(fixture.Item("end"))); }},
        {"delete the last row", [&] { list->Delete(list->GetCount() - 1); }},
        {"insert above a row with an image in its number cell",
         [&] {
             // The star is drained first, so the image is in place before the insert moves its row
             // from 34 to 35.
             Query<IPlaylistItem>(list->GetListItem(34))->SetTitle("*starred");
             ASSERT_TRUE(test::DrainEvents(fixture.instance));
             list->Insert(33, Ref<IInterface>(fixture.Item("*over the star")));
         }},
        {"delete above a row with an image in its number cell", [&] { list->Delete(32); }},
        {"select and focus rows below, insert above them",
         [&] {
             // Counted from the top shown row, so the rows are in sight whatever the earlier cases
             // did. NoUpdate moves the focus without selecting, which leaves the selected row at
             // +2 and the focused one at +3, both below the insert.
             const int row = view.indexAt(QPoint(2, 2)).row() + 4;
             view.selectionModel()->select(view.Model().index(row + 2, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
             view.selectionModel()->setCurrentIndex(view.Model().index(row + 3, 0), QItemSelectionModel::NoUpdate);
             ASSERT_TRUE(test::DrainEvents(fixture.instance));
             list->Insert(row, Ref<IInterface>(fixture.Item("over the focus")));
         }},
        {"paint while the list is ahead of the rows, then insert",
         [&] {
             list->Insert(view.indexAt(QPoint(2, 2)).row() + 2, Ref<IInterface>(fixture.Item("ahead")));
             // Paints before the drain, when the list holds the new item and the rows do not yet.
             // Numbers taken from the list are then ahead of the rows, and the following updates
             // must correct each such cell.
             view.viewport()->repaint();
             ASSERT_TRUE(test::DrainEvents(fixture.instance));
             QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
             list->Insert(view.indexAt(QPoint(2, 2)).row() + 1, Ref<IInterface>(fixture.Item("after the lag")));
         }},
        {"delete the focused first row, the one below it selected already",
         [&] {
             // The focus passes to the row below, which is selected already. Its selection does
             // not change, so the changed focus alone has to bring the repaint.
             view.scrollToTop();
             view.setCurrentIndex(view.Model().index(0, 0));
             view.selectionModel()->select(view.Model().index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
             ASSERT_TRUE(test::DrainEvents(fixture.instance));
             QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
             list->Delete(0);
         }},
    };
    for (const TCase& c : cases) {
        c.change();
        ASSERT_TRUE(test::DrainEvents(fixture.instance));
        // The titles are checked before the pixels, which tells wrong rows from right rows painted
        // wrongly.
        EXPECT_EQ(test::TListFixture::RowTitles(view), test::TListFixture::Titles(Ref<IBaseList>(list))) << c.what;
        EXPECT_TRUE(ShowsAFullRepaint(view, std::string(name) + "-" + c.what)) << c.what;
    }
    test::SaveScreenshot(view, std::string("after-changes-") + name);
}

// The same changes for three ways of numbering: no number column, numbers that belong to the
// items' places, and numbers that stay put on screen while the rows move.
TEST_F(ListViewTest, WhatTheWindowShowsAfterAChangeIsAFullRepaint) {
    CheckEachChangeShowsAFullRepaint<TTitleView>(*this, "rows repainted");
    CheckEachChangeShowsAFullRepaint<TNumberedTitleView>(*this, "rows moved as pixels");
    CheckEachChangeShowsAFullRepaint<TRowNumberedTitleView>(*this, "numbers kept in place");
}

// Rows that bring the scroll bar narrow the stretched column, and rows that take it away widen
// it again: the header shows the new widths.
TEST_F(ListViewTest, TheHeaderShowsAStretchedColumnNarrowedAndWidenedByTheScrollBar) {
    Ref<IPlaylist> list = Playlist({"A", "B", "C"});
    TNumberedTitleView view(&instance);
    view.SetList(list);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(test::DrainEvents(instance));
    // Checked before any change, so that a difference found later comes from the scroll bar and
    // not from the first painting.
    ASSERT_TRUE(ShowsAFullRepaint(view, "header-before"));
    const int wide = view.header()->sectionSize(1);
    Ref<IPlaylist> more = Playlist({});
    for (int i = 0; i < 20; ++i) {
        more->Add(Ref<IInterface>(Item("more " + std::to_string(i))));
    }
    // 23 rows do not fit into the view's height of 200, so the vertical scroll bar appears and
    // takes its width from the title column.
    list->InsertList(1, Ref<IBaseList>(more));
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_LT(view.header()->sectionSize(1), wide);
    EXPECT_TRUE(ShowsAFullRepaint(view, "header-scroll-bar-came"));
    list->BeginUpdate();
    // Removes at place 1 until three rows are left: the twenty added ones go, and A, B and C
    // remain as before.
    while (list->GetCount() > 3) {
        list->Delete(1);
    }
    list->EndUpdate();
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(view.header()->sectionSize(1), wide);
    EXPECT_TRUE(ShowsAFullRepaint(view, "header-scroll-bar-went"));
}

TEST_F(ListViewTest, KeysOfTheMenuWorkWhileItIsClosedAndAnItemChangeRepaintsItsRow) {
    Ref<IPlaylist> list = Playlist({"A", "B", "C"});
    TTitleView view(&instance);
    view.SetList(list);
    view.show();
    Select(view, {"B"});
    // The menu has not been opened, so the key must reach the action without it.
    QTest::keyClick(&view, Qt::Key_Delete);
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(Titles(list), (TTitles{"A", "C"}));
    Select(view, {"A"});
    QTest::keyClick(&view, Qt::Key_Delete, Qt::ShiftModifier); // Cut
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(Titles(list), (TTitles{"C"}));
    // Cutting A left the focus on C, and Paste goes before the focused row, so the order is A, C
    // again.
    QTest::keyClick(&view, Qt::Key_Insert, Qt::ShiftModifier); // Paste
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(Titles(list), (TTitles{"A", "C"}));

    // The changed item's row is told to repaint; the rows stay.
    QSignalSpy changed(&view.Model(), &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&view.Model(), &QAbstractItemModel::rowsRemoved);
    Query<IPlaylistItem>(list->GetListItem(1))->SetTitle("C2");
    ASSERT_TRUE(test::DrainEvents(instance));
    // At least one signal, as the number is not fixed; what matters is that no row was removed for
    // a changed title.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(view.Model().data(view.Model().index(1, 0), Qt::DisplayRole).toString().toStdString(), "C2");
    test::SaveScreenshot(view, "item-changed");

    // The key that deleted a row above must now leave both items in the list.
    view.SetReadOnly(true);
    Select(view, {"A"});
    QTest::keyClick(&view, Qt::Key_Delete);
    ASSERT_TRUE(test::DrainEvents(instance));
    EXPECT_EQ(list->GetCount(), 2);
}

} // namespace
} // namespace ondavera
