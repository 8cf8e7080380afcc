// The real program under Xvfb on short screens and a large one: a file dragged by hand from the
// browser's folder page lands in the playlist where it was dropped, and is saved with the desktop.

#include "dialogs/browsers/browser_host.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playlist_view.h"
#include "gui/support/gui_test.h"
#include "gui/support/program_e2e.h"
#include "playlist/playlists/playback_control_intf.h"

#include <QApplication>
#include <QTreeView>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>

namespace ondavera::test {
namespace {

constexpr auto WaitFor = TXvfbSession::WaitFor;

struct TCase {
    int width, height;
    // Items the playlist holds before the drop; with two, the file is dropped between them.
    int items;
};

// Where the hand goes, learnt from the same window built in this process.
struct TPlaces {
    QPoint file;      // the file's row on the folder page
    QPoint drop;      // in the playlist: on its empty part, or the top half of its second row
    QRect arrived;    // the playlist's row after the last one, where a new item shows
    QRect first;      // the playlist's first row
};

class ShortScreenEndToEndTest : public TProgramTest {
protected:
    // The window at that size with the folder page opened, the template `templ` saved with
    // `items` tones in the playlist.
    TPlaces Learn(const TCase& c, const std::string& templ, const std::vector<std::string>& tones) {
        TPlaces places;
        Open(c.width, c.height);
        EXPECT_EQ(form_->size(), QSize(c.width, c.height));
        auto* host = dynamic_cast<TBaseBrowserHostForm*>(form_->BrowserHost()->GetWidget());
        EXPECT_TRUE(host);
        if (!host) {
            return places;
        }
        host->HotDirClick(0);
        EXPECT_TRUE(DrainEvents(*instance_));
        QTreeView* view = WaitForListingView(*host);
        EXPECT_TRUE(view) << "the folder page lists nothing";
        Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
        for (int i = 0; i < c.items; ++i) {
            control->InsertFile(i, tones[static_cast<std::size_t>(i)]);
        }
        form_->Engine()->SaveDesktopAs(templ);
        // One more shows where the dropped one will.
        control->InsertFile(c.items, tones.back());
        EXPECT_TRUE(DrainEvents(*instance_));
        QApplication::processEvents();
        if (view) {
            const QRect row = view->visualRect(view->model()->index(0, 0, view->rootIndex()));
            EXPECT_TRUE(view->viewport()->rect().contains(row)) << "the file's row is hidden";
            places.file = InWindow(view->viewport(), QPoint(row.left() + std::min(row.width() / 2, 60), row.center().y()));
        }
        TPlaybackTreeView* list = form_->PlaylistWindows[0]->View();
        QWidget* rows = list->viewport();
        const QRect last = list->visualRect(list->model()->index(c.items, 0));
        places.arrived = QRect(InWindow(rows, QPoint(0, last.top())), QSize(rows->width(), last.height()));
        EXPECT_TRUE(rows->rect().contains(last)) << "the playlist shows no row for the new item";
        const QRect first = list->visualRect(list->model()->index(0, 0));
        places.first = QRect(InWindow(rows, QPoint(0, first.top())), QSize(rows->width(), first.height()));
        if (c.items >= 2) {
            const QRect second = list->visualRect(list->model()->index(1, 0));
            places.drop = InWindow(rows, QPoint(rows->width() / 2, second.top() + second.height() / 4));
        } else {
            places.drop = InWindow(rows, QPoint(rows->width() / 2, (last.bottom() + rows->height()) / 2));
        }
        SaveScreenshot(*form_, "twin-" + std::to_string(c.width) + "x" + std::to_string(c.height) + "-" +
                                   std::to_string(c.items));
        control = nullptr;
        TearDown();
        return places;
    }
};

TEST_F(ShortScreenEndToEndTest, AFileDraggedFromTheBrowserLandsInThePlaylistOnShortAndLargeScreens) {
    const std::string folder = dir_.Folder() + "music";
    std::filesystem::create_directories(folder);
    // A name as stations have them: spaces and a per cent sign, which a file URL escapes.
    const std::string dragged = folder + "/Morning Show 100% #1.wav";
    WriteToneSteps(dragged, {{440.0, 3.0}, {880.0, 2.0}});
    std::vector<std::string> tones;
    for (const char* name : {"first", "last", "spare"}) {
        tones.push_back(dir_.Folder() + name + ".wav");
        WriteToneSteps(tones.back(), {{660.0, 1.0}});
    }
    // A presenter's screen: one playlist and the cart wall.
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\n");
    Write("gui.ini", "[HotDirs]\nItem0=" + folder + "\n");

    for (const TCase& c : {TCase{1024, 600, 0}, TCase{1024, 600, 2}, TCase{900, 560, 2}, TCase{1600, 1000, 2}}) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string name = size + "-" + std::to_string(c.items);
        SCOPED_TRACE(name);
        // No window manager runs: the window is placed where a first start on that screen puts it.
        const std::string position = "[MainWindow]\nLeft=0\nTop=0\nWidth=" + std::to_string(c.width) +
                                     "\nHeight=" + std::to_string(c.height) + "\nMaximized=off\n";
        Write("position.ini", position);
        const std::string templ = dir_.Folder() + name + ".vqt";
        const TPlaces places = Learn(c, templ, tones);
        ASSERT_FALSE(places.file.isNull());
        Write("position.ini", position);

        std::filesystem::create_directories(dir_.Path() / name);
        TXvfbSession x(dir_.Folder() + name + "/");
        ASSERT_TRUE(x.Start(size + "x24"));
        const std::string log = dir_.Folder() + name + ".log";
        const pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder(), "-o", templ},
                                       {"ONDAVERA_AUDIO=null"}, log);
        ASSERT_GT(program, 0);
        const std::string window = WaitForMainWindow(x);
        ASSERT_FALSE(window.empty()) << FileText(log);
        const auto geometry = x.Geometry(window);
        ASSERT_EQ(QRect(geometry.x, geometry.y, geometry.width, geometry.height), QRect(0, 0, c.width, c.height));
        // The folder page lists the file, and the playlist its items, once painted: until then
        // the window shows black where the new row will be.
        const QRect fileRow(places.file - QPoint(30, 5), QSize(60, 10));
        const std::string shot = dir_.Folder() + "area.png";
        const bool ready = WaitFor([&] {
            return HasDarkPixels(Grab(x, fileRow, shot)) && !HasDarkPixels(Grab(x, places.arrived, shot)) &&
                   HasDarkPixels(Grab(x, places.first, shot)) == (c.items > 0);
        });
        x.Screenshot("ShortScreen-" + name + "-before");
        ASSERT_TRUE(ready) << "the file's row at " << places.file.x() << "," << places.file.y()
                           << " or the playlist never showed\n" << FileText(log);

        DragByHand(x, places.file, places.drop);
        // The file is prepared in a window of its own over the playlist first ("Preparing
        // Files...", modal); it shows in its row once that has gone.
        auto preparing = [&] { return !x.WindowsNamed("^Preparing Files").empty(); };
        const bool arrived = WaitFor([&] { return !preparing() && HasDarkPixels(Grab(x, places.arrived, shot)); });
        x.Screenshot("ShortScreen-" + name + "-after");
        ASSERT_TRUE(arrived) << "dragged from " << places.file.x() << "," << places.file.y() << " to " << places.drop.x()
                             << "," << places.drop.y() << "\n" << FileText(log);

        // Saved as a user saves it (the template gives the desktop no name yet): the file is
        // there once, where it was dropped.
        const std::string desktop = dir_.Folder() + name + ".vqd";
        // No window manager gives the window the focus: the test does, as a click on its frame
        // would. A key the modal window took is pressed again, as a user does.
        std::string dialog;
        auto pressed = std::chrono::steady_clock::now() - std::chrono::seconds(10);
        ASSERT_TRUE(WaitFor([&] {
            const auto named = x.WindowsNamed("^Save desktop as");
            dialog = named.empty() ? std::string() : named.front();
            if (dialog.empty() && !preparing() && std::chrono::steady_clock::now() - pressed > std::chrono::seconds(10)) {
                (void)x.Run("xdotool windowfocus --sync " + window);
                x.Key("ctrl+s");
                pressed = std::chrono::steady_clock::now();
            }
            return !dialog.empty();
        })) << FileText(log);
        (void)x.Run("xdotool windowfocus --sync " + dialog);
        x.Type(desktop);
        x.Key("Return");
        const bool written = WaitFor([&] { return FileText(desktop).find("</") != std::string::npos; });
        x.Screenshot("ShortScreen-" + name + "-saved");
        ASSERT_TRUE(written) << FileText(log);
        const std::string saved = FileText(desktop);
        const auto at = saved.find("Morning Show 100% #1.wav");
        ASSERT_NE(at, std::string::npos) << saved;
        EXPECT_EQ(saved.find("Morning Show 100% #1.wav", at + 1), std::string::npos) << "dropped twice\n" << saved;
        if (c.items == 2) {
            EXPECT_LT(saved.find("first.wav"), at) << saved;
            EXPECT_GT(saved.find("last.wav"), at) << saved;
        }
        EXPECT_EQ(saved.find("spare.wav"), std::string::npos) << saved;

        ::kill(program, SIGTERM);
        EXPECT_GE(x.WaitExit(program, std::chrono::seconds(90)), 0);
        const std::string debug = FileText(log);
        EXPECT_EQ(debug.find("ERROR: AddressSanitizer"), std::string::npos) << debug;
        EXPECT_EQ(debug.find("runtime error"), std::string::npos) << debug;
    }
}

} // namespace
} // namespace ondavera::test
