// Command lines through a pseudo terminal to "EXECUTE": the far end writes one line at a
// time as a device would, the serial remote assembles it, the remote controller splits it,
// and a receiver subscribed to the controller notes its arrival. Prints the median and the
// 99th percentile of the latency per line (goals: 2 ms and 10 ms, also on two cores).
#include "core/object/message_queue.h"
#include "execute_probe.h"
#include "core/settings/ini_configuration.h"
#include "remote/com_port_remote.h"
#include "remote/remote_controller.h"
#include "remote/serial_port_manager.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace ondavera {
namespace {

using Clock = std::chrono::steady_clock;

using bench::Percentile;
using bench::TExecuteProbe;

int Run(int lines) {
    test::TTempDir dir;
    test::TServiceInstance instance;
    instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())));
    Ref<IRemoteController> controller(MakeRef<TRemoteController>(&instance));
    instance.SetRemoteController(controller);
    instance.SetSerialPortManager(Ref<ISerialPortManager>(MakeRef<TSerialPortManager>(&instance, std::vector<std::string>{})));

    termios raw{};
    ::cfmakeraw(&raw);
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        std::fprintf(stderr, "openpty failed\n");
        return 1;
    }

    auto probe = MakeRef<TExecuteProbe>(&instance);
    probe->MessageQueue()->Subscribe(controller.get());
    auto remote = MakeRef<TSerialRemote>(&instance);
    remote->SetPortName(name);
    controller->Add(Ref<IInterface>(remote));
    controller->SetEnabled(true);
    if (!remote->GetStarted()) {
        std::fprintf(stderr, "the remote did not start\n");
        return 1;
    }

    const std::string line = "PLAYLIST 1 NEXT\r";
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(lines));
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < lines; ++i) {
        const Clock::time_point t0 = Clock::now();
        if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        if (!probe->WaitFor(static_cast<std::size_t>(i) + 1)) {
            std::fprintf(stderr, "line %d never arrived\n", i);
            return 1;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double total = std::chrono::duration<double>(Clock::now() - begin).count();

    std::printf("lines: %d\n", lines);
    std::printf("median_ms: %.3f\n", Percentile(latencies, 0.5));
    std::printf("p99_ms: %.3f\n", Percentile(latencies, 0.99));
    std::printf("max_ms: %.3f\n", *std::max_element(latencies.begin(), latencies.end()));
    std::printf("lines_per_s: %.0f\n", lines / total);

    controller->Finalize();
    instance.WaitUntilIdle();
    probe = nullptr;
    remote = nullptr;
    instance.SetRemoteController(nullptr);
    controller = nullptr;
    instance.SetSerialPortManager(nullptr);
    ::close(master);
    ::close(slave);
    return 0;
}

} // namespace
} // namespace ondavera

int main(int argc, char** argv) {
    return ondavera::Run(argc > 1 ? std::atoi(argv[1]) : 10000);
}
