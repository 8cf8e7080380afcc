// Command texts through the network remote's SOAP service to "EXECUTE": one client sends
// requests one after another on loopback, the service fires each, the remote controller splits
// it and a receiver subscribed to the controller notes its arrival. Prints requests per second
// and the latency per request (goal: at least 1,000 requests/s), then the resident memory and
// the time one request takes while 50 slow clients hold connections open without finishing
// their headers.
#include "core/object/message_queue.h"
#include "execute_probe.h"
#include "core/settings/ini_configuration.h"
#include "remote/network_remote.h"
#include "remote/remote_controller.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace ondavera {
namespace {

using Clock = std::chrono::steady_clock;

using bench::Percentile;
using bench::TExecuteProbe;

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

int Run(int requests) {
    test::TTempDir dir;
    test::TServiceInstance instance;
    instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())));
    Ref<IRemoteController> controller(MakeRef<TRemoteController>(&instance));
    instance.SetRemoteController(controller);

    auto probe = MakeRef<TExecuteProbe>(&instance, std::chrono::minutes(3));
    probe->MessageQueue()->Subscribe(controller.get());
    auto remote = MakeRef<TRemObjectsRemote>(&instance);
    remote->SetPort(0);
    remote->SetBindAddress("127.0.0.1");
    controller->Add(Ref<IInterface>(remote));
    controller->SetEnabled(true);
    const int port = remote->GetListeningPort();
    if (!remote->GetStarted() || port <= 0) {
        std::fprintf(stderr, "the remote did not start\n");
        return 1;
    }

    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    // As curl does; and long enough to see how long a request waits behind the slow clients.
    client.set_tcp_nodelay(true);
    client.set_read_timeout(std::chrono::minutes(3));
    client.set_connection_timeout(std::chrono::minutes(3));
    const std::string body = CommandServiceRequest("PLAYLIST 1 NEXT");
    std::size_t sent = 0;
    const auto send = [&]() -> double {
        const Clock::time_point t0 = Clock::now();
        auto answer = client.Post("/soap", body, "text/xml; charset=utf-8");
        if (!answer || answer->status != 200 || !probe->WaitFor(++sent)) {
            std::fprintf(stderr, "request %zu failed\n", sent);
            std::exit(1);
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(requests));
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < requests; ++i) {
        latencies.push_back(send());
    }
    const double total = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("requests: %d\n", requests);
    std::printf("requests_per_s: %.0f\n", requests / total);
    std::printf("median_ms: %.3f\n", Percentile(latencies, 0.5));
    std::printf("p99_ms: %.3f\n", Percentile(latencies, 0.99));
    std::printf("max_ms: %.3f\n", *std::max_element(latencies.begin(), latencies.end()));

    // 50 clients that connect, start their headers and stall.
    const long before = ResidentKiB();
    std::vector<int> slow;
    for (int i = 0; i < 50; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const char head[] = "POST /soap HTTP/1.1\r\nHost: x\r\n";
            [[maybe_unused]] const ssize_t n = ::send(s, head, sizeof head - 1, 0);
        }
        slow.push_back(s);
    }
    client.stop();
    const double stalled = send();
    std::printf("slow_clients: %zu\n", slow.size());
    std::printf("request_among_slow_clients_ms: %.1f\n", stalled);
    std::printf("resident_kib_before: %ld\n", before);
    std::printf("resident_kib_with_slow_clients: %ld\n", ResidentKiB());
    for (int s : slow) {
        ::close(s);
    }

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
    return ondavera::Run(argc > 1 ? std::atoi(argv[1]) : 1000);
}
