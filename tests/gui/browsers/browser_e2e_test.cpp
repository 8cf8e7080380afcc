// The browsers in the real program under Xvfb: a folder page added and used with real X input,
// its file played under automation and heard on a PulseAudio sink, and the page back after a
// restart on the saved template, also when the desktop a signal kept opens in its place.

#include "dialogs/browsers/browser_host.h"
#include "gui/playlist/control_bar.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playlist_view.h"
#include "gui/support/gui_test.h"
#include "core/text/utils.h"
#include "dialogs/browsers/folder_browsers.h"
#include "gui/support/program_e2e.h"
#include "playlist/playlists/playback_control_intf.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

namespace ondavera::test {
namespace {

constexpr auto WaitFor = TXvfbSession::WaitFor;

// Where the user clicks, learnt from the same window built in this process.
struct TPlaces {
    QPoint addArrow;
    QRect hotFolder;  // in the Add menu
    QPoint file;      // the file's row on the new page
    QRect header;     // the name of the page shown
    QRect buttons;    // a button per page
    QPoint autoButton, playButton;
    QRect playlistTop;  // where the playlist's first row shows
};

class BrowserEndToEndTest : public TProgramTest {
protected:
    TPlaces Learn() {
        TPlaces places;
        Open(1000, 700);
        auto* add = form_->findChild<QToolButton*>("tbAdd");
        auto* menu = form_->findChild<QMenu*>("mnuAdd");
        auto* host = dynamic_cast<TNewBrowserHostForm*>(form_->BrowserHost()->GetWidget());
        TBrowserNavigationPane* pane = host ? host->Pane() : nullptr;
        EXPECT_TRUE(add && menu && pane);
        if (!add || !menu || !pane) {
            return places;
        }
        EXPECT_TRUE(add->isVisible());
        const int arrow = add->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, add);
        places.addArrow = InWindow(add, QPoint(add->width() - arrow / 2 - 1, add->height() / 2));
        // The hot folders end the menu.
        QAction* hot = nullptr;
        for (QAction* a : menu->actions()) {
            hot = a->isSeparator() ? hot : a;
        }
        EXPECT_EQ(hot->text().toStdString(), folder_);
        places.hotFolder = menu->actionGeometry(hot);
        hot->trigger();
        EXPECT_TRUE(DrainEvents(*instance_));
        QTreeView* view = WaitForListingView(*pane);
        EXPECT_TRUE(view);
        if (view) {
            const QRect row = view->visualRect(view->model()->index(0, 0, view->rootIndex()));
            places.file = InWindow(view->viewport(), row.center());
        }
        // The header of the page shown and a button per page.
        places.header = QRect(InWindow(pane->Header(), QPoint(0, 0)), pane->Header()->size());
        for (int i = 0; i < pane->Count(); ++i) {
            places.buttons |= QRect(InWindow(pane->Button(i), QPoint(0, 0)), pane->Button(i)->size());
        }
        QWidget* rows = form_->PlaylistWindows[0]->View()->viewport();
        places.playlistTop = QRect(InWindow(rows, QPoint(0, 0)), QSize(rows->width(), 30));
        TOndaveraControlBar* bar = form_->PlaylistWindows[0]->ControlBar();
        bar->repaint();
        places.autoButton = InWindow(bar, bar->HitRect(TOndaveraControlBar::hitAuto).center());
        form_->Engine()->GetPlaybackControl(0)->SetAutomation(true);
        EXPECT_TRUE(DrainEvents(*instance_));
        bar->repaint();
        places.playButton = InWindow(bar, bar->HitRect(TOndaveraControlBar::hitPlay).center());
        TearDown();
        return places;
    }

    std::vector<std::string> Started(const std::string& asPlayed) {
        std::vector<std::string> lines;
        std::istringstream in(FileText(asPlayed));
        for (std::string line; std::getline(in, line);) {
            if (const auto at = line.find("Start: "); at != std::string::npos) {
                lines.push_back(line.substr(at + 7));
            }
        }
        return lines;
    }

    // The folder of the page: one four-second tone.
    void MakeFolder() {
        folder_ = dir_.Folder() + "tones";
        std::filesystem::create_directories(folder_);
        WriteToneSteps(folder_ + "/morning.wav", {{1500.0, 4.0}});
    }

    std::string folder_;
};

TEST_F(BrowserEndToEndTest, AFolderPageAddedByHandPlaysItsFileAndComesBackWithTheTemplate) {
    MakeFolder();
    const std::string asPlayed = dir_.Folder() + "asplayed.log";
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[SystemLogFile]\nFilename=" + asPlayed + "\n");
    Write("gui.ini", "[HotDirs]\nItem0=" + folder_ + "\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    const TPlaces places = Learn();
    ASSERT_FALSE(places.file.isNull());

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    TPulseCapture sound(dir_.Folder());
    ASSERT_TRUE(sound.Start());
    const std::vector<std::string> env = sound.ProgramEnvironment();
    const std::string log = dir_.Folder() + "program.log";
    auto launch = [&](std::vector<std::string> args) {
        const pid_t pid = x.Launch(args, env, log);
        EXPECT_FALSE(WaitForMainWindow(x).empty()) << FileText(log);
        // The first show (desktop, start-up list) runs on after the window is mapped.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return pid;
    };
    pid_t program = launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder()});
    ASSERT_GT(program, 0);
    // The page header and buttons as the root window shows them.
    auto pages = [&](const std::string& name) {
        return std::pair{Grab(x, places.header, ScreenshotFolder() + "/BrowserEndToEnd-header-" + name + ".png"),
                         Grab(x, places.buttons, ScreenshotFolder() + "/BrowserEndToEnd-buttons-" + name + ".png")};
    };
    const auto noPages = pages("before");

    // Add, its arrow, the hot folder: the menu is a window of its own below the button.
    const auto before = x.WindowsOf(program);
    x.Click(places.addArrow);
    const std::string menu = WaitForNewWindow(x, program, before);
    ASSERT_FALSE(menu.empty()) << FileText(log);
    x.Screenshot("BrowserEndToEnd-menu");
    const auto box = x.Geometry(menu);
    x.Click(QPoint(box.x, box.y) + places.hotFolder.center());

    // The file's row once the page has listed it, then a double-click on it.
    const QRect row(places.file - QPoint(30, 6), QSize(60, 12));
    ASSERT_TRUE(WaitFor([&] { return HasDarkPixels(Grab(x, row, dir_.Folder() + "row.png")); })) << FileText(log);
    x.Screenshot("BrowserEndToEnd-page");
    x.DoubleClick(places.file);
    // The file is prepared before it arrives: AUTO is clicked once the row shows.
    ASSERT_TRUE(WaitFor([&] { return HasDarkPixels(Grab(x, places.playlistTop, dir_.Folder() + "list.png")); }))
        << "double-click at " << places.file.x() << "," << places.file.y() << "\n" << FileText(log);

    // AUTO, then PLAY once the bar shows automation on; the file is heard from the sink.
    ASSERT_TRUE(sound.Record());
    x.Click(places.autoButton);
    const bool automation = WaitForAutomation(x, places.autoButton);
    x.Screenshot("BrowserEndToEnd-automation");
    ASSERT_TRUE(automation) << "AUTO at " << places.autoButton.x() << "," << places.autoButton.y();
    x.Click(places.playButton);
    ASSERT_TRUE(WaitFor([&] { return !Started(asPlayed).empty(); })) << FileText(log);
    x.Screenshot("BrowserEndToEnd-playing");
    EXPECT_NE(Started(asPlayed).front().find("morning"), std::string::npos) << Started(asPlayed).front();
    std::vector<float> heard;
    std::size_t start = std::string::npos;
    ASSERT_TRUE(sound.WaitForSound(heard, start));
    // A tenth of a second in, past any fade: the file's 1.5 kHz for half a second.
    EXPECT_NEAR(TPulseCapture::Frequency(heard, start + TPulseCapture::Rate / 10, TPulseCapture::Rate / 2), 1500.0, 30.0);

    // Saved as a template (Ctrl+T, the name typed into the file dialog).
    const std::string templ = dir_.Folder() + "day.vqt";
    const auto onePage = pages("added");
    EXPECT_NE(onePage.first, noPages.first) << "the new page shows";
    EXPECT_NE(onePage.second, noPages.second) << "the new page has its button";
    x.Key("ctrl+t");
    ASSERT_TRUE(WaitFor([&] { return !x.WindowsNamed("^Save desktop as").empty(); })) << FileText(log);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    x.Screenshot("BrowserEndToEnd-save");
    x.Type(templ);
    x.Screenshot("BrowserEndToEnd-typed");
    x.Key("Return");
    const bool written = WaitFor([&] { return FileText(templ).find("</") != std::string::npos; });
    x.Screenshot("BrowserEndToEnd-saved");
    ASSERT_TRUE(written) << FileText(log);
    const std::string saved = FileText(templ);
    EXPECT_NE(saved.find("<Browsers"), std::string::npos) << saved;
    EXPECT_NE(saved.find(folder_), std::string::npos) << saved;

    // A fresh start on the template shows the same pages.
    ::kill(program, SIGTERM);
    ASSERT_GE(x.WaitExit(program, std::chrono::seconds(60)), 0);
    program = launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder(), "-o", templ});
    ASSERT_GT(program, 0);
    x.Screenshot("BrowserEndToEnd-restarted");
    EXPECT_TRUE(WaitFor([&] { return pages("restarted") == onePage; }));
    const std::string debug = FileText(log);
    EXPECT_EQ(debug.find("ERROR: AddressSanitizer"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("runtime error"), std::string::npos) << debug;
}

// The default template holds a folder page; the presenter sends its file to the playlist and
// the station's service manager ends the program (SIGTERM) with that change unsaved. The next
// start opens the kept desktop in the template's place: the folder page is still there, on
// the same folder, with the recycle bin beside it.
TEST_F(BrowserEndToEndTest, TheTemplatesFolderPageOutlivesASignalEndedRunWhoseDesktopWasKept) {
    MakeFolder();
    const std::string systemLog = dir_.Folder() + "system.log";
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[SystemLogFile]\nFilename=" + systemLog + "\n");
    Write("gui.ini", "[MainWindow]\nSaveConfirmation=on\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    // The program's data under a home of the test's own: "standard.vqt" lies there.
    const std::string dataHome = dir_.Folder() + "data";
    const std::string root = dataHome + "/Ondavera/" + GetVersionString(false, false) + "/";
    std::filesystem::create_directories(root + "config");

    // The template as "Save as default template" writes it, and where the page's file and
    // header show in the window it makes.
    QPoint file;
    QRect header, buttons;
    {
        Open(1000, 700);
        auto* host = dynamic_cast<TNewBrowserHostForm*>(form_->BrowserHost()->GetWidget());
        ASSERT_TRUE(host);
        host->AddBrowser(std::make_unique<TDirectoryBrowserForm>(nullptr, folder_, std::string{}, instance_.get()));
        ASSERT_EQ(host->GetBrowserCount(), 2) << "the recycle bin and the folder";
        ASSERT_TRUE(DrainEvents(*instance_));
        form_->Engine()->SaveDesktopAs(root + "standard.vqt");
        TBrowserNavigationPane* pane = host->Pane();
        QTreeView* view = WaitForListingView(*pane);
        ASSERT_TRUE(view);
        file = InWindow(view->viewport(), view->visualRect(view->model()->index(0, 0, view->rootIndex())).center());
        header = QRect(InWindow(pane->Header(), QPoint(0, 0)), pane->Header()->size());
        for (int i = 0; i < pane->Count(); ++i) {
            buttons |= QRect(InWindow(pane->Button(i), QPoint(0, 0)), pane->Button(i)->size());
        }
        TearDown();
    }
    ASSERT_NE(FileText(root + "standard.vqt").find(folder_), std::string::npos);

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "program.log";
    const std::vector<std::string> env = {"ONDAVERA_AUDIO=null", "XDG_DATA_HOME=" + dataHome};
    pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder()}, env, log);
    ASSERT_GT(program, 0);
    ASSERT_FALSE(WaitForMainWindow(x).empty()) << FileText(log);
    auto pages = [&](const std::string& name) {
        return std::pair{Grab(x, header, ScreenshotFolder() + "/BrowserEndToEnd-kept-header-" + name + ".png"),
                         Grab(x, buttons, ScreenshotFolder() + "/BrowserEndToEnd-kept-buttons-" + name + ".png")};
    };
    const QRect row(file - QPoint(30, 6), QSize(60, 12));
    ASSERT_TRUE(WaitFor([&] { return HasDarkPixels(Grab(x, row, dir_.Folder() + "row.png")); })) << FileText(log);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto fromTemplate = pages("template");
    x.DoubleClick(file);
    const bool modified = WaitFor([&] { return !x.WindowsNamed("\\(modified\\)$").empty(); });
    x.Screenshot("BrowserEndToEnd-kept-before-signal");
    ASSERT_TRUE(modified) << FileText(log);

    ASSERT_EQ(::kill(program, SIGTERM), 0);
    ASSERT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << FileText(log);
    std::string kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Folder())) {
        if (entry.path().filename().string().rfind("Unsaved desktop ", 0) == 0) {
            kept = entry.path().string();
        }
    }
    ASSERT_FALSE(kept.empty()) << FileText(systemLog);
    const std::string content = FileText(kept);
    EXPECT_NE(content.find("<Browsers"), std::string::npos) << content;
    EXPECT_NE(content.find("Directory=\"" + folder_ + "\""), std::string::npos) << content;

    const std::string again = dir_.Folder() + "again.log";
    program = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder()}, env, again);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitFor([&] { return FileText(systemLog).find("The desktop kept when") != std::string::npos; }))
        << FileText(systemLog) << FileText(again);
    ASSERT_FALSE(WaitForMainWindow(x).empty()) << FileText(again);
    const bool back = WaitFor([&] { return pages("restarted") == fromTemplate; });
    x.Screenshot("BrowserEndToEnd-kept-restarted");
    EXPECT_TRUE(back) << "the folder page and the recycle bin, the folder's page shown";
    ::kill(program, SIGKILL);
    (void)x.WaitExit(program, std::chrono::seconds(30));
    const std::string debug = FileText(log) + FileText(again);
    EXPECT_EQ(debug.find("ERROR: AddressSanitizer"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("runtime error"), std::string::npos) << debug;
}

} // namespace
} // namespace ondavera::test
