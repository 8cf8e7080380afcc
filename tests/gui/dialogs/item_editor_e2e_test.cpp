// The item editor in the real program under Xvfb: a cue-in set with real X input on the
// editor's pre-listen, heard on air from a PulseAudio sink, and kept in the saved desktop.

#include "dialogs/itemeditor/item_editor.h"
#include "dialogs/prelisten/advanced_pfl.h"
#include "gui/players/interactive_players.h"
#include "gui/playlist/control_bar.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playlist_view.h"
#include "gui/support/gui_test.h"
#include "gui/support/program_e2e.h"
#include "support/threads.h"
#include "playlist/playlists/playback_control_intf.h"

#include <QApplication>
#include <QLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

namespace ondavera::test {
namespace {

// The editor's layout is learnt in this process and looked for in the program on Xvfb's
// 1280 x 800 screen: this process's screen is that size too (read before main opens it).
const bool kScreenSized = ::setenv("ONDAVERA_TEST_SCREEN", "1280x800", 0) == 0;

constexpr auto WaitFor = TXvfbSession::WaitFor;

// Where the user clicks, learnt from the same windows built in this process; the editor's
// places are relative to its own window.
struct TPlaces {
    QPoint firstItem, autoButton, playButton;
    QSize editor;
    QPoint pflTab, startPFL, pause, toStart, at0, at5, set, ok;
    QRect bar;        // the position bar
    QRect cueValue;   // the time of the chosen cue point
};

class ItemEditorEndToEndTest : public TProgramTest {
protected:
    TPlaces Learn(const std::string& desktop) {
        TPlaces places;
        Open(1000, 700);
        Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
        control->InsertFile(0, tone_);
        control->InsertFile(1, tone_);
        form_->Engine()->SaveDesktopAs(desktop);
        EXPECT_TRUE(DrainEvents(*instance_));

        // The first row, away from the main column (whose double-click does something else).
        TPlaybackTreeView* view = form_->PlaylistWindows[0]->View();
        int column = -1;
        for (int c = 0; c < view->model()->columnCount(); ++c) {
            if (c != view->MainColumn() && !view->header()->isSectionHidden(c) &&
                (column < 0 || view->columnWidth(c) > view->columnWidth(column))) {
                column = c;
            }
        }
        places.firstItem = InWindow(view->viewport(), view->visualRect(view->model()->index(0, column)).center());

        TOndaveraControlBar* bar = form_->PlaylistWindows[0]->ControlBar();
        bar->repaint();
        places.autoButton = InWindow(bar, bar->HitRect(TOndaveraControlBar::hitAuto).center());
        control->SetAutomation(true);
        EXPECT_TRUE(DrainEvents(*instance_));
        bar->repaint();
        places.playButton = InWindow(bar, bar->HitRect(TOndaveraControlBar::hitPlay).center());
        control->SetAutomation(false);

        {
            TEditItemForm editor(form_.get(), control->GetItem(0), instance_.get());
            editor.show();
            EXPECT_TRUE(DrainEvents(*instance_));
            places.editor = editor.size();
            auto at = [&](const QWidget* w, QPoint p) { return w->mapTo(&editor, p); };
            auto centre = [&](const QWidget* w) { return at(w, w->rect().center()); };
            QTabBar* tabs = editor.Pages()->tabBar();
            places.pflTab = at(tabs, tabs->tabRect(editor.Pages()->indexOf(editor.Page("PFL"))).center());
            editor.Pages()->setCurrentWidget(editor.Page("PFL"));
            EXPECT_TRUE(DrainEvents(*instance_));
            places.startPFL = centre(editor.StartPFLButton());
            editor.TogglePFL();
            TAdvancedPFLForm* advanced = nullptr;
            EXPECT_TRUE(WaitFor([&] {
                DrainEvents(*instance_);
                QApplication::processEvents();
                advanced = editor.PFLPanel() ? dynamic_cast<TAdvancedPFLForm*>(editor.PFLPanel()->AdvancedPFL()) : nullptr;
                if (!advanced || !advanced->isVisible()) {
                    return false;
                }
                // Its times show from its first tick on, and they widen the editor as they do in
                // the program.
                for (QLabel* label : advanced->findChildren<QLabel*>()) {
                    if (label->text() == "0:00:20.00") {
                        return true;
                    }
                }
                return false;
            }));
            if (advanced) {
                // Shown is not laid out yet: the panel's layout runs on a request posted by its
                // show, and its buttons sit where the program draws them only after it.
                EXPECT_TRUE(DrainEvents(*instance_));
                editor.layout()->activate();
                QApplication::processEvents();
                places.pause = centre(advanced->PlayButton());
                for (QPushButton* b : advanced->findChildren<QPushButton*>()) {
                    const QPoint c = centre(b);
                    if (b->text() == "0" && (places.toStart.isNull() || c.y() < places.toStart.y())) {
                        places.toStart = c;
                    }
                    if (b->text() == "SET") {
                        places.set = c;
                    }
                }
                // The handle's centre at a value, as the style lays out the groove.
                QSlider* slider = advanced->PositionBar();
                const int handle = slider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, slider);
                auto valueAt = [&](int value) {
                    const int x = QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), value,
                                                                  slider->width() - handle);
                    return at(slider, QPoint(x + handle / 2, slider->height() / 2));
                };
                EXPECT_EQ(slider->maximum(), 20);
                places.bar = QRect(at(slider, QPoint(0, 0)), slider->size());
                for (QLabel* label : advanced->findChildren<QLabel*>()) {
                    if (label->text().startsWith("0:00:00") && at(label, QPoint(0, 0)).y() > places.bar.y()) {
                        places.cueValue = QRect(at(label, QPoint(0, 0)), label->size());
                    }
                }
                places.at0 = valueAt(0);
                places.at5 = valueAt(5);
            }
            for (QPushButton* b : editor.findChildren<QPushButton*>()) {
                if (b->text().remove('&') == "OK") {
                    places.ok = centre(b);
                }
            }
            editor.TogglePFL();
        }
        control = nullptr;
        TearDown();
        return places;
    }

    std::string tone_;
};

TEST_F(ItemEditorEndToEndTest, ACueInSetOnThePreListenIsWhereTheItemStartsOnAir) {
    // 1 kHz for 5 s, then 2 kHz: which one is heard first says where the item starts.
    tone_ = dir_.Folder() + "steps.wav";
    WriteToneSteps(tone_, {{1000.0, 5.0}, {2000.0, 15.0}});
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    const std::string desktop = dir_.Folder() + "day.vqd";
    const TPlaces places = Learn(desktop);
    ASSERT_FALSE(places.set.isNull());
    ASSERT_FALSE(places.ok.isNull());

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    TPulseCapture sound(dir_.Folder());
    ASSERT_TRUE(sound.Start());
    const std::string log = dir_.Folder() + "program.log";
    pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder(), "-o", desktop},
                             sound.ProgramEnvironment(), log);
    ASSERT_GT(program, 0);
    const std::string window = WaitForMainWindow(x);
    ASSERT_FALSE(window.empty()) << FileText(log);

    // The first show (desktop, start-up list) runs on after the window is mapped.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // A double-click on the first item opens its editor, centred over the main window.
    const auto before = x.WindowsOf(program);
    x.DoubleClick(places.firstItem);
    const std::string editor = WaitForNewWindow(x, program, before);
    ASSERT_FALSE(editor.empty()) << FileText(log);
    const auto box = x.Geometry(editor);
    // The same layout as in this process, give or take a pixel of font metrics.
    EXPECT_NEAR(box.width, places.editor.width(), 4);
    EXPECT_NEAR(box.height, places.editor.height(), 4);
    const QPoint origin(box.x, box.y);
    // A wait that leaves a screenshot of where it stopped.
    auto Until = [&](const std::string& what, const std::function<bool()>& done) {
        const bool ok = WaitFor(done);
        if (!ok) {
            x.Screenshot("ItemEditorEndToEnd-stuck-" + what);
        }
        return ok;
    };
    x.Screenshot("ItemEditorEndToEnd-opened");

    // "PFL", "Start PFL"; the advanced pre-listen shows once the copy is open.
    x.Click(origin + places.pflTab);
    // "Start PFL" with the pointer on it, drawn and still: the page is laid out and the button
    // shows what it shows before a click (hover included).
    const QRect startButton(origin + places.startPFL - QPoint(20, 4), QSize(40, 8));
    x.MoveTo(origin + places.startPFL);
    QImage unclicked;
    ASSERT_TRUE(Until("start", [&] {
        const QImage now = Grab(x, startButton, dir_.Folder() + "start.png");
        const bool still = HasDarkPixels(now) && now == unclicked;
        unclicked = now;
        return still;
    })) << FileText(log);
    // A click the program took shows on the button (its focus, "Stop PFL"); one that left it as it
    // was is given again.
    const QRect setButton(origin + places.set - QPoint(8, 4), QSize(16, 8));
    for (int attempt = 0; attempt < 3; ++attempt) {
        x.Click(origin + places.startPFL);
        if (WaitUntil([&] { return Grab(x, startButton, dir_.Folder() + "start.png") != unclicked; },
                      std::chrono::seconds(10))) {
            break;
        }
        x.Screenshot("ItemEditorEndToEnd-start-not-taken");
    }
    ASSERT_TRUE(Until("set", [&] { return HasDarkPixels(Grab(x, setButton, dir_.Folder() + "set.png")); }))
        << FileText(log);
    x.Screenshot("ItemEditorEndToEnd-prelisten");

    // The right end of the bar's filled part (the style fills up to the handle in blue); -1
    // while nothing is filled.
    const QRect bar(origin + places.bar.topLeft() + QPoint(0, places.bar.height() / 2), QSize(places.bar.width(), 1));
    auto filledTo = [&] {
        const QImage strip = Grab(x, bar, dir_.Folder() + "bar.png");
        int end = -1;
        for (int i = 0; i < strip.width(); ++i) {
            const QColor c = strip.pixelColor(i, 0);
            end = c.blue() > 150 && c.red() < 120 ? bar.x() + i : end;
        }
        return end;
    };

    // Paused (when it plays) and back at 0 (the user waits for the bar to show it), the bar's
    // handle dragged to 5 s, SET for the cue-in once the bar is there, OK.
    // Still: the bar stays where it was for a second (while playing it moves some 27 pixels).
    auto still = [&] {
        const int before = filledTo();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return filledTo() == before;
    };
    if (!still()) {
        x.Click(origin + places.pause);
        ASSERT_TRUE(Until("paused", still));
    }
    // A device back after a loss (the sink under load) opens the pre-listen again at 0: the
    // user sees the cue time stay as it was and does it again.
    const QRect cueValue(origin + places.cueValue.topLeft(), places.cueValue.size());
    const QImage cueBefore = Grab(x, cueValue, dir_.Folder() + "cue.png");
    bool cued = false;
    for (int attempt = 0; attempt < 3 && !cued; ++attempt) {
        x.Click(origin + places.toStart);
        ASSERT_TRUE(Until("zero", [&] { return filledTo() < origin.x() + places.at0.x(); }));
        const QPoint from = origin + places.at0, to = origin + places.at5;
        (void)x.Run("xdotool mousemove " + std::to_string(from.x()) + " " + std::to_string(from.y()) +
                    " mousedown 1 mousemove " + std::to_string((from.x() + to.x()) / 2) + " " + std::to_string(to.y()) +
                    " mousemove " + std::to_string(to.x()) + " " + std::to_string(to.y()) + " mouseup 1");
        ASSERT_TRUE(Until("five", [&] { return filledTo() > origin.x() + places.at5.x() - 20; }));
        x.Screenshot("ItemEditorEndToEnd-cued");
        x.Click(origin + places.set);
        cued = WaitUntil([&] { return Grab(x, cueValue, dir_.Folder() + "cue.png") != cueBefore; },
                         std::chrono::seconds(10));
    }
    ASSERT_TRUE(cued) << FileText(log);
    x.Click(origin + places.ok);
    // The editor's window goes (another, such as a tool tip, may have come meanwhile).
    ASSERT_TRUE(Until("closed", [&] {
        const auto now = x.WindowsOf(program);
        return std::find(now.begin(), now.end(), editor) == now.end();
    })) << FileText(log);

    // Saved (Ctrl+S on the desktop it was opened from). The closed editor had the input focus:
    // it goes back to the main window, as a window manager would hand it back.
    const auto written = std::filesystem::last_write_time(desktop);
    (void)x.Run("xdotool windowfocus --sync " + window);
    x.Key("ctrl+s");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::last_write_time(desktop) != written; })) << FileText(log);

    // On air: AUTO, PLAY; the first thing heard is the 2 kHz after the cue-in.
    ASSERT_TRUE(sound.Record());
    x.Click(places.autoButton);
    ASSERT_TRUE(WaitForAutomation(x, places.autoButton));
    x.Click(places.playButton);
    std::vector<float> heard;
    std::size_t start = std::string::npos;
    ASSERT_TRUE(sound.WaitForSound(heard, start)) << FileText(log);
    x.Screenshot("ItemEditorEndToEnd-onair");
    EXPECT_NEAR(TPulseCapture::Frequency(heard, start + TPulseCapture::Rate / 20, TPulseCapture::Rate / 2), 2000.0, 40.0);
    ::kill(program, SIGTERM);
    ASSERT_GE(x.WaitExit(program, std::chrono::seconds(60)), 0);
    const std::string debug = FileText(log);
    EXPECT_EQ(debug.find("ERROR: AddressSanitizer"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("runtime error"), std::string::npos) << debug;

    // The saved desktop, read back: the first item's cue-in at 5 s, the second still where its
    // sound begins.
    Open(1000, 700);
    form_->Engine()->LoadDesktop(desktop);
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    ASSERT_EQ(control->GetCount(), 2);
    // Where the handle was let go; later only when the pre-listen started on its own meanwhile
    // (a device back after a loss under load starts it again).
    EXPECT_GE(control->GetItem(0)->GetCuePosition(ptCueIn), TTimeValue{5 * 10'000'000});
    EXPECT_LT(control->GetItem(0)->GetCuePosition(ptCueIn), TTimeValue{8 * 10'000'000});
    EXPECT_LT(control->GetItem(1)->GetCuePosition(ptCueIn), TTimeValue{10'000'000});
}

} // namespace
} // namespace ondavera::test
