#pragma once

#include "audio_layer/jack_peer.h"

#include <rtmidi/RtMidi.h>

#include <cstdlib>
#include <memory>

namespace ondavera::test {

// A JACK server of a test suite's own (dummy driver, synchronous) that RtMidi's clients reach
// as their default server, and a controller whose output port "Controller:out" the program
// sees as a MIDI input device.
class TMidiJack {
public:
    static void Start() {
        server_ = new oa::test::JackPeer(48000, 256, 2, {}, true);
        ::setenv("JACK_DEFAULT_SERVER", server_->name().c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
    }
    static void Stop() {
        delete server_;
        server_ = nullptr;
    }
    static bool Up() { return server_ && server_->up(); }
    static std::unique_ptr<RtMidiOut> OpenController() {
        auto sender = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Controller");
        sender->openVirtualPort("out");
        return sender;
    }

private:
    static inline oa::test::JackPeer* server_ = nullptr;
};

} // namespace ondavera::test
