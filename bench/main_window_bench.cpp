// The on-air main window against the same engine without windows, one case per process
// (bench/compare-main-window runs them):
//
//   main_window_bench prepare <folder>                 configuration, tracks, desktops, cart set
//   main_window_bench startup windows|engine <folder> <desktop>
//   main_window_bench memory windows|engine <folder> <desktop>
//
// "windows" runs the program itself (its composition, RunProgram in playout mode on the
// offscreen platform) until the main window has painted for the first time; "engine" does the
// same start-up without windows: the instance initialised, an engine made, the desktop loaded
// (and for memory, the station's cart set, which the window loads after its first frame).
// "startup" ends at that point; "memory" lets the engine's threads and the windows settle and
// prints the peak resident size. Each process ends with _exit at its mark, so tearing down is
// no part of either figure.

#include "app/composition.h"
#include "core/instance/instance.h"
#include "core/instance/program.h"
#include "core/object/message_dispatcher.h"
#include "core/platform/command_line.h"
#include "core/platform/platform.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playout/cart_set_file.h"
#include "music_track.h"
#include "playout/playback_engine.h"
#include "core/services/cart_wall_intf.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace ondavera;

namespace {

constexpr int Rate = 44100;
constexpr int TrackSeconds = 30;
constexpr int TrackCount = 8;
constexpr int BigPlaylistItems = 10'000;
constexpr int CartsX = 4;
constexpr int CartsY = 8;
// How long a memory run lets the players load and the windows settle before it reads the peak.
constexpr auto Settle = std::chrono::seconds(3);

bool memoryRun = false;

long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

[[noreturn]] void Finish(const char* what) {
    std::printf("mark: %s\n", what);
    std::printf("peak_rss_kb: %ld\n", PeakRssKiB());
    std::fflush(stdout);
    ::_exit(0);
}

Ref<IPlaylistItem> Track(IInstanceData* instance, const std::string& file, int number, int list) {
    auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(instance));
    item->SetFilename(file);
    item->SetTitle("Track " + std::to_string(number) + " of list " + std::to_string(list));
    item->GetArtists()->Add("Studio Band " + std::to_string(number % 97));
    item->SetDuration(TTimeValue{std::int64_t{TrackSeconds} * 10'000'000});
    return Ref<IPlaylistItem>(item);
}

// The station: 3 playlists x 2 players, a 4 x 8 cart wall loading its set at start, one copy
// allowed per folder off (runs may overlap), no splash screen; an empty desktop, and one whose
// first playlist holds 10,000 items and the others a few each.
int Prepare(const std::string& folder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path dir(folder);
    std::vector<std::string> tracks;
    for (int i = 0; i < TrackCount; ++i) {
        tracks.push_back((dir / ("track" + std::to_string(i) + ".wav")).string());
        bench::WriteMusicTrack(tracks.back(), Rate, TrackSeconds, 174.0 + 29.0 * i, static_cast<unsigned>(i + 1));
    }
    const std::string carts = (dir / "carts.xml").string();
    std::ofstream(dir / "Ondavera.ini") << "[General]\nPlaylistCount=3\n[Options]\nOnlyOneInstance=off\n"
                                           "SplashScreen=off\n[Cartwall]\nEnabled=on\nPlayerCountX="
                                        << CartsX << "\nPlayerCountY=" << CartsY << "\n";
    std::ofstream(dir / "position.ini") << "[MainWindow]\nLeft=0\nTop=0\nWidth=1366\nHeight=768\nMaximized=off\n";

    Ref<IOndaveraInstance> instance(MakeRef<TOndaveraInstance>(folder + "/"));
    instance->Initialize();
    {
        auto engine = MakeRef<TPlaybackEngine>(instance.get());
        engine->Initialize();
        engine->SaveDesktopAs((dir / "empty.vqd").string());
        for (int list = 0; list < engine->GetPlaybackControlCount(); ++list) {
            Ref<IPlaybackControl> control = engine->GetPlaybackControl(list);
            const int count = list == 0 ? BigPlaylistItems : 12;
            for (int i = 0; i < count; ++i) {
                control->Add(Ref<IInterface>(
                    Track(instance.get(), tracks[static_cast<std::size_t>((i + list) % TrackCount)], i + 1, list + 1)));
            }
        }
        engine->SaveDesktopAs((dir / "full.vqd").string());
        if (Ref<ICartWallControl> wall = engine->GetCartwallControl()) {
            for (int i = 0; i < wall->GetPlayerCount(); ++i) {
                wall->GetPlayerControl(i)->Open(
                    Track(instance.get(), tracks[static_cast<std::size_t>(i % TrackCount)], i + 1, 0));
            }
            SaveCartSetToFile(*wall, carts);
        } else {
            std::fprintf(stderr, "no cart wall\n");
            return 1;
        }
        instance->GetMessageDispatcher()->WaitUntilIdle(std::chrono::seconds(30));
        engine->Finalize();
    }
    instance->Finalize();
    std::ofstream(dir / "Ondavera.ini", std::ios::app) << "DefaultSet=" << carts << "\n";
    return 0;
}

// Without windows: what the program does up to its mode, then the engine the main window
// would make, with the desktop (and for memory, the cart set) loaded.
int EngineRun(const std::string& folder, const std::string& desktop) {
    std::string message;
    if (ApplyCommandLine(GetRootFolder(), message) != 0) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    Ref<IOndaveraInstance> instance(MakeRef<TOndaveraInstance>(GetConfigurationFolder()));
    instance->Initialize();
    auto engine = MakeRef<TPlaybackEngine>(instance.get());
    engine->Initialize();
    engine->LoadDesktop(desktop);
    // The window loads the station's default cart set right after its first frame: so the
    // start-up mark comes before it here too, and memory includes it on both sides.
    if (!memoryRun) {
        Finish("engine initialised, desktop loaded");
    }
    if (Ref<ICartWallControl> wall = engine->GetCartwallControl()) {
        LoadCartSetFromFile(*wall, folder + "/carts.xml");
    }
    std::this_thread::sleep_for(Settle);
    instance->GetMessageDispatcher()->WaitUntilIdle(std::chrono::seconds(30));
    Finish("engine settled");
}

// Watches the main window: the first expose or update request after which it has painted is
// the mark.
class TFirstPaint final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName() == "MainForm") {
            painted_ = true;
            return false;
        }
        if (event->type() != QEvent::Expose && event->type() != QEvent::UpdateRequest) {
            return false;
        }
        QWidget* form = nullptr;
        if (auto* window = qobject_cast<QWindow*>(watched)) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == "MainForm" && w->windowHandle() == window) {
                    form = w;
                }
            }
        } else if (watched->objectName() == "MainForm") {
            form = static_cast<QWidget*>(watched);
        }
        if (!form) {
            return false;
        }
        // Delivered here so the mark falls after the paint and the flush.
        watched->removeEventFilter(this);
        const bool handled = watched->event(event);
        watched->installEventFilter(this);
        if (painted_ && !marked_) {
            marked_ = true;
            if (!memoryRun) {
                Finish("main window painted");
            }
            QCoreApplication::instance()->removeEventFilter(this);
            std::thread([] {
                std::this_thread::sleep_for(Settle);
                // The window thread may be busy; the figure is the process's peak either way.
                Finish("main window settled");
            }).detach();
        }
        return handled;
    }

private:
    bool painted_ = false;
    bool marked_ = false;
};

TFirstPaint* firstPaint = nullptr;

void WatchApplication() {
    firstPaint = new TFirstPaint;
    QCoreApplication::instance()->installEventFilter(firstPaint);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s prepare <folder> | startup|memory windows|engine <folder> <desktop>\n",
                     argv[0]);
        return 2;
    }
    ::setenv("ONDAVERA_AUDIO", "null", 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ComposeProgram();
    const std::string what = argv[1];
    if (what == "prepare") {
        InitializePlatform();
        return Prepare(argv[2]);
    }
    if (argc < 5 || (what != "startup" && what != "memory")) {
        std::fprintf(stderr, "unknown case\n");
        return 2;
    }
    memoryRun = what == "memory";
    const std::string side = argv[2];
    const std::string folder = argv[3];
    const std::string desktop = argv[4];
    const char* programArgs[] = {"ondavera", "-configdir", folder.c_str(), "-o", desktop.c_str(), nullptr};
    if (side == "windows") {
        qAddPreRoutine(&WatchApplication);
        RunProgram(5, programArgs);
        std::fprintf(stderr, "the program ended before its main window painted\n");
        return 1;
    }
    if (side != "engine") {
        std::fprintf(stderr, "unknown side %s\n", side.c_str());
        return 2;
    }
    InitializePlatform();
    SetCommandLine(5, programArgs);
    return EngineRun(folder, desktop);
}
