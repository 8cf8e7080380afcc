// The device modules' script units against the real objects: I/O ports (fake port backend),
// network commands on loopback, SAS consoles on a string transport, IO-Warrior boards on the
// fake HID system, the PulseAudio null sink's mixer and the window-message server's socket.
#include "script_instance.h"
#include "window_thread.h"

#include "audio_layer/jack_peer.h"

#include "../remote/fake_hid.h"
#include "../remote/sas_console.h"
#include "../remote/sas_wire_remote.h"
#include "../remote/wm_server_window.h"
#include "core/settings/configuration.h"
#include "remote/io_port.h"
#include "remote/iowarrior_remote.h"
#include "remote/midi_remote.h"
#include "remote/mixer_actions.h"
#include "remote/mixer_control.h"
#include "remote/network_remote.h"
#include "remote/sas_module.h"
#include "core/object/message_queue.h"
#include "support/message_recorder.h"
#include "support/pulse_server.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;

// Builds the string byte by byte, so zero bytes count: Bytes({0x00, 0xDF, 0xFF}) has length 3,
// where a string made from a literal would end at the first zero.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s += static_cast<char>(v);
    }
    return s;
}

// Stands in for the port hardware with a map from address to byte. The test keeps a shared
// reference to it, so it can look into the map and switch on refusal while scripts run.
class TFakePorts final : public IIOPortBackend {
public:
    void Open(std::uint16_t) override {
        if (refuse) {
            throw EOndavera("I/O port access not available: refused");
        }
    }
    // Indexing the map creates a missing entry with value 0, so a port that was never written
    // reads as 0 and is counted in ports afterwards.
    std::uint8_t Read(std::uint16_t port) override { return ports[port]; }
    void Write(std::uint16_t port, std::uint8_t value) override { ports[port] = value; }
    std::map<std::uint16_t, std::uint8_t> ports;
    bool refuse = false;
};

// TWindowThread is listed before ScriptTest, so it is constructed first and destroyed last and
// outlives everything the script fixture holds.
class DeviceScriptTest : protected TWindowThread, public ScriptTest {
protected:
    // Functions such as IOPort or SASRemote compile only when their module is registered here.
    // DeviceUnitsNeedTheirModules runs such calls on the plain ScriptTest and expects them to be
    // unknown.
    void AddModules(TModuleRegistry& registry) override {
        RegisterRemObjectsModule(registry);
        RegisterInpOut32Module(registry);
        RegisterSASModule(registry);
        RegisterIOWarriorModule(registry);
        RegisterWindowsMixerModule(registry);
        RegisterWindowsMidiModule(registry);
        RegisterWMClientModule(registry);
    }
    // Stops every remote before the list drops them, which also covers a test that left early
    // through a fatal assertion. Tests that stop their remote themselves cause a second Stop here,
    // so Stop has to bear being called twice.
    void TearDown() override {
        Ref<IRemoteController> controller = instance_->GetRemoteController();
        for (int i = 0; i < controller->GetCount(); ++i) {
            controller->GetItem(i)->Stop();
        }
        controller->Clear();
        ScriptTest::TearDown();
    }
    // Puts the remote in the list the scripts look it up in and returns it with its own type, so
    // the test can go on using methods that IRemote lacks. The order of the calls decides the
    // index a script uses.
    template <class T> Ref<T> AddRemote(Ref<T> remote) {
        instance_->GetRemoteController()->Add(Ref<IInterface>(static_cast<IRemote*>(remote.get())));
        return remote;
    }
    // The info lines once there are `count` (a minute at most, as a hang detector).
    Lines InfoLinesWhen(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        Lines lines;
        // The lines are fetched anew in each round, because an idle dispatcher alone does not
        // prove that they have been logged. After the deadline whatever is there is returned, and
        // the caller's comparison then shows what is absent.
        while ((lines = InfoLines()).size() < count && std::chrono::steady_clock::now() < deadline) {
            instance_->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return lines;
    }
};

TEST_F(DeviceScriptTest, IOPortsCombineWritesWithWhatTheyRead) {
    auto ports = std::make_shared<TFakePorts>();
    SetIOPortBackend(ports);
    // Two objects for one address act on the same port.
    Run("var P, Q: IIOPort;\n"
        "begin\n"
        "  P := IOPort(888); Q := IOPort(888);\n"
        "  P.Write($F0); Q.WriteOR($01); SystemLog(IntToStr(P.Read));\n"
        "  P.WriteAND($0F); SystemLog(IntToStr(Q.Read));\n"
        "  P.WriteXOR(255); SystemLog(IntToStr(P.Read));\n"
        "  P.WriteOR(0); SystemLog(IntToStr(P.Read));\n"
        "  P.WriteAND(0); SystemLog(IntToStr(P.Read));\n"
        "end.");
    // $F0 or $01 is $F1 = 241; and $0F leaves 1; xor 255 turns that into 254; or 0 changes
    // nothing; and 0 clears the port. Reading through P what Q wrote, and the reverse, shows that
    // the value lives in the port and not in the object.
    EXPECT_EQ(InfoLines(), (Lines{"241", "1", "254", "254", "0"}));
    EXPECT_EQ(ports->ports[888], 0);
    ports->refuse = true;
    EXPECT_NE(Failure([&] { Run("begin IOPort(889).Write(1); end."); }).find("I/O port access not available"),
              std::string::npos);
    // The refusal is thrown from Open, before any Read or Write, so the map has no entry for port
    // 889.
    EXPECT_EQ(ports->ports.count(889), 0u);
    // The backend is set globally, so the fake has to be taken out again or later tests would use
    // it.
    SetIOPortBackend(nullptr);
}

TEST_F(DeviceScriptTest, ExecuteCommandRPCReachesTheNetworkRemote) {
    Ref<IConfiguration> config = instance_->GetConfig();
    config->WriteString(ccRemote, "Remote0", "Type", "Network");
    // Port 0 lets the system choose a free port. The real number is known only after Start,
    // through GetListeningPort.
    config->WriteString(ccRemote, "Remote0", "Port", "0");
    config->WriteString(ccRemote, "Remote0", "BindAddress", "127.0.0.1");
    auto remote = AddRemote(MakeRef<TRemObjectsRemote>(instance_.get()));
    remote->LoadConfig("Remote0");
    auto fired = MakeRef<TMessageRecorder>(instance_.get(), TMessageRecorder::TKind::Sync);
    // Subscribed before Start, so no command can arrive unrecorded.
    fired->MessageQueue()->Subscribe(remote.get());
    remote->Start();
    ASSERT_GT(remote->GetListeningPort(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(remote->GetListeningPort()) + "/bin";
    Run("begin ExecuteCommandRPC('" + url + "', 'PLAYLIST 1 NEXT;ON AIR'); end.");
    // The records are read only once the dispatcher has worked off its queue, as the command
    // reaches the recorder as a message.
    instance_->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1));
    Lines texts;
    for (const TMessageRecorder::TRecord& r : fired->Records()) {
        // The recorder may hold other messages of the remote too, so only the commands are
        // compared.
        if (r.message->GetMessageType() == "REMOTE_COMMAND") {
            texts.push_back(r.message->GetData(0).As<std::string>());
        }
    }
    // A script sends several commands in one text.
    EXPECT_EQ(texts, Lines{"PLAYLIST 1 NEXT;ON AIR"});
    // The port is closed while url still names it, so the next call finds no listener.
    remote->Stop();
    // Nobody listening: the transport's failure ends the script.
    EXPECT_NE(Failure([&] { Run("begin ExecuteCommandRPC('" + url + "', 'PLAY'); end."); }).find("Runtime error"),
              std::string::npos);
}

TEST_F(DeviceScriptTest, SASRemoteCountsOnlyConsoleRemotes) {
    // Takes position 0 of the list. The consoles sit at positions 1 and 2, yet scripts address
    // them as SASRemote(0) and SASRemote(1).
    AddRemote(MakeRef<TIOWarriorRemote>(instance_.get()));
    auto first = AddRemote(MakeRef<TWireSASRemote>(instance_.get()));
    auto second = AddRemote(MakeRef<TWireSASRemote>(instance_.get()));
    first->SetGPIOnCommand(1, "FIRST");
    second->SetGPIOnCommand(1, "SECOND");
    Run("begin\n"
        "  SystemLog(SASRemote(0).GetGPIOnCommand(1) + ' ' + SASRemote(1).GetGPIOnCommand(1));\n"
        "  SystemLog(IntToStr(SAS_RESET) + ' ' + IntToStr(SAS_MAX_GPI));\n"
        "  SASRemote(1).SendCommand(SAS_SET_GPI, #5#1);\n"
        "end.");
    EXPECT_EQ(InfoLines(), (Lines{"FIRST SECOND", "114 64"}));
    // In Pascal #5#1 is a string of the two bytes 5 and 1, which must leave the second console
    // framed as one SAS message.
    EXPECT_EQ(second->TakeWritten(), SASBytes(SAS_SET_GPI, Bytes({5, 1})));
    // The list does have an entry at index 2, but only two of its three remotes are consoles, so
    // the call must fail.
    EXPECT_NE(Failure([&] { Run("begin SASRemote(2); end."); }).find("No such remote (2)."), std::string::npos);
}

TEST_F(DeviceScriptTest, AConsoleGPIEventReachesTheCommandEventThenTheGPIEvent) {
    auto remote = AddRemote(MakeRef<TWireSASRemote>(instance_.get()));
    remote->SetGPIOnCommand(5, "FIVE");
    Ref<INotificationScript> script =
        Query<INotificationScript>(instance_->GetFactory()->CreateObject(FactoryCategory::INotificationScript, 0));
    ASSERT_TRUE(script);
    // The procedures are found by their names as event handlers, while the main body stays empty.
    // The script has to be compiled before the console sends anything, or there would be no
    // handler to call.
    script->LoadFromFile(WriteFile("sas.vqs",
                                   "procedure OnSASCommand(R: ISASRemote; C: integer; D: string);\n"
                                   "begin SystemLog(Format('command %d %d', [C, Length(D)])); end;\n"
                                   "procedure OnSASGPIOn(R: ISASRemote; N: integer);\n"
                                   "begin SystemLog('gpi on ' + IntToStr(N) + ' ' + R.GetGPIOnCommand(N)); end;\n"
                                   "begin end."));
    script->Compile();
    // Wire number 4 going on: GPI 5.
    remote->Feed(SASBytes(SAS_GPI_EVENT, Bytes({4, 1})));
    // The handlers may still be pending when Feed returns, so the lines are waited for. Here 34 is
    // the command number passed as C and 2 the length of its data; the order of the two lines is
    // part of what is tested.
    EXPECT_EQ(InfoLinesWhen(2), (Lines{"command 34 2", "gpi on 5 FIVE"}));
    // Ends the script before TearDown stops and releases the remotes that its handlers are given.
    script->Shutdown();
}

TEST_F(DeviceScriptTest, IOWarriorRemoteSwitchesABoardsPin) {
    auto hid = std::make_shared<TFakeHid>();
    hid->Install(hid);
    const std::string board = hid->Plug(0x07C0, 0x1501, "0000ABCD", 3, 3);
    // The serial number ties the remote to the board plugged in above, and it returns in the
    // script's GetSerial and GetCaption.
    instance_->GetConfig()->WriteString(ccRemote, "Remote0", "Serial", "0000ABCD");
    auto remote = AddRemote(MakeRef<TIOWarriorRemote>(instance_.get()));
    remote->LoadConfig("Remote0");
    remote->Start();
    ASSERT_TRUE(remote->GetStarted());
    Run("var R: IIOWarriorRemote;\n"
        "begin\n"
        "  R := IOWarriorRemote(0);\n"
        "  R.SetPort(5, True);\n"
        "  SystemLog(R.GetSerial + ' ' + IntToStr(Ord(R.GetPort(5))) + ' ' + R.GetCaption);\n"
        "end.");
    EXPECT_EQ(InfoLines(), (Lines{"0000ABCD 1 IO-Warrior (0000ABCD)"}));
    // The pins are active low: 0xDF is 0xFF less 0x20, so switching pin 5 on clears bit 5 and
    // leaves the other bits set. GetPort(5) still reports 1, as it speaks of the switched state
    // and not of the bit.
    EXPECT_EQ(hid->Written(board), Lines{Bytes({0x00, 0xDF, 0xFF})});
    EXPECT_NE(Failure([&] { Run("begin IOWarriorRemote(1); end."); }).find("No such remote (1)."), std::string::npos);
    remote->Stop();
    // Removed only after the remote has stopped, since the remote talks to its board through this
    // backend.
    SetHidBackend(nullptr);
}

TEST_F(DeviceScriptTest, SetWMClientOutputPostsToTheServer) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because setenv may invalidate the pointer that getenv returned. An
    // unset variable and an empty one both become "", and the end of the test unsets it in either
    // case.
    const std::string oldRuntime = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", (dir_.Path() / "run").c_str(), 1);
    {
        // Lives in an inner block, so the server is gone before XDG_RUNTIME_DIR gets its old value
        // back.
        TServerWindow server("Studio Server");
        Ref<IConfiguration> config = instance_->GetConfig();
        config->WriteString(ccRemote, "Remote0", "WindowName", "Studio Server");
        config->WriteString(ccRemote, "Remote0", "RegisterMessage", "WM_STUDIO_REGISTER");
        config->WriteString(ccRemote, "Remote0", "UnregisterMessage", "WM_STUDIO_UNREGISTER");
        config->WriteString(ccRemote, "Remote0", "SetOutputMessage", "WM_STUDIO_OUTPUT");
        auto remote = AddRemote(MakeRef<TWMClientRemote>(instance_.get()));
        remote->LoadConfig("Remote0");
        remote->Start();
        ASSERT_TRUE(remote->GetStarted());
        // The first 19 characters are the message name (18) and the line break; what follows is
        // left unchecked. Taking this message off the queue also makes the outputs the next ones
        // to be read.
        EXPECT_EQ(server.Next().substr(0, 19), "WM_STUDIO_REGISTER\n");
        // Uses both routes to the remote: the global function with the remote's index in front,
        // and the method on the object. The server must receive them in this order.
        Run("begin\n"
            "  SetWMClientOutput(0, 5, 1);\n"
            "  WMClientRemote(0).SetOutput(6, 0);\n"
            "  SystemLog(WMClientRemote(0).GetWindowName);\n"
            "end.");
        EXPECT_EQ(server.Next(), "WM_STUDIO_OUTPUT\n5\n1");
        EXPECT_EQ(server.Next(), "WM_STUDIO_OUTPUT\n6\n0");
        EXPECT_EQ(InfoLines(), Lines{"Studio Server"});
        EXPECT_NE(Failure([&] { Run("begin SetWMClientOutput(1, 5, 1); end."); }).find("No such remote (1)."),
                  std::string::npos);
        remote->Stop();
    }
    if (oldRuntime.empty()) {
        ::unsetenv("XDG_RUNTIME_DIR");
    } else {
        ::setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
    }
}

TEST_F(DeviceScriptTest, MixerMutesTheNullSink) {
    TPulseServer pulse;
    ASSERT_TRUE(pulse.Start()) << "PulseAudio did not start";
    // Starts from an unmuted sink, so the mute found afterwards can only come from the script.
    pulse.Pactl({"set-sink-mute", "null", "0"});
    Run("var M: IMixer;\n"
        "begin\n"
        "  SystemLog(IntToStr(MixerCount));\n"
        "  M := Mixer(0);\n"
        "  M.Mute(0, -1);\n"
        "  if M.IsMuted(0, -1) then SystemLog('muted');\n"
        "end.");
    EXPECT_EQ(InfoLines(), (Lines{std::to_string(MixerDevices().size()), "muted"}));
    // Asks the sound server itself, so the test does not rest on IsMuted alone, which goes through
    // the same mixer code as Mute.
    EXPECT_EQ(pulse.Pactl({"get-sink-mute", "null"}), "Mute: yes\n");
}

// MIDI output on a JACK server of the test's own, read by a client that plays the controller.
class MidiOutScriptTest : public DeviceScriptTest {
protected:
    // One JACK server serves the whole suite. The variables direct libjack to it by name and
    // forbid it to start a server of its own, so they must be set before a test opens its first
    // client. This function hides the base version, which therefore has to be called explicitly.
    static void SetUpTestSuite() {
        ScriptTest::SetUpTestSuite();
        jack_ = new oa::test::JackPeer(48000, 256, 2, {}, true);
        ::setenv("JACK_DEFAULT_SERVER", jack_->name().c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
    }
    static void TearDownTestSuite() {
        delete jack_;
        jack_ = nullptr;
    }
    // Owned by the two suite hooks, which create and delete it; it is static because those hooks
    // run without a fixture object.
    static oa::test::JackPeer* jack_;

public:
    // What the controller's port heard, from JACK's thread.
    std::mutex receivedMutex_;
    // Written by the callback and read by the test, so each access takes receivedMutex_. Both
    // members are public because the test body, a derived class, reaches them through a
    // MidiOutScriptTest pointer, which protected access would not allow.
    std::vector<std::vector<unsigned char>> received_;
};

oa::test::JackPeer* MidiOutScriptTest::jack_ = nullptr;

TEST_F(MidiOutScriptTest, AShortMessageArrivesOnTheControllersPort) {
#if defined(__SANITIZE_THREAD__)
    // Opening and closing a JACK client per message can hang inside the race detector's own
    // runtime during libjack's client shutdown; the address-sanitized run covers this test.
    GTEST_SKIP() << "libjack client shutdown hangs under the race detector";
#endif
    ASSERT_TRUE(jack_->up());
    RtMidiIn controller(RtMidi::UNIX_JACK, "Controller");
    // A callback of our own: RtMidi's polling queue is not built for the race detector.
    controller.setCallback(
        [](double, std::vector<unsigned char>* message, void* self) {
            // RtMidi takes a plain function pointer and a void pointer, so the lambda captures
            // nothing and gets the test through self.
            auto* test = static_cast<MidiOutScriptTest*>(self);
            std::lock_guard lock(test->receivedMutex_);
            test->received_.push_back(*message);
        },
        this);
    // The port has to exist before the outputs are listed, or the search below would not find the
    // controller. Its position in that list is the device number the script passes to MidiOut.
    controller.openVirtualPort("in");
    const std::vector<std::string> devices = MidiOutputDevices();
    const auto at = std::find_if(devices.begin(), devices.end(),
                                 [](const std::string& name) { return name.find("Controller") != std::string::npos; });
    ASSERT_NE(at, devices.end());
    const std::string device = std::to_string(at - devices.begin());
    Run("begin SystemLog(IntToStr(midiOutGetNumDevs)); MidiOutListDevices; end.");
    Lines expected{std::to_string(devices.size())};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        expected.push_back("Device " + std::to_string(i) + ": " + devices[i]);
    }
    EXPECT_EQ(InfoLines(), expected);

    // Each MidiOut joins the ports anew, at a server cycle of its own: a script sends until heard.
    const auto heard = [&](const std::string& call, const std::vector<unsigned char>& message) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            Run("begin " + call + "; end.");
            // Each call starts and ends a client of the server: few calls, spaced out.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Taken after the pause and released at the end of each round, so the callback is not
            // held up while the script sends. A message that arrives late is found in the next
            // round, because the whole history is searched.
            std::lock_guard lock(receivedMutex_);
            if (std::find(received_.begin(), received_.end(), message) != received_.end()) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(heard("MidiOut(" + device + ", $90, 60, 127)", {0x90, 60, 127}));
    // Program change carries one data byte.
    EXPECT_TRUE(heard("MidiOut(" + device + ", $C0, 5, 99)", {0xC0, 5}));
    {
        // Repeats are allowed, since heard may have sent several times. What must not appear is
        // another form, such as a program change that still carries the surplus byte 99.
        std::lock_guard lock(receivedMutex_);
        for (const std::vector<unsigned char>& m : received_) {
            EXPECT_TRUE(m == (std::vector<unsigned char>{0x90, 60, 127}) || m == (std::vector<unsigned char>{0xC0, 5}));
        }
    }

    // Valid numbers end at size - 1, so the size itself is the first one without a device.
    EXPECT_NE(Failure([&] { Run("begin MidiOut(" + std::to_string(devices.size()) + ", $90, 1, 1); end."); })
                  .find("MidiOutOpen (device " + std::to_string(devices.size()) + "): Error 2"),
              std::string::npos);
    EXPECT_NE(Failure([&] { Run("begin MidiOut(-1, $90, 1, 1); end."); }), "no failure");
}

// Without their modules the device units are unknown to the compiler.
TEST_F(ScriptTest, DeviceUnitsNeedTheirModules) {
    // Each text fails while it is compiled, so nothing is run and the RPC text contacts no server.
    for (const char* text : {"begin IOPort(888); end.", "begin SASRemote(0); end.", "begin MixerCount; end.",
                             "begin ExecuteCommandRPC('http://127.0.0.1:1/bin', 'X'); end.",
                             "begin SetWMClientOutput(0, 1, 1); end.", "begin IOWarriorRemote(0); end."}) {
        EXPECT_NE(Failure([&] { Run(text); }).find("Unknown identifier"), std::string::npos) << text;
    }
}

} // namespace
} // namespace ondavera::test
