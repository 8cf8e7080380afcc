/*
 * Puts an X server under load from many short-lived clients and counts the failed connections; the
 * threads share just the deadline and an atomic counter, as each opens its own Display.
 */
#include "gui/support/x_connections.h"

#include <X11/Xlib.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ondavera::test {

int RefusedConnections(const std::string& display, int threads, std::chrono::milliseconds span) {
    // Has to come before the other Xlib calls, since several threads are about to use the library.
    XInitThreads();
    std::atomic<int> refused{0};
    const auto end = std::chrono::steady_clock::now() + span;
    std::vector<std::thread> clients;
    for (int c = 0; c < threads; ++c) {
        clients.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                Display* d = XOpenDisplay(display.c_str());
                if (d == nullptr) {
                    ++refused;
                    continue;
                }
                XSync(d, False);
                XCloseDisplay(d);
            }
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    return refused.load();
}

} // namespace ondavera::test
