/*
 * Polls one game controller on a thread of its own and reports each button that changes to a
 * handler. JoystickList supplies the identifier text by which the constructor finds the device
 * again. Each poll packs the buttons into a bit mask, and Run compares it with the previous one.
 * SDL is started on first use by either path, and its joystick lock is held around device access
 * but not while handlers run.
 */
#include "remote/joystick_device.h"

#include "core/object/exceptions.h"
#include "core/platform/thread_name.h"
#include "core/platform/translate.h"
#include "core/text/format.h"

#include <SDL2/SDL.h>

#include <mutex>

namespace ondavera {

namespace {

// One bit per button in a 32-bit mask; further buttons are not reported.
constexpr int kButtons = 32;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// The joystick part of SDL, started once for the program. Its events are not used: the
// devices are polled, so nothing fills SDL's event queue, and SDL leaves signals alone.
void StartJoysticks() {
    static std::once_flag once;
    // Kept for the life of the program: the start is tried once, and every later call raises the
    // same reason again.
    static std::string failure;
    std::call_once(once, [] {
        // Hints are set first because SDL reads them while it starts.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
            failure = SDL_GetError();
            return;
        }
        SDL_JoystickEventState(SDL_IGNORE);
    });
    if (!failure.empty()) {
        throw EOndavera(FormatTr("Could not initialize the joystick system: %s", failure));
    }
}

// Bytes are written in stored order with dashes after 4, 6, 8 and 10 bytes, giving groups of
// 8-4-4-4-12 digits in braces, 38 characters in all.
std::string GuidText(SDL_JoystickGUID guid) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[guid.data[i] >> 4];
        text += digits[guid.data[i] & 15];
    }
    return text + "}";
}

// SDL's own lock over its list of joysticks and their states.
struct TJoysticksLock {
    TJoysticksLock() { SDL_LockJoysticks(); }
    ~TJoysticksLock() { SDL_UnlockJoysticks(); }
};

} // namespace

std::vector<TJoystickInfo> JoystickList() {
    StartJoysticks();
    // Held for the whole loop, so that the indices keep meaning the same devices.
    TJoysticksLock lock;
    SDL_JoystickUpdate();
    std::vector<TJoystickInfo> list;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        const char* name = SDL_JoystickNameForIndex(i);
        list.push_back({GuidText(SDL_JoystickGetDeviceGUID(i)), name ? name : ""});
    }
    return list;
}

TJoystickDevice::TJoystickDevice(const std::string& guid, TButtonHandler handler,
                                 std::function<void(const std::string&)> logPollFailure)
    : handler_(std::move(handler)), logPollFailure_(std::move(logPollFailure)) {
    StartJoysticks();
    {
        TJoysticksLock lock;
        SDL_JoystickUpdate();
        int found = -1;
        // Stops at the first match, so of several controllers with equal identifiers the lowest
        // index is taken.
        for (int i = 0; i < SDL_NumJoysticks() && found < 0; ++i) {
            if (GuidText(SDL_JoystickGetDeviceGUID(i)) == guid) {
                found = i;
            }
        }
        if (found < 0) {
            throw EOndavera(FormatTr("Create: %s", Translate("the game controller is not attached")));
        }
        joystick_ = SDL_JoystickOpen(found);
        if (!joystick_) {
            throw EOndavera(FormatTr("Create: %s", std::string(SDL_GetError())));
        }
        buttonCount_ = SDL_JoystickNumButtons(joystick_);
    }
    // Started last, since Run needs the open joystick; a failure above leaves no thread to join.
    thread_ = std::thread([this] { Run(); });
}

TJoystickDevice::~TJoystickDevice() {
    stop_.store(true, std::memory_order_release);
    waiter_.Signal();
    // Joined before closing, because Poll uses the joystick, and before locking, because Poll
    // needs the lock. The handler runs on this thread, so it must not destroy the device.
    thread_.join();
    TJoysticksLock lock;
    SDL_JoystickClose(joystick_);
}

bool TJoystickDevice::Poll(std::uint32_t& buttons) {
    TJoysticksLock lock;
    SDL_JoystickUpdate();
    if (!SDL_JoystickGetAttached(joystick_)) {
        // Leaves the caller's mask untouched, which Run relies on.
        return false;
    }
    buttons = 0;
    const int count = std::min(buttonCount_, kButtons);
    for (int i = 0; i < count; ++i) {
        if (SDL_JoystickGetButton(joystick_, i)) {
            buttons |= 1u << i;
        }
    }
    return true;
}

void TJoystickDevice::Run() {
    SetThreadName("joystick-poll");
    bool failing = false;
    // The first poll comes at once, so that buttons held at the start are seen.
    while (!stop_.load(std::memory_order_acquire)) {
        // Starts from the last state, so a failed poll yields no changes and held buttons are not
        // reported as released.
        std::uint32_t buttons = previous_;
        if (Poll(buttons)) {
            failing = false;
        } else if (!failing) {
            // Logged once until a poll succeeds again; the state stays as it was.
            failing = true;
            if (logPollFailure_) {
                logPollFailure_(FormatTr("Poll: %s", Translate("the game controller was detached")));
            }
        }
        // From 0101 to 0110 the difference is 0011: button 0 was released and button 1 pressed.
        const std::uint32_t changed = buttons ^ previous_;
        previous_ = buttons;
        for (int i = 0; i < kButtons; ++i) {
            if (changed & (1u << i)) {
                handler_(i, (buttons & (1u << i)) != 0);
            }
        }
        // The destructor's signal ends this wait early.
        waiter_.WaitFor(kPollInterval);
    }
}

} // namespace ondavera
