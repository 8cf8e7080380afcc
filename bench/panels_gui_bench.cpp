// The on-air windows under load: 3 playlists x 2 players play under automation on the paced
// null output in real time while their playlist windows (control bar and view), their player
// panels and the progress panel are shown on the offscreen platform. A watchdog timer on the
// window thread records the gaps between its ticks; the window thread's CPU time over the wall
// time is how busy it was, both after a warm-up of 2 s. Prints one "name: value" line per figure.
//
// Usage: panels_gui_bench [seconds (600)] [windows: all (default), forms, panels, none]; the
// partial runs tell which windows cost what.

#include "audio/audio_fixtures.h"

#include "audio/devices/output_host.h"
#include "core/services/engine_intf.h"
#include "gui/framework/gui_session.h"
#include "gui/players/interactive_players.h"
#include "gui/players/progress_panel.h"
#include "gui/playlist/playback_form.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playout/playback_control.h"
#include "support/stub_engine.h"
#include "support/temp_dir.h"
#include "music_track.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

using namespace ondavera;
using namespace ondavera::test;

namespace {

using TClock = std::chrono::steady_clock;
constexpr int Rate = 44100;
// The length of each generated track and the duration given to each item; the cue points below are
// counted back from it.
constexpr int ItemSeconds = 30;
constexpr int PlaylistCount = 3;

// Counts the calling thread alone, so the work of audio threads stays out. Only the difference of
// two readings taken on the same thread means anything.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The engine as the progress panel sees it: the players of the playlists that sound now.
class TBenchEngine final : public TStubEngine {
public:
    // Holds its own references to the controls, so they live at least as long as the engine.
    explicit TBenchEngine(std::vector<Ref<TPlaybackControl>> controls) : controls_(std::move(controls)) {}
    void Initialize() override {}
    void Finalize() override {}
    int GetPlaybackControlCount() override { return static_cast<int>(controls_.size()); }
    Ref<IPlaybackControl> GetPlaybackControl(int i) override {
        return Ref<IPlaybackControl>(controls_.at(static_cast<std::size_t>(i)).get());
    }
    IActivePlayerList& GetActivePlayers() override { return list_; }

private:
    // Keeps no list of its own: each call gathers the sounding players afresh. An index is
    // therefore good only while no player starts or stops, and GetItem throws when it no longer
    // fits.
    struct TList final : IActivePlayerList {
        std::vector<Ref<TPlaybackControl>>* controls = nullptr;
        int GetCount() override { return static_cast<int>(GetPlayers().size()); }
        IPlayerControl* GetItem(int i) override { return GetPlayers().at(static_cast<std::size_t>(i)); }
        int IndexOf(const IPlayerControl* p) override {
            const auto players = GetPlayers();
            const auto at = std::find(players.begin(), players.end(), p);
            return at == players.end() ? -1 : static_cast<int>(at - players.begin());
        }
        // Goes playlist by playlist and player by player. Fading players count too, so during a
        // crossfade both players of a playlist are listed.
        std::vector<IPlayerControl*> GetPlayers() override {
            std::vector<IPlayerControl*> result;
            for (const auto& control : *controls) {
                for (int p = 0; p < control->GetPlayerCount(); ++p) {
                    IPlayerControl* player = control->GetPlayer(p);
                    if (player->GetState() == psPlaying || player->GetState() == psFading) {
                        result.push_back(player);
                    }
                }
            }
            return result;
        }
    };
    std::vector<Ref<TPlaybackControl>> controls_;
    // The list points at controls_ of this very object, so it sees that vector as it is now, and
    // the pointer holds only as long as the engine stays where it is.
    TList list_ = [this] {
        TList l;
        l.controls = &controls_;
        return l;
    }();
};

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // atoi turns text that is no number into 0, which is raised to 1, so the run always has a
    // measurable length.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    const std::string shown = argc > 2 ? argv[2] : "all";
    // Any other word, "none" among them, leaves both flags false; playback then runs without these
    // windows and shows the base load.
    const bool forms = shown == "all" || shown == "forms";
    const bool panels = shown == "all" || shown == "panels";
    TGuiSession session(argc, argv);
    TTempDir dir;
    InstallPlaylistModel();
    TAudioInstance audio;
    RegisterCoreClasses(audio.Instance().Factory());
    audio.Config().WriteInteger(ccBASS, "Device 1", "Samplerate", Rate);
    Ref<TBassAudioModule> module = audio.LoadModule(std::make_unique<TNullOutputHost>());
    module->InitDevice(1, 0);
    Ref<IAudioDeviceList> devices = audio.Devices();
    // The players of all playlists share the single device taken from the list.
    for (int playlist = 0; playlist < PlaylistCount; ++playlist) {
        for (int player = 0; player < 2; ++player) {
            audio.Assignment()->SetDevice(ptOrdinaryPlayer, playlist, player, -1, false, devices->GetItem(0));
        }
    }
    std::vector<std::filesystem::path> tracks;
    for (int i = 0; i < 4; ++i) {
        tracks.push_back(dir.Path() / ("track" + std::to_string(i) + ".wav"));
        bench::WriteMusicTrack(tracks.back(), Rate, ItemSeconds, 196.0 + 37.0 * i, static_cast<unsigned>(i + 1));
    }
    // Enough items for the run: each starts the next 4 s before its end.
    const int itemsPerList = seconds / (ItemSeconds - 4) + 3;
    std::vector<Ref<TPlaybackControl>> controls;
    for (int playlist = 0; playlist < PlaylistCount; ++playlist) {
        auto control = MakeRef<TPlaybackControl>(&audio.Instance(), playlist);
        for (int i = 0; i < itemsPerList; ++i) {
            auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio.Instance()));
            // The shift by the playlist number makes the three playlists start with different
            // tracks: 0, 1 and 2.
            item->SetFilename(tracks[static_cast<std::size_t>((i + playlist) % 4)].string());
            item->SetTitle("Track " + std::to_string(i + 1) + " of playlist " + std::to_string(playlist + 1));
            item->GetArtists()->Add("Studio Band " + std::to_string(playlist + 1));
            // Times are in units of 100 ns, 10,000,000 to the second. The ramp point lies at 5 s,
            // the next item starts at 26 s, and the fade begins at 28 s and lasts 2 s, up to the
            // end at 30 s. For the 4 s from 26 to 30 two items overlap, which keeps both players
            // of a playlist in use.
            item->SetCuePosition(ptRamp1, TTimeValue{std::int64_t{5} * 10'000'000});
            item->SetDuration(TTimeValue{std::int64_t{ItemSeconds} * 10'000'000});
            item->SetCuePosition(ptStartNext, TTimeValue{std::int64_t{ItemSeconds - 4} * 10'000'000});
            item->SetCuePosition(ptFadeOut, TTimeValue{std::int64_t{ItemSeconds - 2} * 10'000'000});
            item->SetFadeDuration(TTimeValue{std::int64_t{2} * 10'000'000});
            control->Add(Ref<IInterface>(item));
        }
        controls.push_back(control);
    }
    // Lets the work queued by the set-up finish before windows are built and measured.
    audio.Instance().WaitUntilIdle();

    double busy = 0;
    double longestGap = 0;
    double wall = 0;
    long ticks = 0;
    {
        // The block bounds the life of the window, its children and the engine: all are gone
        // before the controls are let go further down.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto engine = MakeRef<TBenchEngine>(controls);
        if (panels) {
            // The window is the parent of this and the other widgets, and Qt deletes them along
            // with it.
            layout->addWidget(new TProgressPanel(&window, Ref<IEngine>(engine), &audio.Instance()));
        }
        for (const auto& control : controls) {
            if (forms) {
                // Stretch 1 gives the spare height to the forms; the player panels below have a
                // fixed height.
                layout->addWidget(
                    new TPlaybackForm(&window, Ref<IPlaybackControl>(control), &audio.Instance()), 1);
            }
            for (int p = 0; panels && p < control->GetPlayerCount(); ++p) {
                auto* panel = new TOrdinaryPlayer(&window, Ref<IPlaybackControl>(control),
                                                  control->GetPlayer(p), &audio.Instance());
                panel->setFixedHeight(panel->GetRequiredHeight());
                layout->addWidget(panel);
            }
        }
        window.resize(1366, 2400);
        window.show();
        QApplication::processEvents();
        for (const auto& control : controls) {
            control->SetAutomation(true);
            control->AutomationPlay();
        }

        QTimer watchdog;
        // Qt's default coarse timers may be off by 5 percent of the interval and would blur the
        // gaps.
        watchdog.setTimerType(Qt::PreciseTimer);
        watchdog.setInterval(10);
        auto last = TClock::now();
        // An idle window thread gives gaps of about 10 ms. Work that holds it for 40 ms delays the
        // tick and shows up as a gap of at least that length.
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            const auto now = TClock::now();
            longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            ++ticks;
        });
        // Measured after a warm-up: the first layout, fonts and glyph caches are start-up costs.
        double cpu0 = 0;
        auto start = TClock::now();
        // Takes the starting values at the end of the warm-up. Setting last here keeps the warm-up
        // itself from counting as the longest gap.
        QTimer::singleShot(2000, [&] {
            cpu0 = ThreadCpuSeconds();
            start = TClock::now();
            last = start;
            watchdog.start();
        });
        int playing = 0;
        // Both single shots count from about the same moment, so this one fires the requested
        // number of seconds after the warm-up ends.
        QTimer::singleShot(2000 + seconds * 1000, [&] {
            for (const auto& control : controls) {
                // Counted before quitting, while automation still runs. A playlist that ran dry or
                // stalled is missing from the sum and shows that the load was not the full one.
                playing += control->GetAutomationPlaying() && control->IsPlaying() ? 1 : 0;
            }
            QApplication::quit();
        });
        QApplication::exec();
        watchdog.stop();
        // Wall and CPU time are both read before automation stops, so stopping and closing the
        // windows stay out of the figures.
        wall = std::chrono::duration<double>(TClock::now() - start).count();
        busy = ThreadCpuSeconds() - cpu0;
        for (const auto& control : controls) {
            control->AutomationStop();
        }
        std::printf("playlists playing at the end: %d of %d\n", playing, PlaylistCount);
    }
    // Handles events still queued after the windows are gone, outside the measured time.
    for (int i = 0; i < 50; ++i) {
        QApplication::processEvents();
    }
    std::printf("windows: %s\n", shown.c_str());
    std::printf("seconds: %.1f\n", wall);
    std::printf("watchdog ticks: %ld\n", ticks);
    // CPU time as a share of wall time: 12 s of work in a 600 s run prints 2.00.
    std::printf("gui busy percent: %.2f\n", 100.0 * busy / wall);
    std::printf("longest gap ms: %.1f\n", longestGap);
    std::printf("goal: busy < 5 %%, longest gap < 50 ms\n");
    // The teardown runs from user to used: the controls go first, then pending work and action
    // runs are waited for, and the device is released last, when nothing should be using it any
    // more.
    controls.clear();
    audio.Instance().WaitUntilIdle();
    JoinActionRuns(&audio.Instance());
    audio.Instance().WaitUntilIdle();
    module->ReleaseDevice(1);
    return 0;
}
