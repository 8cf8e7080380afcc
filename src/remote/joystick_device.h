#pragma once

#include "core/platform/clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct _SDL_Joystick;

namespace ondavera {

// A game controller as the joystick system lists it: its GUID as GUID text in braces (made of
// its bus, name, vendor, product and version: units of one model share it) and its name.
struct TJoystickInfo {
    std::string guid;
    std::string name;
};

// The attached game controllers, in the system's order. Raises "Could not initialize the
// joystick system: %s" when the system cannot be started.
std::vector<TJoystickInfo> JoystickList();

// An open game controller, polled every 10 ms of the clock on a thread of its own. Each poll
// compares its 32 buttons with the previous poll's and reports every change in button order;
// the previous state starts released, so buttons held at the start are reported at once.
class TJoystickDevice {
public:
    using TButtonHandler = std::function<void(int button, bool pressed)>;

    // Opens the first attached controller with that GUID; raises "Create: %s" when there is none.
    TJoystickDevice(const std::string& guid, TButtonHandler handler,
                    std::function<void(const std::string&)> logPollFailure);
    ~TJoystickDevice();
    TJoystickDevice(const TJoystickDevice&) = delete;
    TJoystickDevice& operator=(const TJoystickDevice&) = delete;

    int ButtonCount() const { return buttonCount_; }

private:
    void Run();
    bool Poll(std::uint32_t& buttons);

    _SDL_Joystick* joystick_ = nullptr;
    int buttonCount_ = 0;
    TButtonHandler handler_;
    std::function<void(const std::string&)> logPollFailure_;
    std::uint32_t previous_ = 0;
    std::atomic<bool> stop_{false};
    TClockWaiter waiter_;
    std::thread thread_;
};

} // namespace ondavera
