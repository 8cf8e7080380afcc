// What the mixdown benches share: their arguments, an instance with the audio and mixdown
// modules on the null output, and a container of files each crossfading into the next.
#pragma once

#include "audio/devices/bass_module.h"
#include "audio/mixdown/mixdown_module.h"
#include "core/instance/module.h"
#include "core/services/audio_device_list.h"
#include "core/settings/ini_configuration.h"
#include "playlist/containers/container_item.h"
#include "playlist/items/file_item.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ondavera::bench {

// <out> <crossfade seconds> <file:duration seconds>... [-- <command line>]
struct TMixdownArgs {
    std::string target;
    double crossfade = 0;
    // Path and duration in seconds, in playing order.
    std::vector<std::pair<std::string, double>> files;
    // Empty when no "--" part was given.
    std::string commandLine;
};

// Reads argv[1] and argv[2] unchecked, so callers must first make sure that argc is at least 4, as
// both benches do.
inline TMixdownArgs ParseMixdownArgs(int argc, char** argv) {
    TMixdownArgs args;
    args.target = argv[1];
    args.crossfade = std::atof(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only the one argument after "--" is taken, so a command line with spaces has to be
        // quoted as a whole; later arguments are ignored.
        if (arg == "--" && i + 1 < argc) {
            args.commandLine = argv[i + 1];
            break;
        }
        // Splitting at the last colon lets a path contain colons itself: "a:b.wav:12.5" gives
        // "a:b.wav" and 12.5.
        const std::size_t colon = arg.rfind(':');
        args.files.emplace_back(arg.substr(0, colon), std::atof(arg.c_str() + colon + 1));
    }
    return args;
}

class TMixdownHost {
public:
    // The configuration, client list and device list are set on the instance before the modules
    // that work on it are initialized.
    TMixdownHost() {
        instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())));
        instance.SetClients(Ref<IClientList>(MakeRef<TClientList>().get()));
        instance.SetAudioDevices(Ref<IAudioDeviceList>(MakeRef<TAudioDeviceList>(&instance)));
        audio = MakeRef<TBassAudioModule>(&instance, std::make_unique<TNullOutputHost>());
        audio->Initialize();
        mixdown = MakeRef<TMixdownModule>(&instance);
        mixdown->Initialize();
    }
    // Pending work is drained while the modules still exist, and once more after the lists are
    // gone, for anything the teardown itself queued.
    ~TMixdownHost() {
        instance.WaitUntilIdle();
        audio->Finalize();
        mixdown = nullptr;
        audio = nullptr;
        instance.SetAudioDevices(nullptr);
        instance.SetClients(nullptr);
        instance.WaitUntilIdle();
    }
    // The modules keep working with the address of this object's instance, so a copy would be tied
    // to the wrong one.
    TMixdownHost(const TMixdownHost&) = delete;
    TMixdownHost& operator=(const TMixdownHost&) = delete;

    // Each item fades out over the crossfade before its end, and the next starts there.
    Ref<IContainerPlaylistItem> Container(const TMixdownArgs& args) {
        auto container = NewContainerPlaylistItem(&instance);
        for (const auto& [path, seconds] : args.files) {
            auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance));
            item->SetFilename(path);
            item->SetDuration(Seconds(seconds));
            // With 30 s and a crossfade of 5, the fade starts at 25 s and the item ends at 30 s.
            item->SetCuePosition(ptFadeOut, Seconds(seconds - args.crossfade));
            item->SetCuePosition(ptCueOut, Seconds(seconds));
            container->GetPlaylist()->Add(Ref<IInterface>(item));
        }
        // Work queued by filling the playlist is finished before the caller builds on it.
        instance.WaitUntilIdle();
        return container;
    }

    // Time values count 100 ns ticks, so 2.5 s becomes 25000000; fractions of a tick are cut off.
    static TTimeValue Seconds(double s) { return TTimeValue{static_cast<std::int64_t>(s * 1e7)}; }

    // Members are destroyed in reverse order: the module references go before the instance, and
    // the instance before the folder holding its configuration.
    test::TTempDir dir;
    test::TServiceInstance instance;
    Ref<TBassAudioModule> audio;
    Ref<TMixdownModule> mixdown;
};

} // namespace ondavera::bench
