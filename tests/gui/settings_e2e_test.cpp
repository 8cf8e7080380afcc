// The real program under Xvfb keeps what a station saves: the on-air window and `-mode config`
// running at once on one folder, saves that are on disk before a kill -9, and SIGTERM ending
// the playing program as a close by hand does. Where a control sits is read from a twin of the
// same window built in this process on a folder of its own.

#include "app/composition.h"
#include "audio/ui/audio_pages.h"
#include "core/instance/instance.h"
#include "core/settings/ini_configuration.h"
#include "dialogs/config/config_dialog.h"
#include "gui/framework/application.h"
#include "gui/layout/layout_designer.h"
#include "gui/layout/layout_main_form.h"
#include "gui/mainwindow/auto_main_form.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playlist_view.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "gui/support/program_e2e.h"
#include "playlist/playlists/playback_control_intf.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace ondavera::test {
namespace {

namespace fs = std::filesystem;
constexpr auto WaitFor = TXvfbSession::WaitFor;

// The key lines of a settings file by section: what the file holds for the program.
std::map<std::string, std::string> KeysOf(const std::string& folder, const std::string& category) {
    std::map<std::string, std::string> keys;
    Ref<TIniFileConfiguration> config = MakeRef<TIniFileConfiguration>(folder);
    Ref<IStrings> sections = config->GetSections(category);
    for (int i = 0; i < sections->GetCount(); ++i) {
        const std::string section = sections->GetItem(i);
        Ref<IStrings> lines = config->ReadSectionValues(category, section);
        for (int j = 0; j < lines->GetCount(); ++j) {
            const std::string line = lines->GetItem(j);
            keys["[" + section + "] " + line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return keys;
}

// Whether `pid` has a handler of its own for SIGTERM (the "SigCgt" mask of its status).
bool CatchesSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
        }
    }
    return false;
}

class SettingsEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ComposeProgram(); }

    SettingsEndToEndTest() : station_(dir_.Folder() + "station/"), twin_(dir_.Folder() + "twin/") {
        fs::create_directories(station_);
        fs::create_directories(twin_);
    }

    void TearDown() override {
        CloseTwin();
        ::unsetenv("ONDAVERA_AUDIO");
    }

    // The same file in the station and in the twin's folder.
    void Write(const std::string& file, const std::string& text) {
        std::ofstream(station_ + file) << text;
        std::ofstream(twin_ + file) << text;
    }

    void OpenTwin() {
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(twin_));
        instance_->Initialize();
        RegisterModuleWindows(*instance_);
        SetGUIInstance(instance_.get());
    }
    void CloseTwin() {
        config_.reset();
        layout_.reset();
        main_.reset();
        SetGUIInstance(nullptr);
        if (instance_) {
            EXPECT_TRUE(DrainEvents(*instance_));
            instance_->Finalize();
            instance_ = nullptr;
        }
    }

    // The configuration dialog's twin: where the cart wall's page, its check box and Save sit.
    struct TConfigPlaces {
        QPoint cartwallNode, enabled, save;
    };
    TConfigPlaces LearnConfig() {
        OpenTwin();
        TModalScript none({});
        config_ = std::make_unique<TConfigForm>(nullptr, instance_.get());
        config_->show();
        EXPECT_TRUE(DrainEvents(*instance_));
        TConfigPlaces places;
        QTreeWidget* menu = config_->Menu();
        const auto found = menu->findItems("Cartwall", Qt::MatchExactly | Qt::MatchRecursive);
        EXPECT_FALSE(found.isEmpty());
        if (found.isEmpty()) {
            return places;
        }
        menu->scrollToItem(found.front());
        const QPoint node = menu->visualItemRect(found.front()).center();
        places.cartwallNode = menu->viewport()->mapTo(config_.get(), node);
        QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, node);
        ProcessQtEvents();
        auto* enabled = config_->findChild<QCheckBox*>("cbCartWallEnabled");
        EXPECT_NE(enabled, nullptr);
        if (enabled) {
            EXPECT_TRUE(enabled->isVisible());
            places.enabled = enabled->mapTo(config_.get(), QPoint(8, enabled->height() / 2));
        }
        places.save = config_->SaveButton()->mapTo(config_.get(), config_->SaveButton()->rect().center());
        SaveScreenshot(*config_, "SettingsEndToEnd-config-twin");
        CloseTwin();
        return places;
    }

    // `-mode config` on the station, the cart wall enabled by clicks and saved; the program is
    // killed (kill -9) once the Save has closed the dialog. Its end is held before it begins
    // (the settings folder a share that never answers there), so whatever is on disk then is
    // the Save's, however fast a build ends.
    void EnableCartwallAndKill(TXvfbSession& x, const TConfigPlaces& places,
                               std::vector<std::string> environment, const std::string& log) {
        environment.push_back("ONDAVERA_SLOW_PATHS=" + station_ + "=-1");
        std::string window;
        const pid_t program = LaunchMode(x, "config", "^Ondavera Configuration$", environment, log, window);
        ASSERT_GT(program, 0);
        ASSERT_FALSE(window.empty());
        const auto g = x.Geometry(window);
        const QPoint origin(g.x, g.y);
        x.Click(origin + places.cartwallNode);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        x.Click(origin + places.enabled);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        x.Screenshot("SettingsEndToEnd-config-enabled");
        x.Click(origin + places.save);
        EXPECT_TRUE(WaitFor([&] { return x.WindowsNamed("^Ondavera Configuration$").empty(); })) << FileText(log);
        ASSERT_EQ(::kill(program, SIGKILL), 0);
        EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(30)), 128 + SIGKILL) << "the end was not held";
    }

    // The program started on the station in `mode`; its window titled as `title` matches, once
    // shown and a second on, in `window`.
    pid_t LaunchMode(TXvfbSession& x, const std::string& mode, const std::string& title,
                     const std::vector<std::string>& environment, const std::string& log, std::string& window) {
        const pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", station_, "-mode", mode}, environment, log);
        EXPECT_TRUE(WaitFor([&] {
            const auto named = x.WindowsNamed(title);
            window = named.empty() ? std::string() : named.front();
            return !window.empty();
        })) << FileText(log);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return program;
    }

    // The designer's twin, shown: where its controls sit is read from it before CloseTwin().
    TLayoutDesignerForm* OpenDesignerTwin() {
        OpenTwin();
        SetLayoutDesignerMode(true);
        layout_ = std::make_unique<TLayoutMainForm>();
        layout_->Create();
        layout_->resize(1000, 700);
        layout_->show();
        EXPECT_TRUE(DrainEvents(*instance_));
        return layout_->Designer();
    }

    TTempDir dir_;
    std::string station_;
    std::string twin_;
    Ref<IOndaveraInstance> instance_;
    std::unique_ptr<TConfigForm> config_;
    std::unique_ptr<TLayoutMainForm> layout_;
    std::unique_ptr<TAutoMainForm> main_;
};

TEST_F(SettingsEndToEndTest, TheOnAirWindowKeepsWhatTheConfigurationSavedWhileItRan) {
    // A fresh folder, as the README's first steps have it; the sound cards are a private
    // PulseAudio server's, which no earlier start has listed.
    TPulseCapture cards(dir_.Folder());
    ASSERT_TRUE(cards.Start()) << "pulseaudio";
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    const TConfigPlaces places = LearnConfig();
    ASSERT_FALSE(places.enabled.isNull());

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string onAirLog = dir_.Folder() + "onair.log";
    const pid_t onAir =
        x.Launch({ONDAVERA_PROGRAM, "-configdir", station_}, cards.ProgramEnvironment(), onAirLog);
    ASSERT_GT(onAir, 0);
    const std::string main = WaitForMainWindow(x);
    ASSERT_FALSE(main.empty()) << FileText(onAirLog);
    // The first show (desktop, start-up list, device names) runs on after the window is mapped.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // Saved in `-mode config` while the on-air window runs: on disk although the program was
    // killed right after the Save.
    const std::string configLog = dir_.Folder() + "config.log";
    EnableCartwallAndKill(x, places, cards.ProgramEnvironment(), configLog);
    const auto savedMain = KeysOf(station_, ccMain);
    const auto savedBass = KeysOf(station_, ccBASS);
    ASSERT_EQ(savedMain.count("[Cartwall] Enabled"), 1u)
        << FileText(station_ + "Ondavera.ini") << FileText(configLog);
    EXPECT_EQ(savedMain.at("[Cartwall] Enabled"), "on");
    // The sound settings the Save wrote (the buffer size among them).
    EXPECT_EQ(savedBass.count("[General] PlaybackBuffer"), 1u) << FileText(station_ + "bass.ini");

    // The on-air window closed as a user closes it.
    (void)x.Run(std::string(X_CLOSE_WINDOW) + " " + main);
    ASSERT_EQ(x.WaitExit(onAir, std::chrono::seconds(90)), 0) << FileText(onAirLog);

    // Every key the configuration saved is still there, as it saved it.
    const auto finalMain = KeysOf(station_, ccMain);
    const auto finalBass = KeysOf(station_, ccBASS);
    const auto kept = [](const auto& saved, const auto& now, const std::string& name) {
        for (const auto& [key, value] : saved) {
            const auto it = now.find(key);
            EXPECT_TRUE(it != now.end() && it->second == value) << name << ": " << key << "=" << value;
        }
    };
    kept(savedMain, finalMain, ccMain);
    kept(savedBass, finalBass, ccBASS);
    EXPECT_EQ(finalMain.at("[Cartwall] Enabled"), "on");
    // The on-air process's own keys went in beside them: the device names it listed.
    EXPECT_GT(finalBass.count("[Device 1] Name"), 0u) << FileText(station_ + "bass.ini");
    const std::string logs = FileText(onAirLog) + FileText(configLog);
    EXPECT_EQ(logs.find("ERROR: AddressSanitizer"), std::string::npos) << logs;
}

// The ALSA page and the module list name what runs here: no Windows library, flag or
// message names (the stored keys behind them stay as they are).
TEST_F(SettingsEndToEndTest, TheAlsaPageAndTheModuleListNameWhatRunsHere) {
    TPulseCapture cards(dir_.Folder());
    ASSERT_TRUE(cards.Start()) << "pulseaudio";
    for (const std::string& variable : cards.ProgramEnvironment()) {
        const auto equals = variable.find('=');
        ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
    OpenTwin();
    TModalScript none({});
    config_ = std::make_unique<TConfigForm>(nullptr, instance_.get());
    config_->resize(900, 600);
    config_->show();
    ASSERT_TRUE(DrainEvents(*instance_));
    const auto texts = [](QWidget* page) {
        QStringList all;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (auto* label = qobject_cast<QLabel*>(w)) {
                all << label->text();
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                all << button->text();
            } else if (auto* list = qobject_cast<QListWidget*>(w)) {
                for (int i = 0; i < list->count(); ++i) {
                    all << list->item(i)->text();
                }
            } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
                // The descriptions; the names are stored identifiers ("WindowsMixer").
                for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                    all << tree->topLevelItem(i)->text(1);
                }
            }
        }
        return all.join("\n").toStdString();
    };
    QTreeWidget* menu = config_->Menu();
    for (const auto& [node, shot] : {std::pair{"ALSA Audio", "SettingsEndToEnd-alsa-page"},
                                     std::pair{"Modules", "SettingsEndToEnd-module-list"}}) {
        const auto found = menu->findItems(node, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1) << node;
        menu->setCurrentItem(found.front());
        ProcessQtEvents();
        SaveScreenshot(*config_, shot);
        QWidget* page = nullptr;
        std::string shown;
        for (QWidget* w : config_->findChildren<QWidget*>()) {
            if (!w->isVisible()) {
                continue;
            }
            if (auto* alsa = dynamic_cast<TBassWDMConfigPageForm*>(w)) {
                page = w;
                // What "Info..." shows for the chosen card.
                try {
                    for (const std::string& line : alsa->Model().DeviceInfo()) {
                        shown += line + "\n";
                    }
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "the card's info: " << e.what();
                }
            } else if (w->objectName() == "tsModules") {
                page = w;
            }
        }
        ASSERT_NE(page, nullptr) << node;
        shown += texts(page);
        for (const char* windows : {"DirectSound", "BASS_", "BASS.DLL", "Windows", ".dll", "ASIO device"}) {
            EXPECT_EQ(shown.find(windows), std::string::npos) << node << ": " << windows << "\n" << shown;
        }
        if (std::string(node) == "ALSA Audio") {
            EXPECT_NE(shown.find("Use floating point data"), std::string::npos) << shown;
        } else {
            EXPECT_NE(shown.find("Local Message Client Remote"), std::string::npos) << shown;
        }
    }
}

// SIGTERM at any moment of the start, from before the window to its first show and the
// start-up list: the program ends as a close does, exit code 0.
TEST_F(SettingsEndToEndTest, ASignalAtAnyMomentOfTheStartEndsWithExitCodeZero) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    const std::string tone = dir_.Folder() + "tone.wav";
    WriteToneSteps(tone, {{440.0, 5.0}});
    // The start-up list changes the desktop, so that an end in the middle keeps it.
    Write("StartupActions.vqa", "<ActionList><Action Class=\"InsertFile\"><Filename>" + tone +
                                    "</Filename></Action></ActionList>");
    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    for (const int ms : {0, 50, 150, 300, 600, 1000, 1600, 2500, 4000}) {
        const std::string log = dir_.Folder() + "start-" + std::to_string(ms) + ".log";
        const pid_t program = x.Launch({ONDAVERA_PROGRAM, "-configdir", station_}, {"ONDAVERA_AUDIO=null"}, log);
        ASSERT_GT(program, 0);
        // From the moment the program catches the signal (its first step in main()).
        ASSERT_TRUE(WaitFor([&] { return CatchesSigterm(program); })) << FileText(log);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ASSERT_EQ(::kill(program, SIGTERM), 0);
        EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(120)), 0) << ms << " ms\n" << FileText(log);
    }
}

// A signal to `-mode config` ends it as Cancel does: what was changed in the open dialog and
// not saved stays out of the settings.
TEST_F(SettingsEndToEndTest, ASignalEndsTheConfigurationAsCancelDoes) {
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    const TConfigPlaces places = LearnConfig();
    ASSERT_FALSE(places.enabled.isNull());

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "config.log";
    std::string window;
    const pid_t program = LaunchMode(x, "config", "^Ondavera Configuration$", {"ONDAVERA_AUDIO=null"}, log, window);
    ASSERT_GT(program, 0);
    ASSERT_FALSE(window.empty());
    const auto g = x.Geometry(window);
    const QPoint origin(g.x, g.y);
    x.Click(origin + places.cartwallNode);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.Click(origin + places.enabled);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.Screenshot("SettingsEndToEnd-config-changed-before-signal");

    ASSERT_EQ(::kill(program, SIGTERM), 0);
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << FileText(log);
    const auto keys = KeysOf(station_, ccMain);
    EXPECT_EQ(keys.count("[Cartwall] Enabled"), 0u) << FileText(station_ + "Ondavera.ini");
    EXPECT_EQ(keys.at("[General] PlaylistCount"), "1");
    EXPECT_EQ(FileText(log).find("ERROR: AddressSanitizer"), std::string::npos) << FileText(log);
}

TEST_F(SettingsEndToEndTest, TheLayoutDesignersSaveIsOnDiskBeforeAKill) {
    ::setenv("ONDAVERA_AUDIO", "null", 1);
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    Write("layout.ini", "[Toolbar]\nLeft=10\nTop=5\nWidth=600\nHeight=40\n");
    // The designer's twin: where its Save sits.
    QPoint save;
    {
        TLayoutDesignerForm* designer = OpenDesignerTwin();
        ASSERT_NE(designer, nullptr);
        save = designer->btnSave->mapTo(designer, designer->btnSave->rect().center());
        SaveScreenshot(*designer, "SettingsEndToEnd-designer-twin");
        CloseTwin();
    }

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "designer.log";
    std::string designer;
    const pid_t program = LaunchMode(x, "designer", "^Layout Designer$", {"ONDAVERA_AUDIO=null"}, log, designer);
    ASSERT_GT(program, 0);
    ASSERT_FALSE(designer.empty());
    const auto g = x.Geometry(designer);
    x.Click(QPoint(g.x, g.y) + save);
    // Save writes the place of every object: the playlist's too, which the file did not hold.
    const bool written =
        WaitFor([&] { return FileText(station_ + "layout.ini").find("[Playlist0]") != std::string::npos; });
    x.Screenshot("SettingsEndToEnd-designer-saved");
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(30)), 128 + SIGKILL);
    ASSERT_TRUE(written) << FileText(station_ + "layout.ini") << FileText(log);
    const auto keys = KeysOf(station_, ccLayout);
    EXPECT_EQ(keys.at("[Toolbar] Width"), "600");
    EXPECT_EQ(keys.count("[Playlist0] Width"), 1u);
}

// A size typed into the designer's fields and left with Tab is what Save writes: on disk
// before a kill -9.
TEST_F(SettingsEndToEndTest, TheLayoutDesignerSavesASizeTypedAndLeftWithTab) {
    ::setenv("ONDAVERA_AUDIO", "null", 1);
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    Write("layout.ini", "[Playlist0]\nLeft=250\nTop=60\nWidth=256\nHeight=222\n");
    QPoint row, width, height, save;
    {
        TLayoutDesignerForm* designer = OpenDesignerTwin();
        ASSERT_NE(designer, nullptr);
        const auto found = designer->lbObjects->findItems("Playlist0", Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        QListWidget* list = designer->lbObjects;
        row = list->viewport()->mapTo(designer, list->visualItemRect(found.front()).center());
        auto at = [designer](QWidget* w) { return w->mapTo(designer, w->rect().center()); };
        width = at(designer->edWidth);
        height = at(designer->edHeight);
        save = at(designer->btnSave);
        SaveScreenshot(*designer, "SettingsEndToEnd-designer-typed-twin");
        CloseTwin();
    }

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "designer.log";
    std::string designer;
    const pid_t program = LaunchMode(x, "designer", "^Layout Designer$", {"ONDAVERA_AUDIO=null"}, log, designer);
    ASSERT_GT(program, 0);
    ASSERT_FALSE(designer.empty());
    const auto g = x.Geometry(designer);
    const QPoint origin(g.x, g.y);
    (void)x.Run("xdotool windowfocus --sync " + designer);
    x.Click(origin + row);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& [field, value] : {std::pair{width, "900"}, std::pair{height, "500"}}) {
        x.Click(origin + field);
        x.Key("ctrl+a");
        x.Type(value);
        x.Key("Tab");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    x.Screenshot("SettingsEndToEnd-designer-typed");
    x.Click(origin + save);
    const bool written = WaitFor([&] { return FileText(station_ + "layout.ini").find("[Toolbar]") != std::string::npos; });
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(30)), 128 + SIGKILL);
    ASSERT_TRUE(written) << FileText(station_ + "layout.ini") << FileText(log);
    const auto keys = KeysOf(station_, ccLayout);
    EXPECT_EQ(keys.at("[Playlist0] Width"), "900") << FileText(station_ + "layout.ini");
    EXPECT_EQ(keys.at("[Playlist0] Height"), "500") << FileText(station_ + "layout.ini");
    EXPECT_EQ(keys.at("[Playlist0] Left"), "250");
}

// A station's desktop named with -o, and a desktop kept at the last signal (with an older
// one whose name says otherwise): the kept one is opened in place of the station's, which
// nothing of loads or cues, and airs first; the kept file outlives a kill -9 right after the
// start, and the next start opens it again.
TEST_F(SettingsEndToEndTest, AKeptDesktopTakesTheStartDesktopsPlaceAndOutlivesAKill) {
    const std::string systemLog = dir_.Folder() + "system.log";
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[SystemLogFile]\nFilename=" + systemLog + "\n");
    Write("position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n");
    std::map<std::string, std::string> carts;
    for (const int n : {1, 2, 3, 4, 7, 8}) {
        carts["c" + std::to_string(n)] = dir_.Folder() + "c" + std::to_string(n) + ".wav";
        WriteToneSteps(carts["c" + std::to_string(n)], {{200.0 + 50 * n, 20.0}});
    }
    // The desktops are written by the twin, as the program writes them.
    const auto writeDesktop = [&](const std::string& path, const std::vector<std::string>& names) {
        OpenTwin();
        main_ = std::make_unique<TAutoMainForm>();
        main_->Create();
        Ref<IPlaybackControl> control = main_->Engine()->GetPlaybackControl(0);
        for (std::size_t i = 0; i < names.size(); ++i) {
            control->InsertFile(static_cast<int>(i), carts.at(names[i]));
        }
        control = nullptr;
        ASSERT_TRUE(DrainEvents(*instance_));
        main_->Engine()->SaveDesktopAs(path);
        CloseTwin();
    };
    const std::string morning = dir_.Folder() + "morning.vqd";
    ASSERT_NO_FATAL_FAILURE(writeDesktop(morning, {"c1", "c2", "c3"}));
    const std::string kept = station_ + "Unsaved desktop 2026-12-14 09-00-00.vqd";
    ASSERT_NO_FATAL_FAILURE(writeDesktop(kept, {"c7", "c8"}));
    // Named later, kept earlier: a clock set back in between.
    const std::string older = station_ + "Unsaved desktop 2026-12-16 09-00-00.vqd";
    ASSERT_NO_FATAL_FAILURE(writeDesktop(older, {"c4"}));
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(older, now - std::chrono::hours(4 * 24));
    fs::last_write_time(kept, now - std::chrono::hours(3 * 24 + 2));
    const std::string morningText = FileText(morning);
    // The start-up list airs the first item.
    Write("StartupActions.vqa",
          "<ActionList><Action Class=\"AutomationOn\"/><Action Class=\"AutomationPlay\"/></ActionList>");

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "program.log";
    const pid_t program =
        x.Launch({ONDAVERA_PROGRAM, "-configdir", station_, "-o", morning}, {"ONDAVERA_AUDIO=null"}, log);
    ASSERT_GT(program, 0);
    const std::string opened = "The desktop kept when the program last ended is open (kept 3 days ago): " + kept;
    EXPECT_TRUE(WaitFor([&] { return FileText(systemLog).find("Start: " + carts["c7"]) != std::string::npos; }))
        << FileText(systemLog) << FileText(log);
    EXPECT_TRUE(WaitFor([&] { return !x.WindowsNamed("morning\\.vqd \\(kept desktop\\)").empty(); }))
        << "the title names the station's desktop and says the content is the kept one";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    x.Screenshot("SettingsEndToEnd-kept-desktop-in-place-of-o");
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(30)), 128 + SIGKILL);
    const std::string lines = FileText(systemLog);
    EXPECT_NE(lines.find(opened), std::string::npos) << lines;
    EXPECT_NE(lines.find("An older unsaved desktop is kept in " + station_ + "Older unsaved desktop 2026-12-16"),
              std::string::npos)
        << lines;
    for (const char* other : {"c1", "c2", "c3", "c4"}) {
        EXPECT_EQ(lines.find(carts[other]), std::string::npos) << other << " never cued nor aired\n" << lines;
    }
    EXPECT_EQ(FileText(morning), morningText);
    ASSERT_TRUE(fs::exists(kept)) << "a kill -9 loses nothing";

    // Started again after the kill: the kept items are back; a signal keeps them again in a
    // newer file, and the one they came from goes, also where a close by hand would not ask.
    Write("StartupActions.vqa", "<ActionList></ActionList>");
    Write("gui.ini", "[MainWindow]\nSaveConfirmation=off\n");
    const std::string again = dir_.Folder() + "again.log";
    const pid_t restarted =
        x.Launch({ONDAVERA_PROGRAM, "-configdir", station_, "-o", morning}, {"ONDAVERA_AUDIO=null"}, again);
    ASSERT_GT(restarted, 0);
    const auto twice = [&] {
        const std::string text = FileText(systemLog);
        const auto first = text.find(opened);
        return first != std::string::npos && text.find(opened, first + 1) != std::string::npos;
    };
    ASSERT_TRUE(WaitFor(twice)) << FileText(systemLog) << FileText(again);
    ASSERT_FALSE(WaitForMainWindow(x).empty()) << FileText(again);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(::kill(restarted, SIGTERM), 0);
    EXPECT_EQ(x.WaitExit(restarted, std::chrono::seconds(90)), 0) << FileText(again);
    std::vector<std::string> keptAgain;
    for (const auto& entry : fs::directory_iterator(station_)) {
        if (entry.path().filename().string().rfind("Unsaved desktop ", 0) == 0) {
            keptAgain.push_back(entry.path().string());
        }
    }
    ASSERT_EQ(keptAgain.size(), 1u) << FileText(systemLog);
    EXPECT_NE(keptAgain.front(), kept);
    const std::string content = FileText(keptAgain.front());
    EXPECT_NE(content.find(carts["c7"]), std::string::npos) << content;
    EXPECT_NE(content.find(carts["c8"]), std::string::npos) << content;
    EXPECT_EQ(content.find(carts["c1"]), std::string::npos) << content;
    EXPECT_EQ(FileText(morning), morningText);
    EXPECT_EQ((FileText(log) + FileText(again)).find("ERROR: AddressSanitizer"), std::string::npos);
}

TEST_F(SettingsEndToEndTest, SigtermEndsThePlayingProgramAsACloseDoesAndTheNextStartOpensWhatItKept) {
    TPulseCapture capture(dir_.Folder());
    ASSERT_TRUE(capture.Start()) << "pulseaudio";
    const std::string tone = dir_.Folder() + "tone.wav";
    WriteToneSteps(tone, {{440.0, 60.0}});
    const std::string systemLog = dir_.Folder() + "system.log";
    // No place stored: the one the window has is saved at its end. The start-up list plays a
    // minute of tone under automation; the shutdown list loads a playlist that is not there,
    // which the system log names when the list runs.
    Write("Ondavera.ini", "[General]\nPlaylistCount=1\n[SystemLogFile]\nFilename=" + systemLog + "\n");
    const std::string insert = "<Action Class=\"InsertFile\"><Filename>" + tone + "</Filename></Action>";
    Write("StartupActions.vqa",
          "<ActionList>" + insert + insert +
              "<Action Class=\"AutomationOn\"/><Action Class=\"AutomationPlay\"/></ActionList>");
    Write("ShutdownActions.vqa", "<ActionList><Action Class=\"LoadPlaylist\"><Filename>" + dir_.Folder() +
                                     "shutdown-marker.vqp</Filename></Action></ActionList>");
    // Closing by hand would ask whether to save the desktop the start-up list changed.
    Write("gui.ini", "[MainWindow]\nSaveConfirmation=on\n");
    ASSERT_FALSE(fs::exists(station_ + "position.ini"));

    TXvfbSession x(dir_.Folder());
    ASSERT_TRUE(x.Start());
    const std::string log = dir_.Folder() + "program.log";
    ASSERT_TRUE(capture.Record());
    const pid_t program =
        x.Launch({ONDAVERA_PROGRAM, "-configdir", station_}, capture.ProgramEnvironment(), log);
    ASSERT_GT(program, 0);
    const std::string window = WaitForMainWindow(x);
    ASSERT_FALSE(window.empty()) << FileText(log);
    std::vector<float> heard;
    std::size_t start = 0;
    ASSERT_TRUE(capture.WaitForSound(heard, start)) << "the start-up list plays\n" << FileText(log);
    // The presenter deletes the second item (a click on the first row's title, Down, Delete):
    // the desktop has changes nobody saved. Where the first row starts is learnt from a twin of
    // the window at the size the real one took (the playing row is taller there).
    const auto g = x.Geometry(window);
    QPoint firstRow;
    int statusHeight = 0;
    {
        OpenTwin();
        main_ = std::make_unique<TAutoMainForm>();
        main_->Create();
        main_->resize(g.width, g.height);
        main_->show();
        Ref<IPlaybackControl> control = main_->Engine()->GetPlaybackControl(0);
        control->InsertFile(0, tone);
        control = nullptr;
        ASSERT_TRUE(DrainEvents(*instance_));
        TPlaybackTreeView* list = main_->PlaylistWindows[0]->View();
        const QRect row = list->visualRect(list->model()->index(0, 0));
        firstRow = list->viewport()->mapTo(main_.get(), QPoint(list->viewport()->width() / 2, row.top() + 4));
        // How high the status bar is: it runs along the window's foot, its clock at the right.
        ASSERT_NE(main_->sbStatus, nullptr);
        statusHeight = main_->sbStatus->height();
        CloseTwin();
    }
    (void)x.Run("xdotool windowfocus --sync " + window);
    x.Click(QPoint(g.x, g.y) + firstRow);
    x.Key("Down");
    x.Key("Delete");
    const bool modified = WaitFor([&] { return !x.WindowsNamed("\\(modified\\)$").empty(); });
    x.Screenshot("SettingsEndToEnd-playing");
    ASSERT_TRUE(modified) << FileText(log);

    ASSERT_EQ(::kill(program, SIGTERM), 0);
    EXPECT_EQ(x.WaitExit(program, std::chrono::seconds(90)), 0) << FileText(log);
    const std::string lines = FileText(systemLog);
    EXPECT_NE(lines.find("Start: " + tone), std::string::npos) << lines;
    EXPECT_NE(lines.find("shutdown-marker.vqp"), std::string::npos) << "the shutdown list ran\n" << lines;
    EXPECT_NE(lines.find("Signal Terminated"), std::string::npos) << lines;
    // The settings of its end are written: the window's place.
    const auto position = KeysOf(station_, ccPosition);
    EXPECT_EQ(position.count("[MainWindow] Width"), 1u) << FileText(station_ + "position.ini");
    // Nobody was asked: the unsaved desktop is kept in a file of its own, which the system
    // log names.
    std::string kept;
    for (const auto& entry : fs::directory_iterator(station_)) {
        const std::string name = entry.path().filename().string();
        kept = name.rfind("Unsaved desktop ", 0) == 0 && entry.path().extension() == ".vqd"
                   ? entry.path().string()
                   : kept;
    }
    ASSERT_FALSE(kept.empty()) << lines;
    // One item left: the deletion is kept.
    const std::string desktop = FileText(kept);
    const auto first = desktop.find("tone.wav");
    EXPECT_NE(first, std::string::npos) << desktop;
    EXPECT_EQ(desktop.find("tone.wav", first + 1), std::string::npos) << desktop;
    EXPECT_NE(lines.find("The unsaved desktop is kept in " + kept), std::string::npos) << lines;
    const std::string text = FileText(log);
    EXPECT_EQ(text.find("ERROR: AddressSanitizer"), std::string::npos) << text;

    // The service manager starts it again, this time with nothing in its start-up list: the
    // kept desktop is open in place of the saved one, still to be saved, and the status bar
    // and the system log say where it came from.
    Write("StartupActions.vqa", "<ActionList></ActionList>");
    const std::string again = dir_.Folder() + "again.log";
    const pid_t restarted =
        x.Launch({ONDAVERA_PROGRAM, "-configdir", station_}, capture.ProgramEnvironment(), again);
    ASSERT_GT(restarted, 0);
    const std::string second = WaitForMainWindow(x);
    ASSERT_FALSE(second.empty()) << FileText(again);
    const std::string opened = "The desktop kept when the program last ended is open (kept just now): " + kept;
    const bool said = WaitFor([&] { return FileText(systemLog).find(opened) != std::string::npos; });
    EXPECT_TRUE(WaitFor([&] { return !x.WindowsNamed("\\(modified\\)$").empty(); }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    x.Screenshot("SettingsEndToEnd-kept-desktop-opened");
    ASSERT_TRUE(said) << FileText(systemLog) << FileText(again);
    const auto g2 = x.Geometry(second);
    const QRect messages(g2.x, g2.y + g2.height - statusHeight, g2.width / 2, statusHeight);
    EXPECT_TRUE(HasDarkPixels(Grab(x, messages, dir_.Folder() + "kept-status.png")))
        << "the status bar names the file";
    EXPECT_TRUE(fs::exists(kept)) << "the file stays until its content is safe";
    // What the playlist holds comes back at the next signal, kept again in a newer file: the
    // one item left.
    ASSERT_EQ(::kill(restarted, SIGTERM), 0);
    EXPECT_EQ(x.WaitExit(restarted, std::chrono::seconds(90)), 0) << FileText(again);
    std::vector<std::string> keptAgain;
    for (const auto& entry : fs::directory_iterator(station_)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Unsaved desktop ", 0) == 0 && entry.path().extension() == ".vqd") {
            keptAgain.push_back(FileText(entry.path().string()));
        }
    }
    ASSERT_EQ(keptAgain.size(), 1u) << FileText(systemLog);
    const auto item = keptAgain.front().find("tone.wav");
    EXPECT_NE(item, std::string::npos) << keptAgain.front();
    EXPECT_EQ(keptAgain.front().find("tone.wav", item + 1), std::string::npos) << keptAgain.front();
    EXPECT_EQ(FileText(again).find("ERROR: AddressSanitizer"), std::string::npos) << FileText(again);
}

} // namespace
} // namespace ondavera::test
