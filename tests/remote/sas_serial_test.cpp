// The console remote on a serial line: a pseudo terminal whose device side the test plays.

#include "remote/sas_transports.h"

#include "remote/com_port_remote.h"
#include "sas_console.h"
#include "serial_fixture.h"
#include "support/fake_engine_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondavera {

namespace {

using test::Bytes;
using test::SASBytes;
using test::SerialFixture;
using test::TPty;

const std::string ACK = "\x06";

class SASSerialTest : public SerialFixture {
protected:
    void SetUp() override {
        SerialFixture::SetUp();
        instance_.SetEngineInfo(Ref<IEngineInfo>(MakeRef<test::TFakeEngineInfo>(std::vector<int>{2}, 0)));
        UseManager();
        remote_ = MakeRef<TSerialSASRemote>(&instance_);
        remote_->SetPort(pty_.Path());
        remote_->SetPlayerSourceName(0, 1, "MIC1");
        remote_->SetGPIOnCommand(1, "PLAYER 1-1 START");
        controller_->Add(Ref<IInterface>(remote_));
    }
    void TearDown() override {
        remote_ = nullptr;
        SerialFixture::TearDown();
    }

    TPty pty_;
    Ref<TSerialSASRemote> remote_;
};

TEST_F(SASSerialTest, StartSelectsChunksAreJoinedAndStopResetsButLeavesThePortOpen) {
    remote_->Start();
    const std::string start = SASBytes(SAS_RESET, "") + SASBytes(SAS_SELECT_SOURCE, "MIC1    ");
    EXPECT_EQ(pty_.Read(start.size()), start);

    // The console's answer in two chunks: nothing goes back until it is whole.
    const std::string answer = SASBytes(SAS_SOURCE_SELECTED, "MIC1    " + Bytes({3}));
    Feed(pty_, answer.substr(0, 4));
    EXPECT_TRUE(pty_.NothingSent());
    Feed(pty_, answer.substr(4));
    const std::string reply =
        ACK + SASBytes(SAS_GET_FADER_LEVEL, Bytes({3})) + SASBytes(SAS_GET_FADER_INPUT_GAIN, Bytes({3}));
    EXPECT_EQ(pty_.Read(reply.size()), reply);
    EXPECT_EQ(remote_->GetFader("MIC1"), 3);

    // A GPI fires its command; a damaged frame gets a NAK.
    Feed(pty_, SASBytes(SAS_GPI_EVENT, Bytes({0, 1})) + Bytes({0x02, 0x01, 0x22, 0x00}));
    EXPECT_EQ(pty_.Read(2), ACK + "\x15");
    EXPECT_EQ(TakeExecuted(), std::vector<std::string>{"PLAYER 1-1 START"});

    remote_->Stop();
    EXPECT_EQ(pty_.Read(4), SASBytes(SAS_RESET, ""));
    EXPECT_EQ(remote_->GetFader("MIC1"), 0);
    // Stopped, it sends nothing and tells the caller so.
    try {
        remote_->SetGPI(2, 1);
        ADD_FAILURE() << "sent";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "SAS: Remote not started");
    }

    // The port stays open for the command line remote that shares it.
    auto lines = MakeRef<TSerialRemote>(&instance_);
    lines->SetPortName(pty_.Path());
    controller_->Add(Ref<IInterface>(lines));
    lines->Start();
    Feed(pty_, "AUTOMATION 1 ON\r");
    EXPECT_EQ(TakeExecuted(), std::vector<std::string>{"AUTOMATION 1 ON"});
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SASSerialTest, AnInvalidPortLeavesTheRemoteStopped) {
    remote_->SetPort("COMX");
    remote_->Start();
    EXPECT_FALSE(remote_->GetStarted());
    EXPECT_EQ(Errors(), std::vector<std::string>{"Error starting remote SerialSAS: Invalid port: COMX"});
    remote_->SaveConfig("Remote3");
    EXPECT_EQ(config_->ReadString(ccRemote, "Remote3", "Port", ""), "COMX");
    auto loaded = MakeRef<TSerialSASRemote>(&instance_);
    loaded->LoadConfig("Remote3");
    EXPECT_EQ(loaded->GetPort(), "COMX");
    EXPECT_EQ(loaded->GetPlayerSourceName(0, 1), "MIC1");
}

} // namespace

} // namespace ondavera
