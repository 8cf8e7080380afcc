// A station's screens as they meet the program: a machine with no sound device, a window place
// kept on a larger screen, and the cart wall on a 1024 × 600 display.

#include "core/object/interface_id.h"
#include "core/services/cart_wall_intf.h"
#include "core/services/player_control_intf.h"
#include "gui/cartwall/cart_player.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/players/interactive_players.h"
#include "gui/support/gui_test.h"
#include "gui/support/program_e2e.h"
#include "playlist/items/file_item.h"
#include "playout/cart_set_file.h"
#include "playlist/playlists/playback_control_intf.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace ondavera::test {
namespace {

constexpr auto WaitFor = TXvfbSession::WaitFor;

// How often `text` occurs in `within`.
int Count(const std::string& within, const std::string& text) {
    int count = 0;
    for (auto at = within.find(text); at != std::string::npos; at = within.find(text, at + 1)) {
        ++count;
    }
    return count;
}

// A machine without a sound device, as ALSA sees it: its default device is a card that is not
// there. The previous configuration comes back when the test ends.
class TNoSoundDevice {
public:
    explicit TNoSoundDevice(const std::filesystem::path& folder) : file_(folder / "no-devices.conf") {
        std::ofstream(file_) << "pcm.!default { type hw card 31 device 31 }\n";
        if (const char* old = std::getenv("ALSA_CONFIG_PATH")) {
            old_ = old;
        }
        ::setenv("ALSA_CONFIG_PATH", file_.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
    }
    ~TNoSoundDevice() {
        if (old_) {
            ::setenv("ALSA_CONFIG_PATH", old_->c_str(), 1);
        } else {
            ::unsetenv("ALSA_CONFIG_PATH");
        }
    }
    // The same for a program this test starts.
    std::vector<std::string> ProgramEnvironment() const {
        return {"ALSA_CONFIG_PATH=" + file_.string(), "JACK_NO_START_SERVER=1"};
    }

private:
    std::filesystem::path file_;
    std::optional<std::string> old_;
};

const std::string NullOutputWord = "No sound device was found: Playlist 1, Player 1 plays on the null output, "
                                   "not on the default sound device";

using StationScreensTest = TProgramTest;

// The program's composition on a machine without a sound device: the player counts down on
// the null output, and the status bar and the system log say so, once.
TEST_F(StationScreensTest, APlayerOnTheNullOutputForLackOfASoundDeviceIsNamedOnceInTheLogAndStatusBar) {
    TNoSoundDevice none(dir_.Path());
    const std::string systemLog = dir_.Folder() + "system.log";
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[SystemLogFile]\nFilename=" + systemLog + "\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1024\nHeight=600\nMaximized=off\n");
    const std::string tone = dir_.Folder() + "tone.wav";
    WriteToneSteps(tone, {{440.0, 30.0}});
    Open(1024, 600, false);
    Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
    control->InsertFile(0, tone);
    ASSERT_TRUE(DrainEvents(*instance_));
    TOrdinaryPlayer* panel = form_->PlayerPanels[0][0];
    SaveScreenshot(*form_, "null-output-loaded");
    const QRect start = panel->ButtonRect(btnStart);
    ASSERT_FALSE(start.isEmpty()) << "the item is not loaded: " << panel->TitleText();
    EXPECT_EQ(form_->sbMessages->text().toStdString().find("null output"), std::string::npos)
        << "said before anything played";

    QTest::mouseClick(panel, Qt::LeftButton, {}, start.center());
    ASSERT_TRUE(DrainEvents(*instance_));
    ASSERT_EQ(panel->PlayerControl()->GetState(), psPlaying);
    EXPECT_NE(form_->sbMessages->text().toStdString().find(NullOutputWord), std::string::npos)
        << form_->sbMessages->text().toStdString();
    SaveScreenshot(*form_, "null-output-playing");
    // Paused and played again: nothing new is said.
    panel->PlayerControl()->Pause();
    ASSERT_TRUE(DrainEvents(*instance_));
    panel->PlayerControl()->Start();
    ASSERT_TRUE(DrainEvents(*instance_));
    control = nullptr;
    TearDown();
    const std::string log = FileText(systemLog);
    EXPECT_EQ(Count(log, NullOutputWord), 1) << log;
}

// The real program started on a machine without a sound device: once its first player plays,
// its system log says where, and instead of what.
TEST_F(StationScreensTest, TheRealProgramWithoutASoundDeviceSaysItsPlayerPlaysOnTheNullOutput) {
    const std::string systemLog = dir_.Folder() + "system.log";
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[SystemLogFile]\nFilename=" + systemLog + "\n");
    const std::string position = "[MainWindow]\nLeft=0\nTop=0\nWidth=1024\nHeight=600\nMaximized=off\n";
    Write("position.ini", position);
    const std::string tone = dir_.Folder() + "tone.wav";
    WriteToneSteps(tone, {{440.0, 60.0}});
    const std::string desktop = dir_.Folder() + "tone.vqt";
    QPoint start;
    {
        // Where the first player's start button sits, learnt from the same window built here.
        Open(1024, 600);
        Ref<IPlaybackControl> control = form_->Engine()->GetPlaybackControl(0);
        control->InsertFile(0, tone);
        ASSERT_TRUE(DrainEvents(*instance_));
        form_->Engine()->SaveDesktopAs(desktop);
        SaveScreenshot(*form_, "null-output-twin");
        TOrdinaryPlayer* panel = form_->PlayerPanels[0][0];
        const QRect button = panel->ButtonRect(btnStart);
        ASSERT_FALSE(button.isEmpty());
        start = InWindow(panel, button.center());
        control = nullptr;
        TearDown();
    }
    Write("position.ini", position);
    std::filesystem::remove(systemLog);

    TNoSoundDevice none(dir_.Path());
    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start("1024x600x24"));
    const std::string log = dir_.Folder() + "program.log";
    const pid_t program =
        x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder(), "-o", desktop}, none.ProgramEnvironment(), log);
    ASSERT_GT(program, 0);
    ASSERT_FALSE(WaitForMainWindow(x).empty()) << FileText(log);
    // Loaded, the player shows its start button; the click starts it.
    ASSERT_TRUE(WaitFor([&] { return FileText(systemLog).find("Loading module") != std::string::npos; }))
        << FileText(log);
    auto said = [&] { return FileText(systemLog).find(NullOutputWord) != std::string::npos; };
    EXPECT_FALSE(said()) << "said before anything played";
    bool playing = false;
    auto clicked = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    // A click before the window is drawn finds no button: it is given again, as a user does.
    playing = WaitFor([&] {
        if (said()) {
            return true;
        }
        if (std::chrono::steady_clock::now() - clicked > std::chrono::seconds(5)) {
            x.Click(start);
            clicked = std::chrono::steady_clock::now();
        }
        return false;
    });
    x.Screenshot("StationScreens-null-output");
    EXPECT_TRUE(playing) << FileText(systemLog) << FileText(log);
    EXPECT_EQ(Count(FileText(systemLog), NullOutputWord), 1) << FileText(systemLog);

    ::kill(program, SIGTERM);
    EXPECT_GE(x.WaitExit(program, std::chrono::seconds(90)), 0);
    const std::string debug = FileText(log);
    EXPECT_EQ(debug.find("ERROR: AddressSanitizer"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("runtime error"), std::string::npos) << debug;
}

// A main window kept at 1600 × 1000 on a large screen opens on a 1024 × 600 display wholly on
// it, wherever it was placed.
TEST_F(StationScreensTest, AWindowPlaceKeptOnALargerScreenLiesWhollyOnASmallOne) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\n");
    for (const QPoint kept : {QPoint(0, 0), QPoint(300, 200), QPoint(1700, -50)}) {
        const std::string name = std::to_string(kept.x()) + "x" + std::to_string(kept.y());
        SCOPED_TRACE(name);
        Write("position.ini", "[MainWindow]\nLeft=" + std::to_string(kept.x()) + "\nTop=" + std::to_string(kept.y()) +
                                  "\nWidth=1600\nHeight=1000\nMaximized=off\n");
        std::filesystem::create_directories(dir_.Path() / name);
        TXvfbSession x(dir_.Folder() + name + "/");
        ASSERT_TRUE(x.Start("1024x600x24"));
        const std::string log = dir_.Folder() + name + ".log";
        const pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder()}, {"ONDAVERA_AUDIO=null"}, log);
        ASSERT_GT(program, 0);
        const std::string window = WaitForMainWindow(x);
        ASSERT_FALSE(window.empty()) << FileText(log);
        QRect placed;
        // Qt places the window once mapped; its size is kept from then on.
        const bool onScreen = WaitFor([&] {
            const auto g = x.Geometry(window);
            placed = QRect(g.x, g.y, g.width, g.height);
            return QRect(0, 0, 1024, 600).contains(placed);
        });
        x.Screenshot("StationScreens-place-" + name);
        EXPECT_TRUE(onScreen) << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        ::kill(program, SIGTERM);
        EXPECT_GE(x.WaitExit(program, std::chrono::seconds(90)), 0);
    }
}

// At 1024 × 600 each cart shows its controls whole: its buttons within the cart and apart from
// each other, and an error cart's message at its full length.
TEST_F(StationScreensTest, EachCartKeepsItsControlsWholeAt1024x600) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1024\nHeight=600\nMaximized=off\n");
    const std::string tone = dir_.Folder() + "tone.wav";
    WriteToneSteps(tone, {{440.0, 30.0}});
    const std::string broken = dir_.Folder() + "notes.mp3";
    std::ofstream(broken) << "not a sound file at all, only words\n";
    Open(1024, 600);
    ASSERT_EQ(form_->size(), QSize(1024, 600));
    ASSERT_TRUE(form_->CartWallForm);
    Ref<ICartWallControl> wall = form_->Engine()->GetCartwallControl();
    ASSERT_TRUE(wall);
    ASSERT_GE(wall->GetPlayerCount(), 2);
    for (int i = 0; i < 2; ++i) {
        Ref<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(instance_.get()));
        item->SetFilename(i == 0 ? tone : broken);
        wall->GetPlayerControl(i)->Open(Ref<IPlaylistItem>(item));
    }
    ASSERT_TRUE(DrainEvents(*instance_));
    SaveScreenshot(*form_, "carts-1024x600");
    SaveScreenshot(*form_->CartWallForm, "carts-1024x600-wall");
    std::vector<TCartPlayer*> carts;
    for (QWidget* child : form_->CartWallForm->findChildren<QWidget*>()) {
        if (auto* cart = dynamic_cast<TCartPlayer*>(child)) {
            carts.push_back(cart);
        }
    }
    ASSERT_GE(carts.size(), 2u);
    for (TCartPlayer* cart : carts) {
        SCOPED_TRACE("cart " + std::to_string(cart->Cart()->GetIndex() + 1));
        ASSERT_TRUE(cart->isVisible());
        const QRect inside = cart->rect();
        std::vector<QRect> shown;
        for (int b = 0; b <= btnNext; ++b) {
            const QRect r = cart->ButtonRect(static_cast<TPlayerButton>(b));
            if (r.isEmpty()) {
                continue;
            }
            EXPECT_TRUE(inside.contains(r)) << "button " << b << " at " << r.x() << "," << r.y() << " " << r.width()
                                            << "x" << r.height() << " in " << inside.width() << "x" << inside.height();
            for (const QRect& other : shown) {
                EXPECT_FALSE(other.intersects(r)) << "button " << b << " overlaps another";
            }
            shown.push_back(r);
        }
        const int index = cart->Cart()->GetIndex();
        if (index == 0) {
            EXPECT_FALSE(cart->ButtonRect(btnClose).isEmpty()) << "a loaded cart shows its unload button";
        }
        if (index == 1) {
            ASSERT_EQ(cart->Facts().state, psError);
            const std::string message = cart->TitleText();
            EXPECT_NE(message.find("unsupported file format"), std::string::npos) << message;
            // All of the message is drawn within the cart, above its name and buttons.
            const QRect text = cart->TitleRect();
            const QRect room(2, 2, inside.width() - 4, cart->BaseLine() - 2);
            EXPECT_TRUE(room.contains(text)) << "\"" << message << "\" needs " << text.width() << "x" << text.height()
                                             << " at " << text.x() << "," << text.y() << ", the cart has "
                                             << room.width() << "x" << room.height();
        }
    }
}

// Where a playing cart's state text (drawn red) and its countdown (drawn blue) lie across
// `image`: the state text's rightmost column and the countdown's leftmost, -1 for none.
std::pair<int, int> StateAndTimeColumns(const QImage& image) {
    int stateRight = -1;
    int timeLeft = INT_MAX;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.red() > 160 && p.green() < 90 && p.blue() < 90) {
                stateRight = std::max(stateRight, x);
            } else if (p.blue() > 160 && p.red() < 90 && p.green() < 90) {
                timeLeft = std::min(timeLeft, x);
            }
        }
    }
    return {stateRight, timeLeft == INT_MAX ? -1 : timeLeft};
}

// At 1024 × 600 a playing cart's "ON AIR" and its countdown stand apart, in this process and in
// the real program under Xvfb started by a click on the cart's start button.
TEST_F(StationScreensTest, APlayingCartsStateTextAndCountdownDoNotOverlapAt1024x600) {
    const std::string set = dir_.Folder() + "carts.vqc";
    const std::string settings = "[General]\nPlaylistCount=1\n[Cartwall]\nEnabled=on\n";
    Write("Ondavera.ini", settings);
    const std::string position = "[MainWindow]\nLeft=0\nTop=0\nWidth=1024\nHeight=600\nMaximized=off\n";
    Write("position.ini", position);
    // The two texts in colours of their own on a white cart.
    Write("skin.ini", "[Cartwall]\nPlayingColor=#FFFFFF\nStateFontColor=#FF0000\nTimeFontColor=#0000FF\n");
    const std::string tone = dir_.Folder() + "tone.wav";
    WriteToneSteps(tone, {{440.0, 50.0}});
    QRect texts;
    QPoint start;
    {
        Open(1024, 600);
        ASSERT_TRUE(form_->CartWallForm);
        Ref<ICartWallControl> wall = form_->Engine()->GetCartwallControl();
        ASSERT_TRUE(wall);
        {
            Ref<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(instance_.get()));
            item->SetFilename(tone);
            wall->GetPlayerControl(0)->Open(Ref<IPlaylistItem>(item));
        }
        ASSERT_TRUE(DrainEvents(*instance_));
        SaveCartSetToFile(*wall, set);
        TCartPlayer* cart = nullptr;
        for (QWidget* child : form_->CartWallForm->findChildren<QWidget*>()) {
            auto* c = dynamic_cast<TCartPlayer*>(child);
            cart = c && c->Cart()->GetIndex() == 0 ? c : cart;
        }
        ASSERT_NE(cart, nullptr);
        const QRect button = cart->ButtonRect(btnStart);
        ASSERT_FALSE(button.isEmpty());
        start = InWindow(cart, button.center());
        // The line of the name, state and countdown.
        texts = QRect(InWindow(cart, QPoint(0, 0)), QSize(cart->width(), cart->BaseLine()));
        cart->PlayerControl()->Start();
        // Ticks of the countdown while it plays: the texts of the playing state.
        for (int tick = 0; tick < 20 && cart->Facts().state != psPlaying; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ProcessQtEvents();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ProcessQtEvents();
        ASSERT_EQ(cart->Facts().state, psPlaying);
        SaveScreenshot(*cart, "cart-playing-1024x600");
        const QImage image = cart->grab(QRect(0, 0, cart->width(), cart->BaseLine())).toImage();
        const auto [stateRight, timeLeft] = StateAndTimeColumns(image);
        ASSERT_GE(stateRight, 0) << "no state text";
        ASSERT_GE(timeLeft, 0) << "no countdown";
        EXPECT_LT(stateRight, timeLeft) << "the cart is " << cart->width() << " wide";
        cart->PlayerControl()->Stop();
        wall = nullptr;
        TearDown();
    }
    // The real program opens the set saved here at its start.
    Write("Ondavera.ini", settings + "DefaultSet=" + set + "\n");
    Write("position.ini", position);

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start("1024x600x24"));
    const std::string log = dir_.Folder() + "program.log";
    const pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", dir_.Folder()}, {"ONDAVERA_AUDIO=null"}, log);
    ASSERT_GT(program, 0);
    ASSERT_FALSE(WaitForMainWindow(x).empty()) << FileText(log);
    // The cart set loads once the window is drawn; a click on an empty cart would open a file
    // chooser. A click that found no button is given again, as a user does.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::pair<int, int> columns{-1, -1};
    auto clicked = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    const bool playing = WaitFor([&] {
        columns = StateAndTimeColumns(Grab(x, texts, dir_.Folder() + "cart.png"));
        if (columns.first >= 0 && columns.second >= 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() - clicked > std::chrono::seconds(5)) {
            x.Click(start);
            clicked = std::chrono::steady_clock::now();
        }
        return false;
    });
    x.Screenshot("StationScreens-cart-playing");
    EXPECT_TRUE(playing) << FileText(log);
    EXPECT_LT(columns.first, columns.second) << "the state text reaches into the countdown";
    ::kill(program, SIGTERM);
    EXPECT_GE(x.WaitExit(program, std::chrono::seconds(90)), 0);
    const std::string debug = FileText(log);
    EXPECT_EQ(debug.find("ERROR: AddressSanitizer"), std::string::npos) << debug;
}

} // namespace
} // namespace ondavera::test
