#pragma once

#include "remote/joystick_device.h"

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace ondavera::test {

// A virtual controller plugged in for one test, with a name and product of its own so that
// its GUID differs from other tests' controllers.
class TVirtualPad {
public:
    TVirtualPad(const char* name, std::uint16_t product, int buttons) {
        JoystickList(); // starts the joystick system as the program does
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.nbuttons = static_cast<Uint16>(buttons);
        desc.vendor_id = 0x1209;
        desc.product_id = product;
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        instance_ = SDL_JoystickGetDeviceInstanceID(index);
        joystick_ = SDL_JoystickOpen(index);
        for (const TJoystickInfo& info : JoystickList()) {
            if (info.name == name) {
                guid_ = info.guid;
            }
        }
    }
    ~TVirtualPad() {
        SDL_LockJoysticks();
        SDL_JoystickClose(joystick_);
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == instance_) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
        SDL_UnlockJoysticks();
    }
    // Buttons from 1; all of one call are seen by the same poll.
    void Set(std::initializer_list<std::pair<int, bool>> buttons) {
        SDL_LockJoysticks();
        for (const auto& [button, down] : buttons) {
            SDL_JoystickSetVirtualButton(joystick_, button - 1, down ? SDL_PRESSED : SDL_RELEASED);
        }
        SDL_UnlockJoysticks();
    }
    const std::string& Guid() const { return guid_; }

private:
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID instance_ = -1;
    std::string guid_;
};

} // namespace ondavera::test
