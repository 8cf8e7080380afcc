// The IO-Warrior remote on boards of a fake HID system: pin changes fire commands, outputs go
// out as reports, and boards are told apart by serial number.
#include "remote/iowarrior_remote.h"

#include "core/lists/strings.h"
#include "core/text/range_errors.h"
#include "fake_hid.h"
#include "serial_fixture.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

using test::TFakeHid;

constexpr std::uint16_t kVendor = 0x07C0;

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s += static_cast<char>(v);
    }
    return s;
}

class IOWarriorRemoteTest : public test::SerialFixture {
protected:
    void SetUp() override {
        SerialFixture::SetUp();
        hid_->Install(hid_);
    }
    void TearDown() override {
        for (auto& r : remotes_) {
            r->Stop();
        }
        remotes_.clear();
        SerialFixture::TearDown();
        SetHidBackend(nullptr);
    }
    // A remote of the settings: "Serial" and pin commands as "On3=..." lines.
    Ref<TIOWarriorRemote> Configure(const std::string& section, const std::vector<std::string>& lines) {
        config_->WriteString(ccRemote, section, "Type", "IOWarrior");
        for (const std::string& line : lines) {
            const std::size_t eq = line.find('=');
            config_->WriteString(ccRemote, section, line.substr(0, eq), line.substr(eq + 1));
        }
        auto remote = MakeRef<TIOWarriorRemote>(&instance_);
        remote->LoadConfig(section);
        controller_->Add(Ref<IRemote>(remote));
        remotes_.push_back(remote);
        return remote;
    }
    void Report(const std::string& board, const std::string& ports) {
        ASSERT_TRUE(hid_->Report(board, ports));
        instance_.WaitUntilIdle();
    }

    std::shared_ptr<TFakeHid> hid_ = std::make_shared<TFakeHid>();
    std::vector<Ref<TIOWarriorRemote>> remotes_;
};

TEST_F(IOWarriorRemoteTest, PinChangesFireTheirOnAndOffCommandsOnce) {
    const std::string board = hid_->Plug(kVendor, 0x1501, "0000ABCD", 3, 3);
    auto remote = Configure("Remote0", {"Serial=0000ABCD", "On3=PLAYER 1-1 START", "Off3=PLAYER 1-1 STOP",
                                        "On0=ZERO ON", "On9=NINE ON", "Off9=NINE OFF"});
    EXPECT_EQ(remote->GetCaption(), "IO-Warrior (0000ABCD)");
    remote->Start();
    ASSERT_TRUE(remote->GetStarted());
    EXPECT_TRUE(hid_->Open(board));
    EXPECT_TRUE(hid_->Written(board).empty()) << "nothing is written at start";

    // Pin 0 is low already when the board is taken: its first report says so.
    Report(board, Bytes({0xF6, 0xFF}));
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"ZERO ON", "PLAYER 1-1 START"}));
    Report(board, Bytes({0xF6, 0xFF}));
    EXPECT_EQ(TakeExecuted(), std::vector<std::string>{});
    EXPECT_TRUE(remote->GetPort(3));
    EXPECT_FALSE(remote->GetPort(4));

    // Pin 3 released, pin 9 (second port byte) pressed in one report: in pin order.
    Report(board, Bytes({0xFE, 0xFD}));
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"PLAYER 1-1 STOP", "NINE ON"}));
    Report(board, Bytes({0xFF, 0xFF}));
    EXPECT_EQ(TakeExecuted(), std::vector<std::string>{"NINE OFF"});

    remote->Stop();
    EXPECT_FALSE(hid_->Open(board));
    EXPECT_FALSE(hid_->Report(board, Bytes({0x00, 0x00})));
}

TEST_F(IOWarriorRemoteTest, OutputsDriveThePinsButPinsWithCommandsStayReleased) {
    const std::string board = hid_->Plug(kVendor, 0x1501, "24", 3, 3);
    auto remote = Configure("Remote0", {"Serial=24"});
    EXPECT_THROW(remote->SetPort(5, true), EOndavera) << "no board held";
    EXPECT_FALSE(remote->GetPort(5)) << "a refused SetPort leaves the image";
    remote->Start();
    remote->SetPort(5, true);
    EXPECT_TRUE(remote->GetPort(5));
    ASSERT_EQ(hid_->Written(board), std::vector<std::string>{Bytes({0x00, 0xDF, 0xFF})});
    remote->SetPort(5, false);
    EXPECT_EQ(hid_->Written(board).back(), Bytes({0x00, 0xFF, 0xFF}));
    EXPECT_THROW(remote->SetPort(56, true), ERangeError);
    EXPECT_THROW(remote->GetPort(-1), ERangeError);
    remote->Stop();

    // A pin with a command: the image says driven, the board is told released, and the next
    // report (pin high) fires its off command.
    const std::string other = hid_->Plug(kVendor, 0x1501, "25", 3, 3);
    auto input = Configure("Remote1", {"Serial=25", "Off2=RELEASED"});
    input->Start();
    input->SetPort(2, true);
    EXPECT_TRUE(input->GetPort(2));
    EXPECT_EQ(hid_->Written(other).back(), Bytes({0x00, 0xFF, 0xFF}));
    input->SetPort(6, true);
    EXPECT_EQ(hid_->Written(other).back(), Bytes({0x00, 0xBF, 0xFF}));
    Report(other, Bytes({0xBF, 0xFF}));
    EXPECT_EQ(TakeExecuted(), std::vector<std::string>{"RELEASED"});
}

TEST_F(IOWarriorRemoteTest, EachRemoteTakesTheBoardWithItsSerialAndOnlyTheMakersBoards) {
    // The models by product and input report length; another vendor's or another interface's
    // device is never taken.
    struct TCase {
        std::uint16_t vendor, product;
        int inputLength, ports;
    } cases[] = {{kVendor, 0x1501, 3, 2}, {kVendor, 0x1500, 5, 4}, {kVendor, 0x1503, 7, 6},
                 {0x1234, 0x1500, 5, 0},  {0x1234, 0x1503, 7, 0},  {kVendor, 0x1501, 8, 0},
                 {kVendor, 0x1502, 3, 0}};
    for (const TCase& c : cases) {
        THidDeviceInfo info{"", c.vendor, c.product, "", c.inputLength, c.inputLength};
        EXPECT_EQ(IOWarriorPortBytes(info), c.ports) << std::hex << c.vendor << ":" << c.product;
    }

    const std::string foreign = hid_->Plug(0x1234, 0x1500, "B", 5, 5);
    const std::string a = hid_->Plug(kVendor, 0x1500, "A", 5, 5);
    const std::string b = hid_->Plug(kVendor, 0x1503, "B", 7, 8);
    auto first = Configure("Remote0", {"Serial=B", "On40=B PIN 40"});
    auto second = Configure("Remote1", {"Serial=A", "On31=A PIN 31"});
    auto missing = Configure("Remote2", {"Serial=a"});
    auto twin = Configure("Remote3", {"Serial=B"});
    first->Start();
    second->Start();
    missing->Start();
    twin->Start();
    EXPECT_TRUE(first->GetStarted());
    EXPECT_TRUE(second->GetStarted());
    EXPECT_FALSE(missing->GetStarted());
    EXPECT_FALSE(twin->GetStarted()) << "a board serves one remote";
    EXPECT_FALSE(hid_->Open(foreign));
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Error starting remote IOWarrior: IOWarrior device not found.",
                                                  "Error starting remote IOWarrior: IOWarrior device not found."}));

    Report(b, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    Report(a, Bytes({0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"B PIN 40", "A PIN 31"}));

    // The 56-pin board's longer output report: past its port bytes, pins stay released.
    first->SetPort(0, true);
    EXPECT_EQ(hid_->Written(b).back(), Bytes({0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // Handed back at stop, the board serves the next remote.
    first->Stop();
    twin->Start();
    EXPECT_TRUE(twin->GetStarted());
}

TEST_F(IOWarriorRemoteTest, SettingsKeepFiftySixPinsAndSaveOnlyThoseWithText) {
    auto remote = Configure("Remote0", {"Serial=X1", "On0=A", "Off0=B", "Off55=C", "On56=IGNORED"});
    EXPECT_EQ(remote->GetPortOn()->GetCount(), 56);
    EXPECT_EQ(remote->GetPortOff()->GetCount(), 56);
    remote->SaveConfig("Saved");
    Ref<IStrings> saved = config_->ReadSectionValues(ccRemote, "Saved");
    std::vector<std::string> lines;
    for (int i = 0; i < saved->GetCount(); ++i) {
        lines.push_back(saved->GetItem(i));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Type=IOWarrior", "Serial=X1", "On0=A", "Off0=B", "Off55=C"}));
}

TEST(HidReportLayoutTest, LengthsCountTheReportIDByte) {
    // Vendor page, two 8-bit input and two output fields in one collection, unnumbered.
    const std::string plain = Bytes({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02,
                                     0x95, 0x02, 0x91, 0x02, 0xC0});
    THidReportLayout layout = HidReportLayout(plain);
    EXPECT_EQ(layout.inputLength, 3);
    EXPECT_EQ(layout.outputLength, 3);
    EXPECT_FALSE(layout.numbered);
    // Numbered reports: the longest of each kind; 1-bit fields round up to whole bytes; a
    // pushed report size comes back after the pop.
    const std::string numbered = Bytes({0x85, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0xA4, 0x75, 0x01, 0x95,
                                        0x03, 0x91, 0x02, 0xB4, 0x85, 0x02, 0x95, 0x06, 0x81, 0x02});
    layout = HidReportLayout(numbered);
    EXPECT_EQ(layout.inputLength, 7);
    EXPECT_EQ(layout.outputLength, 2);
    EXPECT_TRUE(layout.numbered);
    // Truncated input ends the walk without reading past it.
    layout = HidReportLayout(Bytes({0x75, 0x08, 0x96}));
    EXPECT_EQ(layout.inputLength, 0);
}

} // namespace
} // namespace ondavera
