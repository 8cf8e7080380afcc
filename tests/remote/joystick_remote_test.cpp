// The joystick remote on SDL's virtual game controllers, polled on a manual clock: each
// Advance of 10 ms is one poll.
#include "remote/joystick_remote.h"

#include "core/lists/strings.h"
#include "remote/joystick_device.h"
#include "serial_fixture.h"
#include "support/manual_clock.h"
#include "virtual_pad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace ondavera {
namespace {

using namespace std::chrono_literals;
using test::TVirtualPad;

class JoystickRemoteTest : public test::SerialFixture {
protected:
    void TearDown() override {
        if (remote_) {
            remote_->Stop();
        }
        remote_ = nullptr;
        SerialFixture::TearDown();
    }
    Ref<TJoystickRemote> Configure(const std::vector<std::pair<std::string, std::string>>& keys) {
        config_->WriteString(ccRemote, "Remote0", "Type", "Joystick");
        for (const auto& [key, value] : keys) {
            config_->WriteString(ccRemote, "Remote0", key, value);
        }
        remote_ = MakeRef<TJoystickRemote>(&instance_);
        remote_->LoadConfig("Remote0");
        controller_->Add(Ref<IRemote>(remote_));
        return remote_;
    }
    // One poll of the controller, then what it fired.
    std::vector<std::string> Tick() {
        clock_.clock.Advance(10ms);
        return TakeExecuted();
    }

    test::TManualClockScope clock_;
    Ref<TJoystickRemote> remote_;
};

TEST_F(JoystickRemoteTest, ButtonsFireOnPressAndReleaseInButtonOrder) {
    TVirtualPad pad("Studio Pad", 0x0001, 12);
    ASSERT_FALSE(pad.Guid().empty());
    auto remote = Configure({{"JoystickID", pad.Guid()}, {"ProductName", "Studio Pad"}, {"Down1", "PLAYER 1-1 START"},
                             {"Up1", "PLAYER 1-1 STOP"}, {"Down2", "TWO"}, {"Down5", "FIVE"}, {"Up5", "FIVE UP"}});
    EXPECT_EQ(remote->GetCaption(), "Joystick/Gamepad (Studio Pad)");
    remote->Start();
    ASSERT_TRUE(remote->GetStarted()) << testing::PrintToString(Errors());
    EXPECT_EQ(TakeExecuted(), std::vector<std::string>{});

    pad.Set({{1, true}});
    EXPECT_EQ(Tick(), std::vector<std::string>{"PLAYER 1-1 START"});
    EXPECT_EQ(Tick(), std::vector<std::string>{}) << "held";
    pad.Set({{1, false}});
    EXPECT_EQ(Tick(), std::vector<std::string>{"PLAYER 1-1 STOP"});

    // Pressed within one interval, 5 before 2: reported in button order.
    pad.Set({{5, true}, {2, true}});
    EXPECT_EQ(Tick(), (std::vector<std::string>{"TWO", "FIVE"}));
    // A button without a command fires nothing; button 2 has no release command.
    pad.Set({{2, false}, {3, true}});
    EXPECT_EQ(Tick(), std::vector<std::string>{});

    // A button held while the remote starts is reported at the first poll.
    remote->Stop();
    remote->Start();
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"FIVE"}));
    pad.Set({{5, false}});
    EXPECT_EQ(Tick(), std::vector<std::string>{"FIVE UP"});
}

TEST_F(JoystickRemoteTest, TheIDPicksTheController) {
    TVirtualPad left("Desk Left", 0x0002, 4);
    TVirtualPad right("Desk Right", 0x0003, 4);
    ASSERT_NE(left.Guid(), right.Guid());
    // Stored in lower case by hand: GUID text compares without case.
    std::string id = right.Guid();
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
    auto remote = Configure({{"JoystickID", id}, {"ProductName", "Desk Right"}, {"Down1", "RIGHT"}});
    remote->Start();
    ASSERT_TRUE(remote->GetStarted());
    left.Set({{1, true}});
    EXPECT_EQ(Tick(), std::vector<std::string>{});
    right.Set({{1, true}});
    EXPECT_EQ(Tick(), std::vector<std::string>{"RIGHT"});
}

TEST_F(JoystickRemoteTest, AnIDThatIsNoGuidOrNoAttachedControllerFailsTheStart) {
    for (const char* id : {"", "Studio Pad", "{0300C0DE-0000-0000-0000-00000000000}", "0300C0DE-0000-0000-0000-000000000000"}) {
        Configure({{"JoystickID", id}})->Start();
        EXPECT_FALSE(remote_->GetStarted()) << id;
    }
    Configure({{"JoystickID", "{03000000-0000-0000-0000-0000000000AB}"}})->Start();
    EXPECT_FALSE(remote_->GetStarted());
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_EQ(errors[1], "Error starting remote Joystick: 'Studio Pad' is not a valid GUID value");
    EXPECT_EQ(errors[4], "Error starting remote Joystick: Create: the game controller is not attached");
}

TEST_F(JoystickRemoteTest, SettingsKeepThirtyTwoButtonsAndSaveOnlyThoseWithText) {
    auto remote = Configure({{"JoystickID", "{X}"}, {"ProductName", "Pad"}, {"Down1", "A"}, {"Up32", "B"},
                             {"Down33", "IGNORED"}});
    EXPECT_EQ(remote->GetDown()->GetCount(), 32);
    EXPECT_EQ(remote->GetUp()->GetCount(), 32);
    remote->SaveConfig("Saved");
    Ref<IStrings> saved = config_->ReadSectionValues(ccRemote, "Saved");
    std::vector<std::string> lines;
    for (int i = 0; i < saved->GetCount(); ++i) {
        lines.push_back(saved->GetItem(i));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Type=Joystick", "JoystickID={X}", "ProductName=Pad", "Down1=A",
                                               "Up32=B"}));
}

} // namespace
} // namespace ondavera
