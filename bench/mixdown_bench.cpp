// The mixdown engine as the mixdown window drives it: a container of the given files, each
// crossfading into the next, rendered into a 16-bit WAV file (or through an encoder command
// line). Prints "frames: N" and "seconds: S". Usage:
//   mixdown_bench <out> <crossfade seconds> <file:duration seconds>... [-- <command line>]
#include "audio/devices/bass_module.h"
#include "audio/mixdown/mixdown_engine.h"
#include "audio/mixdown/mixdown_module.h"
#include "core/instance/module.h"
#include "core/lists/factory.h"
#include "core/services/audio_device_list.h"
#include "core/settings/ini_configuration.h"
#include "playlist/containers/container_item.h"
#include "playlist/items/file_item.h"
#include "playlist/sources/audio_source.h"
#include "support/message_recorder.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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
        std::fprintf(stderr, "usage: %s <out> <crossfade seconds> <file:seconds>... [-- <command line>]\n", argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    const double crossfade = std::atof(argv[2]);
    std::vector<std::pair<std::string, double>> files;
    std::string commandLine;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--" && i + 1 < argc) {
            commandLine = argv[i + 1];
            break;
        }
        const std::size_t colon = arg.rfind(':');
        files.emplace_back(arg.substr(0, colon), std::atof(arg.c_str() + colon + 1));
    }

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

        // Each item fades out over the crossfade before its end, and the next starts there.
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

        Ref<IMixdownEngine> engine =
            Query<IMixdownEngine>(instance.GetFactory()->CreateObject(FactoryCategory::IMixdownEngine, 0));
        engine->PrepareMixdown(target, commandLine);
        Ref<IAudioSource> source = container->BuildSource(Query<IAudioDevice>(engine), nullptr);
        auto recorder = MakeRef<test::TMessageRecorder>(&instance, test::TMessageRecorder::TKind::Sync);
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;
        recorder->OnMessage([&](const Ref<IBaseMessage>& message) {
            const std::string& type = message->GetMessageType();
            if (type == "AUDIOSOURCE_EOF" || type == "AUDIOSOURCE_ENDOFFADE") {
                std::lock_guard lock(m);
                ended = true;
                cv.notify_all();
            }
        });
        source->AddObserver(recorder->Handle());
        source->Start();
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return ended; });
        }
        source->RemoveObserver(recorder->Handle());
        source->Stop();
        source = nullptr;
        instance.WaitUntilIdle();
        try {
            engine->FinishMixdown();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mixdown failed: %s\n", e.what());
            status = 1;
        }
        const oa::Frames frames = dynamic_cast<TBassMixDownEngine*>(engine.get())->FramesRendered();
        engine = nullptr;
        std::printf("frames: %lld\nseconds: %.1f\n", static_cast<long long>(frames),
                    static_cast<double>(frames) / TBassMixDownEngine::SampleRate);
        container = nullptr;
        instance.WaitUntilIdle();
        audio->Finalize();
    }
    instance.SetAudioDevices(nullptr);
    instance.SetClients(nullptr);
    instance.WaitUntilIdle();
    return status;
}
