// The console protocol and the console remote's tables, on a remote whose transport is a
// string: what it writes is kept, what the console sends is fed in chunks chosen by the test.

#include "remote/sas_remote.h"

#include "core/lists/strings.h"
#include "core/text/range_errors.h"
#include "sas_console.h"
#include "sas_wire_remote.h"
#include "serial_fixture.h"
#include "support/debug_log_capture.h"
#include "support/fake_engine_info.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace ondavera {

namespace {

using test::Bytes;
using test::SASBytes;
using test::TWireSASRemote;

const std::string ACK = "\x06";
const std::string NAK = "\x15";

// Two playlists of two players each; a recorder of what the remote posts.
class SASRemoteTest : public test::SerialFixture {
protected:
    void SetUp() override {
        SerialFixture::SetUp();
        instance_.SetEngineInfo(Ref<IEngineInfo>(MakeRef<test::TFakeEngineInfo>(std::vector<int>{2, 2}, 0)));
        remote_ = MakeRef<TWireSASRemote>(&instance_);
        controller_->Add(Ref<IInterface>(remote_));
        posted_ = MakeRef<test::TMessageRecorder>(&instance_, test::TMessageRecorder::TKind::Sync);
        posted_->MessageQueue()->Subscribe(remote_.get());
    }
    void TearDown() override {
        instance_.WaitUntilIdle();
        posted_ = nullptr;
        remote_ = nullptr;
        SerialFixture::TearDown();
    }

    // The messages of that type the remote posted, each as its parameters in text.
    std::vector<std::string> Posted(const std::string& type) {
        instance_.WaitUntilIdle();
        std::vector<std::string> texts;
        for (const auto& record : posted_->Records()) {
            if (record.message->GetMessageType() != type) {
                continue;
            }
            std::string text;
            for (int i = 0; i < record.message->GetDataCount(); ++i) {
                const TVariant& value = record.message->GetData(i);
                text += (i ? "," : "") +
                        (value.Is<std::string>() ? value.As<std::string>() : std::to_string(value.AsInt64()));
            }
            texts.push_back(text);
        }
        return texts;
    }

    // Puts a source on a fader as the console would, and forgets the traffic.
    void Select(const std::string& name, int fader) {
        std::string padded = name;
        padded.resize(8, ' ');
        remote_->Feed(SASBytes(SAS_SOURCE_SELECTED, padded + static_cast<char>(fader)));
        remote_->TakeWritten();
    }

    Ref<TWireSASRemote> remote_;
    Ref<test::TMessageRecorder> posted_;
};

TEST_F(SASRemoteTest, FramesAreBuiltWithTheirChecksum) {
    test::TDebugLogCapture debug;
    struct Case {
        std::uint8_t command;
        std::string data;
        std::string wire;
    };
    const Case cases[] = {
        // Fader 3 to -6 dB in 25 units: the sum 0x124 is completed to 0x200 by 0xDC.
        {SAS_SET_FADER_LEVEL, Bytes({0x03, 0xFA, 0x00, 0x19}),
         Bytes({0x02, 0x05, 0x0E, 0x03, 0xFA, 0x00, 0x19, 0xDC})},
        {SAS_RESET, "", Bytes({0x02, 0x01, 0x72, 0x8E})},
        // A body that sums to a multiple of 256 ends in 0.
        {0x80, Bytes({0x80}), Bytes({0x02, 0x02, 0x80, 0x80, 0x00})},
        // Data may hold STX.
        {SAS_SET_GPI, Bytes({0x02, 0x01}), Bytes({0x02, 0x03, 0x21, 0x02, 0x01, 0xDC})},
    };
    for (const Case& c : cases) {
        remote_->SendCommand(c.command, c.data);
        EXPECT_EQ(remote_->TakeWritten(), c.wire) << int(c.command);
    }
    remote_->SendCommand(SAS_GET_DEVSTATUS, "");
    EXPECT_EQ(remote_->TakeWritten(), Bytes({0x02, 0x01, 0x01, 0xFF}));
    // The keep-alive stays out of the traffic log.
    EXPECT_EQ(debug.LinesWith("SAS: Send: "),
              (std::vector<std::string>{"SAS: Send: 0E 03 FA 00 19", "SAS: Send: 72", "SAS: Send: 80 80",
                                        "SAS: Send: 21 02 01"}));
    // LEN is one byte: a longer body is refused before anything is written.
    EXPECT_THROW(remote_->SendCommand(0x10, std::string(255, 'x')), EOndavera);
    remote_->SendCommand(0x10, std::string(254, 'x'));
    EXPECT_EQ(remote_->TakeWritten().size(), 258u);
}

// An ACK of the console, then two status frames and a damaged one, split at every byte and
// fed in every pair of chunks: the same replies and messages each time.
TEST_F(SASRemoteTest, ReceivedFramesAreFoundWhateverTheChunks) {
    const std::string stream = ACK + SASBytes(SAS_FADERSTATUS, Bytes({2, 4})) +
                               Bytes({0x02, 0x02, 0x04, 0x01, 0x00}) +
                               SASBytes(SAS_FADER_LEVEL, Bytes({2, 0xF6}));
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        remote_->Feed(stream.substr(0, cut));
        // Nothing goes back before a frame is complete.
        const std::string early = remote_->TakeWritten();
        remote_->Feed(stream.substr(cut));
        EXPECT_EQ(early + remote_->TakeWritten(), ACK + NAK + ACK) << "cut at " << cut;
    }
    EXPECT_EQ(Posted("SAS_COMMAND").size(), 2 * (stream.size() + 1));
    // Byte by byte too.
    for (const char c : stream) {
        remote_->Feed(std::string(1, c));
    }
    EXPECT_EQ(remote_->TakeWritten(), ACK + NAK + ACK);
    const std::vector<std::string> commands = Posted("SAS_COMMAND");
    EXPECT_EQ(commands[commands.size() - 2], "4," + Bytes({2, 4}));
    EXPECT_EQ(commands.back(), "31," + Bytes({2, 0xF6}));
}

TEST_F(SASRemoteTest, NoiseAndEmptyFramesAreSkipped) {
    // Noise, then an STX announcing LEN 0 (no command fits): the parser moves past it and
    // still finds the frame behind.
    remote_->Feed(Bytes({0x41, 0x15, 0x02, 0x00, 0x33}) + SASBytes(SAS_GPI_EVENT, Bytes({0, 1})));
    EXPECT_EQ(remote_->TakeWritten(), ACK);
    EXPECT_EQ(Posted("SAS_GPI_ON"), std::vector<std::string>{"1"});
    // LEN 0 as the last bytes of a chunk, the rest later.
    remote_->Feed(Bytes({0x02, 0x00}));
    remote_->Feed(SASBytes(SAS_GPI_EVENT, Bytes({1, 1})));
    EXPECT_EQ(remote_->TakeWritten(), ACK);
    EXPECT_EQ(Posted("SAS_GPI_ON"), (std::vector<std::string>{"1", "2"}));
    // A long run of garbage leaves nothing behind.
    remote_->Feed(std::string(100000, 'x'));
    remote_->Feed(SASBytes(SAS_DEVSTATUS, ""));
    EXPECT_EQ(remote_->TakeWritten(), ACK);
}

// A frame whose handling fails is consumed; the frames behind it wait for the next chunk.
TEST_F(SASRemoteTest, AFailingFrameNeverBlocksTheFramesBehindIt) {
    const std::string selected = SASBytes(SAS_SOURCE_SELECTED, "CD1     " + Bytes({5}));
    const std::string gpi = SASBytes(SAS_GPI_EVENT, Bytes({0, 1}));
    // The ACK goes out, the level request after it fails.
    remote_->FailAfter(1);
    EXPECT_THROW(remote_->Feed(selected + gpi), EOndavera);
    EXPECT_EQ(remote_->TakeWritten(), ACK);
    EXPECT_EQ(remote_->GetFader("CD1"), 5);
    EXPECT_TRUE(Posted("SAS_GPI_ON").empty());
    remote_->FailAfter(-1);
    remote_->Feed("");
    EXPECT_EQ(remote_->TakeWritten(), ACK);
    EXPECT_EQ(Posted("SAS_GPI_ON"), std::vector<std::string>{"1"});
}

TEST_F(SASRemoteTest, TrafficLogLeavesOutTheDeviceStatus) {
    test::TDebugLogCapture debug;
    remote_->Feed(SASBytes(SAS_DEVSTATUS, Bytes({1})) + SASBytes(SAS_FADER_INPUT_GAIN, Bytes({5, 0xFE})));
    EXPECT_EQ(remote_->TakeWritten(), ACK + ACK);
    EXPECT_EQ(Posted("SAS_COMMAND"), (std::vector<std::string>{"2," + Bytes({1}), "44," + Bytes({5, 0xFE})}));
    EXPECT_EQ(debug.LinesWith("SAS: Receive: "), std::vector<std::string>{"SAS: Receive: 2C 05 FE"});
}

TEST_F(SASRemoteTest, AfterConnectResetsAndSelectsInOrder) {
    remote_->SetPlayerSourceName(0, 0, "MIC1");
    remote_->SetPlayerSourceName(0, 1, "CD1");
    remote_->SetPlayerSourceName(1, 1, "LONGNAMEXYZ");
    Ref<IStrings> others = TStringsAdapter::Create();
    others->Add("PHONE");
    remote_->SetOtherSources(others);
    remote_->Connect();
    EXPECT_EQ(remote_->TakeWritten(), SASBytes(SAS_RESET, "") + SASBytes(SAS_SELECT_SOURCE, "MIC1    ") +
                                          SASBytes(SAS_SELECT_SOURCE, "CD1     ") +
                                          SASBytes(SAS_SELECT_SOURCE, "LONGNAME") +
                                          SASBytes(SAS_SELECT_SOURCE, "PHONE   "));
    // Changed bindings go out only at the next connect.
    remote_->SetPlayerSourceName(1, 0, "CART");
    EXPECT_EQ(remote_->TakeWritten(), "");
}

TEST_F(SASRemoteTest, SelectionsFillTheFaderTable) {
    remote_->Feed(SASBytes(SAS_SOURCE_SELECTED, "CD1     " + Bytes({5})));
    EXPECT_EQ(remote_->TakeWritten(), ACK + SASBytes(SAS_GET_FADER_LEVEL, Bytes({5})) +
                                          SASBytes(SAS_GET_FADER_INPUT_GAIN, Bytes({5})));
    EXPECT_EQ(remote_->GetFader("cd1"), 5);
    EXPECT_EQ(test::LogTexts(*logger_, lcDebug),
              std::vector<std::string>{"SAS: Source \"CD1\" assigned to fader 5"});
    // A source the console cannot select.
    remote_->Feed(SASBytes(SAS_SOURCE_SELECTED, " MIC2\t  " + Bytes({0})));
    EXPECT_EQ(remote_->TakeWritten(), ACK);
    EXPECT_EQ(remote_->GetFader("MIC2"), 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{"SAS: Error selecting \"MIC2\""});
    // A selection with the wrong length changes nothing.
    remote_->Feed(SASBytes(SAS_SOURCE_SELECTED, "PHONE   " + Bytes({6, 0})));
    EXPECT_EQ(remote_->TakeWritten(), ACK);
    EXPECT_EQ(remote_->GetFader("PHONE"), 0);

    // Levels and statuses as reported; a status of 255 is no report.
    EXPECT_EQ(remote_->GetFaderLevel("CD1"), 0);
    remote_->Feed(SASBytes(SAS_FADER_LEVEL, Bytes({5, 0xF6})) + SASBytes(SAS_FADERSTATUS, Bytes({5, 3})) +
                  SASBytes(SAS_FADERSTATUS, Bytes({5, 255})) + SASBytes(SAS_FADERSTATUS, Bytes({5, 1, 9})));
    EXPECT_EQ(remote_->GetFaderLevel("CD1"), -10);
    EXPECT_EQ(remote_->GetFaderStatus("Cd1"), 3);
    EXPECT_EQ(Posted("SAS_FADERSTATUS"), std::vector<std::string>{"CD1,3"});
    // Deselected: gone from both tables.
    remote_->Feed(SASBytes(SAS_SOURCE_DESELECTED, Bytes({5})));
    EXPECT_EQ(remote_->GetFader("CD1"), 0);
    EXPECT_THROW(remote_->GetFaderLevel("CD1"), EOndavera);
}

TEST_F(SASRemoteTest, OperationsSendByFader) {
    Select("CD1", 5);
    remote_->SetFaderLevel("CD1", -6, 25);
    EXPECT_EQ(remote_->TakeWritten(), SASBytes(SAS_SET_FADER_LEVEL, Bytes({5, 0xFA, 0x00, 0x19})) +
                                          SASBytes(SAS_GET_FADER_LEVEL, Bytes({5})));
    remote_->SetFaderLevel("cd1", 0, 1000);
    EXPECT_EQ(remote_->TakeWritten(), SASBytes(SAS_SET_FADER_LEVEL, Bytes({5, 0, 0x03, 0xE8})) +
                                          SASBytes(SAS_GET_FADER_LEVEL, Bytes({5})));
    remote_->SetFaderInputGain("CD1", -3);
    remote_->SetPrelisten1On("CD1");
    remote_->SetPrelisten1Off("CD1");
    remote_->SetFaderStart("CD1", 1);
    remote_->FetchFaderStatus("CD1");
    remote_->FetchFaderLevel("CD1");
    remote_->SetGPI(1, 1);
    remote_->SetGPI(0, 0);
    EXPECT_EQ(remote_->TakeWritten(),
              SASBytes(SAS_SET_FADER_INPUT_GAIN, Bytes({5, 0xFD})) +
                  SASBytes(SAS_GET_FADER_INPUT_GAIN, Bytes({5})) +
                  SASBytes(SAS_SET_PRELISTEN1_ON, Bytes({5})) + SASBytes(SAS_SET_PRELISTEN1_OFF, Bytes({5})) +
                  SASBytes(SAS_SET_FADER_START, Bytes({5, 1})) + SASBytes(SAS_GET_FADERSTATUS, Bytes({5})) +
                  SASBytes(SAS_GET_FADER_LEVEL, Bytes({5})) + SASBytes(SAS_SET_GPI, Bytes({0, 1})) +
                  SASBytes(SAS_SET_GPI, Bytes({0xFF, 0})));
    // An unknown source: the error, and nothing on the wire.
    try {
        remote_->SetFaderLevel("MIC1", 0, 0);
        ADD_FAILURE() << "no error";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "SAS: Unknown source: \"MIC1\"");
    }
    EXPECT_THROW(remote_->SetPrelisten1On("MIC1"), EOndavera);
    EXPECT_EQ(remote_->TakeWritten(), "");
}

TEST_F(SASRemoteTest, GPIEventsFireTheirCommands) {
    remote_->SetGPIOnCommand(1, "PLAYLIST 1 NEXT");
    remote_->SetGPIOffCommand(64, "ON AIR");
    remote_->Feed(SASBytes(SAS_GPI_EVENT, Bytes({0, 1})) + SASBytes(SAS_GPI_EVENT, Bytes({63, 7})) +
                  SASBytes(SAS_GPI_EVENT, Bytes({64, 1})) + SASBytes(SAS_GPI_EVENT, Bytes({255, 0})) +
                  SASBytes(SAS_GPI_EVENT, Bytes({0, 1, 1})));
    EXPECT_EQ(remote_->TakeWritten(), ACK + ACK + ACK + ACK + ACK);
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"PLAYLIST 1 NEXT", "ON AIR"}));
    // Wire numbers 64 and above, and the frame of the wrong length, only announce themselves.
    EXPECT_EQ(Posted("SAS_GPI_ON"), std::vector<std::string>{"1"});
    EXPECT_EQ(Posted("SAS_GPI_OFF"), std::vector<std::string>{"64"});
    EXPECT_EQ(Posted("SAS_COMMAND").size(), 5u);
    EXPECT_THROW(remote_->GetGPIOnCommand(0), ERangeError);
    EXPECT_THROW(remote_->SetGPIOffCommand(65, "x"), ERangeError);
    EXPECT_THROW(remote_->GetPlayerGPI(2, 0), ERangeError);
    EXPECT_THROW(remote_->GetPlayerSourceName(0, 2), ERangeError);
}

TEST_F(SASRemoteTest, PreListenKeysAreAnnouncedWithTheSourceName) {
    Select("CD1", 5);
    remote_->Feed(SASBytes(SAS_SET_PRELISTEN1_ON, Bytes({5})) + SASBytes(SAS_SET_PRELISTEN1_OFF, Bytes({5})) +
                  SASBytes(SAS_SET_PRELISTEN1_ON, Bytes({6})));
    EXPECT_EQ(Posted("SAS_PRELISTEN1_ON"), std::vector<std::string>{"CD1"});
    EXPECT_EQ(Posted("SAS_PRELISTEN1_OFF"), std::vector<std::string>{"CD1"});
}

TEST_F(SASRemoteTest, AllSourcesAreSortedAndUnique) {
    Ref<IStrings> others = TStringsAdapter::Create();
    for (const char* name : {"phone", "Alpha", "ZED"}) {
        others->Add(name);
    }
    remote_->SetOtherSources(others);
    remote_->SetPlayerSourceName(0, 0, "MIC1");
    remote_->SetPlayerSourceName(1, 0, "PHONE");
    remote_->SetPlayerSourceName(1, 1, "Beta");
    Ref<IStrings> all = remote_->GetAllSources();
    EXPECT_EQ(all->GetText(), "Alpha\r\nBeta\r\nMIC1\r\nphone\r\nZED\r\n");
    // A copy each time.
    all->Clear();
    EXPECT_EQ(remote_->GetOtherSources()->GetText(), "phone\r\nAlpha\r\nZED\r\n");
}

TEST_F(SASRemoteTest, SettingsRoundTrip) {
    remote_->SetPlayerSourceName(0, 0, "MIC1");
    remote_->SetPlayerGPI(0, 0, 3);
    remote_->SetPlayerOptions(0, 0, TSASPlayerOptions{1u << spoUsePause});
    // A source without a GPI keeps no options: they read back on.
    remote_->SetPlayerSourceName(1, 1, "CD1");
    remote_->SetPlayerOptions(1, 1, TSASPlayerOptions{});
    Ref<IStrings> others = TStringsAdapter::Create();
    for (const char* name : {"PHONE", "", "LINE"}) {
        others->Add(name);
    }
    remote_->SetOtherSources(others);
    remote_->SetGPIOnCommand(1, "PLAYER 1-1 START");
    remote_->SetGPIOffCommand(64, "ON AIR");
    remote_->SaveConfig("Remote2");
    EXPECT_EQ(config_->ReadSectionValues(ccRemote, "Remote2")->GetText(),
              "Type=WireSAS\r\nPlayer_0_0_SourceName=MIC1\r\nPlayer_0_0_GPI=3\r\nPlayer_0_0_PFL=off\r\n"
              "Player_0_0_UsePause=on\r\nPlayer_1_1_SourceName=CD1\r\nOtherSource0=PHONE\r\nOtherSource1=\r\n"
              "OtherSource2=LINE\r\nGPI_1_On=PLAYER 1-1 START\r\nGPI_64_Off=ON AIR\r\n");

    auto loaded = MakeRef<TWireSASRemote>(&instance_);
    loaded->LoadConfig("Remote2");
    EXPECT_EQ(loaded->GetPlayerSourceName(0, 0), "MIC1");
    EXPECT_EQ(loaded->GetPlayerGPI(0, 0), 3);
    EXPECT_EQ(loaded->GetPlayerOptions(0, 0), TSASPlayerOptions{1u << spoUsePause});
    EXPECT_EQ(loaded->GetPlayerOptions(1, 1), AllSASPlayerOptions);
    EXPECT_EQ(loaded->GetPlayerGPI(1, 1), 0);
    // The empty line ends the list.
    EXPECT_EQ(loaded->GetOtherSources()->GetText(), "PHONE\r\n");
    EXPECT_EQ(loaded->GetGPIOnCommand(1), "PLAYER 1-1 START");
    EXPECT_EQ(loaded->GetGPIOffCommand(64), "ON AIR");
    EXPECT_EQ(loaded->GetGPIOnCommand(64), "");

    // The table follows the engine: a third playlist appears at the next load.
    instance_.SetEngineInfo(Ref<IEngineInfo>(MakeRef<test::TFakeEngineInfo>(std::vector<int>{2, 2, 1}, 0)));
    config_->WriteString(ccRemote, "Remote2", "Player_2_0_SourceName", "NEWS");
    loaded->LoadConfig("Remote2");
    EXPECT_EQ(loaded->GetPlayerSourceName(2, 0), "NEWS");
}

} // namespace

} // namespace ondavera
