/*
 * Checks the remote that turns text received on a serial port into commands. Configure writes the
 * settings of one remote, lets the controller load it and returns it; a test then starts it
 * through the controller or directly, feeds bytes into the pseudo terminal and takes the commands
 * that were executed. Errors reach the tests through the log, read with Errors.
 */
#include "remote/com_port_remote.h"

#include "core/instance/module.h"
#include "core/lists/factory.h"
#include "remote/core_remote_module.h"
#include "serial_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondavera {

namespace {

using test::SerialFixture;
using test::TPty;

class SerialRemoteTest : public SerialFixture {
protected:
    void SetUp() override {
        SerialFixture::SetUp();
        UseManager();
    }
    // A serial remote on `port` as the settings make it, in the controller's list.
    Ref<IRemote> Configure(const std::string& port) {
        config_->WriteString(ccRemote, "Remote0", "Type", "Serial");
        config_->WriteString(ccRemote, "Remote0", "Port", port);
        // The module is initialised around LoadConfig because the controller needs the Serial type
        // registered to make the remote. The remote stays usable after Finalize.
        Ref<IModule> module(MakeRef<TCoreRemoteModule>(&instance_));
        module->Initialize();
        controller_->LoadConfig();
        module->Finalize();
        EXPECT_EQ(controller_->GetCount(), 1);
        // The check above does not stop the test, so an empty list gives null here instead of a
        // read past its end.
        return controller_->GetCount() > 0 ? controller_->GetItem(0) : nullptr;
    }
};

TEST_F(SerialRemoteTest, LinesEndedByACarriageReturnFireOneCommandEach) {
    struct TCase {
        std::vector<std::string> chunks;
        std::vector<std::vector<std::string>> fired; // after each chunk
    };
    // Each inner list of fired belongs to the chunk at the same index. In the third case "A\rB"
    // fires A at once, while B waits for the carriage return in the next chunk. A line feed after
    // the return is not part of the next line, empty lines fire nothing, and a semicolon splits
    // one line into two commands.
    const TCase cases[] = {
        {{"PLAY", "\r"}, {{}, {"PLAY"}}},
        {{"A\rB\r"}, {{"A", "B"}}},
        {{"A\rB", "\r"}, {{"A"}, {"B"}}},
        {{"A\r\nB\r\n"}, {{"A", "B"}}},
        {{"\r", "\r\r"}, {{}, {}}},
        {{"PLAYLIST 1 NEXT;ON AIR\r"}, {{"PLAYLIST 1 NEXT", "ON AIR"}}},
    };
    TPty pty;
    Ref<IRemote> remote = Configure(pty.Path());
    controller_->SetEnabled(true);
    ASSERT_TRUE(Errors().empty()) << Errors()[0];
    for (const TCase& c : cases) {
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            Feed(pty, c.chunks[i]);
            EXPECT_EQ(TakeExecuted(), c.fired[i]) << testing::PrintToString(c.chunks);
        }
    }
    EXPECT_EQ(remote->GetCaption(), "Serial port (" + pty.Path() + ")");
}

TEST_F(SerialRemoteTest, AnEmptyPortLogsOneStartErrorAndSubscribesNowhere) {
    Ref<IRemote> remote = Configure("");
    controller_->SetEnabled(true);
    // The message ends after the colon because the port name is empty. Disabling the controller
    // afterwards must add no second error.
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Error starting remote Serial: Invalid port: "}));
    controller_->SetEnabled(false);
    EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(SerialRemoteTest, AfterStopThePortStaysOpenForItsOtherUsers) {
    TPty pty;
    Ref<IRemote> remote = Configure(pty.Path());
    remote->Start();
    remote->Stop();

    // Stop ends the remote's listening, not the port: the manager hands out the same port, still
    // open, without another Open.
    manager_->GetPort(pty.Path())->SendStr("still here");
    EXPECT_EQ(pty.Read(10), "still here");
    // The port still receives, but the stopped remote hears nothing of it.
    Feed(pty, "PLAY\r");
    EXPECT_TRUE(TakeExecuted().empty());

    // The line it kept is not lost across a stop.
    remote->Start();
    Feed(pty, "NEXT\r");
    // PLAY came while the remote was stopped, so it is not made up for after the restart.
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"NEXT"}));
}

TEST_F(SerialRemoteTest, ALineThatNeverEndsIsDroppedWithOneLogLine) {
    TPty pty;
    Ref<IRemote> remote = Configure(pty.Path());
    remote->Start();
    // One block is 65536 bytes, exactly the limit named in the log line. Sixteen of them make 1
    // MiB without a carriage return, passing the limit many times, yet one error is logged.
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i) {
        Feed(pty, block);
    }
    EXPECT_TRUE(TakeExecuted().empty());
    // The rest of the long line goes up to its carriage return; the next line counts.
    Feed(pty, "tail\rPLAY\r");
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"PLAY"}));
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Serial remote on port " + pty.Path() + ": a line longer than 65536 bytes was dropped");
}

TEST_F(SerialRemoteTest, ARemoteStoppedAfterTheManagerWentTouchesNoFreedPort) {
    TPty pty;
    Ref<IRemote> remote = Configure(pty.Path());
    remote->Start();
    // Drops both references to the manager while the remote is still started, so that Stop has to
    // manage without it.
    instance_.SetSerialPortManager(nullptr);
    manager_ = nullptr;
    remote->Stop();
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SerialRemoteTest, SettingsRoundTrip) {
    Ref<IRemote> remote = Configure("COM2");
    // A key the remote does not know. SaveConfig replaces the whole section, so the key is gone
    // afterwards.
    config_->WriteString(ccRemote, "Remote5", "Other", "x");
    remote->SaveConfig("Remote5");
    EXPECT_EQ(config_->ReadString(ccRemote, "Remote5", "Type", ""), "Serial");
    EXPECT_EQ(config_->ReadString(ccRemote, "Remote5", "Port", ""), "COM2");
    EXPECT_EQ(config_->ReadString(ccRemote, "Remote5", "Other", ""), "");
    Ref<IComPortRemote> serial = Query<IComPortRemote>(remote);
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->GetPortName(), "COM2");
    EXPECT_EQ(remote->GetCaption(), "Serial port (COM2)");
}

} // namespace

} // namespace ondavera
