// The mixdown dialog rendering a container of the given files, each crossfading into the next,
// into a 16-bit WAV file: the same container as mixdown_bench, started and finished by the
// progress dialog (its queue, its timer, its end handling) on the offscreen platform. Prints
// "frames: N" and "seconds: S". Usage:
//   mixdown_dialog_bench <out> <crossfade seconds> <file:duration seconds>...
#include "audio/devices/bass_module.h"
#include "audio/mixdown/mixdown_module.h"
#include "core/instance/module.h"
#include "core/services/audio_device_list.h"
#include "core/settings/ini_configuration.h"
#include "dialogs/mixdown/mixdown_forms.h"
#include "gui/framework/gui_session.h"
#include "playlist/containers/container_item.h"
#include "playlist/items/file_item.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace ondavera;

namespace {
TTimeValue Seconds(double s) {
    return TTimeValue{static_cast<std::int64_t>(s * 1e7)};
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <out> <crossfade seconds> <file:seconds>...\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string target = argv[1];
    const double crossfade = std::atof(argv[2]);
    std::vector<std::pair<std::string, double>> files;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t colon = arg.rfind(':');
        files.emplace_back(arg.substr(0, colon), std::atof(arg.c_str() + colon + 1));
    }
    int qtArgc = 1;
    TGuiSession session(qtArgc, argv);

    test::TTempDir dir;
    test::TServiceInstance instance;
    instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())));
    instance.SetClients(Ref<IClientList>(MakeRef<TClientList>().get()));
    Ref<IAudioDeviceList> devices(MakeRef<TAudioDeviceList>(&instance));
    instance.SetAudioDevices(devices);
    int status = 0;
    {
        auto audio = MakeRef<TBassAudioModule>(&instance, std::make_unique<TNullOutputHost>());
        audio->Initialize();
        auto mixdown = MakeRef<TMixdownModule>(&instance);
        mixdown->Initialize();

        auto container = NewContainerPlaylistItem(&instance);
        for (const auto& [path, seconds] : files) {
            auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance));
            item->SetFilename(path);
            item->SetDuration(Seconds(seconds));
            item->SetCuePosition(ptFadeOut, Seconds(seconds - crossfade));
            item->SetCuePosition(ptCueOut, Seconds(seconds));
            container->GetPlaylist()->Add(Ref<IInterface>(item));
        }
        instance.WaitUntilIdle();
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
        instance.WaitUntilIdle();
        audio->Finalize();
    }
    instance.SetAudioDevices(nullptr);
    instance.SetClients(nullptr);
    instance.WaitUntilIdle();
    return status;
}
