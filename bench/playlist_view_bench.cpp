// Opening a 10,000-item playlist file in the playlist view (loaded, rows in step, first
// paint) against loading the same file into a playback control that no view shows.
// Offscreen platform; prints the medians and "ratio: X" (with the view over without; the goal
// is at most 1.3), then the cost of a page scroll against a full repaint.
#include "core/settings/ini_configuration.h"
#include "gui/framework/gui_session.h"
#include "gui/playlist/playlist_view.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playout/playback_control.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ondavera;
using TClock = std::chrono::steady_clock;

// MakeItem picks an entry with i % 7, so that number must match the length of this array. The
// empty name makes every seventh item (3, 10, 17 and so on) one without an artist.
const char* const Artists[] = {"Nina Hale", "The Morning Lines", "Oskar Brandt", "", "Delia & The Tides",
                               "Paolo Verde", "Sunset Radio Orchestra"};
const char* const Words[] = {"Harbour", "Lights", "Running", "Home", "Blue", "Summer", "Midnight", "Echo", "River"};

// Everything derives from i, so each run builds the same playlist. Item 11 gets "Running Lights
// (11)", artist entry 4, a length of 120 + 407 % 300 = 227 s, a ramp point at 16 s and, as a
// multiple of 11, the comment. Ramp points end at 24 s and lengths start at 120 s, so the point
// lies within the item.
Ref<IPlaylistItem> MakeItem(IInstanceData* instance, int i) {
    auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(instance));
    item->SetTitle(std::string(Words[i % 9]) + " " + Words[(i / 9) % 9] + " (" + std::to_string(i) + ")");
    if (*Artists[i % 7]) {
        item->GetArtists()->Add(Artists[i % 7]);
    }
    item->SetFilename("/music/" + std::to_string(i) + ".mp3");
    item->SetDuration(std::chrono::seconds(120 + (i * 37) % 300));
    item->SetCuePosition(ptRamp1, std::chrono::seconds(5 + i % 20));
    if (i % 11 == 0) {
        item->SetComment("Read the traffic news after this one");
    }
    return Ref<IPlaylistItem>(item);
}

// Sorts its own copy, so the caller's order stays. Needs at least one value; an even count gives
// the upper of the two middle ones, such as index 25 of 50.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The clock is read before the caller's push_back runs, which keeps the vector's growth out of the
// figure.
double Ms(TClock::time_point from) {
    return std::chrono::duration<double, std::milli>(TClock::now() - from).count();
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    TGuiSession session(argc, argv);
    test::TTempDir dir;
    {
        test::TServiceInstance instance;
        InstallPlaylistModel();
        RegisterCoreClasses(instance.Factory());
        auto config = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder()));
        // The list alone: players would load items from files that are not there.
        config->WriteInteger("Ondavera", "Playlist0", "PlayerCount", 0);
        config->WriteInteger("Ondavera", "Playlist1", "PlayerCount", 0);
        instance.SetConfig(config);
        const std::string file = (dir.Path() / "day.vqp").string();
        {
            // This scope drops the local references to the source playlist and its items before
            // anything is timed.
            auto playlist = Ref<IPlaylist>(MakeRef<TPlaylist>(&instance));
            std::vector<Ref<IInterface>> items;
            for (int i = 0; i < 10000; ++i) {
                items.push_back(Ref<IInterface>(MakeItem(&instance, i)));
            }
            AddInOneUpdate(*playlist, items);
            playlist->SaveToFile(file);
        }
        auto bare = MakeRef<TPlaybackControl>(&instance, 0);
        auto shown = MakeRef<TPlaybackControl>(&instance, 1);
        // Only the second control gets a view, so the difference between the two timings is the
        // view's work.
        TPlaybackTreeView view(nullptr, Ref<IPlaybackControl>(shown), &instance);
        view.resize(1366, 768);
        view.show();
        QCoreApplication::processEvents();

        std::vector<double> without;
        std::vector<double> with;
        for (int r = 0; r < rounds; ++r) {
            bare->Clear();
            shown->Clear();
            // The rows must be seen to reach 0 first: with 10000 left from the round before, the
            // wait after the next load could end at once.
            while (view.Model().rowCount() != 0) {
                QCoreApplication::processEvents();
            }
            auto t0 = TClock::now();
            bare->LoadFromFile(file);
            without.push_back(Ms(t0));

            t0 = TClock::now();
            shown->LoadFromFile(file);
            // The count must equal the number of items written above, or this loop never ends.
            while (view.Model().rowCount() != 10000) {
                QCoreApplication::processEvents();
            }
            // repaint() paints before it returns, where update() would only queue the paint and
            // leave it untimed.
            view.viewport()->repaint();
            with.push_back(Ms(t0));
        }
        std::vector<double> page;
        std::vector<double> full;
        QScrollBar* bar = view.verticalScrollBar();
        for (int r = 0; r < 50; ++r) {
            auto t0 = TClock::now();
            bar->setValue(bar->value() + bar->pageStep());
            view.viewport()->repaint();
            page.push_back(Ms(t0));
            // Same position, no scroll: the baseline for the page figure.
            t0 = TClock::now();
            view.viewport()->repaint();
            full.push_back(Ms(t0));
        }
        std::printf("10000-item playlist file, %d rounds\n", rounds);
        std::printf("open, no view:                    %10.1f ms (median)\n", Median(without));
        std::printf("open, view in step and painted:   %10.1f ms (median)\n", Median(with));
        std::printf("page scroll and its repaint:      %10.2f ms (median)\n", Median(page));
        std::printf("repaint of the whole viewport:    %10.2f ms (median)\n", Median(full));
        std::printf("scroll: %.2f\n", Median(page) / Median(full));
        std::printf("ratio: %.2f\n", Median(with) / Median(without));
        // Emptied while the view, the controls and the instance all still exist, since the end of
        // the block destroys the view first and the instance last.
        bare->Clear();
        shown->Clear();
        while (view.Model().rowCount() != 0) {
            QCoreApplication::processEvents();
        }
    }
    return 0;
}
