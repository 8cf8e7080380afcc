// The configuration mode of the real program under Xvfb, driven with real X input, and the
// playout started afterwards on the same folder. Where a control sits is read from a twin of
// the same window built offscreen in the test, which gets every click the real one gets.

#include "app/composition.h"
#include "audio_layer/jack_peer.h"
#include "audio/ui/audio_pages.h"
#include "core/instance/instance.h"
#include "core/lists/strings.h"
#include "core/log/logger.h"
#include "core/services/serial_port_intf.h"
#include "core/settings/ini_configuration.h"
#include "dialogs/config/config_dialog.h"
#include "dialogs/config/device_tree.h"
#include "dialogs/modulepages/list_pages.h"
#include "gui/support/modal_script.h"
#include "gui/mainwindow/access_password.h"
#include "gui/mainwindow/auto_main_form.h"
#include "gui/mainwindow/main_form.h"
#include "gui/cartwall/cart_player.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/playlist/control_bar.h"
#include "gui/players/interactive_players.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playlist_view.h"
#include "gui/support/gui_test.h"
#include "gui/support/x_clipboard.h"
#include "gui/support/xvfb_session.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playback_control_intf.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

#include <QComboBox>
#include <QImage>
#include <QKeySequenceEdit>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>
#include <QListWidget>
#include <QSpinBox>
#include <QCheckBox>
#include <QTabWidget>
#include <QTabBar>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace ondavera {
namespace {

namespace fs = std::filesystem;
using test::TXvfbSession;
constexpr auto ReadFile = test::FileText;
constexpr auto WaitFor = TXvfbSession::WaitFor;

const std::string Password = "on air 7";

// A recording of a PulseAudio sink's monitor: 16-bit mono at 48 kHz, read as it grows.
class TSinkRecording {
public:
    TSinkRecording(TXvfbSession& x, const std::string& sink, const std::string& file) : file_(file) {
        pid_ = x.Launch({"parec", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=50",
                         "-d", sink + ".monitor"},
                        {}, file);
    }
    bool Started() const { return pid_ > 0; }
    std::vector<std::int16_t> Samples() const {
        const std::string bytes = ReadFile(file_);
        std::vector<std::int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }
    // Samples louder than the floor.
    static int Loud(const std::vector<std::int16_t>& samples) {
        int loud = 0;
        for (std::int16_t s : samples) {
            loud += std::abs(static_cast<int>(s)) > 1000;
        }
        return loud;
    }
    // The frequency by zero crossings, over the 10 ms blocks without a gap: an underrun of a
    // loaded machine leaves silence that would count as time without crossings. A block counts
    // the step into the next one too: 1 kHz repeats every block, and a crossing that always fell
    // between two blocks would be lost from every one of them (952 Hz).
    static double Frequency(const std::vector<std::int16_t>& samples) {
        constexpr std::size_t Block = 480;
        int crossings = 0;
        std::size_t counted = 0;
        for (std::size_t at = 0; at + Block < samples.size(); at += Block) {
            const std::vector<std::int16_t> block(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                  samples.begin() + static_cast<std::ptrdiff_t>(at + Block));
            // A sine passes zero within a sample or two; a longer quiet run is a gap.
            int quiet = 0, longest = 0;
            for (std::int16_t v : block) {
                quiet = std::abs(static_cast<int>(v)) > 1000 ? 0 : quiet + 1;
                longest = std::max(longest, quiet);
            }
            if (longest > 4) {
                continue;
            }
            for (std::size_t i = at + 1; i <= at + Block; ++i) {
                crossings += (samples[i - 1] < 0) != (samples[i] < 0);
            }
            counted += Block;
        }
        return counted == 0 ? 0 : crossings / 2.0 / (static_cast<double>(counted) / 48000.0);
    }

private:
    std::string file_;
    pid_t pid_ = -1;
};

// A page of class T inside a page of the dialog. The pages have no meta-object of their own, so
// findChild<T*> would take any widget for one.
template <class T> T* PageIn(QWidget* holder) {
    for (QWidget* widget : holder->findChildren<QWidget*>()) {
        if (auto* page = dynamic_cast<T*>(widget)) {
            return page;
        }
    }
    return nullptr;
}

class ConfigEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ComposeProgram(); }

    ConfigEndToEndTest() : station_(dir_.Folder() + "station/"), twin_(dir_.Folder() + "twin/") {
        fs::create_directories(station_);
        fs::create_directories(twin_);
    }

    void TearDown() override { CloseTwin(); }

    // The same file in the station and in the twin's folder.
    void Write(const std::string& file, const std::string& text) {
        std::ofstream(station_ + file) << text;
        std::ofstream(twin_ + file) << text;
    }
    void WritePassword() {
        for (const std::string& folder : {station_, twin_}) {
            Ref<IConfiguration> config(MakeRef<TIniFileConfiguration>(folder));
            WriteAccessPassword(*config, "Config", Password);
        }
    }
    // The station's saved files taken over by the twin.
    void TwinTakesStation() {
        for (const auto& entry : fs::directory_iterator(station_)) {
            if (entry.path().extension() == ".ini") {
                fs::copy_file(entry.path(), twin_ + entry.path().filename().string(),
                              fs::copy_options::overwrite_existing);
            }
        }
    }

    void OpenTwin() {
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(twin_));
        instance_->Initialize();
        // As the program does once its modules are loaded.
        RegisterModuleWindows(*instance_);
        SetGUIInstance(instance_.get());
    }
    void CloseTwin() {
        config_.reset();
        main_.reset();
        SetGUIInstance(nullptr);
        if (instance_) {
            EXPECT_TRUE(test::DrainEvents(*instance_));
            instance_->Finalize();
            instance_ = nullptr;
        }
    }
    // The dialog's twin, on an instance of its own.
    TConfigForm& TwinConfig() {
        OpenTwin();
        // A modal window at start would fail the test here rather than hang it.
        test::TModalScript none({});
        config_ = std::make_unique<TConfigForm>(nullptr, instance_.get());
        config_->show();
        EXPECT_TRUE(test::DrainEvents(*instance_));
        return *config_;
    }

    std::string Tone(const std::string& name, double seconds, int frequency) {
        const std::string file = station_ + name + ".wav";
        EXPECT_EQ(test::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth",
                                 std::to_string(seconds), "sine", std::to_string(frequency), "vol", "0.4"}),
                  0);
        return file;
    }

    // The program on the station in the configuration mode; EnterConfig then passes its
    // password prompt and answers the dialog's origin on the root. The twin is built between
    // the two while the program starts.
    pid_t LaunchConfig(TXvfbSession& x, const std::string& log) {
        const pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", station_, "-mode", "config"}, {}, log);
        EXPECT_GT(program, 0);
        launched_ = program;
        return program;
    }
    // Where each of the program's threads stands, for a start that never shows its window.
    std::string Stacks() const {
        const std::string file = dir_.Folder() + "stacks.txt";
        test::RunTool({"sh", "-c",
                       "timeout 60 gdb -p " + std::to_string(launched_) +
                           " -batch -ex 'thread apply all bt 25' >" + file + " 2>&1 || true"});
        return ReadFile(file);
    }
    QPoint EnterConfig(TXvfbSession& x, const std::string& log) {
        std::string prompt;
        const bool shown = WaitFor([&] {
            const auto named = x.WindowsNamed("^Enter Password$");
            prompt = named.empty() ? std::string() : named.front();
            return !prompt.empty();
        });
        EXPECT_TRUE(shown) << ReadFile(log) << (shown ? std::string() : Stacks());
        // No window manager gives the focus: the pointer over the prompt does.
        const auto box = x.Geometry(prompt);
        x.MoveTo(QPoint(box.x + box.width / 2, box.y + 8));
        x.Type(Password);
        x.Key("Return");
        std::string window;
        EXPECT_TRUE(WaitFor([&] {
            const auto named = x.WindowsNamed("^Ondavera Configuration$");
            window = named.empty() ? std::string() : named.front();
            return !window.empty();
        })) << ReadFile(log);
        const auto g = x.Geometry(window);
        return QPoint(g.x, g.y);
    }

    // The playout window's twin on the twin's folder.
    void TwinMain(int width, int height) {
        OpenTwin();
        main_ = std::make_unique<TAutoMainForm>();
        main_->Create();
        main_->resize(width, height);
        main_->show();
        ASSERT_TRUE(test::DrainEvents(*instance_));
    }
    // The program in the configuration mode past its prompt, and the dialog's twin built
    // while it starts; the real dialog's origin.
    QPoint StartConfigWithTwin(TXvfbSession& x, const std::string& log, pid_t& program) {
        program = LaunchConfig(x, log);
        TwinConfig();
        return EnterConfig(x, log);
    }

    // A click on a point of a widget of the twin, and on the same point of the real window.
    void Click(TXvfbSession& x, QPoint origin, QWidget* widget, QPoint local) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, local);
        test::ProcessQtEvents();
        x.Click(origin + widget->mapTo(widget->window(), local));
    }
    void ClickMenu(TXvfbSession& x, QPoint origin, const QString& text) {
        QTreeWidget* menu = config_->Menu();
        const auto found = menu->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(found.isEmpty()) << text.toStdString();
        menu->scrollToItem(found.front());
        Click(x, origin, menu->viewport(), menu->visualItemRect(found.front()).center());
    }

    // A key on a widget of the twin, and the same key on the real window.
    void Key(TXvfbSession& x, QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers, const std::string& name) {
        QTest::keyClick(widget, key, modifiers);
        test::ProcessQtEvents();
        x.Key(name);
    }
    // A click into an edit, everything in it selected and replaced by typing.
    void TypeInto(TXvfbSession& x, QPoint origin, QWidget* edit, const std::string& text) {
        Click(x, origin, edit, QPoint(8, edit->height() / 2));
        Key(x, edit, Qt::Key_A, Qt::ControlModifier, "ctrl+a");
        QTest::keyClicks(edit, QString::fromStdString(text));
        test::ProcessQtEvents();
        x.Type(text);
    }
    // A grouping node of the menu opened with the keyboard, after a click on it.
    void OpenMenu(TXvfbSession& x, QPoint origin, const QString& text) {
        ClickMenu(x, origin, text);
        Key(x, config_->Menu(), Qt::Key_Right, Qt::NoModifier, "Right");
    }

    test::TTempDir dir_;
    std::string station_;
    std::string twin_;
    pid_t launched_ = -1;
    Ref<IOndaveraInstance> instance_;
    std::unique_ptr<TConfigForm> config_;
    std::unique_ptr<TAutoMainForm> main_;
};

// The sound-card host on a private PulseAudio server: ALSA's default plays into the sink
// "null", the device "capture" into the sink "capture".
class TSoundCards {
public:
    explicit TSoundCards(const std::string& folder) {
        if (!pulse_.Start()) {
            return;
        }
        if (pulse_.Pactl({"load-module", "module-null-sink", "sink_name=capture"}).empty()) {
            return;
        }
        const std::string pcm = "{ type pulse server \"" + pulse_.Server() + "\" }";
        std::ofstream(folder + "asound.conf")
            << "pcm.!default " << pcm << "\npcm.capture { type pulse server \"" << pulse_.Server()
            << "\" device \"capture\" }\n";
        ::setenv("ALSA_CONFIG_PATH", (folder + "asound.conf").c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        ::unsetenv("ONDAVERA_AUDIO");
        ready_ = true;
    }
    ~TSoundCards() { ::unsetenv("ALSA_CONFIG_PATH"); }
    bool Ready() const { return ready_; }

private:
    test::TPulseServer pulse_;
    bool ready_ = false;
};

TEST_F(ConfigEndToEndTest, AnOutputChosenByClicksIsWhereThePlayoutPlays) {
    TSoundCards cards(dir_.Folder());
    ASSERT_TRUE(cards.Ready()) << "pulseaudio with two sinks";
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[Playlist1]\nPlayerCount=2\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    WritePassword();

    // The program starts while the twins are built.
    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "config.log";
    const pid_t program = LaunchConfig(x, log);
    // The playout's twin: a desktop with one 1 kHz item, where AUTO and PLAY sit.
    const std::string desktop = station_ + "tone.vqd";
    QPoint autoButton, playButton;
    {
        TwinMain(1000, 700);
        Ref<IPlaybackControl> control = main_->Engine()->GetPlaybackControl(0);
        control->InsertFile(0, Tone("tone", 4, 1000));
        main_->Engine()->SaveDesktopAs(desktop);
        TOndaveraControlBar* bar = main_->PlaylistWindows[0]->ControlBar();
        bar->repaint();
        autoButton = bar->mapTo(main_.get(), bar->HitRect(TOndaveraControlBar::hitAuto).center());
        control->SetAutomation(true);
        ASSERT_TRUE(test::DrainEvents(*instance_));
        bar->repaint();
        playButton = bar->mapTo(main_.get(), bar->HitRect(TOndaveraControlBar::hitPlay).center());
        control->SetAutomation(false);
        control = nullptr;
        CloseTwin();
    }

    TwinConfig();
    QPoint origin = EnterConfig(x, log);
    // Both on "Audio Devices"; then the first player's "Device" cell.
    TConfigForm& twin = *config_;
    const QPoint menuAt = [&] {
        QTreeWidget* menu = twin.Menu();
        QTreeWidgetItem* item = menu->findItems("Audio Devices", Qt::MatchExactly)[0];
        return menu->viewport()->mapTo(&twin, menu->visualItemRect(item).center());
    }();
    const QPoint cancelAt = twin.CancelButton()->mapTo(&twin, twin.CancelButton()->rect().center());
    ClickMenu(x, origin, "Audio Devices");
    TDeviceConfigTreeView* tree = twin.DeviceTree();
    ASSERT_EQ(twin.PageArea()->currentWidget(), tree->parentWidget());
    TDeviceNode* entry = tree->FindEntry(ptOrdinaryPlayer, 0, 0, -1, false);
    ASSERT_NE(entry, nullptr);
    const QRect cell = tree->visualRect(tree->Model().IndexOf(entry, 1));
    const QRect cellInDialog(tree->viewport()->mapTo(&twin, cell.topLeft()), cell.size());
    const QRect cellOnRoot = cellInDialog.translated(origin);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(x.Screenshot("ConfigEndToEnd-devices"));
    const QImage before = QImage(QString::fromStdString(test::ScreenshotFolder() + "/ConfigEndToEnd-devices.png"))
                              .copy(cellOnRoot);

    Click(x, origin, tree->viewport(), cell.center());
    auto* box = twin.findChild<QComboBox*>("DeviceList");
    ASSERT_NE(box, nullptr) << "the list opens on the selected entry";
    int capture = -1;
    for (int i = 0; i < box->count(); ++i) {
        if (capture < 0 && box->itemText(i).startsWith("capture")) {
            capture = i;
        }
    }
    ASSERT_GT(capture, 0) << "the device tree lists the capture device";
    // The real list has the focus once it is there: typing picks the device by its name.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.Type("capture");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.Screenshot("ConfigEndToEnd-chosen");
    Click(x, origin, twin.SaveButton(), twin.SaveButton()->rect().center());
    // The settings files are complete once the program has ended.
    ASSERT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << ReadFile(log);
    // Stored by the device's id, the one the list showed as "capture".
    const std::string captureID = instance_->GetAudioDevices()->GetItem(capture - 1)->GetID();
    std::string devices = ReadFile(station_ + "devices.ini");
    std::erase(devices, '\r');
    EXPECT_NE(devices.find("[Player_0_0_x]\nPlayback=" + captureID + "\n"), std::string::npos) << devices;
    CloseTwin();

    // The playout on the same folder: the item plays on the sink "capture" and nothing else.
    TSinkRecording chosen(x, "capture", dir_.Folder() + "capture.raw");
    TSinkRecording other(x, "null", dir_.Folder() + "null.raw");
    ASSERT_TRUE(chosen.Started() && other.Started());
    const std::string playoutLog = dir_.Folder() + "playout.log";
    x.Launch({ONDAVERA_PROGRAM, "-configdir", station_, "-o", desktop}, {}, playoutLog);
    ASSERT_TRUE(WaitFor([&] { return !x.WindowsNamed("^Ondavera - ").empty(); })) << ReadFile(playoutLog);
    // The first show (desktop, start-up list) runs on after the window is mapped.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    x.Click(autoButton);
    EXPECT_TRUE(WaitFor([&] {
        const QColor c = x.Pixel(autoButton + QPoint(0, 8));
        return c.red() > 180 && c.green() < 90 && c.blue() < 90;
    }));
    x.Click(playButton);
    // Half a second of the tone.
    const bool heard = WaitFor([&] { return TSinkRecording::Loud(chosen.Samples()) > 24000; });
    x.Screenshot("ConfigEndToEnd-playing");
    ASSERT_TRUE(heard) << ReadFile(playoutLog);
    EXPECT_NEAR(TSinkRecording::Frequency(chosen.Samples()), 1000.0, 20.0);
    EXPECT_EQ(TSinkRecording::Loud(other.Samples()), 0) << "the default output stays silent";

    // The configuration reopened shows the choice in the cell that showed "(default)".
    const std::string againLog = dir_.Folder() + "again.log";
    LaunchConfig(x, againLog);
    origin = EnterConfig(x, againLog);
    x.Click(origin + menuAt);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(x.Screenshot("ConfigEndToEnd-reopened"));
    const QImage after = QImage(QString::fromStdString(test::ScreenshotFolder() + "/ConfigEndToEnd-reopened.png"))
                             .copy(cellInDialog.translated(origin));
    EXPECT_NE(before, after) << "the cell no longer shows (default)";
    x.Click(origin + cancelAt);
    const std::string text = ReadFile(log) + ReadFile(playoutLog);
    EXPECT_EQ(text.find("ERROR: AddressSanitizer"), std::string::npos) << text;
}

TEST_F(ConfigEndToEndTest, PlaylistsPlayersCartsAndTheBarSetByInputShapeThePlayout) {
    ::setenv("ONDAVERA_AUDIO", "null", 1);
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1200\nHeight=780\nMaximized=off\n");
    WritePassword();

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "config.log";
    pid_t program = -1;
    const QPoint origin = StartConfigWithTwin(x, log, program);
    TConfigForm& twin = *config_;

    // Two playlists.
    ClickMenu(x, origin, "Playlists");
    auto* playlists = twin.findChild<QSpinBox*>("udPlaylistCount");
    ASSERT_NE(playlists, nullptr);
    TypeInto(x, origin, playlists, "2");
    ASSERT_EQ(twin.Counts().playlistCount, 2);
    // Each: the control bar at the bottom, then three players (the menu is rebuilt then).
    for (const QString playlist : {"Playlist 1", "Playlist 2"}) {
        OpenMenu(x, origin, "Playlists");
        ClickMenu(x, origin, playlist);
        auto* bars = twin.findChild<QListWidget*>("clbControlBarOptions");
        auto* tabs = qobject_cast<QTabWidget*>(bars->parentWidget()->parentWidget());
        ASSERT_NE(tabs, nullptr);
        const int tab = tabs->indexOf(bars);
        Click(x, origin, tabs->tabBar(), tabs->tabBar()->tabRect(tab).center());
        QListWidgetItem* bottom = bars->item(cboBottom);
        Click(x, origin, bars->viewport(), bars->visualItemRect(bottom).center());
        Key(x, bars, Qt::Key_Space, Qt::NoModifier, "space");
        ASSERT_EQ(bottom->checkState(), Qt::Checked) << playlist.toStdString();
        Click(x, origin, tabs->tabBar(), tabs->tabBar()->tabRect(0).center());
        TypeInto(x, origin, twin.findChild<QSpinBox*>("udPlayerCount"), "3");
    }
    ASSERT_EQ(twin.Counts().PlayerCount(0), 3);
    ASSERT_EQ(twin.Counts().PlayerCount(1), 3);

    // The cart wall, enabled, four across and two down.
    ClickMenu(x, origin, "Cartwall");
    auto* enabled = twin.findChild<QCheckBox*>("cbCartWallEnabled");
    Click(x, origin, enabled, QPoint(8, enabled->height() / 2));
    ASSERT_TRUE(enabled->isChecked());
    TypeInto(x, origin, twin.findChild<QSpinBox*>("udCartwallPlayerCountX"), "4");
    TypeInto(x, origin, twin.findChild<QSpinBox*>("udCartwallPlayerCountY"), "2");
    ASSERT_EQ(twin.Counts().CartPlayerCount(), 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.Screenshot("ConfigEndToEnd-cartwall");
    x.Click(origin + twin.SaveButton()->mapTo(&twin, twin.SaveButton()->rect().center()));
    ASSERT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << ReadFile(log);
    CloseTwin();

    // The playout on the same folder, and its twin on the saved files.
    const std::string playoutLog = dir_.Folder() + "playout.log";
    x.Launch({ONDAVERA_PROGRAM, "-configdir", station_}, {"ONDAVERA_AUDIO=null"}, playoutLog);
    ASSERT_TRUE(WaitFor([&] { return !x.WindowsNamed("^Ondavera - ").empty(); })) << ReadFile(playoutLog);
    TwinTakesStation();
    TwinMain(1200, 780);
    ASSERT_EQ(main_->PlayerPanels.size(), 2u);
    EXPECT_EQ(main_->PlayerPanels[0].size() + main_->PlayerPanels[1].size(), 6u);
    ASSERT_NE(main_->CartWallForm, nullptr);
    EXPECT_EQ(main_->CartWallForm->PanelCount(), 8);
    for (TPlaybackForm* window : main_->PlaylistWindows) {
        TOndaveraControlBar* bar = window->ControlBar();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_GT(bar->mapTo(window, QPoint(0, 0)).y(), window->height() / 2) << "the bar sits at the bottom";
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(x.Screenshot("ConfigEndToEnd-playout"));
    test::SaveScreenshot(*main_, "ConfigEndToEnd-playout-twin");
    const QImage real(QString::fromStdString(test::ScreenshotFolder() + "/ConfigEndToEnd-playout.png"));
    const QImage twinImage = main_->grab().toImage();
    // Each panel of the twin has its match in the real window.
    std::vector<QWidget*> panels;
    for (const auto& list : main_->PlayerPanels) {
        panels.insert(panels.end(), list.begin(), list.end());
    }
    for (int i = 0; i < main_->CartWallForm->PanelCount(); ++i) {
        panels.push_back(main_->CartWallForm->Panel(i));
    }
    for (QWidget* panel : panels) {
        if (panel->window() != main_.get()) {
            continue;
        }
        const QPoint at = panel->mapTo(main_.get(), QPoint(4, 4));
        EXPECT_TRUE(test::ColorNear(real.pixelColor(at), twinImage.pixelColor(at), 24))
            << at.x() << "," << at.y();
    }
}

TEST_F(ConfigEndToEndTest, ASystemWideHotkeyAddedByInputStartsTheNextItemInThePlayout) {
    TSoundCards cards(dir_.Folder());
    ASSERT_TRUE(cards.Ready()) << "pulseaudio with two sinks";
    const std::string asPlayed = station_ + "asplayed.log";
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[SystemLogFile]\nFilename=" + asPlayed + "\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    WritePassword();
    // The program starts while the twins are built.
    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "config.log";
    const pid_t program = LaunchConfig(x, log);
    const std::string desktop = station_ + "tone.vqd";
    {
        TwinMain(1000, 700);
        Ref<IPlaybackControl> control = main_->Engine()->GetPlaybackControl(0);
        control->InsertFile(0, Tone("tone", 4, 1000));
        main_->Engine()->SaveDesktopAs(desktop);
        control = nullptr;
        CloseTwin();
    }

    TwinConfig();
    const QPoint origin = EnterConfig(x, log);
    TConfigForm& twin = *config_;
    ClickMenu(x, origin, "Remote Control");
    auto* page = PageIn<TRemotesConfigPageForm>(twin.PageArea()->currentWidget());
    ASSERT_NE(page, nullptr);
    const int before = page->View()->List()->GetCount();

    // Add drops its menu under the button; the entry sits where the twin's menu places it.
    auto* add = page->findChild<QToolButton*>("tbAdd");
    QAction* entry = nullptr;
    for (QAction* action : page->AddMenu()->actions()) {
        if (action->text() == "Hotkeys (system-wide)") {
            entry = action;
        }
    }
    ASSERT_NE(entry, nullptr) << "a top-level entry of the Add menu";
    page->AddMenu()->ensurePolished();
    page->AddMenu()->adjustSize();
    const QPoint menuAt = origin + add->mapTo(&twin, QPoint(0, add->height()));
    x.Click(origin + add->mapTo(&twin, add->rect().center()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.Screenshot("ConfigEndToEnd-addmenu");
    x.Click(menuAt + page->AddMenu()->actionGeometry(entry).center());

    // The remote's dialog: Ctrl+F5 into the key, Add, the command typed into its row, OK.
    std::string command;
    test::TModalScript script({[&](QWidget* w) {
        QPoint at;
        EXPECT_TRUE(WaitFor([&] {
            const auto named = x.WindowsNamed("^Hotkey Configuration$");
            if (named.empty()) {
                return false;
            }
            const auto g = x.Geometry(named.front());
            at = QPoint(g.x, g.y);
            return true;
        })) << ReadFile(log);
        auto* key = w->findChild<QKeySequenceEdit*>("hkHotkey");
        Click(x, at, key, key->rect().center());
        Key(x, key, Qt::Key_F5, Qt::ControlModifier, "ctrl+F5");
        auto* addKey = w->findChild<QPushButton*>("btnAdd");
        Click(x, at, addKey, addKey->rect().center());
        auto* grid = w->findChild<QTableWidget*>("vleKeys");
        ASSERT_EQ(grid->rowCount(), 1);
        auto* cell = static_cast<QComboBox*>(grid->cellWidget(0, 1));
        Click(x, at, cell, QPoint(12, cell->height() / 2));
        Key(x, cell, Qt::Key_A, Qt::ControlModifier, "ctrl+a");
        QTest::keyClicks(cell, "PLAYLIST 1 NEXT");
        x.Type("PLAYLIST 1 NEXT");
        command = cell->currentText().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        x.Screenshot("ConfigEndToEnd-hotkey");
        auto* ok = w->findChild<QPushButton*>("btnOk");
        ASSERT_NE(ok, nullptr);
        Click(x, at, ok, ok->rect().center());
    }});
    entry->trigger();
    test::ProcessQtEvents();
    EXPECT_EQ(command, "PLAYLIST 1 NEXT");
    ASSERT_EQ(page->View()->List()->GetCount(), before + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.Screenshot("ConfigEndToEnd-remotes");
    x.Click(origin + twin.SaveButton()->mapTo(&twin, twin.SaveButton()->rect().center()));
    ASSERT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << ReadFile(log);
    CloseTwin();
    std::string remotes = ReadFile(station_ + "remote.ini");
    std::erase(remotes, '\r');
    EXPECT_NE(remotes.find("Type=SystemHotkeys"), std::string::npos) << remotes;
    EXPECT_NE(remotes.find("=16500\n"), std::string::npos) << remotes;

    // The playout: Ctrl+F5 from another X client starts the item on the output.
    TSinkRecording output(x, "null", dir_.Folder() + "null.raw");
    ASSERT_TRUE(output.Started());
    const std::string playoutLog = dir_.Folder() + "playout.log";
    x.Launch({ONDAVERA_PROGRAM, "-configdir", station_, "-o", desktop}, {}, playoutLog);
    ASSERT_TRUE(WaitFor([&] { return !x.WindowsNamed("^Ondavera - ").empty(); })) << ReadFile(playoutLog);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(TSinkRecording::Loud(output.Samples()), 0) << "nothing plays before the key";
    EXPECT_EQ(ReadFile(asPlayed).find("Start: "), std::string::npos);
    x.Key("ctrl+F5");
    const bool started = WaitFor([&] { return ReadFile(asPlayed).find("Start: ") != std::string::npos; });
    ASSERT_TRUE(started) << ReadFile(asPlayed) << ReadFile(playoutLog);
    EXPECT_NE(ReadFile(asPlayed).find("tone"), std::string::npos) << ReadFile(asPlayed);
    ASSERT_TRUE(WaitFor([&] { return TSinkRecording::Loud(output.Samples()) > 48000; })) << ReadFile(playoutLog);
    x.Screenshot("ConfigEndToEnd-hotkey-playing");
    EXPECT_NEAR(TSinkRecording::Frequency(output.Samples()), 1000.0, 20.0);
}

// A byte size no serial port takes does not stop the configuration: the dialog opens, the
// port page shows the default with a warning in the system log, and Save mends the file. The
// page tree walked with the arrow keys shows every page.
TEST_F(ConfigEndToEndTest, AnOutOfRangeByteSizeOpensTheDialogWhoseTreeTheKeysWalk) {
    Write("serial.ini", "[COM1]\nByteSize=300\n");
    WritePassword();
    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "config.log";
    pid_t program = -1;
    const QPoint origin = StartConfigWithTwin(x, log, program);
    TConfigForm& twin = *config_;
    Ref<IStrings> ports = instance_->GetSerialPortManager()->GetPortList();
    if (ports->GetCount() == 0 || ports->GetItem(0) != "COM1") {
        GTEST_SKIP() << "no serial port on this machine";
    }
    EXPECT_EQ(twin.Menu()->findItems("Custom Screen Objects", Qt::MatchExactly | Qt::MatchRecursive).size(), 1);
    // Every loaded module with a page has it under "Modules", whatever the mode.
    QTreeWidgetItem* modules = twin.Menu()->findItems("Modules", Qt::MatchExactly)[0];
    QStringList modulePages;
    for (int i = 0; i < modules->childCount(); ++i) {
        modulePages << modules->child(i)->text(0);
    }
    for (const char* page : {"Audio Engine", "ALSA Audio", "Auto Cue", "Mixdown", "Regionalization"}) {
        EXPECT_TRUE(modulePages.contains(page)) << page << ": " << modulePages.join(", ").toStdString();
    }

    // Down and Right from "Welcome" until every page has been on screen.
    ClickMenu(x, origin, "Welcome");
    std::set<int> pages;
    for (const TConfigTreeNode* node : twin.Tree().Nodes()) {
        if (node->page >= 0) {
            pages.insert(node->page);
        }
    }
    std::set<int> seen{twin.PageArea()->currentIndex()};
    for (std::size_t step = 0; step < 2 * twin.Tree().Nodes().size() && seen != pages; ++step) {
        Key(x, twin.Menu(), Qt::Key_Right, Qt::NoModifier, "Right");
        seen.insert(twin.PageArea()->currentIndex());
        Key(x, twin.Menu(), Qt::Key_Down, Qt::NoModifier, "Down");
        seen.insert(twin.PageArea()->currentIndex());
    }
    EXPECT_EQ(seen, pages);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.Screenshot("ConfigEndToEnd-walked");

    ClickMenu(x, origin, "Serial Ports");
    auto* byteSize = twin.findChild<QComboBox*>("cbByteSize");
    ASSERT_NE(byteSize, nullptr);
    EXPECT_TRUE(byteSize->isVisible());
    EXPECT_EQ(byteSize->currentText(), "8");
    ASSERT_TRUE(test::DrainEvents(*instance_));
    Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
    bool warned = false;
    for (int i = 0; i < entries->GetCount(); ++i) {
        warned = warned || (entries->GetItem(i)->GetCategory() == lcWarning &&
                            entries->GetItem(i)->GetMessage().find("Invalid byte size 300 for COM1") == 0);
    }
    EXPECT_TRUE(warned);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.Screenshot("ConfigEndToEnd-byte-size");
    EXPECT_NE(ReadFile(station_ + "serial.ini").find("ByteSize=300"), std::string::npos) << "kept until saved";

    x.Click(origin + twin.SaveButton()->mapTo(&twin, twin.SaveButton()->rect().center()));
    ASSERT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << ReadFile(log);
    EXPECT_NE(ReadFile(station_ + "serial.ini").find("ByteSize=8"), std::string::npos)
        << ReadFile(station_ + "serial.ini");
}

// The Auto Cue page's "Fade Out" threshold set by input and saved; the playout started afterwards
// analyses a new item with it: a 30 s tone fading out linearly over its last 6 s from half scale
// falls below -12 dB at 27.0 s (below the default -30 dB only at 29.6 s). The playout is left
// running; the session ends it.
TEST_F(ConfigEndToEndTest, TheFadeOutThresholdSavedByInputIsWhatTheNextStartAnalysesNewItemsWith) {
    ::setenv("ONDAVERA_AUDIO", "null", 1);
    const std::string log = dir_.Folder() + "config.log";
    WritePassword();
    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    pid_t program = -1;
    const QPoint origin = StartConfigWithTwin(x, log, program);
    OpenMenu(x, origin, "Modules");
    ClickMenu(x, origin, "Auto Cue");
    QWidget* fadeOut = config_->PageArea()->currentWidget()->findChild<QWidget*>("udRow1");
    ASSERT_NE(fadeOut, nullptr);
    TypeInto(x, origin, fadeOut, "-12");
    x.Screenshot("ConfigEndToEnd-autocue-fade-out");
    x.Click(origin + config_->SaveButton()->mapTo(config_.get(), config_->SaveButton()->rect().center()));
    ASSERT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << ReadFile(log);
    CloseTwin();
    std::string saved = ReadFile(station_ + "autocue.ini");
    std::erase(saved, '\r');
    ASSERT_NE(saved.find("FadeOut=-12\n"), std::string::npos) << saved;

    // The playout on that folder: the tone inserted through the file chooser, the desktop saved.
    const std::string faded = station_ + "faded.wav";
    ASSERT_EQ(test::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", faded, "synth", "30", "sine", "440",
                             "vol", "0.5", "fade", "t", "0", "30", "6"}),
              0);
    const std::string position = "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n";
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("position.ini", position);
    Write("defaultdirectories.ini", "[DefaultDirectories]\nInsertFiles=" + station_ + "\nSaveDesktop=" + station_ + "\n");
    TwinTakesStation();
    TwinMain(1000, 700);
    QWidget* view = main_->PlaylistWindows[0]->View()->viewport();
    const QPoint playlist = view->mapTo(main_.get(), view->rect().center());
    QWidget* insert = main_->tbMain->widgetForAction(main_->tbInsert);
    const QPoint insertButton = insert->mapTo(main_.get(), QPoint(insert->width() / 4, insert->height() / 2));
    CloseTwin();
    Write("position.ini", position);

    const std::string playLog = dir_.Folder() + "playout.log";
    program = x.Launch({ONDAVERA_PROGRAM, "-configdir", station_}, {}, playLog);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitFor([&] { return !x.WindowsNamed("^Ondavera - ").empty(); })) << ReadFile(playLog);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    x.Screenshot("ConfigEndToEnd-autocue-playout");
    // A window of the program's besides those it had, once there.
    // Without a window manager it has the keys only once the test gives it the focus.
    // One not among those it had, not one more than it had: a window it had may have closed
    // meanwhile, which left the count where it was.
    auto opened = [&](const std::vector<std::string>& before) {
        std::string added;
        EXPECT_TRUE(WaitFor([&] {
            for (const std::string& id : x.WindowsOf(program)) {
                if (std::find(before.begin(), before.end(), id) == before.end()) {
                    added = id;
                    return true;
                }
            }
            return false;
        })) << ReadFile(playLog);
        if (!added.empty()) {
            (void)x.Run("xdotool windowfocus --sync " + added);
        }
        return added;
    };
    const auto main = x.WindowsOf(program);
    x.Click(playlist);
    x.Click(insertButton);
    ASSERT_FALSE(opened(main).empty());
    x.Type("\"faded.wav\"");
    x.Key("Return");
    ASSERT_TRUE(WaitFor([&] { return !x.WindowsNamed("\\(modified\\)").empty(); })) << ReadFile(playLog);
    x.Screenshot("ConfigEndToEnd-autocue-inserted");
    x.Click(playlist);
    // Counted afresh: windows the program had at the start may be gone by now.
    const auto beforeSave = x.WindowsOf(program);
    x.Key("ctrl+s");
    ASSERT_FALSE(opened(beforeSave).empty());
    x.Type("show");
    x.Key("Return");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(station_ + "show.vqd") && x.WindowsNamed("\\(modified\\)").empty(); }))
        << ReadFile(playLog);

    // The item as the desktop keeps it.
    TwinMain(1000, 700);
    main_->Engine()->LoadDesktop(station_ + "show.vqd");
    Ref<IPlaybackControl> control = main_->Engine()->GetPlaybackControl(0);
    ASSERT_EQ(control->GetCount(), 1) << ReadFile(station_ + "show.vqd");
    Ref<IFilePlaylistItem> item = Query<IFilePlaylistItem>(control->GetItem(0));
    ASSERT_TRUE(item);
    const double fadeAt = static_cast<double>(item->GetCuePosition(ptFadeOut).count()) / TimeValuesPerSecond;
    EXPECT_NEAR(fadeAt, 27.0, 0.05) << "-30 dB would give 29.6 s";
}

// Every page under "Modules" edited with real input: Save writes each page's settings, and the
// program started again shows on each page what was saved (read back through the clipboard).
TEST_F(ConfigEndToEndTest, EveryModulePageEditedByInputIsSavedAndShownAgainAfterARestart) {
    ::setenv("ONDAVERA_AUDIO", "null", 1);
    // A JACK server gives the ASIO page a device to edit.
    oa::test::JackPeer jack;
    ASSERT_TRUE(jack.up()) << "jackd did not start";
    Write("bass.ini", "[ASIO]\nJackServers=" + jack.name() + "\n");
    WritePassword();
    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());

    // What is typed on each page, and what the saved settings hold afterwards. The mixdown
    // page's profile is typed into the window its "Add..." opens.
    struct TEdit {
        const char* widget;
        std::string text;
        std::string saved;
    };
    const std::string mixdownCommand = "flac -o %o -";
    const std::map<QString, TEdit> edits = {
        {"Audio Engine", {"edBassPlaybackBuffer", "1200", "PlaybackBuffer=1200"}},
        {"ALSA Audio", {"edDeviceSampleRate", "48000", "Samplerate=48000"}},
        {"JACK Audio", {"edDeviceSampleRate", "96000", "Samplerate=96000"}},
        {"Auto Cue", {"udRow0", "-30", "CueIn=-30"}},
        {"Mixdown", {"edName", "Studio FLAC", "Commandline=" + mixdownCommand}},
        {"Regionalization", {"memRegions", "North\nSouth", "Item1=South"}},
        {"Encoder", {"edHostname", "icecast.example", "Hostname=icecast.example"}},
    };
    std::string shown;
    // Everything in the focused edit copied; true once the clipboard holds `text`.
    auto copied = [&](const std::string& text) {
        x.Key("ctrl+a");
        x.Key("ctrl+c");
        return WaitFor([&] {
            shown = test::XClipboardText(x.Display(), std::chrono::seconds(5));
            return shown == text;
        });
    };
    // The mixdown profile window once the real program shows it: its origin, and its twin built
    // at the same size on the twin's page.
    std::unique_ptr<TMixdownProfileForm> profile;
    auto profileWindow = [&](QWidget* page, QPoint& at) {
        std::string window;
        EXPECT_TRUE(WaitFor([&] {
            const auto named = x.WindowsNamed("^Edit Mixdown Settings$");
            window = named.empty() ? std::string() : named.front();
            return !window.empty();
        }));
        const auto g = x.Geometry(window);
        at = QPoint(g.x, g.y);
        profile = std::make_unique<TMixdownProfileForm>(page, TMixdownProfileFormModel());
        profile->show();
        profile->resize(g.width, g.height);
        test::ProcessQtEvents();
        return window;
    };
    auto gone = [&](const std::string& window) {
        return WaitFor([&] {
            const auto named = x.WindowsNamed("^Edit Mixdown Settings$");
            return std::find(named.begin(), named.end(), window) == named.end();
        });
    };
    auto clickProfile = [&](QPoint at, const char* name) {
        QWidget* widget = profile->findChild<QWidget*>(name);
        x.Click(at + widget->mapTo(profile.get(), QPoint(8, widget->height() / 2)));
    };

    // Down from "Modules" through its pages; `visit` gets each page's name and its twin.
    auto walk = [&](const QPoint origin, const std::function<void(const QString&, QWidget*)>& visit) {
        TConfigForm& twin = *config_;
        QTreeWidget* menu = twin.Menu();
        QTreeWidgetItem* modules = menu->findItems("Modules", Qt::MatchExactly)[0];
        const int scrolled = menu->verticalScrollBar()->value();
        OpenMenu(x, origin, "Modules");
        ASSERT_EQ(menu->verticalScrollBar()->value(), scrolled) << "the node stood where the real one stands";
        QStringList pages;
        for (int i = 0; i < modules->childCount(); ++i) {
            pages << modules->child(i)->text(0);
        }
        QStringList known;
        for (const auto& [page, edit] : edits) {
            known << page;
        }
        pages.sort();
        ASSERT_EQ(pages, known) << "every loaded module's page: " << pages.join(", ").toStdString();
        for (int i = 0; i < modules->childCount(); ++i) {
            Key(x, menu, Qt::Key_Down, Qt::NoModifier, "Down");
            QTreeWidgetItem* current = menu->currentItem();
            ASSERT_EQ(current->parent(), modules);
            visit(current->text(0), twin.PageArea()->currentWidget());
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
            // Back into the tree for the next page.
            Click(x, origin, menu->viewport(), menu->visualItemRect(current).center());
        }
    };

    const std::string log = dir_.Folder() + "config.log";
    pid_t program = -1;
    QPoint origin = StartConfigWithTwin(x, log, program);
    walk(origin, [&](const QString& name, QWidget* page) {
        const TEdit& edit = edits.at(name);
        const std::string shot = "ConfigEndToEnd-module-" + name.toStdString();
        if (auto* mixdown = PageIn<TMixdownConfigPageForm>(page)) {
            QPushButton* add = mixdown->Button("btnAdd");
            ASSERT_EQ(add->text(), "Add...");
            x.Click(origin + add->mapTo(config_.get(), add->rect().center()));
            QPoint at;
            const std::string window = profileWindow(mixdown, at);
            ASSERT_FALSE(window.empty()) << ReadFile(log);
            clickProfile(at, "edExtension");
            x.Type("flac");
            clickProfile(at, "edCommandLine");
            x.Type(mixdownCommand);
            clickProfile(at, "edName");
            x.Type(edit.text);
            ASSERT_TRUE(copied(edit.text)) << shown;
            x.Screenshot(shot + "-profile");
            clickProfile(at, "btnOK");
            ASSERT_TRUE(gone(window)) << ReadFile(log);
            profile.reset();
        } else {
            QWidget* widget = page->findChild<QWidget*>(edit.widget);
            ASSERT_NE(widget, nullptr) << edit.widget;
            Click(x, origin, widget, QPoint(8, widget->height() / 2));
            x.Key("ctrl+a");
            // Line by line: a line break is the Return key.
            std::istringstream lines(edit.text);
            std::string line;
            for (bool first = true; std::getline(lines, line); first = false) {
                if (!first) {
                    x.Key("Return");
                }
                x.Type(line);
            }
            ASSERT_TRUE(copied(edit.text)) << name.toStdString() << ": " << shown;
        }
        x.Screenshot(shot);
    });
    ASSERT_FALSE(HasFatalFailure());
    x.Click(origin + config_->SaveButton()->mapTo(config_.get(), config_->SaveButton()->rect().center()));
    ASSERT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << ReadFile(log);
    CloseTwin();
    std::string saved;
    for (const auto& entry : fs::directory_iterator(station_)) {
        if (entry.path().extension() == ".ini") {
            saved += ReadFile(entry.path().string());
        }
    }
    std::erase(saved, '\r');
    for (const auto& [page, edit] : edits) {
        EXPECT_NE(saved.find(edit.saved + "\n"), std::string::npos) << page.toStdString() << ":\n" << saved;
    }

    // Started again: each page shows what was saved.
    TwinTakesStation();
    const std::string againLog = dir_.Folder() + "again.log";
    origin = StartConfigWithTwin(x, againLog, program);
    walk(origin, [&](const QString& name, QWidget* page) {
        const TEdit& edit = edits.at(name);
        const std::string shot = "ConfigEndToEnd-module-again-" + name.toStdString();
        if (auto* mixdown = PageIn<TMixdownConfigPageForm>(page)) {
            // The profile added last, opened with "Edit...".
            QTreeWidget* list = mixdown->List();
            ASSERT_GT(list->topLevelItemCount(), 0);
            QTreeWidgetItem* added = list->topLevelItem(list->topLevelItemCount() - 1);
            ASSERT_EQ(added->text(0).toStdString(), edit.text);
            Click(x, origin, list->viewport(), list->visualItemRect(added).center());
            QPushButton* editButton = mixdown->Button("btnEdit");
            ASSERT_TRUE(editButton->isEnabled());
            x.Click(origin + editButton->mapTo(config_.get(), editButton->rect().center()));
            QPoint at;
            const std::string window = profileWindow(mixdown, at);
            ASSERT_FALSE(window.empty()) << ReadFile(againLog);
            clickProfile(at, "edCommandLine");
            ASSERT_TRUE(copied(mixdownCommand)) << shown;
            clickProfile(at, "edName");
            ASSERT_TRUE(copied(edit.text)) << shown;
            x.Screenshot(shot + "-profile");
            clickProfile(at, "btnCancel");
            ASSERT_TRUE(gone(window)) << ReadFile(againLog);
            profile.reset();
        } else {
            QWidget* widget = page->findChild<QWidget*>(edit.widget);
            ASSERT_NE(widget, nullptr) << edit.widget;
            Click(x, origin, widget, QPoint(8, widget->height() / 2));
            ASSERT_TRUE(copied(edit.text)) << name.toStdString() << ": " << shown;
        }
        x.Screenshot(shot);
    });
    ASSERT_FALSE(HasFatalFailure());
    x.Click(origin + config_->CancelButton()->mapTo(config_.get(), config_->CancelButton()->rect().center()));
    ASSERT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << ReadFile(againLog);
    const std::string text = ReadFile(log) + ReadFile(againLog);
    EXPECT_EQ(text.find("ERROR: AddressSanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

} // namespace
} // namespace ondavera
