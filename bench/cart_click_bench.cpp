// Click to first sample of a cart: a 4 x 8 cart wall window on the capture output, stepped one
// block at a time on the manual clock. Each round clicks a loaded cart between two blocks and
// counts the frames from the click's place in the output to the cart's first sample. Prints
// the worst and the median in frames and ms, and the bound (one block plus the output's
// latency; the capture output adds none).
#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "core/settings/configuration.h"
#include "gui/cartwall/cart_player.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/framework/gui_session.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playout/cart_wall_control.h"
#include "support/manual_clock.h"
#include "support/stereo_wav.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace {

using namespace ondavera;
using namespace ondavera::test;

constexpr int Rate = 44100;
constexpr int Block = 1024;

// Runs the window queues and the engine's work: passes of Qt's events with short pauses for
// the dispatcher thread to deliver.
void Drain(IInstanceData& instance) {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        JoinActionRuns(&instance);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

// Band-limited noise with a slow swell: programme-like content that never sits at zero.
void WriteJingle(const std::filesystem::path& path, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.2);
    double low = 0.0;
    WriteStereoWav16(path, Rate, 3 * Rate, [&](std::int64_t i) {
        low = 0.9 * low + 0.1 * noise(random);
        const double swell = 0.5 + 0.4 * std::sin(static_cast<double>(i) / Rate * 2.0);
        double v = low * swell;
        if (std::fabs(v) < 0.01) {
            v = v < 0 ? -0.01 : 0.01;
        }
        const auto s = static_cast<std::int16_t>(std::lround(32767.0 * std::clamp(v, -1.0, 1.0)));
        return StereoSample{s, s};
    });
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    TGuiSession session(argc, argv);
    TManualClockScope clock;
    TTempDir dir;
    InstallPlaylistModel();
    TAudioInstance audio;
    RegisterCoreClasses(audio.Instance().Factory());
    Ref<TBassAudioModule> module =
        audio.LoadModule(std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Studio", 2}}));
    module->InitDevice(1, 0);
    auto* output = dynamic_cast<oa::CaptureOutput*>(module->GetOutput(1));
    audio.Assignment()->SetDevice(ptCartPlayer, -1, -1, -1, false, audio.Devices()->GetItem(0));
    audio.Config().WriteInteger("Ondavera", "Cartwall", "PlayerCountX", 4);
    audio.Config().WriteInteger("Ondavera", "Cartwall", "PlayerCountY", 8);
    audio.Config().WriteString("gui", "Cartwall", "ClickCommand", "StartStop");
    auto wall = MakeRef<TCartWallControl>(&audio.Instance());
    for (int i = 0; i < wall->GetPlayerCount(); ++i) {
        const auto path = dir.Path() / ("jingle" + std::to_string(i) + ".wav");
        WriteJingle(path, static_cast<unsigned>(i + 1));
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio.Instance()));
        item->SetFilename(path.string());
        wall->GetPlayerControl(i)->GetStack()->Add(Ref<IInterface>(item));
    }
    {
        TCartWallForm form(nullptr, true, wall.get(), &audio.Instance());
        form.resize(1000, 900);
        form.show();
        Drain(audio.Instance());
        std::mt19937 random(7);
        std::vector<double> latencies;
        auto step = [&] {
            output->render(Block);
            clock.clock.Advance(std::chrono::nanoseconds(std::int64_t{Block} * 1000000000 / Rate));
            Drain(audio.Instance());
        };
        for (int round = 0; round < rounds; ++round) {
            const int cart = static_cast<int>(random() % 32);
            step();
            const std::size_t clickAt = output->samples().size() / 2;
            TCartPlayer& panel = *form.Panel(cart);
            QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(panel.width() / 2, 10));
            Drain(audio.Instance());
            std::size_t first = 0;
            for (int b = 0; b < 20 && first == 0; ++b) {
                step();
                const auto& s = output->samples();
                for (std::size_t f = clickAt; f < s.size() / 2; ++f) {
                    if (s[2 * f] != 0.0f) {
                        first = f;
                        break;
                    }
                }
            }
            if (first == 0) {
                std::printf("round %d: cart %d never sounded\n", round, cart + 1);
                return 1;
            }
            latencies.push_back(static_cast<double>(first - clickAt));
            // The second click stops it again, so every round starts from silence.
            QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(panel.width() / 2, 10));
            Drain(audio.Instance());
            step();
            step();
        }
        std::sort(latencies.begin(), latencies.end());
        const double worst = latencies.back();
        const double median = latencies[latencies.size() / 2];
        std::printf("rounds: %d\nclick to first sample, median: %.0f frames (%.2f ms)\n", rounds, median,
                    median * 1000.0 / Rate);
        std::printf("click to first sample, worst: %.0f frames (%.2f ms)\n", worst, worst * 1000.0 / Rate);
        std::printf("bound: %d frames (one block, capture output latency 0)\n", Block);
        std::printf("within bound: %s\n", worst <= Block ? "yes" : "no");
    }
    wall = nullptr;
    Drain(audio.Instance());
    module->ReleaseDevice(1);
    return 0;
}
