// A text playlist view over a 10,000-item playlist: one item inserted into the middle, among
// the rows shown, the change delivered to the view and the repaint that follows, against the
// same insert into a playlist that no view shows. Offscreen platform; prints the medians and "ratio: X" (with
// the view over without; the goal is at most 2).
#include "gui/framework/gui_session.h"
#include "gui/lists/text_playlist_view.h"
#include "playlist/core_classes.h"
#include "playlist/items/dummy_item.h"
#include "playlist/playlists/playlist.h"
#include "support/service_instance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ondavera;
using TClock = std::chrono::steady_clock;

const char* const Artists[] = {"Nina Hale", "The Morning Lines", "Oskar Brandt", "", "Delia & The Tides",
                               "Paolo Verde", "Sunset Radio Orchestra"};
const char* const Words[] = {"Harbour", "Lights", "Running", "Home", "Blue", "Summer", "Midnight", "Echo", "River"};

Ref<IPlaylistItem> MakeItem(IInstanceData* instance, int i) {
    auto item = Ref<IPlaylistItem>(MakeRef<TDummyPlaylistItem>(instance));
    item->SetTitle(std::string(Words[i % 9]) + " " + Words[(i / 9) % 9] + " (" + std::to_string(i) + ")");
    if (*Artists[i % 7]) {
        item->GetArtists()->Add(Artists[i % 7]);
    }
    item->SetDuration(std::chrono::seconds(120 + (i * 37) % 300));
    return item;
}

Ref<IPlaylist> MakePlaylist(IInstanceData* instance, int count) {
    auto playlist = Ref<IPlaylist>(MakeRef<TPlaylist>(instance));
    std::vector<Ref<IInterface>> items;
    for (int i = 0; i < count; ++i) {
        items.push_back(Ref<IInterface>(MakeItem(instance, i)));
    }
    AddInOneUpdate(*playlist, items);
    return playlist;
}

// Counts the paints of a widget.
class TPaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

// Where the items go: the row in the middle of those shown, so every insert moves the shown
// rows below it.
constexpr int Middle = 5000;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    TGuiSession session(argc, argv);
    {
        test::TServiceInstance instance;
        InstallPlaylistModel();
        RegisterCoreClasses(instance.Factory());
        Ref<IPlaylist> bare = MakePlaylist(&instance, 10000);
        Ref<IPlaylist> shown = MakePlaylist(&instance, 10000);
        TTextPlaylistTreeView view(nullptr, &instance, shown);
        view.resize(1366, 768);
        view.show();
        // The focused row a little above the inserts: the view keeps it in sight, and it stays.
        view.setCurrentIndex(view.Model().index(Middle - 10, 0));
        view.scrollTo(view.Model().index(Middle, 0), QAbstractItemView::PositionAtCenter);
        QCoreApplication::processEvents();
        TPaintCounter counter;
        int painted = 0;
        view.viewport()->installEventFilter(&counter);

        std::vector<double> without;
        std::vector<double> with;
        std::vector<double> sync;
        std::vector<double> inserted;
        for (int r = 0; r < rounds; ++r) {
            Ref<IInterface> a(MakeItem(&instance, 20000 + r));
            Ref<IInterface> b(MakeItem(&instance, 20000 + r));
            auto t0 = TClock::now();
            bare->Insert(Middle, a);
            auto t1 = TClock::now();
            without.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());

            const int expected = view.Model().rowCount() + 1;
            const int paints = counter.paints;
            t0 = TClock::now();
            shown->Insert(Middle, b);
            inserted.push_back(std::chrono::duration<double, std::micro>(TClock::now() - t0).count());
            while (view.Model().rowCount() != expected) {
                QCoreApplication::processEvents();
            }
            const auto synced = TClock::now();
            // The repaint the change asked for, unless the event loop has done it already. A
            // forced repaint() here would paint once more when the pending request comes.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            if (counter.paints != paints) {
                ++painted;
            }
            t1 = TClock::now();
            with.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            sync.push_back(std::chrono::duration<double, std::micro>(synced - t0).count());
        }
        // The view's own share: the rows brought into line with the list, called directly.
        std::vector<double> direct;
        for (int r = 0; r < rounds; ++r) {
            shown->Insert(Middle, Ref<IInterface>(MakeItem(&instance, 30000 + r)));
            const auto t0 = TClock::now();
            view.SyncTreeWithList();
            direct.push_back(std::chrono::duration<double, std::micro>(TClock::now() - t0).count());
            QCoreApplication::processEvents();
        }
        // A repaint with nothing changed, for scale.
        std::vector<double> paint;
        for (int r = 0; r < rounds; ++r) {
            const auto t0 = TClock::now();
            view.viewport()->repaint();
            paint.push_back(std::chrono::duration<double, std::micro>(TClock::now() - t0).count());
        }
        const double w = Median(without);
        const double v = Median(with);
        std::printf("10000-item playlist, %d inserts into the middle\n", rounds);
        std::printf("insert, no view:                          %10.1f us (median)\n", w);
        std::printf("insert, view synchronised and repainted:  %10.1f us (median)\n", v);
        std::printf("  of which the insert itself:             %10.1f us (median)\n", Median(inserted));
        std::printf("  of which until the rows changed:        %10.1f us (median)\n", Median(sync));
        std::printf("the rows brought into line, directly:     %10.1f us (median)\n", Median(direct));
        std::printf("a repaint with nothing changed:           %10.1f us (median)\n", Median(paint));
        std::printf("inserts followed by a repaint of the rows:  %d of %d\n", painted, rounds);
        std::printf("ratio: %.2f\n", v / w);
    }
    return 0;
}
