// The instance as the program builds it with the remote modules: a serial line and a desk
// configured in the settings drive the on-air switch, and the send action shares the desk's port.
#include "core/instance/core_module.h"
#include "core/instance/instance.h"
#include "core/instance/module_registry.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/object/message_dispatcher.h"
#include "playlist/actions/core_actions.h"
#include "playlist/core_classes.h"
#include "remote/core_remote_module.h"
#include "remote/dmax_remote.h"
#include "remote/io_port.h"
#include "remote/joystick_remote.h"
#include "remote/midi_remote.h"
#include "remote/mixer_actions.h"
#include "remote/network_remote.h"
#include "remote/wm_client_remote.h"
#include "remote/remote_controller.h"
#include "remote/serial_port_manager.h"
#include "serial_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ondavera {

namespace {

using test::TPty;
using test::TTempDir;

// The devices the instance's manager finds.
std::vector<std::string> devicePatterns;

// Installed as a plain function pointer, which cannot carry fixture state; that is why the
// patterns live in a namespace variable. They are read when the manager is created, so SetUp fills
// them before any instance exists.
Ref<ISerialPortManager> CreatePorts(IInstanceData* instance) {
    return Ref<ISerialPortManager>(MakeRef<TSerialPortManager>(instance, devicePatterns));
}

// Takes ints so that numbers and characters can be mixed in one list. Zero bytes are appended like
// the others and count towards the size.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s += static_cast<char>(v);
    }
    return s;
}

class RemoteModulesTest : public ::testing::Test {
protected:
    // The order of the registrations is the order in which the instance loads the modules, and the
    // test below compares the log with it. The two creators and the frame pause are process-wide,
    // so TearDown has to undo them.
    void SetUp() override {
        InstallPlaylistModel();
        RegisterCoreModule(registry);
        RegisterCoreRemoteModule(registry);
        RegisterRemObjectsModule(registry);
        RegisterWMClientModule(registry);
        RegisterDMAXModule(registry);
        RegisterInpOut32Module(registry);
        RegisterRemoteController();
        SetSerialPortManagerCreator(&CreatePorts);
        TDMAXRemote::SetFramePauseMs(0);
        std::filesystem::create_directories(dir.Path() / "dev");
        // Only names under the temporary folder match, so real serial devices of the machine
        // running the test are left alone.
        devicePatterns = {(dir.Path() / "dev" / "ttyUSB*").string()};
    }
    void TearDown() override {
        SetSerialPortManagerCreator(nullptr);
        SetRemoteControllerCreator(nullptr);
        TDMAXRemote::SetFramePauseMs(10);
    }
    // Waits (a minute at most) until the on-air state is `value`: the bytes travel through
    // the port's own thread before any queue sees them.
    static bool OnAirBecomes(IOndaveraInstance& instance, bool value) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (instance.GetOnAir() != value) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // An idle dispatcher does not prove that the command has arrived, as the bytes may
            // still be in the port's thread. The state is therefore polled, and the short sleep
            // keeps the loop from spinning.
            instance.GetMessageDispatcher()->WaitUntilIdle(std::chrono::seconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    TTempDir dir;
    TModuleRegistry registry;
};

// Sends a command through each of the three remotes in turn and alternates the expected state, on,
// off, on, so that every check needs a real change and cannot pass on the state left by the one
// before.
TEST_F(RemoteModulesTest, ConfiguredRemotesDriveTheInstanceAndShareTheirPorts) {
    TPty line;
    TPty desk;
    // The link has to exist before the instance looks for devices. As the only match of the
    // pattern it becomes COM1, whereas the other line is configured by its path.
    std::filesystem::create_symlink(desk.Path(), dir.Path() / "dev" / "ttyUSB0");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Initialize reads it. Port 0 lets the system choose a free port; the one really used
    // is asked for further down.
    std::ofstream(dir.Path() / "remote.ini", std::ios::binary)
        << "[Remote0]\r\nType=Serial\r\nPort=" << line.Path() << "\r\n"
        << "[Remote1]\r\nType=DMAX\r\nPort=COM1\r\nFaderOn1=OFF AIR\r\n"
        << "[Remote2]\r\nType=Network\r\nPort=0\r\nBindAddress=127.0.0.1\r\n";

    Ref<IOndaveraInstance> instance(MakeRef<TOndaveraInstance>(dir.Folder(), registry));
    instance->Initialize();
    Ref<IRemoteController> controller = instance->GetRemoteController();
    ASSERT_EQ(controller->GetCount(), 3);
    EXPECT_EQ(controller->GetItem(0)->GetCaption(), "Serial port (" + line.Path() + ")");
    EXPECT_EQ(controller->GetItem(1)->GetCaption(), "Barth D.MAX Serial Interface (COM1)");
    EXPECT_EQ(controller->GetItem(2)->GetCaption(), "Network/SOAP (Port 0)");
    std::vector<std::string> loading;
    Ref<ILogEntryList> entries = instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i) {
        const std::string text = entries->GetItem(i)->GetMessage();
        // rfind with position 0 can only match at the start, so this is a prefix test that skips
        // the other log entries.
        if (text.rfind("Loading module", 0) == 0) {
            loading.push_back(text);
        }
    }
    EXPECT_EQ(loading, (std::vector<std::string>{"Loading module Core...", "Loading module CoreRemote...",
                                                 "Loading module RemObjects...", "Loading module WMClient...",
                                                 "Loading module DMAX...", "Loading module InpOut32..."}));

    controller->SetEnabled(true);
    // On enabling, the desk remote sends twelve frames of four bytes, with n from 1 to 12, 48
    // bytes in all. Reading them also clears the desk's line for the two bytes expected later.
    std::string hello;
    for (int n = 1; n <= 12; ++n) {
        hello += Bytes({0x02, 'N', n, 0x03});
    }
    EXPECT_EQ(desk.Read(hello.size()), hello);

    line.Write("ON AIR\r\n");
    EXPECT_TRUE(OnAirBecomes(*instance, true));
    // Three frames in one write, each from 0x02 to 0x03. They lead to the command configured as
    // FaderOn1, OFF AIR, which takes the state back to false.
    desk.Write(Bytes({0x02, 'M', 1, 1, 0x03, 0x02, 'K', 0, 0, 1, 0, 0, 0x03, 0x02, 1, 0, 1, 0, 5, 0, 0, 0x03}));
    EXPECT_TRUE(OnAirBecomes(*instance, false));

    // Another program sends the command over the network, as curl would, typed as SOAP is.
    auto* network = dynamic_cast<TRemObjectsRemote*>(controller->GetItem(2).get());
    ASSERT_NE(network, nullptr);
    ASSERT_GT(network->GetListeningPort(), 0);
    std::ofstream(dir.Path() / "request.xml", std::ios::binary) << CommandServiceRequest("ON AIR");
    // The response body is thrown away and -w prints only the status code, so the pipe carries
    // nothing but "200" on success. --data-binary sends the request file unchanged.
    const std::string curl = "curl -s -S --max-time 60 -o /dev/null -w '%{http_code}' -H 'Content-Type: text/xml' --data-binary @" +
                             (dir.Path() / "request.xml").string() + " http://127.0.0.1:" +
                             std::to_string(network->GetListeningPort()) + "/soap";
    FILE* pipe = ::popen(curl.c_str(), "r");
    char status[16] = {};
    // Reads one byte less than the buffer holds; as the buffer starts zeroed, the text is always
    // terminated.
    std::fread(status, 1, sizeof status - 1, pipe);
    ::pclose(pipe);
    EXPECT_STREQ(status, "200");
    EXPECT_TRUE(OnAirBecomes(*instance, true));

    // The action sends on the port the desk opened; a path from a file is no port of its.
    auto action = MakeRef<TComPortAction>(instance.get());
    action->SetPort("COM1");
    // The text after the dollar sign is read as hexadecimal: 0D 0A becomes the two bytes "\r\n" on
    // the desk's line.
    action->SetData("$0D0A");
    action->Execute(0, 0);
    EXPECT_EQ(desk.Read(2), "\r\n");
    // The same device by its path is refused, although it is open as COM1.
    action->SetPort(desk.Path());
    EXPECT_THROW(action->Execute(0, 0), EOndavera);
    // The action and the controller reference are given up before the instance is finalized.
    action = nullptr;

    controller = nullptr;
    instance->Finalize();
}

} // namespace

// The configuration dialog lists each module by identifier and description: the identifiers
// stay as stored files know them, the descriptions name what runs here.
TEST(RemoteModuleNamesTest, DescriptionsNameTheLinuxPartsAndIdentifiersStay) {
    struct TCase {
        Ref<IModule> module;
        const char* id;
        const char* description;
    };
    // The modules are made without an instance, as the two texts asked for here need none.
    const TCase cases[] = {
        {Ref<IModule>(MakeRef<TWindowsMixerModule>(nullptr)), "WindowsMixer", "ALSA Mixer Interface"},
        {Ref<IModule>(MakeRef<TWindowsMidiModule>(nullptr)), "WindowsMidi", "MIDI Interface (RtMidi)"},
        {Ref<IModule>(MakeRef<TWindowsJoystickModule>(nullptr)), "WindowsJoystick", "SDL Joystick Interface"},
        {Ref<IModule>(MakeRef<TInpOut32Module>(nullptr)), "InpOut32", "I/O Port Access"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.module->GetID(), c.id);
        const std::string description = c.module->GetDescription();
        EXPECT_EQ(description, c.description);
        // Only the description is searched; identifiers such as "WindowsMixer" and "InpOut32" keep
        // these words.
        for (const char* windows : {"Windows", "DLL", "dll", "InpOut", "inpout"}) {
            EXPECT_EQ(description.find(windows), std::string::npos) << description;
        }
    }
}

} // namespace ondavera
