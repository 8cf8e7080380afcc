// The mixdown dialog rendering a container of the given files, each crossfading into the next,
// into a 16-bit WAV file: the same container as mixdown_bench, started and finished by the
// progress dialog (its queue, its timer, its end handling) on the offscreen platform. Prints
// "frames: N" and "seconds: S". Usage:
//   mixdown_dialog_bench <out> <crossfade seconds> <file:duration seconds>...
#include "dialogs/mixdown/mixdown_forms.h"
#include "gui/framework/gui_session.h"
#include "mixdown_setup.h"

#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace ondavera;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <out> <crossfade seconds> <file:seconds>...\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const bench::TMixdownArgs args = bench::ParseMixdownArgs(argc, argv);
    const std::string& target = args.target;
    int qtArgc = 1;
    TGuiSession session(qtArgc, argv);
    int status = 0;
    {
        bench::TMixdownHost host;
        test::TServiceInstance& instance = host.instance;
        auto container = host.Container(args);
        {
            TMixdownForm form(nullptr, false, "", target, Ref<IPlaylistItem>(container), &instance);
            // The user who closes the dialog once it reads "Done".
            QTimer done;
            QObject::connect(&done, &QTimer::timeout, [&] {
                if (form.TextLine()->text() == "Done") {
                    form.accept();
                }
            });
            done.start(20);
            try {
                form.Start();
                form.exec();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "mixdown failed: %s\n", e.what());
                status = 1;
            }
        }
        const auto frames = static_cast<long long>((std::filesystem::file_size(target) - 44) / 4);
        std::printf("frames: %lld\nseconds: %.1f\n", frames, static_cast<double>(frames) / 44100);
        container = nullptr;
    }
    return status;
}
