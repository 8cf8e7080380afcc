// The console remote over TCP against a console played by the test on 127.0.0.1, with the
// connection thread's waits on the manual clock.

#include "remote/sas_transports.h"

#include "core/lists/strings.h"
#include "sas_console.h"
#include "serial_fixture.h"
#include "support/debug_log_capture.h"
#include "support/fake_engine_info.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace ondavera {

namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::TSASConsole;
using Frame = TSASConsole::TFrame;

// Installed before the fixture's services, so every timer thread waits on it.
struct ManualClockFirst {
    test::TManualClockScope clock_;
};

// A socket bound to a loopback port and doing nothing else: connections to it are refused.
class TRefusingPort {
public:
    TRefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~TRefusingPort() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class SASTcpTest : public ManualClockFirst, public test::SerialFixture {
protected:
    void SetUp() override {
        SerialFixture::SetUp();
        instance_.SetEngineInfo(Ref<IEngineInfo>(MakeRef<test::TFakeEngineInfo>(std::vector<int>{2}, 0)));
        log_ = MakeRef<test::TMessageRecorder>(&instance_, test::TMessageRecorder::TKind::Sync);
        log_->OnMessage([this](const Ref<IBaseMessage>& m) {
            if (m->GetMessageType() == "LOGGER_SYSTEMLOG") {
                std::lock_guard lock(mutex_);
                entries_.push_back(m->GetData(1).AsString());
                logged_.notify_all();
            }
        });
        log_->MessageQueue()->Subscribe(logger_.get());
        // The controller's command parts join the log entries, to be waited for the same way.
        executed_ = MakeRef<test::TMessageRecorder>(&instance_, test::TMessageRecorder::TKind::Sync);
        executed_->OnMessage([this](const Ref<IBaseMessage>& m) {
            if (m->GetMessageType() == "EXECUTE") {
                std::lock_guard lock(mutex_);
                entries_.push_back("EXECUTE " + m->GetData(0).AsString());
                logged_.notify_all();
            }
        });
        executed_->MessageQueue()->Subscribe(controller_.get());
        remote_ = MakeRef<TIPSASRemote>(&instance_);
        controller_->Add(Ref<IInterface>(remote_));
        // The connection thread waits for its first wake-up before anything starts.
        Settle();
    }
    void TearDown() override {
        remote_ = nullptr;
        instance_.WaitUntilIdle();
        log_ = nullptr;
        executed_ = nullptr;
        SerialFixture::TearDown();
    }

    // Waits until `count` system log entries equal to `text` were written, and answers them all.
    void WaitLogged(const std::string& text, std::size_t count) {
        std::unique_lock lock(mutex_);
        if (!logged_.wait_for(lock, 1min, [&] {
                return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), text)) >= count;
            })) {
            ADD_FAILURE() << "\"" << text << "\" logged fewer than " << count << " times";
        }
    }
    std::size_t CountLogged(const std::string& text) {
        instance_.WaitUntilIdle();
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), text));
    }
    // The connection thread has run its cycle and waits on the clock.
    void Settle() { instance_.WaitUntilIdle(); }

    // A console that puts MIC1 on fader 3 and PHONE on fader 7; the remote binds MIC1 to the
    // first player and keeps PHONE as another source.
    void Bind() {
        server_.Assign("MIC1", 3);
        server_.Assign("PHONE", 7);
        remote_->SetHost("127.0.0.1");
        remote_->SetPort(server_.Port());
        remote_->SetPlayerSourceName(0, 0, "MIC1");
        Ref<IStrings> others = TStringsAdapter::Create();
        others->Add("PHONE");
        remote_->SetOtherSources(others);
    }
    // Waits for the connect and the answers to both selections.
    TSASConsole& Connect() {
        remote_->Start();
        TSASConsole& console = server_.Accept();
        const std::vector<Frame> frames = console.WaitFrames(8);
        EXPECT_EQ(std::vector<Frame>(frames.begin(), frames.begin() + 3),
                  (std::vector<Frame>{
                      {SAS_RESET, ""}, {SAS_SELECT_SOURCE, "MIC1    "}, {SAS_SELECT_SOURCE, "PHONE   "}}));
        Settle();
        return console;
    }

    test::TSASConsoleServer server_;
    Ref<TIPSASRemote> remote_;
    Ref<test::TMessageRecorder> log_;
    Ref<test::TMessageRecorder> executed_;
    std::mutex mutex_;
    std::condition_variable logged_;
    std::vector<std::string> entries_;
};

TEST_F(SASTcpTest, ANewRemoteUsesPort18512) {
    EXPECT_EQ(remote_->GetPort(), 18512);
    EXPECT_EQ(remote_->GetHost(), "");
    EXPECT_EQ(remote_->GetCaption(), "SAS over IP");
    remote_->SaveConfig("Remote0");
    EXPECT_EQ(config_->ReadSectionValues(ccRemote, "Remote0")->GetText(),
              "Type=IPSAS\r\nHost=\r\nPort=18512\r\n");
    config_->WriteString(ccRemote, "Remote0", "Host", "console.studio");
    config_->WriteString(ccRemote, "Remote0", "Port", "4000");
    remote_->LoadConfig("Remote0");
    EXPECT_EQ(remote_->GetHost(), "console.studio");
    EXPECT_EQ(remote_->GetPort(), 4000);
}

// Attempts refused at once follow each other a second apart, one error entry each; a stop
// ends them.
TEST_F(SASTcpTest, ARefusingHostIsTriedEverySecondUntilStopped) {
    TRefusingPort refusing;
    remote_->SetHost("127.0.0.1");
    remote_->SetPort(refusing.Port());
    remote_->Start();
    WaitLogged("SAS: Connection refused", 1);
    Settle();
    clock_.clock.Advance(999ms);
    EXPECT_EQ(CountLogged("SAS: Connection refused"), 1u);
    clock_.clock.Advance(1ms);
    EXPECT_EQ(CountLogged("SAS: Connection refused"), 2u);
    clock_.clock.Advance(1s);
    EXPECT_EQ(CountLogged("SAS: Connection refused"), 3u);
    EXPECT_EQ(CountLogged("SAS: Connecting to 127.0.0.1."), 3u);
    // Sending goes nowhere while not connected.
    EXPECT_THROW(remote_->SetGPI(1, 1), EOndavera);
    try {
        remote_->SendCommand(SAS_RESET, "");
        ADD_FAILURE() << "sent";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "SAS: Not connected");
    }
    remote_->Stop();
    Settle();
    for (int i = 0; i < 5; ++i) {
        clock_.clock.Advance(10s);
    }
    EXPECT_EQ(CountLogged("SAS: Connection refused"), 3u);
}

// A console whose accept queue is full never answers a connect: the attempt runs into the
// time-out and the next one follows at once; a stop gives up the attempt in progress.
TEST_F(SASTcpTest, AnUnansweredConnectTimesOutAndAStopEndsIt) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    remote_->SetHost("127.0.0.1");
    remote_->SetPort(ntohs(address.sin_port));
    remote_->Start();
    WaitLogged("SAS: Connecting to 127.0.0.1.", 1);
    clock_.clock.Advance(10s);
    WaitLogged("SAS: Connect timed out.", 1);
    WaitLogged("SAS: Connecting to 127.0.0.1.", 2);
    // The stop reaches the attempt without the clock moving; the remote's end waits for it.
    remote_->Stop();
    controller_->Finalize();
    remote_ = nullptr;
    EXPECT_EQ(CountLogged("SAS: Connect timed out."), 1u);
    for (int fd : fillers) {
        ::close(fd);
    }
    ::close(listener);
}

TEST_F(SASTcpTest, ConnectedConsoleGetsSelectionsKeepAlivesAndCommands) {
    test::TDebugLogCapture debug;
    Bind();
    remote_->SetGPIOnCommand(5, "AUTOMATION 1 PLAY");
    TSASConsole& console = Connect();
    EXPECT_EQ(CountLogged("SAS: Connected."), 1u);
    EXPECT_EQ(remote_->GetFader("mic1"), 3);
    EXPECT_EQ(remote_->GetFader("PHONE"), 7);
    std::vector<Frame> frames = console.Frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), Frame{SAS_GET_DEVSTATUS, ""}), 1);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), Frame{SAS_GET_FADER_INPUT_GAIN, Bytes({7})}), 1);

    // A keep-alive every ten seconds, and none in the traffic log.
    console.Clear();
    clock_.clock.Advance(9s);
    clock_.clock.Advance(1s);
    EXPECT_EQ(console.WaitFrames(1), (std::vector<Frame>{Frame{SAS_GET_DEVSTATUS, ""}}));
    clock_.clock.Advance(10s);
    EXPECT_EQ(console.WaitFrames(2), (std::vector<Frame>{{SAS_GET_DEVSTATUS, ""}, {SAS_GET_DEVSTATUS, ""}}));
    EXPECT_TRUE(debug.LinesWith("SAS: Send: 01").empty());

    // Operations by source name, and a GPI from the console.
    console.Clear();
    remote_->SetFaderLevel("MIC1", -6, 25);
    EXPECT_EQ(console.WaitFrames(2), (std::vector<Frame>{{SAS_SET_FADER_LEVEL, Bytes({3, 0xFA, 0, 0x19})},
                                                         {SAS_GET_FADER_LEVEL, Bytes({3})}}));
    console.SendFrame(SAS_GPI_EVENT, Bytes({4, 1}));
    WaitLogged("EXECUTE AUTOMATION 1 PLAY", 1);
    EXPECT_EQ(console.BadFrames(), 0);
}

TEST_F(SASTcpTest, AConsoleThatHangsUpIsReconnectedAndSelectedAgain) {
    Bind();
    Connect();
    // The next console answers no selection: the faders it shows come from nobody.
    server_.Assign("MIC1", 0);
    server_.Assign("PHONE", 0);
    server_.Hangup();
    TSASConsole& again = server_.Accept();
    // Reset and selections come before the next keep-alive.
    const std::vector<Frame> frames = again.WaitFrames(4);
    EXPECT_EQ(frames, (std::vector<Frame>{{SAS_RESET, ""},
                                          {SAS_SELECT_SOURCE, "MIC1    "},
                                          {SAS_SELECT_SOURCE, "PHONE   "},
                                          {SAS_GET_DEVSTATUS, ""}}));
    Settle();
    EXPECT_EQ(remote_->GetFader("MIC1"), 0);
    EXPECT_EQ(CountLogged("SAS: Disconnected."), 1u);
    EXPECT_EQ(CountLogged("SAS: Connected."), 2u);
}

TEST_F(SASTcpTest, StoppingResetsTheConsoleAndCloses) {
    Bind();
    TSASConsole& console = Connect();
    console.Clear();
    remote_->Stop();
    EXPECT_TRUE(console.WaitClosed());
    EXPECT_EQ(console.Frames(), (std::vector<Frame>{Frame{SAS_RESET, ""}}));
    EXPECT_EQ(remote_->GetFader("MIC1"), 0);
    EXPECT_EQ(remote_->GetFader("PHONE"), 0);
    // Started again: a new connection, selected again.
    remote_->Start();
    TSASConsole& again = server_.Accept();
    EXPECT_EQ(again.WaitFrames(3)[1], (Frame{SAS_SELECT_SOURCE, "MIC1    "}));
}

} // namespace

} // namespace ondavera
