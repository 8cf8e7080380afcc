// The shortcuts of the playlist's popup menu, which work while the menu is closed: pressed in
// a playlist of the program's own composition (each fires once, in that playlist only), and
// typed with real X input into the real program under Xvfb.

#include "gui/framework/gui_options.h"
#include "gui/framework/item_dialogs.h"
#include "gui/lists/clipboard.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playlist_view.h"
#include "gui/support/gui_test.h"
#include "gui/support/program_e2e.h"
#include "gui/support/x_clipboard.h"
#include "playlist/playlists/playback_control_intf.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace ondavera::test {
namespace {

constexpr auto WaitFor = TXvfbSession::WaitFor;

class PopupShortcutsTest : public TProgramTest {
protected:
    TPlaybackTreeView* View(int i) const { return form_->PlaylistWindows[static_cast<std::size_t>(i)]->View(); }

    int Count(int i) const {
        Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(i);
        control->BeginRead();
        const int count = control->GetCount();
        control->EndRead();
        return count;
    }

    // The first row focused and the only one selected, the view holding the keyboard focus.
    void FocusFirstRow(TPlaybackTreeView* view) {
        form_->activateWindow();
        view->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        const QModelIndex first = view->model()->index(0, 0);
        view->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ASSERT_TRUE(view->hasFocus());
    }

    std::string Tone(const std::string& name) {
        const std::string file = dir_.Folder() + name + ".wav";
        WriteToneSteps(file, {{440.0, 20.0}});
        return file;
    }
};

// What a view shows of itself that a shortcut may change.
struct TViewState {
    TPlaylistGUIOptions gui;
    TProgressBarOptions bar;
    int count = 0;
    bool operator==(const TViewState&) const = default;
};

TEST_F(PopupShortcutsTest, EachShortcutFiresOnceInTheFocusedPlaylistOnly) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=2\n");
    Open(1280, 800);
    ASSERT_EQ(form_->PlaylistWindows.size(), 2u);
    const std::string tone = Tone("tone");
    for (int p = 0; p < 2; ++p) {
        Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(p);
        for (int i = 0; i < 4; ++i) {
            control->InsertFile(i, tone);
        }
    }
    ASSERT_TRUE(DrainEvents(*instance_));

    // The pre-listen opened, noted instead of shown.
    struct TOpened {
        QWidget* owner;
        Ref<IPlaylistItem> item;
    };
    std::vector<TOpened> opened;
    const auto saved = ItemDialogs().ShowEditItemFormPFL;
    ItemDialogs().ShowEditItemFormPFL = [&](QWidget* owner, IInstanceData*, const Ref<IPlaylistItem>& item, bool) {
        opened.push_back({owner, item});
    };

    auto state = [&](int p) {
        return TViewState{View(p)->GUIOptions, View(p)->ProgressBarOptions, Count(p)};
    };
    auto flipped = [](TPlaylistGUIOptions set, TPlaylistGUIOption o) {
        set.Contains(o) ? set.Exclude(o) : set.Include(o);
        return set;
    };
    struct TCase {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // The focused view's state after the key, from its state before.
        std::function<TViewState(TViewState)> expected;
        // Further checks on the focused view `p`.
        std::function<void(int p)> check;
    };
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    const TCase cases[] = {
        {"Extra PFL", Qt::Key_P, Qt::ControlModifier, [](TViewState s) { return s; },
         [&](int p) {
             ASSERT_EQ(opened.size(), 1u) << "the pre-listen opened " << opened.size() << " times";
             EXPECT_EQ(opened[0].owner, View(p));
             EXPECT_EQ(opened[0].item, View(p)->GetFocusedPlaylistItem());
         }},
        {"Extended", Qt::Key_E, ctrlAlt,
         [&](TViewState s) { s.gui = flipped(s.gui, plgoExtended); return s; }, nullptr},
        {"Backtiming", Qt::Key_B, ctrlAlt,
         [&](TViewState s) { s.gui = flipped(s.gui, plgoBacktiming); return s; }, nullptr},
        {"Expand comments", Qt::Key_C, ctrlAlt,
         [&](TViewState s) { s.gui = flipped(s.gui, plgoExpandComments); return s; }, nullptr},
        {"Progress bar", Qt::Key_P, ctrlAlt,
         [](TViewState s) {
             s.bar.Contains(pboEnabled) ? s.bar.Exclude(pboEnabled) : s.bar.Include(pboEnabled);
             return s;
         },
         nullptr},
        {"Copy", Qt::Key_Insert, Qt::ControlModifier, [](TViewState s) { return s; },
         [](int) { EXPECT_TRUE(ClipboardHasFormat("Ondavera Playlist")); }},
        {"Paste", Qt::Key_Insert, Qt::ShiftModifier, [](TViewState s) { ++s.count; return s; }, nullptr},
        // Cut, not the main window's plain delete: the item goes to the clipboard.
        {"Cut", Qt::Key_Delete, Qt::ShiftModifier, [](TViewState s) { --s.count; return s; },
         [](int) { EXPECT_TRUE(ClipboardHasFormat("Ondavera Playlist")); }},
        {"Delete", Qt::Key_Delete, Qt::NoModifier, [](TViewState s) { --s.count; return s; }, nullptr},
    };
    for (int p = 0; p < 2; ++p) {
        const int other = 1 - p;
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in playlist " + std::to_string(p));
            FocusFirstRow(View(p));
            opened.clear();
            // Paste takes what Copy left there.
            if (c.key != Qt::Key_Insert || c.modifiers != Qt::ShiftModifier) {
                QApplication::clipboard()->clear();
            }
            QApplication::processEvents();
            const TViewState before = state(p);
            const TViewState otherBefore = state(other);
            QTest::keyClick(View(p), c.key, c.modifiers);
            ASSERT_TRUE(DrainEvents(*instance_));
            EXPECT_TRUE(state(p) == c.expected(before)) << "the focused playlist did not act once";
            EXPECT_TRUE(state(other) == otherBefore) << "the other playlist acted";
            if (c.check) {
                c.check(p);
            } else {
                EXPECT_TRUE(opened.empty());
            }
        }
        SaveScreenshot(*form_, "PopupShortcuts-playlist-" + std::to_string(p));
    }
    ItemDialogs().ShowEditItemFormPFL = saved;
}

// Typed into the real program: Ctrl+P on a clicked item opens its pre-listen, Ctrl+Alt+E
// switches the extended rows off and on again, Shift+Del cuts the item to the clipboard.
TEST_F(PopupShortcutsTest, TheShortcutsWorkInTheRealProgramWithRealKeys) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    // Closing asks nothing: the cut marks the desktop modified.
    Write("gui.ini", "[MainWindow]\nSaveConfirmation=off\n");
    const std::string first = Tone("first");
    const std::string second = Tone("second");
    const std::string desktop = dir_.Folder() + "day.vqd";
    QPoint item;
    QRect rows;
    {
        Open(1000, 700);
        Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
        control->InsertFile(0, first);
        control->InsertFile(1, second);
        form_->Engine()->SaveDesktopAs(desktop);
        ASSERT_TRUE(DrainEvents(*instance_));
        TPlaybackTreeView* view = View(0);
        ASSERT_TRUE(view->GUIOptions.Contains(plgoExtended));
        // The item's title, right of its icon (a click there would toggle its pre-listen), and
        // the two rows' titles, whose lines move when the rows grow or shrink.
        const QRect title = view->visualRect(view->model()->index(0, TPlaybackTreeView::colTitle));
        item = InWindow(view->viewport(), QPoint(title.right() - 10, title.center().y()));
        const QRect top = view->visualRect(view->model()->index(0, TPlaybackTreeView::colTitle));
        const QRect below = view->visualRect(view->model()->index(1, TPlaybackTreeView::colTitle));
        rows = QRect(InWindow(view->viewport(), top.topLeft()), InWindow(view->viewport(), below.bottomRight()));
        control = nullptr;
        TearDown();
    }

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "program.log";
    const pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder(), "-o", desktop},
                                   {"ONDAVERA_AUDIO=null"}, log);
    ASSERT_GT(program, 0);
    const std::string window = WaitForMainWindow(x);
    ASSERT_FALSE(window.empty()) << FileText(log);
    // The first show (desktop, start-up list) runs on after the window is mapped.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto Until = [&](const std::string& what, const std::function<bool()>& done) {
        const bool ok = WaitFor(done);
        if (!ok) {
            x.Screenshot("PopupShortcuts-stuck-" + what);
        }
        return ok;
    };

    // Ctrl+P: the item's editor with its pre-listen.
    x.Click(item);
    const auto before = x.WindowsOf(program);
    x.Key("ctrl+p");
    const std::string editor = WaitForNewWindow(x, program, before);
    ASSERT_FALSE(editor.empty()) << "Ctrl+P opened nothing\n" << FileText(log);
    EXPECT_NE(x.Output("xdotool getwindowname " + editor).find("first"), std::string::npos);
    // The screenshot once the editor is drawn: its buttons' row (the pre-listen above it runs
    // on) has text and is the same on two looks in a row.
    const TXvfbSession::TGeometry g = x.Geometry(editor);
    QImage drawn;
    EXPECT_TRUE(Until("pfl-drawn", [&] {
        const QImage now = Grab(x, QRect(g.x, g.y + g.height - 50, g.width, 50), dir_.Folder() + "editor.png");
        const bool settled = !now.isNull() && now == drawn && HasDarkPixels(now);
        drawn = now;
        return settled;
    }));
    x.Screenshot("PopupShortcuts-pfl");
    // Only the shortcut opened an editor (the click went to the title, not to the icon, which
    // opens one too); the program handled the click before the key.
    const auto windows = x.WindowsOf(program);
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                            [&](const std::string& w) {
                                return x.Output("xdotool getwindowname " + w).find("first") != std::string::npos;
                            }),
              1);
    // Closed again: it covers the playlist.
    (void)x.Run("xdotool windowfocus --sync " + editor);
    x.Key("Escape");
    ASSERT_TRUE(Until("pfl-closed", [&] {
        const auto now = x.WindowsOf(program);
        return std::find(now.begin(), now.end(), editor) == now.end();
    }));

    // Ctrl+Alt+E, twice: the rows shrink, then grow back as they were.
    (void)x.Run("xdotool windowfocus --sync " + window);
    x.Click(item);
    QImage extended;
    ASSERT_TRUE(Until("extended", [&] {
        const QImage now = Grab(x, rows, dir_.Folder() + "rows.png");
        const bool settled = !now.isNull() && now == extended;
        extended = now;
        return settled;
    }));
    const auto rowsChangeFrom = [&](const QImage& from) {
        QImage shown;
        return Until("rows", [&] {
            const QImage now = Grab(x, rows, dir_.Folder() + "rows.png");
            const bool settled = !now.isNull() && now == shown && now != from;
            shown = now;
            return settled;
        });
    };
    x.Key("ctrl+alt+e");
    ASSERT_TRUE(rowsChangeFrom(extended)) << "Ctrl+Alt+E changed nothing";
    x.Screenshot("PopupShortcuts-not-extended");
    x.Key("ctrl+alt+e");
    EXPECT_TRUE(Until("extended-again", [&] { return Grab(x, rows, dir_.Folder() + "rows.png") == extended; }));

    // Shift+Del cuts: the item goes to the clipboard, not only out of the playlist.
    x.Click(item);
    x.Key("shift+Delete");
    std::string clipboard;
    EXPECT_TRUE(Until("cut", [&] {
        clipboard = XClipboardText(x.Display(), std::chrono::seconds(5));
        return clipboard.find("first.wav") != std::string::npos;
    })) << "the clipboard holds: " << clipboard;
    x.Screenshot("PopupShortcuts-cut");

    (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + window);
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << FileText(log);
    const std::string output = FileText(log);
    EXPECT_EQ(output.find("ERROR: AddressSanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
}

} // namespace
} // namespace ondavera::test
