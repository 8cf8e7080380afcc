// Note-on messages through a JACK server to "EXECUTE": a sender client plays the controller,
// the MIDI remote matches its rule, the remote controller splits the command, and a receiver
// subscribed to the controller notes its arrival. Prints the median and the 99th percentile of
// the latency per message (goals: 2 ms and 10 ms). The JACK server (argument 2) is started by
// bench/midi-remote-latency; its period bounds what is possible.
#include "core/lists/strings.h"
#include "core/object/message_queue.h"
#include "execute_probe.h"
#include "core/settings/ini_configuration.h"
#include "remote/midi_remote.h"
#include "remote/remote_controller.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {
namespace {

using Clock = std::chrono::steady_clock;

using bench::Percentile;
using bench::TExecuteProbe;

int Run(int messages) {
    test::TTempDir dir;
    test::TServiceInstance instance;
    instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())));
    Ref<IRemoteController> controller(MakeRef<TRemoteController>(&instance));
    instance.SetRemoteController(controller);

    // The server may still be coming up: the sender is made again until its port shows.
    std::unique_ptr<RtMidiOut> sender;
    for (int attempt = 0; attempt < 300; ++attempt) {
        try {
            sender = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Controller");
            sender->openVirtualPort("out");
            if (MidiInputDevices() == std::vector<std::string>{"Controller:out"}) {
                break;
            }
        } catch (const RtMidiError&) {
        }
        sender.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!sender) {
        std::fprintf(stderr, "no JACK server answered\n");
        return 1;
    }

    auto probe = MakeRef<TExecuteProbe>(&instance);
    probe->MessageQueue()->Subscribe(controller.get());
    auto remote = MakeRef<TMidiRemote>(&instance);
    remote->SetDevice(0);
    remote->GetMessages()->AddObject("PLAYLIST 1 NEXT", 0x903C7F);
    controller->Add(Ref<IInterface>(remote));
    controller->SetEnabled(true);
    if (!remote->GetStarted()) {
        std::fprintf(stderr, "the remote did not start\n");
        return 1;
    }

    std::vector<unsigned char> noteOn = {0x90, 0x3C, 0x7F};
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(messages));
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < messages; ++i) {
        const Clock::time_point t0 = Clock::now();
        sender->sendMessage(&noteOn);
        if (!probe->WaitFor(static_cast<std::size_t>(i) + 1)) {
            std::fprintf(stderr, "message %d never arrived\n", i);
            return 1;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double total = std::chrono::duration<double>(Clock::now() - begin).count();

    std::printf("messages: %d\n", messages);
    std::printf("median_ms: %.3f\n", Percentile(latencies, 0.5));
    std::printf("p99_ms: %.3f\n", Percentile(latencies, 0.99));
    std::printf("max_ms: %.3f\n", *std::max_element(latencies.begin(), latencies.end()));
    std::printf("messages_per_s: %.0f\n", messages / total);

    controller->Finalize();
    instance.WaitUntilIdle();
    probe = nullptr;
    remote = nullptr;
    instance.SetRemoteController(nullptr);
    controller = nullptr;
    return 0;
}

} // namespace
} // namespace ondavera

int main(int argc, char** argv) {
    if (argc > 2) {
        ::setenv("JACK_DEFAULT_SERVER", argv[2], 1);
    }
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    return ondavera::Run(argc > 1 ? std::atoi(argv[1]) : 10000);
}
