// The playlist view over a real playback control on fake outputs: the test moves each
// source's time line, waits until the engine is idle, then lets the view handle its messages.

#include "core/log/logger.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/item_dialogs.h"
#include "gui/framework/qt_colors.h"
#include "gui/lists/clipboard.h"
#include "gui/lists/text_playlist_view.h"
#include "gui/playlist/playlist_view.h"
#include "gui/support/modal_script.h"
#include "list_fixture.h"
#include "playlist/containers/container_item.h"
#include "playout/playback_control.h"
#include "playout/player_fixtures.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace ondavera::test {
namespace {

using TTitles = std::vector<std::string>;

// The dialogs the view opens, recorded instead of shown.
class TDialogRecorder {
public:
    // The handlers capture this, so the recorder must stay in place and alive while the dialog
    // table points to it. A test creates it just before the steps it watches, because dialogs
    // opened earlier leave no entry in calls.
    TDialogRecorder() {
        // The table is copied before any entry changes, and d is a reference to the shared table,
        // so the assignments below take effect for the whole program until the destructor puts the
        // copy back.
        saved_ = ItemDialogs();
        auto& d = ItemDialogs();
        d.ShowEditItemForm = [this](QWidget*, IInstanceData*, const Ref<IPlaylistItem>& item) {
            calls.push_back("Properties " + item->GetTitle());
        };
        // Besides the text, this handler keeps the item itself. For a selection of several rows
        // the view hands over a container built for the occasion, and last holds a reference so
        // that the test can look inside it after the action has returned.
        d.ShowEditItemFormPFL = [this](QWidget*, IInstanceData*, const Ref<IPlaylistItem>& item, bool playing) {
            calls.push_back("PFL " + item->GetTitle() + (playing ? " playing" : ""));
            last = item;
        };
        d.CloseEditItemForm = [this](const Ref<IPlaylistItem>& item) { calls.push_back("Close " + item->GetTitle()); };
        d.ToggleEditItemForm = [this](QWidget*, IInstanceData*, const Ref<IPlaylistItem>& item, bool) {
            calls.push_back("Toggle " + item->GetTitle());
        };
        // Messages are recorded without a prefix, unlike the entries above, so a test compares the
        // entry with the bare message text.
        d.ShowMessage = [this](QWidget*, const std::string& text) { calls.push_back(text); };
    }
    // Recorders must be destroyed in the reverse order of their creation if they ever nest, since
    // each one puts back the table it found.
    ~TDialogRecorder() { ItemDialogs() = saved_; }
    std::vector<std::string> calls;
    Ref<IPlaylistItem> last;

private:
    TItemDialogs saved_;
};

// Holds a playback control and a view on it, both made on demand. A test writes its settings
// first, then calls Create, adds its items and calls Show. Members used here but not declared
// here, such as instance_, config_, playback_ and remote_, come from the base class.
class PlaylistViewTest : public PlayerTest {
protected:
    PlaylistViewTest() {
        InstallPlaylistModel();
        RegisterCoreClasses(instance_.Factory());
        logger_ = MakeRef<TLogger>(&instance_);
        instance_.SetLogger(Ref<ILogger>(logger_.get()));
        config_->WriteInteger("Ondavera", "Playlist0", "MaxHistoryCount", 100);
    }
    // Containers hear their inner lists on the window thread: drained with Qt's events.
    ~PlaylistViewTest() override {
        // The view goes before the control it shows, and each release is followed by a Sync so
        // that events still queued for the released objects are handled while the instance exists.
        // The logger is taken out last and therefore stays available during both drains.
        view_.reset();
        Sync();
        control_ = nullptr;
        Sync();
        instance_.SetLogger(nullptr);
    }

    // The index counts from 0 and picks the numbered settings section, so index 0 goes with
    // "Playlist0". Command texts count from 1 and address the same playlist as "PLAYLIST 1".
    void Create(int index = 0) {
        control_ = MakeRef<TPlaybackControl>(&instance_, index);
        control_->AddObserver(recorder_->Handle());
    }
    // Builds the view but does not open its window; tests that need keyboard focus or real clicks
    // call show() themselves. When called again, the new view is constructed before the old one is
    // destroyed, so for a moment both are attached to the control.
    void Show() {
        view_ = std::make_unique<TPlaybackTreeView>(nullptr, Ref<IPlaybackControl>(control_), &instance_);
        view_->resize(720, 420);
        Sync();
    }
    // The engine first, then what the view was told.
    void Sync() {
        // The first drain may start action runs, and runs that finish may post new events. Hence
        // the join in the middle and the second drain; without it a test could look at a view that
        // has not yet heard of the last change.
        DrainEvents(instance_);
        JoinActionRuns(&instance_);
        DrainEvents(instance_);
    }
    // By default an item hands over at 8 s and fades out from 9 s. The item is added without a
    // Sync, so the caller must call Sync or Show before it looks at rows.
    Ref<IPlaylistItem> Item(const std::string& title, TTimeValue startNext = Ms(8000), TTimeValue ramp = Ms(0),
                            TTimeValue fadeOut = Ms(9000)) {
        Ref<IFilePlaylistItem> item = NewItem(Ms(0), fadeOut);
        item->SetTitle(title);
        item->SetFilename(title + ".wav");
        item->SetCuePosition(ptStartNext, startNext);
        // A ramp of zero means that no ramp cue is set at all, rather than one placed at the start
        // of the item.
        if (ramp > Ms(0)) {
            item->SetCuePosition(ptRamp1, ramp);
        }
        control_->Add(Ref<IInterface>(item));
        return Ref<IPlaylistItem>(item);
    }
    TPlayerControl& Player(int index) { return *control_->GetPlayer(index); }
    // Moves the time line of the source on that player and then waits for the consequences, such
    // as the next player starting. Players count from 0 here, but from 1 in command texts.
    void PlayTo(int player, TTimeValue position) {
        SourceOf(Player(player))->PlayTo(position);
        Sync();
    }
    // Automation is switched on before it is told to play. After the Sync the first item is on air
    // on player 0, which the tests rely on when they move that player's source.
    void StartAutomation() {
        control_->SetAutomation(true);
        control_->AutomationPlay();
        Sync();
    }
    // The command text as the remote controller hands it to every listener.
    void Command(const std::string& text) {
        remote_->ExecuteCommand(text);
        Sync();
    }
    // Reads the playlist itself, while RowTitles reads the view. Comparing the two shows that the
    // view has followed the list.
    TTitles Titles() { return TListFixture::Titles(Ref<IBaseList>(control_)); }
    // With duplicate titles the first row wins. An unknown title gives the number of rows, which
    // is one past the last valid row and not -1, so callers must pass a title that is there.
    int Row(const std::string& title) {
        const auto titles = TListFixture::RowTitles(*view_);
        return static_cast<int>(std::find(titles.begin(), titles.end(), title) - titles.begin());
    }
    Ref<IPlaylistItem> RowItem(const std::string& title) {
        return Query<IPlaylistItem>(view_->Model().Item(Row(title)));
    }
    // A pixel of the row's "End" cell, away from any text.
    QColor RowPixel(const QImage& image, const std::string& title) {
        // visualRect answers in viewport coordinates, but the screenshot covers the whole view
        // with its header, so the point is mapped to the view. Three pixels in from the corner
        // keeps it clear of the cell's edge.
        const QRect cell = view_->visualRect(view_->Model().index(Row(title), TPlaybackTreeView::colEnd));
        const QPoint at = view_->viewport()->mapTo(view_.get(), QPoint(cell.left() + 3, cell.top() + 3));
        return image.pixelColor(at);
    }

    Ref<TLogger> logger_;
    Ref<TPlaybackControl> control_;
    std::unique_ptr<TPlaybackTreeView> view_;
};

TEST_F(PlaylistViewTest, AutomationShowsHistoryPlayingAndNextInTheSkinsColours) {
    // The colours differ from one another, so a single pixel tells which rule painted a row. They
    // are stored before the view is built.
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"AlternateRowColor", "#0000FF"}, {"PlayingRowColor", "#FF0000"}, {"NextRowColor", "#00C000"},
             {"HistoryRowColor", "#C0C0C0"}, {"MusicRowColor", "#FFFF00"}, {"TitleFontSize", "11"}}) {
        config_->WriteString("skin", "Playlist", key, value);
    }
    // The numbered section overrides the general one.
    config_->WriteString("skin", "Playlist0", "MusicRowColor", "#FFFFC0");
    Create();
    Item("A");
    Item("B");
    Item("C");
    Ref<IPlaylistItem> fixed = Item("D");
    Ref<IPlaylistItem> music = Item("E");
    music->SetItemType(pitMusic);
    // D is tied to a clock time, while the other items follow from their predecessors. That
    // difference gives the two prefixes checked further down.
    fixed->SetStartTime(sttFixed, EncodeTime(23, 59, 0, 0));
    Show();
    // These options are switched off so that the row colours can be measured by themselves.
    // Changing the set alters just a field; ApplyGUIOptions brings the view in line with it.
    view_->GUIOptions.Exclude(plgoPlayerColors);
    view_->GUIOptions.Exclude(plgoPlayerName);
    view_->ApplyGUIOptions();

    StartAutomation();
    PlayTo(0, Ms(8000));  // B starts at A's start-next point
    PlayTo(0, Ms(10000)); // A ends and goes to the history; its player takes C
    ASSERT_EQ(Player(1).GetState(), psPlaying);
    // B now stands at 4 s and fades out at 9 s, which leaves 9 - 4 = 5 s. This is the "0:05"
    // expected as its duration text below.
    SourceOf(Player(1))->PlayTo(Ms(4000));
    Sync();
    view_->UpdateOverlay();
    EXPECT_EQ(view_->StateText(RowItem("B")), "ON AIR");
    EXPECT_EQ(view_->StateText(RowItem("C")), "NEXT");
    EXPECT_EQ(view_->StateText(RowItem("D")), "");
    // A has left its player, so its row state is the same as that of an item that was never
    // loaded. The history flag is what tells the two apart.
    EXPECT_EQ(view_->GetRowState(RowItem("A")), psEmpty);
    EXPECT_TRUE(RowItem("A")->GetHistoryFlag());
    // Backtiming: the playing item shows its real start, the fixed one its fixed time.
    EXPECT_EQ(view_->StartTimeText(RowItem("D")).substr(0, 2), "= ");
    EXPECT_EQ(view_->StartTimeText(RowItem("E")).substr(0, 2), "+ ");
    EXPECT_EQ(view_->DurationText(RowItem("B")), "0:05") << "remaining time to the fade-out of the playing item";

    // The playing row makes room for its bar.
    EXPECT_EQ(view_->MeasureRow(RowItem("B")) - view_->MeasureRow(RowItem("C")), view_->ProgressBarHeight + 4);
    const QImage image = SaveScreenshot(*view_, "automation");
    // Rows count from 0: A, C and E are even, B and D are odd and would take the alternate colour.
    // E must show #FFFFC0 from the numbered section; the general #FFFF00 differs from it in the
    // blue part alone.
    EXPECT_TRUE(ColorNear(RowPixel(image, "A"), QColor(0xC0, 0xC0, 0xC0)));
    EXPECT_TRUE(ColorNear(RowPixel(image, "B"), QColor(0xFF, 0, 0))) << "B is on an odd row, but playing comes later";
    EXPECT_TRUE(ColorNear(RowPixel(image, "C"), QColor(0, 0xC0, 0)));
    EXPECT_TRUE(ColorNear(RowPixel(image, "D"), QColor(0, 0, 0xFF))) << "the fourth row is odd";
    EXPECT_TRUE(ColorNear(RowPixel(image, "E"), QColor(0xFF, 0xFF, 0xC0)));
    // The bar under B: something other than the row colour near its bottom.
    const QRect title = view_->visualRect(view_->Model().index(Row("B"), TPlaybackTreeView::colTitle));
    const QPoint bar = view_->viewport()->mapTo(view_.get(), QPoint(title.left() + 6, title.bottom() - 8));
    EXPECT_FALSE(ColorNear(image.pixelColor(bar), QColor(0xFF, 0, 0)));

    // The row colour follows a change of state: C starts and B fades.
    PlayTo(1, Ms(8000));
    const QImage later = SaveScreenshot(*view_, "next-started");
    EXPECT_TRUE(ColorNear(RowPixel(later, "C"), QColor(0xFF, 0, 0)));
}

// Whether any pixel of `area` has exactly that colour.
bool Shows(const QImage& image, const QRect& area, const QColor& color) {
    // Clipping to the image keeps pixelColor inside its valid range. If nothing is left, right()
    // and bottom() lie one below left() and top(), the loops do not run and the answer is false.
    const QRect inside = area.intersected(image.rect());
    // QRect's bottom() and right() are the last pixels inside the rectangle, so the loops include
    // them. With < a rectangle of one pixel, as many callers pass, would never be looked at.
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (image.pixelColor(x, y).rgb() == color.rgb()) {
                return true;
            }
        }
    }
    return false;
}

// Each of the tree's fifteen skin colours paints what it names, in the state that shows it.
TEST_F(PlaylistViewTest, TheSkinsTreeColoursPaintWhatTheyName) {
    struct TKey {
        const char* key;
        QColor color;
    };
    // The fifteen values are pairwise different and unusual, so an exact match points to one key
    // and is unlikely to come from a default palette.
    const TKey keys[] = {
        {"BorderColor", QColor(0x11, 0x22, 0x33)},          {"DisabledColor", QColor(0x99, 0x10, 0x10)},
        {"DropMarkColor", QColor(0x10, 0x99, 0x10)},        {"DropTargetBorderColor", QColor(0x10, 0x10, 0x99)},
        {"DropTargetColor", QColor(0xEE, 0xEE, 0x10)},      {"FocusedSelectionBorderColor", QColor(0x99, 0x10, 0x99)},
        {"FocusedSelectionColor", QColor(0x10, 0x99, 0x99)}, {"GridLineColor", QColor(0x55, 0x44, 0x33)},
        {"HeaderHotColor", QColor(0xEE, 0x10, 0x80)},       {"HotColor", QColor(0x80, 0x10, 0xEE)},
        {"SelectionRectangleBlendColor", QColor(0x10, 0xEE, 0x10)},
        {"SelectionRectangleBorderColor", QColor(0xEE, 0x80, 0x10)},
        {"TreeLineColor", QColor(0x10, 0x80, 0xEE)},        {"UnfocusedSelectionBorderColor", QColor(0x66, 0x10, 0x33)},
        {"UnfocusedSelectionColor", QColor(0xCC, 0xAA, 0x10)},
    };
    std::map<std::string, QColor> color;
    for (const TKey& k : keys) {
        config_->WriteColor("skin", "Playlist", k.key, FromQColor(k.color));
        color[k.key] = k.color;
    }
    config_->WriteString("skin", "Playlist", "GridLineStyle", "solid");
    Create();
    Ref<IPlaylistItem> a = Item("A");
    // The long comment gives A a second line once it is expanded, and the tree line checked below
    // is drawn beside it.
    a->SetComment("A comment long enough to take a second line below the title in the title column");
    Item("B");
    Item("C");
    Ref<IPlaylistItem> d = Item("D");
    d->SetDisabled(true);
    Show();
    // The extra height leaves empty space under the four rows, where the selection rectangle
    // starts later in the test.
    view_->resize(720, 600);
    view_->show();
    // Comments start collapsed, so one toggle expands this one.
    view_->ToggleComment(a);
    Sync();
    test::ProcessQtEvents();
    QWidget* viewport = view_->viewport();
    // Gives the full width of a row in the coordinates of the view, which are those of the
    // screenshots. Column 0 supplies just the top and the height.
    const auto rowRect = [&](const std::string& title) {
        const QRect cell = view_->visualRect(view_->Model().index(Row(title), 0));
        return QRect(viewport->mapTo(view_.get(), QPoint(0, cell.top())), QSize(viewport->width(), cell.height()));
    };
    const auto cellRect = [&](const std::string& title, int column) {
        const QRect cell = view_->visualRect(view_->Model().index(Row(title), column));
        return QRect(viewport->mapTo(view_.get(), cell.topLeft()), cell.size());
    };
    // One pixel, two to the right of the cell's left edge and halfway down, so the sample is the
    // cell's background and not its border.
    const auto mid = [](const QRect& r) { return QRect(r.left() + 2, r.center().y(), 1, 1); };
    std::set<std::string> seen;
    // Notes the key as well as checking it. The test ends by comparing the number of noted keys
    // with the table, so a colour added there without a check makes the test fail. The key must be
    // spelled as in the table, since the map would silently create an entry for an unknown one.
    const auto expect = [&](const QImage& image, const char* key, const QRect& area) {
        EXPECT_TRUE(Shows(image, area, color[key])) << key;
        seen.insert(key);
    };

    // With the focus: frame, grid, disabled text, the comment's tree line and a selected row.
    view_->selectionModel()->select(view_->Model().index(Row("B"), 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view_->activateWindow();
    view_->setFocus();
    // The window system grants activation some time later, so the test waits up to 5 s. It stops
    // if the focus never comes, because the focused colours below would then mean nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view_->hasFocus(); }, 5000));
    QImage image = SaveScreenshot(*view_, "focused");
    expect(image, "BorderColor", QRect(0, view_->height() / 2, 1, 1));
    expect(image, "GridLineColor", QRect(rowRect("C").left() + 20, rowRect("C").bottom(), 200, 1));
    expect(image, "DisabledColor", cellRect("D", TPlaybackTreeView::colTitle));
    const QRect main = cellRect("A", view_->MainColumn());
    // The line is sought in a strip one pixel wide, 11 pixels into the cell. It starts 19 pixels
    // down and stops 2 short of the bottom: in a cell 60 high it covers the pixel rows 19 to 57,
    // where the last row is 59.
    expect(image, "TreeLineColor", QRect(main.left() + 11, main.top() + 19, 1, main.height() - 21));
    expect(image, "FocusedSelectionColor", mid(cellRect("B", TPlaybackTreeView::colEnd)));
    expect(image, "FocusedSelectionBorderColor", QRect(rowRect("B").left(), rowRect("B").center().y(), 1, 1));
    // The hot colour must be absent before the mouse has moved over C. Otherwise finding it later
    // would prove nothing.
    EXPECT_FALSE(Shows(image, cellRect("C", TPlaybackTreeView::colTitle), color["HotColor"]));

    // The focus in another window.
    QLineEdit other;
    other.show();
    other.activateWindow();
    other.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view_->hasFocus(); }, 5000));
    image = SaveScreenshot(*view_, "unfocused");
    expect(image, "UnfocusedSelectionColor", mid(cellRect("B", TPlaybackTreeView::colEnd)));
    expect(image, "UnfocusedSelectionBorderColor", QRect(rowRect("B").left(), rowRect("B").center().y(), 1, 1));

    // The mouse over a row and over a header section.
    const auto hover = [](QWidget* widget, QPoint at) {
        QMouseEvent moved(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &moved);
    };
    // cellRect answers in view coordinates, but the event goes to the viewport. Subtracting the
    // viewport's own offset converts the point back.
    hover(viewport, cellRect("C", TPlaybackTreeView::colTitle).center() - viewport->mapTo(view_.get(), QPoint()));
    QHeaderView* header = view_->header();
    const int title = header->sectionViewportPosition(TPlaybackTreeView::colTitle) + 10;
    hover(header->viewport(), QPoint(title, header->height() / 2));
    test::ProcessQtEvents();
    image = SaveScreenshot(*view_, "hot");
    expect(image, "HotColor", cellRect("C", TPlaybackTreeView::colTitle));
    // Samples the lowest pixel line of the header section under the mouse, away from the section's
    // text.
    const QPoint headerAt = header->viewport()->mapTo(view_.get(), QPoint(title, header->height() - 1));
    expect(image, "HeaderHotColor", QRect(headerAt, QSize(1, 1)));

    // A drag of files over the lower half of A.
    QMimeData files;
    // The file need not exist, because the drag is never dropped. The events keep a plain pointer
    // to this object, so it must outlive them.
    files.setUrls({QUrl::fromLocalFile("/tmp/none.wav")});
    const QRect rowA = view_->visualRect(view_->Model().index(Row("A"), TPlaybackTreeView::colEnd));
    // Three pixels above the bottom of A is in its lower half, which means a drop after A. The
    // drop mark is therefore expected on the bottom line of that row.
    const QPoint over(rowA.center().x(), rowA.bottom() - 3);
    QDragEnterEvent enter(over, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(over, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    test::ProcessQtEvents();
    image = SaveScreenshot(*view_, "drag-over");
    expect(image, "DropTargetColor", mid(cellRect("A", TPlaybackTreeView::colEnd)));
    expect(image, "DropTargetBorderColor", QRect(rowRect("A").left(), rowRect("A").top() + 4, 1, 1));
    expect(image, "DropMarkColor", QRect(rowRect("A").center().x(), rowRect("A").bottom(), 1, 1));
    // Leaving must remove the mark again. The same row is searched in a new screenshot, this time
    // expecting not to find the colour.
    QDragLeaveEvent leave;
    QApplication::sendEvent(viewport, &leave);
    test::ProcessQtEvents();
    EXPECT_FALSE(Shows(SaveScreenshot(*view_, "drag-left"), rowRect("A"), color["DropMarkColor"]));

    // A selection rectangle drawn up from below the rows.
    const int below = view_->visualRect(view_->Model().index(Row("D"), 0)).bottom() + 60;
    const QPoint from(300, below);
    const QPoint to(200, view_->visualRect(view_->Model().index(Row("C"), 0)).center().y());
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // A move names no button as its cause but carries the left button as held down. This is how Qt
    // reports a drag, and the view needs the held button to go on with the rectangle.
    QMouseEvent drag(QEvent::MouseMove, QPointF(to), viewport->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drag);
    test::ProcessQtEvents();
    image = SaveScreenshot(*view_, "selection-rectangle");
    const QPoint corner = viewport->mapTo(view_.get(), from);
    // The rectangle runs up and to the left from the press, so the press point is its lower right
    // corner and the last border pixel lies one up and one to the left of it.
    expect(image, "SelectionRectangleBorderColor", QRect(corner.x() - 1, corner.y() - 1, 1, 1));
    const QColor blend = image.pixelColor(viewport->mapTo(view_.get(), QPoint(250, below - 20)));
    // Half the blend colour over half white: 0x10 gives 8 + 128 = 136 and 0xEE gives 119 + 128 =
    // 247, so about (136, 247, 136). The sample point is inside the rectangle but still below D,
    // where no row colour mixes in.
    const QColor expected(0x10 / 2 + 0x80, 0xEE / 2 + 0x80, 0x10 / 2 + 0x80);
    EXPECT_TRUE(ColorNear(blend, expected, 12)) << blend.name().toStdString();
    // The pure blend colour never has to appear on screen, so the helper's exact search does not
    // fit and the key is noted by hand.
    seen.insert("SelectionRectangleBlendColor");
    EXPECT_TRUE(view_->selectionModel()->isRowSelected(Row("C"), {}));
    EXPECT_TRUE(view_->selectionModel()->isRowSelected(Row("D"), {}));
    // B was selected from the earlier steps. The rectangle reaches up to the middle of C, takes in
    // C and D, and replaces the old selection.
    EXPECT_FALSE(view_->selectionModel()->isRowSelected(Row("B"), {}));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    EXPECT_EQ(seen.size(), std::size(keys));
}

TEST_F(PlaylistViewTest, OverlayJoinsTheRampsOfTwoPlayersAndSitsWhereTheSkinSays) {
    config_->WriteString("skin", "Playlist", "OverlayPosition", "SE");
    config_->WriteInteger("skin", "Playlist", "OverlayPaddingX", 10);
    config_->WriteInteger("skin", "Playlist", "OverlayPaddingY", 5);
    config_->WriteString("skin", "Playlist", "OverlayFontSize", "40");
    config_->WriteString("skin", "Playlist", "OverlayBackgroundColor", "#000000");
    Create();
    // A hands over at 3 s while its ramp lasts until 6 s, so both ramps run at the same time. At
    // that moment A has 6 - 3 = 3 s left and B, just started, its full 4 s: "03 / 04".
    Item("A", Ms(3000), Ms(6000));
    Item("B", Ms(8000), Ms(4000));
    Show();
    // Both option sets are emptied first, so the overlay text depends on the options named here
    // and not on the defaults.
    view_->GUIOptions = TPlaylistGUIOptions{};
    view_->GUIOptions.Include(plgoRampOverlay);
    view_->ProgressBarOptions = TProgressBarOptions{};
    view_->ApplyGUIOptions();
    StartAutomation();
    PlayTo(0, Ms(3000));
    ASSERT_EQ(Player(1).GetState(), psPlaying);
    view_->UpdateOverlay();
    EXPECT_EQ(view_->OverlayText.toStdString(), "03 / 04");
    const QImage image = SaveScreenshot(*view_, "ramps");
    // Bottom right, on its black background.
    const QPoint corner = view_->viewport()->mapTo(view_.get(), QPoint(view_->viewport()->width() - 14,
                                                                       view_->viewport()->height() - 9));
    EXPECT_TRUE(ColorNear(image.pixelColor(corner), Qt::black));

    // No overlay without the options that build it, even with the EOF warning overlay.
    view_->GUIOptions = TPlaylistGUIOptions{};
    view_->GUIOptions.Include(plgoEOFWarningOverlay);
    view_->UpdateOverlay();
    EXPECT_EQ(view_->OverlayText.toStdString(), "");
    // A player at its end contributes "EOF" with the warning overlay, nothing without.
    view_->GUIOptions.Include(plgoRampOverlay);
    // A passes its fade-out point and then stops just short of its end. B's source is not moved,
    // so its part of the text must still read "04"; what A contributes is left open by the check.
    PlayTo(0, Ms(9000));
    PlayTo(0, Ms(9999));
    view_->UpdateOverlay();
    EXPECT_NE(view_->OverlayText.toStdString().find("04"), std::string::npos);
}

TEST_F(PlaylistViewTest, SkinColumnLayoutAndCommentButtons) {
    // One entry for each column from the left: the star stretches column 0, 60 is a width in
    // pixels and 0 hides column 2.
    config_->WriteString("skin", "Playlist", "ColWidths", "*,60,0");
    config_->WriteString("skin", "Playlist", "HideColumns", "5, 17");
    // Section 6 moves to the front. The "x" is no number and must be passed over without a
    // reported failure, which the check of the failure list confirms.
    config_->WriteString("skin", "Playlist", "ColumnOrder", "6,x");
    Create();
    Ref<IPlaylistItem> a = Item("A");
    a->SetComment("A long comment that needs more than one line in a narrow title column, so it wraps");
    Item("B");
    Show();
    QHeaderView* h = view_->header();
    EXPECT_EQ(h->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(h->sectionSize(1), 60);
    EXPECT_TRUE(h->isSectionHidden(2));
    EXPECT_TRUE(h->isSectionHidden(5));
    EXPECT_EQ(h->visualIndex(6), 0);
    EXPECT_TRUE(view_->CustomColumnLayout);
    EXPECT_TRUE(TakeGuiFailures().empty());

    // The comment's button: collapsed by default, expanding makes the row taller.
    view_->header()->setSectionHidden(2, false);
    view_->header()->resizeSection(2, 200);
    ASSERT_TRUE(view_->HasCommentButton(a));
    // This height is used twice: the expanded row must be taller, and the row must come back to
    // exactly this height once the comment is gone, although it was never collapsed again.
    const int collapsed = view_->MeasureRow(a);
    view_->ToggleComment(a);
    EXPECT_GT(view_->MeasureRow(a), collapsed);
    SaveScreenshot(*view_, "comment");
    // A comment that goes takes the button with it.
    a->SetComment("");
    Sync();
    EXPECT_FALSE(view_->HasCommentButton(a));
    EXPECT_EQ(view_->MeasureRow(a), collapsed);
}

TEST_F(PlaylistViewTest, CommandTextsAddressOnlyTheirOwnPlaylist) {
    Create();
    for (const char* title : {"A", "B", "C", "D"}) {
        Item(title);
    }
    Show();
    view_->clearFocus();
    // Without a focused row, CURSOR UP goes to the last row and leaves the keyboard focus.
    Command("PLAYLIST 1 CURSOR UP");
    EXPECT_EQ(TListFixture::FocusedTitle(*view_), "D");
    EXPECT_EQ(TListFixture::SelectedTitles(*view_), TTitles{"D"});
    EXPECT_FALSE(view_->hasFocus());
    // The view shows playlist 1, so a command for playlist 2 must leave its focus on D.
    Command("PLAYLIST 2 CURSOR UP");
    EXPECT_EQ(TListFixture::FocusedTitle(*view_), "D");
    Command("PLAYLIST 1 CURSOR UP");
    EXPECT_EQ(TListFixture::FocusedTitle(*view_), "C");

    // The cursor is on C, which changes places with B.
    Command("PLAYLIST 1 MOVE UP");
    EXPECT_EQ(Titles(), (TTitles{"A", "C", "B", "D"}));
    TListFixture::Select(*view_, {"A"});
    Command("PLAYLIST 1 MOVE UP");
    EXPECT_EQ(Titles(), (TTitles{"A", "C", "B", "D"})) << "the first item stays first";
    Command("PLAYLIST 1 MOVE DOWN");
    EXPECT_EQ(Titles(), (TTitles{"C", "A", "B", "D"}));
    // Both commands begin like valid ones: "DOWNWARDS" contains "DOWN" and "12" starts with "1".
    // Comparing by prefix would wrongly move A here.
    Command("PLAYLIST 1 MOVE DOWNWARDS");
    Command("PLAYLIST 12 MOVE DOWN");
    EXPECT_EQ(Titles(), (TTitles{"C", "A", "B", "D"}));

    // Option words compare without regard to case, the command word does not.
    const bool extended = view_->GUIOptions.Contains(plgoExtended);
    Command("PLAYLIST 1 GUIOPTION extended ON/OFF");
    EXPECT_EQ(view_->GUIOptions.Contains(plgoExtended), !extended);
    Command("PLAYLIST 1 guioption extended ON/OFF");
    Command("PLAYLIST 1 GUIOPTION nosuchoption ON");
    EXPECT_EQ(view_->GUIOptions.Contains(plgoExtended), !extended);
    Command("PLAYLIST 1 PROGRESSBAR enabled OFF");
    EXPECT_FALSE(view_->ProgressBarOptions.Contains(pboEnabled));

    // Players are counted from 1; 0 and numbers past the players do nothing.
    TListFixture::Select(*view_, {"D"});
    Command("PLAYER 1-0 LOAD");
    Command("PLAYER 1-3 LOAD");
    // An answer of -1 means that the item is on no player.
    EXPECT_EQ(control_->GetPlayerOfItem(RowItem("D")), -1);
    Command("PLAYER 1-2 LOAD");
    EXPECT_EQ(Player(1).GetItem(), RowItem("D"));

    // CURSOR DOWN takes the keyboard focus.
    view_->show();
    Command("PLAYLIST 1 CURSOR DOWN");
    // The window may not become active on every platform, and then hasFocus() stays false. In that
    // case it is enough that the window remembers the view as its focus widget.
    EXPECT_TRUE(view_->hasFocus() || QApplication::focusWidget() == view_.get() ||
                view_->window()->focusWidget() == view_.get());

    TDialogRecorder dialogs;
    Command("PLAYLIST 1 EXTRAPFL ON");
    Command("PLAYLIST 1 EXTRAPFL OFF");
    // The entry has no " playing" at its end, so the view also reported that the pre-listen was
    // not to start by itself.
    EXPECT_EQ(dialogs.calls, (std::vector<std::string>{"PFL " + TListFixture::FocusedTitle(*view_),
                                                      "Close " + TListFixture::FocusedTitle(*view_)}));
}

TEST_F(PlaylistViewTest, DeleteAndCutLeaveTheItemOnAirWhereItIs) {
    Create();
    for (const char* title : {"A", "B", "C", "D"}) {
        Item(title);
    }
    Show();
    StartAutomation();
    ASSERT_EQ(Player(0).GetState(), psPlaying);
    // A is on air and D is not. The deletion skips A and still removes D, instead of refusing the
    // whole selection.
    TListFixture::Select(*view_, {"D", "A"});
    Command("PLAYLIST 1 DELETE");
    EXPECT_EQ(Titles(), (TTitles{"A", "B", "C"}));

    TListFixture::Select(*view_, {"A", "C"});
    view_->CutSelection();
    Sync();
    EXPECT_EQ(Titles(), (TTitles{"A", "B"}));
    ASSERT_TRUE(ClipboardHasFormat("Ondavera Playlist"));
    EXPECT_NE(ClipboardGetText("Ondavera Playlist").find("C"), std::string::npos);
    // Reading the clipboard back into a fresh playlist shows that it holds C alone: A, which was
    // selected but stayed in the list, was not copied either.
    Ref<IPlaylist> pasted = Ref<IPlaylist>(MakeRef<TPlaylist>(&instance_));
    pasted->LoadFromXML(ParseXMLDocument(ClipboardGetText("Ondavera Playlist"))->GetDocumentElement());
    EXPECT_EQ(TListFixture::Titles(Ref<IBaseList>(pasted)), TTitles{"C"});

    // Paste goes before the focused row.
    TListFixture::Select(*view_, {"B"});
    view_->PasteClipboard();
    Sync();
    EXPECT_EQ(Titles(), (TTitles{"A", "C", "B"}));
    EXPECT_EQ(TListFixture::RowTitles(*view_), Titles());
}

TEST_F(PlaylistViewTest, DropsMoveRowsAndShiftDropsBuildOneContainer) {
    Create();
    for (const char* title : {"A", "B", "C", "D"}) {
        Item(title);
    }
    Show();
    TListFixture::Select(*view_, {"A", "B"});
    // Carries the rows selected in this same view, which makes the drop a move. Dropped after C, A
    // and B leave the front and the list becomes C, A, B, D.
    TListDragData own(view_.get());
    TListFixture::DropOn(*view_, Row("C"), true, own);
    Sync();
    EXPECT_EQ(Titles(), (TTitles{"C", "A", "B", "D"}));
    // Onto a selected row: nothing.
    TListFixture::DropOn(*view_, Row("B"), false, own);
    Sync();
    EXPECT_EQ(Titles(), (TTitles{"C", "A", "B", "D"}));
    EXPECT_TRUE(view_->SupportsData(InterfaceTraits<IPlaylist>::iid));
    // An interface that the drag data does not offer raises an exception rather than giving an
    // empty result.
    EXPECT_THROW(view_->GetData(InterfaceTraits<IPlaylistItem>::iid), EOndavera);

    // Rows of another window: copies, or with Shift one container of them.
    Ref<IPlaylist> other(MakeRef<TPlaylist>(&instance_));
    for (const char* title : {"X", "Y"}) {
        auto item = Ref<IPlaylistItem>(MakeRef<TDummyPlaylistItem>(&instance_));
        item->SetTitle(title);
        other->Add(Ref<IInterface>(item));
    }
    TTextPlaylistTreeView source(nullptr, &instance_, other);
    TListFixture::Select(source, {"X", "Y"});
    TListDragData foreign(&source);
    TListFixture::DropOn(*view_, Row("A"), false, foreign);
    Sync();
    EXPECT_EQ(Titles(), (TTitles{"C", "X", "Y", "A", "B", "D"}));
    // Row -1 stands for the empty area below the rows, so the container goes to the end: six items
    // before, the container at index 6, seven in all.
    TListFixture::DropOn(*view_, -1, false, foreign, Qt::ShiftModifier);
    Sync();
    ASSERT_EQ(control_->GetCount(), 7);
    auto container = Query<IContainerPlaylistItem>(control_->GetItem(6));
    ASSERT_TRUE(container);
    EXPECT_EQ(TListFixture::Titles(Ref<IBaseList>(container->GetPlaylist())), (TTitles{"X", "Y"}));
    EXPECT_EQ(TListFixture::Titles(Ref<IBaseList>(other)), (TTitles{"X", "Y"})) << "the source keeps its items";
    EXPECT_EQ(TListFixture::RowTitles(*view_), Titles());
}

TEST_F(PlaylistViewTest, MenuFollowsFeaturesSelectionAndHistory) {
    config_->WriteInteger("Ondavera", "Playlist0", "FadeOutDuration", 700);
    Create();
    control_->SetDefaultFadeDuration(TTimeValue{700});
    for (const char* title : {"A", "B", "C"}) {
        Item(title);
    }
    Show();
    TDialogRecorder dialogs;
    TListFixture::Select(*view_, {"A"});
    // Opening the menu sets the visibility and texts of the actions for the current selection.
    // After each change of selection or history it has to be opened again before the actions are
    // checked.
    view_->PopupMenu();
    EXPECT_TRUE(view_->Action("Properties")->isVisible());
    EXPECT_EQ(view_->Action("Extra PFL")->text().toStdString(), "PFL");
    EXPECT_TRUE(view_->Action("Mark as Played")->isVisible());
    EXPECT_FALSE(view_->Action("Recycle")->isVisible());

    // Several rows: the pre-listen plays a container of copies, faded by the playback
    // control's default fade (kept in milliseconds, given as a time value).
    TListFixture::Select(*view_, {"A", "C"});
    view_->PopupMenu();
    EXPECT_FALSE(view_->Action("Properties")->isVisible());
    EXPECT_EQ(view_->Action("Extra PFL")->text().toStdString(), "Selection PFL");
    view_->Action("Extra PFL")->trigger();
    // The query gives null if the recorded item is no container, so it is asserted before use.
    auto container = Query<IContainerPlaylistItem>(dialogs.last);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->GetTitle(), "Selection PFL");
    EXPECT_EQ(container->GetFadeDuration(), Ms(700));
    EXPECT_EQ(container->GetInnerFadeDuration(), Ms(700));
    EXPECT_EQ(TListFixture::Titles(Ref<IBaseList>(container->GetPlaylist())), (TTitles{"A", "C"}));

    view_->Action("Mark as Played")->trigger();
    Sync();
    EXPECT_TRUE(RowItem("A")->GetHistoryFlag());
    view_->PopupMenu();
    EXPECT_TRUE(view_->Action("Recycle")->isVisible());

    // Create Container puts one container at the first selected place; the rows stay.
    TListFixture::Select(*view_, {"B", "C"});
    view_->Action("Create Container")->trigger();
    Sync();
    ASSERT_EQ(control_->GetCount(), 4);
    EXPECT_TRUE(Query<IContainerPlaylistItem>(control_->GetItem(1)));
    EXPECT_EQ(control_->GetItem(2)->GetTitle(), "B");

    view_->Action("Check for errors")->trigger();
    ASSERT_FALSE(dialogs.calls.empty());
    // The expected message is taken from the control's own check, so the test holds whether or not
    // the items pass it. It verifies that the message agrees with the result.
    EXPECT_EQ(dialogs.calls.back(), control_->ErrorCheck() ? "No errors found." : "Some items caused errors.");
}

// The menu is made when first needed: its keys work on a view whose menu never opened, and
// the first right click opens it whole.
TEST_F(PlaylistViewTest, MenuKeysWorkBeforeTheMenuOpensAndTheFirstRightClickOpensItWhole) {
    Create();
    for (const char* title : {"A", "B", "C"}) {
        Item(title);
    }
    Show();
    view_->show();
    struct TCase {
        const char* what;
        QKeyCombination keys;
        std::vector<std::string> select;
        TTitles after;
    };
    // The cases build on each other, on both the list and the clipboard. B is cut from A, B, C,
    // pasted before A to give B, A, C, then C is copied and A deleted, leaving B, C. Changing the
    // order changes what each one must expect.
    const TCase cases[] = {
        {"Shift+Del cuts", Qt::SHIFT | Qt::Key_Delete, {"B"}, {"A", "C"}},
        {"Shift+Ins pastes", Qt::SHIFT | Qt::Key_Insert, {"A"}, {"B", "A", "C"}},
        {"Ctrl+Ins copies", Qt::CTRL | Qt::Key_Insert, {"C"}, {"B", "A", "C"}},
        {"Del deletes", Qt::Key_Delete, {"A"}, {"B", "C"}},
    };
    for (const TCase& c : cases) {
        TListFixture::Select(*view_, c.select);
        QTest::keyClick(view_.get(), c.keys.key(), c.keys.keyboardModifiers());
        Sync();
        EXPECT_EQ(Titles(), c.after) << c.what;
    }
    // What Ctrl+Ins copied pastes.
    QTest::keyClick(view_.get(), Qt::Key_Insert, Qt::ShiftModifier);
    Sync();
    const TTitles pasted = Titles();
    EXPECT_EQ(pasted.size(), 3u);
    // Just the count of C is checked, not its place, because that depends on which row has the
    // focus after the deletion.
    EXPECT_EQ(std::count(pasted.begin(), pasted.end(), "C"), 2);

    // The keys above have already been used on view_, so a second view on the same control is
    // needed for a first right click.
    auto fresh = std::make_unique<TPlaybackTreeView>(nullptr, Ref<IPlaybackControl>(control_), &instance_);
    fresh->resize(720, 420);
    fresh->show();
    Sync();
    TListFixture::Select(*fresh, {"B"});
    const QPoint at = fresh->visualRect(fresh->Model().index(1, 0)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, fresh->viewport()->mapToGlobal(at));
    QApplication::sendEvent(fresh->viewport(), &click);
    // The event is sent synchronously, yet the menu is still open when control comes back, so it
    // can be found as the active popup and examined.
    auto* opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(opened, nullptr);
    std::set<std::string> entries;
    for (QAction* action : opened->actions()) {
        if (!action->isSeparator() && action->isVisible()) {
            entries.insert(action->text().toStdString());
        }
    }
    for (const char* entry : {"Create Container", "This Playlist...", "Copy", "Cut", "Paste", "Delete", "Mark as Played"}) {
        EXPECT_TRUE(entries.contains(entry)) << entry;
    }
    EXPECT_TRUE(fresh->Action("Copy")->isEnabled()) << "set for the selection before it shows";
    SaveScreenshot(*opened, "playlist-popup");
    // The popup is closed before its view is destroyed, and the Sync handles what that leaves
    // behind while the control still exists.
    opened->close();
    fresh.reset();
    Sync();
}

TEST_F(PlaylistViewTest, DoubleClickOpensPropertiesAndALinkColumnClickLinks) {
    Create();
    Item("A");
    Item("B");
    Show();
    TDialogRecorder dialogs;
    view_->show();
    TListFixture::Select(*view_, {"B"});
    // The double click goes to the duration column, since a click in the link column has an effect
    // of its own. The exact comparison also shows that the form opens once, not once per click.
    const QRect cell = view_->visualRect(view_->Model().index(Row("B"), TPlaybackTreeView::colDuration));
    QTest::mouseDClick(view_->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(dialogs.calls, std::vector<std::string>{"Properties B"});

    // A click in the link column links the item.
    const QRect link = view_->visualRect(view_->Model().index(Row("A"), TPlaybackTreeView::colLink));
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, link.center());
    // B is the selected row, so this also shows that linking follows the clicked row and not the
    // selection.
    EXPECT_TRUE(RowItem("A")->GetOptions().Contains(pioLinked));
    SaveScreenshot(*view_, "linked");
}

TEST_F(PlaylistViewTest, SpacebarAndEscapeDriveAutomationOnlyWithTheirOptions) {
    Create();
    for (const char* title : {"A", "B", "C"}) {
        Item(title);
    }
    Show();
    StartAutomation();
    // The key handling looks at the option when the key is pressed, so no ApplyGUIOptions is
    // needed here. Without the option the space bar must leave player 0 on air.
    view_->GUIOptions.Exclude(plgoSpacebarAutomationNext);
    QTest::keyClick(view_.get(), Qt::Key_Space);
    Sync();
    EXPECT_EQ(Player(0).GetState(), psPlaying);
    view_->GUIOptions.Include(plgoSpacebarAutomationNext);
    QTest::keyClick(view_.get(), Qt::Key_Space);
    Sync();
    EXPECT_EQ(Player(1).GetState(), psPlaying) << "next";
    view_->GUIOptions.Include(plgoEscapeAutomationBreak);
    view_->GUIOptions.Include(plgoEscapeAutomationStop);
    QTest::keyClick(view_.get(), Qt::Key_Escape);
    Sync();
    EXPECT_FALSE(control_->GetAutomationPlaying()) << "stop wins over break";
}

TEST_F(PlaylistViewTest, FilesLoadInsertAppendAndSaveAndFailuresAreShownNotThrown) {
    Create();
    Item("A");
    Item("B");
    Show();
    const std::string saved = (dir_.Path() / "saved.vqp").string();
    // Saved before C is added, so the file holds A and B.
    view_->SaveToFile(saved);
    Item("C");
    Sync();
    TListFixture::Select(*view_, {"B"});
    // The file's A and B go in before the focused B: A, then A, B, then B, C.
    view_->InsertFiles({saved});
    Sync();
    EXPECT_EQ(Titles(), (TTitles{"A", "A", "B", "B", "C"}));
    // Loading replaces the present list, and several files are joined in the given order, even
    // when the same one is named twice.
    view_->LoadFiles({saved, saved});
    Sync();
    EXPECT_EQ(Titles(), (TTitles{"A", "B", "A", "B"}));

    // A missing file changes nothing; through the menu the failure is shown, not raised.
    const std::string missing = (dir_.Path() / "missing.vqp").string();
    // The first file is good and the second is missing. The list must stay as it was, so a failed
    // load may not leave the first file's items behind.
    EXPECT_ANY_THROW(view_->LoadFiles({saved, missing}));
    Sync();
    EXPECT_EQ(Titles(), (TTitles{"A", "B", "A", "B"}));
    // A file that is there but is no playlist: through the menu the failure is shown.
    const std::string broken = (dir_.Path() / "broken.vqp").string();
    // The stream is a temporary and closes at the end of the statement, so the cut-off XML is on
    // disk before the dialog picks it.
    std::ofstream(broken) << "<Playlist><Item";
    // Empties the list of failures, so the count of one below belongs to the append.
    TakeGuiFailures();
    {
        // The script must exist before the action is triggered, because the file dialog keeps the
        // call from returning until the script has answered it.
        TModalScript script({[&](QWidget* window) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle().toStdString(), "Append playlist");
            dialog->selectFile(QString::fromStdString(broken));
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object system.
            QMetaObject::invokeMethod(dialog, "accept");
        }});
        view_->Action("Append...")->trigger();
    }
    Sync();
    EXPECT_EQ(TakeGuiFailures().size(), 1u);
    EXPECT_EQ(Titles(), (TTitles{"A", "B", "A", "B"}));
}

// An hour of automation, with an edit from the view in every item: every item plays once,
// none is lost, none plays twice.
TEST_F(PlaylistViewTest, EditsFromTheViewUnderAutomationLoseNothingAndPlayNothingTwice) {
    Create();
    // Items of a minute that hand over 2 s before their end.
    playback_->duration = Ms(60000);
    int made = 0;
    // The running number makes each title unique, which the closing checks rely on when they tell
    // items apart by title.
    auto add = [&] { return Item("T" + std::to_string(made++), Ms(58000), Ms(0), Ms(59000)); };
    for (int i = 0; i < 12; ++i) {
        add();
    }
    Show();
    StartAutomation();
    std::vector<std::string> played;
    std::set<std::string> deleted;
    // Two players overlap at a handover, so one item is seen several times in a row. A title is
    // skipped if it is among the last two noted. If an item came back later it would be noted
    // again, and the check for duplicates at the end would catch it.
    auto notePlaying = [&] {
        for (int p = 0; p < control_->GetPlayerCount(); ++p) {
            if (Player(p).GetState() == psPlaying) {
                const std::string title = Player(p).GetItem()->GetTitle();
                if (played.empty() || std::find(played.end() - std::min<std::size_t>(played.size(), 2), played.end(),
                                                title) == played.end()) {
                    played.push_back(title);
                }
            }
        }
    };
    // Rows that are neither played nor on a player.
    auto waiting = [&] {
        TTitles titles;
        for (const std::string& title : TListFixture::RowTitles(*view_)) {
            auto item = RowItem(title);
            if (!item->GetHistoryFlag() && control_->GetPlayerOfItem(item) < 0) {
                titles.push_back(title);
            }
        }
        return titles;
    };
    notePlaying();
    // Steps of a minute each: 60 make an hour of audio.
    const int Steps = 60;
    for (int step = 0; step < Steps && !played.empty(); ++step) {
        // Taken before the new item is added, so wait.back() is the last item of the previous
        // state and not the one just appended.
        const TTitles wait = waiting();
        add();
        switch (step % 5) {
        case 0:
            break;
        case 1:
            if (wait.size() > 2) {
                TListFixture::Select(*view_, {wait.back()});
                TListDragData own(view_.get());
                TListFixture::DropOn(*view_, Row(wait.front()), false, own);
            }
            break;
        case 2:
            if (wait.size() > 1) {
                // The second waiting item leaves through the clipboard and comes back before the
                // first. It keeps its title, so for the final check it has not been lost. The Sync
                // between lets the rows catch up before the next selection.
                TListFixture::Select(*view_, {wait[1]});
                view_->CutSelection();
                Sync();
                TListFixture::Select(*view_, {wait.front()});
                view_->PasteClipboard();
            }
            break;
        case 3:
            // Among the steps of this case, the condition holds at 3, 18, 33 and 48, so at most
            // four items are deleted. The other steps move the last waiting item up by one.
            if (wait.size() > 3 && step % 15 == 3) {
                TListFixture::Select(*view_, {wait[2]});
                Command("PLAYLIST 1 DELETE");
                // Remembered so that the final check does not take a deliberate deletion for a
                // loss.
                deleted.insert(wait[2]);
            } else if (!wait.empty()) {
                TListFixture::Select(*view_, {wait.back()});
                Command("PLAYLIST 1 MOVE UP");
            }
            break;
        default:
            if (!wait.empty()) {
                // The item goes into the history and straight back, so it must count as unplayed
                // again and still get its turn.
                TListFixture::Select(*view_, {wait.back()});
                Command("PLAYLIST 1 MARKASPLAYED");
                TListFixture::Select(*view_, {wait.back()});
                Command("PLAYLIST 1 RECYCLE");
            }
            break;
        }
        Sync();
        ASSERT_EQ(TListFixture::RowTitles(*view_), Titles()) << "step " << step;
        int playing = -1;
        for (int p = 0; p < control_->GetPlayerCount(); ++p) {
            if (Player(p).GetState() == psPlaying) {
                playing = p;
            }
        }
        // If nothing is on air the loop ends early, and the count of played items below reports
        // it.
        if (playing < 0) {
            break;
        }
        // The two moves are separate so that the overlap can be observed: at 58 s the next item
        // starts beside this one, at 60 s this one ends.
        PlayTo(playing, Ms(58000));
        notePlaying();
        PlayTo(playing, Ms(60000));
        notePlaying();
    }
    // One item is noted before the loop and each complete step brings another, so an undisturbed
    // run gives 61, above the 60 required.
    EXPECT_GE(static_cast<int>(played.size()), Steps) << "automation ran through every step";
    std::set<std::string> unique(played.begin(), played.end());
    EXPECT_EQ(unique.size(), played.size()) << "nothing plays twice";
    // Goes through every title ever made, including those added during the run. Each must still be
    // in the list, have been played, or have been deleted on purpose.
    for (int i = 0; i < made; ++i) {
        const std::string title = "T" + std::to_string(i);
        const auto titles = Titles();
        const bool inList = std::find(titles.begin(), titles.end(), title) != titles.end();
        // Played items leave the history when it is full.
        const bool wasPlayed = std::find(played.begin(), played.end(), title) != played.end();
        EXPECT_TRUE(inList || wasPlayed || deleted.count(title) != 0) << title << " was lost";
    }
}


// A soft fixed time shows its own prefix, a hard one the fixed prefix; prefixes come from the
// playlist's settings, where a stored empty one shows none.
TEST_F(PlaylistViewTest, SoftAndHardFixedTimesShowTheirOwnPrefixes) {
    Create();
    Item("A");
    Ref<IPlaylistItem> hard = Item("Hard");
    Ref<IPlaylistItem> soft = Item("Soft");
    hard->SetStartTime(sttFixed, EncodeTime(23, 59, 0, 0));
    soft->SetStartTime(sttFixed, EncodeTime(23, 58, 30, 0));
    // The options are read, extended and written back, so that the item's other options are kept.
    TPlaylistItemOptions options = soft->GetOptions();
    options.Include(pioSoftFixedTime);
    soft->SetOptions(options);
    Sync();
    struct Case {
        const char* fixed; // stored prefixes, nullptr: none stored
        const char* fixedSoft;
        const char* hardText;
        const char* softText;
    };
    // The case without stored prefixes has to come first, because what a later case writes stays
    // in the settings.
    const Case cases[] = {
        {nullptr, nullptr, "= 23:59:00", "~ 23:58:30"},
        {"hard ", "soft ", "hard 23:59:00", "soft 23:58:30"},
        {"= ", "", "= 23:59:00", "23:58:30"},
    };
    int shot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hardText);
        // One test covers both fields: fixedSoft is used just when fixed is set, so a case gives
        // either both prefixes or neither.
        if (c.fixed) {
            config_->WriteString("gui", "Playlist0", "BacktimingPrefixFixed", c.fixed);
            config_->WriteString("gui", "Playlist0", "BacktimingPrefixFixedSoft", c.fixedSoft);
        }
        // Each case builds a new view after the settings are written, so it shows the prefixes
        // stored for that case.
        Show();
        SaveScreenshot(*view_, "fixed-prefixes-" + std::to_string(shot++));
        EXPECT_EQ(view_->StartTimeText(RowItem("Hard")), c.hardText);
        EXPECT_EQ(view_->StartTimeText(RowItem("Soft")), c.softText);
    }
}

// Paste and insert with no focused row go to the end of the playlist; with one, before it.
TEST_F(PlaylistViewTest, PasteAndInsertWithoutAFocusedRowGoToTheEnd) {
    Create();
    Item("A");
    Item("B");
    Show();
    const std::string saved = (dir_.Path() / "two.vqp").string();
    view_->SaveToFile(saved);
    // The clipboard is filled from a separate playlist, so X can be pasted without ever having
    // been in the list under test.
    Ref<IPlaylist> clip = Ref<IPlaylist>(MakeRef<TPlaylist>(&instance_));
    Ref<IFilePlaylistItem> x = NewItem(Ms(0), Ms(9000));
    x->SetTitle("X");
    x->SetFilename("X.wav");
    clip->Add(Ref<IInterface>(x));
    CopyPlaylistToClipboard(clip);
    Item("C");
    Sync();

    view_->clearSelection();
    // Qt keeps the selection and the current row apart, so clearing the selection alone would
    // leave a focused row and the paste would go in front of it.
    view_->setCurrentIndex(QModelIndex());
    ASSERT_FALSE(view_->currentIndex().isValid());
    view_->PasteClipboard();
    Sync();
    EXPECT_EQ(Titles(), (TTitles{"A", "B", "C", "X"}));
    view_->clearSelection();
    // Cleared once more, as the paste may have moved the focus, and the insert must start without
    // a focused row too.
    view_->setCurrentIndex(QModelIndex());
    view_->InsertFiles({saved});
    Sync();
    EXPECT_EQ(Titles(), (TTitles{"A", "B", "C", "X", "A", "B"}));
    SaveScreenshot(*view_, "inserted-at-end");

    // A focused row takes them in front of it.
    TListFixture::Select(*view_, {"C"});
    view_->PasteClipboard();
    Sync();
    // X goes in front of C, and the X and the file's items appended earlier keep their places
    // behind it.
    EXPECT_EQ(Titles(), (TTitles{"A", "B", "X", "C", "X", "A", "B"}));
    EXPECT_EQ(TListFixture::RowTitles(*view_), Titles());
}

} // namespace
} // namespace ondavera::test
