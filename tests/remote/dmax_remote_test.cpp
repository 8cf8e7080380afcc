#include "remote/dmax_remote.h"

#include "core/lists/strings.h"
#include "core/text/range_errors.h"
#include "serial_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondavera {

namespace {

using test::SerialFixture;
using test::TPty;

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s += static_cast<char>(v);
    }
    return s;
}

std::string Assign(int fader, int channel) {
    return Bytes({0x02, 'M', fader, channel, 0x03});
}
std::string Mask(char type, int d1, int mask) {
    return Bytes({0x02, type, d1, (mask >> 8) & 0xFF, mask & 0xFF, 0, 0, 0x03});
}
std::string Level(int fader, int a, int b = 0) {
    return Bytes({0x02, 0x01, 0, fader, (a >> 8) & 0xFF, a & 0xFF, (b >> 8) & 0xFF, b & 0xFF, 0x03});
}

// A desk on a pseudo terminal; every channel n fires "<KIND> n".
class DMAXRemoteTest : public SerialFixture {
protected:
    void SetUp() override {
        SerialFixture::SetUp();
        TDMAXRemote::SetFramePauseMs(0);
        UseManager();
        remote_ = MakeRef<TDMAXRemote>(&instance_);
        remote_->SetPortName(pty_.Path());
        for (std::uint8_t n = 1; n <= 32; ++n) {
            const std::string c = std::to_string(n);
            remote_->SetFaderOn(n, "ON " + c);
            remote_->SetFaderOff(n, "OFF " + c);
            remote_->SetPFLOn(n, "PFLON " + c);
            remote_->SetPFLOff(n, "PFLOFF " + c);
            remote_->SetNextOn(n, "NEXTON " + c);
            remote_->SetNextOff(n, "NEXTOFF " + c);
        }
        controller_->Add(Ref<IInterface>(remote_));
        remote_->Start();
    }
    void TearDown() override {
        remote_ = nullptr;
        SerialFixture::TearDown();
        TDMAXRemote::SetFramePauseMs(10);
    }
    std::vector<std::string> Fed(const std::string& bytes) {
        Feed(pty_, bytes);
        return TakeExecuted();
    }

    TPty pty_;
    Ref<TDMAXRemote> remote_;
};

using Fired = std::vector<std::string>;

TEST_F(DMAXRemoteTest, StartSendsTwelveNFrames) {
    std::string expected;
    for (int n = 1; n <= 12; ++n) {
        expected += Bytes({0x02, 'N', n, 0x03});
    }
    EXPECT_EQ(pty_.Read(expected.size()), expected);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(DMAXRemoteTest, AFaderOpensWhenSwitchedOnWithALevelAndClosesOnEither) {
    EXPECT_EQ(Fed(Assign(3, 5) + Mask('K', 0, 0x0004)), Fired{});
    EXPECT_EQ(Fed(Level(3, 0x0100)), Fired{"ON 5"});
    EXPECT_EQ(Fed(Level(3, 0)), Fired{"OFF 5"});
    EXPECT_EQ(Fed(Level(3, 0)), Fired{});
    // The larger of the two levels counts; switching off an open fader closes it.
    EXPECT_EQ(Fed(Level(3, 0, 7)), Fired{"ON 5"});
    EXPECT_EQ(Fed(Level(3, 9, 0)), Fired{});
    EXPECT_EQ(Fed(Mask('K', 0, 0)), Fired{"OFF 5"});
    // Faders out of range and strips the desk has not reported fire nothing.
    EXPECT_EQ(Fed(Level(13, 5) + Level(0, 5) + Level(4, 5) + Mask('K', 0, 0x0008)), Fired{});
}

TEST_F(DMAXRemoteTest, OneMaskFiresEveryChangedFaderInOrder) {
    std::string setup;
    for (int n = 1; n <= 12; ++n) {
        setup += Assign(n, 33 - n) + Level(n, 1);
    }
    EXPECT_EQ(Fed(setup), Fired{});
    Fired expected;
    for (int n = 1; n <= 12; ++n) {
        expected.push_back("ON " + std::to_string(33 - n));
    }
    EXPECT_EQ(Fed(Mask('K', 0, 0xFFFF)), expected);
}

TEST_F(DMAXRemoteTest, PFLAndNextKeys) {
    Fed(Assign(1, 1) + Assign(2, 2));
    EXPECT_EQ(Fed(Mask('3', 0, 0x0001)), Fired{});
    EXPECT_EQ(Fed(Mask('3', 1, 0x0003)), (Fired{"PFLON 1", "PFLON 2"}));
    EXPECT_EQ(Fed(Mask('3', 1, 0x0002)), Fired{"PFLOFF 1"});
    EXPECT_EQ(Fed(Mask('I', 0, 0x0002)), Fired{"NEXTON 2"});
    EXPECT_EQ(Fed(Mask('I', 0, 0x0000)), Fired{"NEXTOFF 2"});
}

TEST_F(DMAXRemoteTest, FramesAreFoundWhateverTheChunksAndNoise) {
    const std::string frame = Assign(2, 7) + Mask('I', 0, 0x0002);
    // Split inside a frame: handled once its ETX has arrived.
    EXPECT_EQ(Fed(frame.substr(0, 8)), Fired{});
    EXPECT_EQ(Fed(frame.substr(8)), Fired{"NEXTON 7"});
    // Noise without an STX, and frames of other types, are consumed without effect.
    EXPECT_EQ(Fed(Bytes({0x05, 0x03})), Fired{});
    EXPECT_EQ(Fed(Bytes({0x02, '?', 0x00, 0x03, 0x02, 'Z', 1, 2, 3, 0x03}) + Mask('I', 0, 0)), Fired{"NEXTOFF 7"});
    // "M" for fader 0 or 13 changes nothing.
    EXPECT_EQ(Fed(Assign(0, 9) + Assign(13, 9) + Mask('I', 0, 0x0002)), Fired{"NEXTON 7"});
}

TEST_F(DMAXRemoteTest, AFrameWhoseETXIsNotWhereItsTypeSaysIsCutAtTheFirstETX) {
    Fed(Assign(3, 5) + Level(3, 1));
    // "K" with its mask, then an ETX two bytes early: cut there and still four bytes long.
    EXPECT_EQ(Fed(Bytes({0x02, 'K', 0, 0, 0x04, 0x03}) + Assign(4, 6) + Level(4, 1)), Fired{"ON 5"});
    // Cut after three bytes: too short to count.
    EXPECT_EQ(Fed(Bytes({0x02, 'K', 0, 0, 0x03}) + Assign(4, 6) + Level(4, 2)), Fired{});
}

TEST_F(DMAXRemoteTest, BytesWithoutAFrameEndAreDroppedWithOneLogLine) {
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i) {
        Feed(pty_, block);
    }
    EXPECT_EQ(Fed(Assign(1, 1) + Mask('I', 0, 1)), Fired{"NEXTON 1"});
    EXPECT_EQ(Errors(), (std::vector<std::string>{"D.MAX remote on port " + pty_.Path() +
                                                 ": 65536 bytes without a frame end were dropped"}));
}

TEST_F(DMAXRemoteTest, SettingsKeepOnlyTheTextsThatAreSet) {
    auto other = MakeRef<TDMAXRemote>(&instance_);
    EXPECT_THROW(other->SetFaderOn(0, "x"), ERangeError);
    EXPECT_THROW(other->GetNextOff(33), ERangeError);
    other->SetPortName("COM4");
    other->SetFaderOn(1, "PLAYER 1-1 START");
    other->SetNextOff(32, "PLAYLIST 1 NEXT");
    other->SaveConfig("Remote1");
    Ref<IStrings> values = config_->ReadSectionValues(ccRemote, "Remote1");
    std::vector<std::string> lines;
    for (int i = 0; i < values->GetCount(); ++i) {
        lines.push_back(values->GetItem(i));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Type=DMAX", "Port=COM4", "FaderOn1=PLAYER 1-1 START",
                                               "NextOff32=PLAYLIST 1 NEXT"}));
    auto loaded = MakeRef<TDMAXRemote>(&instance_);
    loaded->LoadConfig("Remote1");
    EXPECT_EQ(loaded->GetPortName(), "COM4");
    EXPECT_EQ(loaded->GetFaderOn(1), "PLAYER 1-1 START");
    EXPECT_EQ(loaded->GetNextOff(32), "PLAYLIST 1 NEXT");
    EXPECT_EQ(loaded->GetPFLOn(1), "");
    EXPECT_EQ(loaded->GetCaption(), "Barth D.MAX Serial Interface (COM4)");
}

} // namespace

} // namespace ondavera
