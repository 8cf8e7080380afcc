// The dialogs of the MIDI, IO-Warrior and joystick remotes, registered by their modules:
// MIDI on a JACK server of the test's own, boards on the fake HID, controllers on SDL's
// virtual joysticks.
#include "remote/ui/input_forms.h"

#include "core/instance/module.h"
#include "core/lists/strings.h"
#include "fake_hid.h"
#include "midi_jack.h"
#include "remote/iowarrior_remote.h"
#include "remote/joystick_remote.h"
#include "remote/midi_remote.h"
#include "remote/ui/command_grid.h"
#include "remote/ui/remote_forms.h"
#include "remote_ui_fixture.h"
#include "virtual_pad.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include <chrono>
#include <memory>

namespace ondavera {

namespace {

// Adds to the module fixture what the dialogs here share: loading a remote with given settings,
// and reading and editing the command grids by widget name. Rows gives a grid as "key=command"
// lines, so that a test compares a whole page at once.
class InputFormsTest : public test::RemoteModuleFixture {
protected:
    // The remote of section Remote0 with these settings.
    Ref<IRemote> Load(const std::string& type, const std::vector<std::pair<std::string, std::string>>& keys) {
        // The keys have to be in the section before the base class loads the remote from it.
        for (const auto& [key, value] : keys) {
            config_->WriteString(ccRemote, "Remote0", key, value);
        }
        // The name of the base class is needed because this Load hides the one it calls.
        return RemoteModuleFixture::Load(type);
    }
    static std::vector<std::string> Rows(QWidget* dialog, const char* name) {
        auto* grid = Child<TCommandGrid>(dialog, name);
        std::vector<std::string> rows;
        // A dialog without such a grid gives an empty list, so the comparison fails instead of the
        // test crashing on null.
        for (int row = 0; grid && row < grid->rowCount(); ++row) {
            rows.push_back(grid->Key(row).toStdString() + "=" + grid->Command(row));
        }
        return rows;
    }
    // The row must exist, as the result of cellWidget is used unchecked. setEditText accepts text
    // that is not among the choices of the box.
    static void SetCommand(QWidget* dialog, const char* name, int row, const char* command) {
        static_cast<QComboBox*>(Child<TCommandGrid>(dialog, name)->cellWidget(row, 1))->setEditText(command);
    }
    static std::vector<std::string> Items(const Ref<IStrings>& list) {
        std::vector<std::string> items;
        for (int i = 0; i < list->GetCount(); ++i) {
            items.push_back(list->GetItem(i));
        }
        return items;
    }
};

// ---- MIDI

class MidiFormTest : public InputFormsTest {
protected:
    // One server serves all tests of the suite: it starts before the first and stops after the
    // last.
    static void SetUpTestSuite() { test::TMidiJack::Start(); }
    static void TearDownTestSuite() { test::TMidiJack::Stop(); }
    void SetUp() override {
        InputFormsTest::SetUp();
        // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without
        // the server.
        ASSERT_TRUE(test::TMidiJack::Up());
        // The controller is opened before the devices are listed, so that its port is among them.
        sender_ = test::TMidiJack::OpenController();
        const std::vector<std::string> devices = MidiInputDevices();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // The position in the list is the number stored as the Device setting. It depends on
            // what else the system offers, so it is searched by name.
            if (devices[i].find("Controller") != std::string::npos) {
                device_ = static_cast<int>(i);
            }
        }
        ASSERT_GE(device_, 0);
        Use<TWindowsMidiModule>();
    }
    void TearDown() override {
        // Closes the test's port before the base fixture is taken down.
        sender_.reset();
        InputFormsTest::TearDown();
    }

    std::unique_ptr<RtMidiOut> sender_;
    // Stays -1 when no port of the controller is found, which SetUp then reports.
    int device_ = -1;
};

TEST(MidiRuleText, ShowsTheFlagsAsComparisons) {
    const struct {
        // Three bytes: status, data 1 and data 2. The values of the data bytes take seven bits,
        // and the top bit is a flag. In 0x903CC0 data 2 is C0, that is 80 + 40, shown as ">40"; in
        // 0x90BC40 data 1 is BC, that is 80 + 3C, shown as 3C with "<40". With both flags set,
        // "less" wins. Values of one digit are padded with a space.
        std::uint32_t rule;
        const char* text;
    } cases[] = {
        {0x903C7F, "90, 3C, 7F"},
        {0x903CC0, "90, 3C, >40"},
        {0x90BC40, "90, 3C, <40"},
        {0x90BCC0, "90, 3C, <40"},
        {0xB00705, "B0,  7,  5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MidiRuleText(c.rule).toStdString(), c.text) << std::hex << c.rule;
    }
}

TEST_F(MidiFormTest, TheDialogEditsTheRulesAndCaptureFillsTheEditsFromThePort) {
    // Each MessageN is a rule in hexadecimal, and the ActionN of the same number is its command.
    Ref<IRemote> remote = Load("MIDI", {{"Device", std::to_string(device_)},
                                        {"Message0", "903C7F"},
                                        {"Action0", "PLAYER 1-1 START"},
                                        {"Message1", "B00740"},
                                        {"Action1", "VOLUME"}});
    ASSERT_TRUE(remote);
    ExpectDialog(Ref<IInterface>(remote), typeid(TMidiRemoteConfigForm), 1);
    auto midi = [&] { return Query<IMidiRemote>(remote); };

    EXPECT_FALSE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        // The deletion happens in the dialog's grid alone. After Cancel the remote still has both
        // rules.
        Child<TCommandGrid>(w, "vleEvents")->selectRow(0);
        Click(w, "btnDelete");
        Click(w, "btnCancel");
    }));
    EXPECT_EQ(midi()->GetMessages()->GetCount(), 2);

    EXPECT_TRUE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "MIDI Configuration");
        auto* device = Child<QComboBox>(w, "cbDevice");
        EXPECT_EQ(device->currentIndex(), device_);
        EXPECT_EQ(Rows(w, "vleEvents"), (std::vector<std::string>{"90, 3C, 7F=PLAYER 1-1 START", "B0,  7, 40=VOLUME"}));
        auto* status = Child<QLineEdit>(w, "edStatus");
        auto* data1 = Child<QLineEdit>(w, "edData1");
        auto* data2 = Child<QLineEdit>(w, "edData2");
        auto* add = Child<QPushButton>(w, "btnAdd");
        EXPECT_FALSE(add->isEnabled());

        // Only hexadecimal digits go in, two at most.
        QTest::keyClicks(status, "b0x7");
        // Of the four keys typed, b and 0 go in, x is no hexadecimal digit, and 7 would be the
        // third character.
        EXPECT_EQ(status->text(), "b0");
        QTest::keyClicks(data1, "07");
        // Data 2 is still empty, and the button needs all three edits filled.
        EXPECT_FALSE(add->isEnabled());
        QTest::keyClicks(data2, "40");
        EXPECT_TRUE(add->isEnabled());
        // The rule that exists is selected, not added again.
        Click(w, "btnAdd");
        // The edits give B0 07 40, the rule of row 1, so that row is selected.
        EXPECT_EQ(Child<TCommandGrid>(w, "vleEvents")->currentRow(), 1);
        // The comparison is part of the rule: ">" adds 80 to data 2, so 40 becomes C0 and B007C0
        // is a new rule beside B00740.
        Child<QComboBox>(w, "cbCompare")->setCurrentText(">");
        Click(w, "btnAdd");
        // A value of 80 or more in data 1 carries into the "less" flag.
        data1->setText("BC");
        Child<QComboBox>(w, "cbCompare")->setCurrentText("=");
        Click(w, "btnAdd");
        // Though "=" is chosen, BC already carries the flag 80, so the rule is B0BC40 and its row
        // reads "B0, 3C, <40".
        EXPECT_EQ(Child<TCommandGrid>(w, "vleEvents")->currentRow(), 3);
        // Row 2 gets a command and row 3 is left without one; both must still be saved as rules.
        SetCommand(w, "vleEvents", 2, "PLAYLIST 1 NEXT");
        EXPECT_EQ(Rows(w, "vleEvents"),
                  (std::vector<std::string>{"90, 3C, 7F=PLAYER 1-1 START", "B0,  7, 40=VOLUME",
                                            "B0,  7, >40=PLAYLIST 1 NEXT", "B0, 3C, <40="}));

        // Capture: the port's next message lands in the three edits.
        auto* capture = Child<QCheckBox>(w, "cbCapture");
        ASSERT_TRUE(capture->isEnabled());
        capture->setChecked(true);
        // Ends the loop when no message is ever heard, so that the test fails at the checks below
        // instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (status->text() != "91" && std::chrono::steady_clock::now() < deadline) {
            // The server joins the ports at a cycle of its own: sent until heard.
            std::vector<unsigned char> note = {0x91, 0x05, 0x7E};
            sender_->sendMessage(&note);
            // Runs the event loop while waiting; without it the dialog could not take in what the
            // port received.
            QTest::qWait(20);
        }
        EXPECT_EQ(status->text(), "91");
        EXPECT_EQ(data1->text(), "05");
        EXPECT_EQ(data2->text(), "7E");
        test::SaveScreenshot(*w);
        // Changing the device ends the capture.
        device->setCurrentIndex(device->count() > 1 ? (device_ == 0 ? 1 : 0) : -1);
        // The index set above differs from the present one: another device if there is one,
        // otherwise none.
        EXPECT_FALSE(capture->isChecked());
        // The remote's own device is chosen again, as OK stores the one shown and the test expects
        // it unchanged.
        device->setCurrentIndex(device_);
        Click(w, "btnOk");
    }));

    remote = RoundTrip(remote);
    ASSERT_TRUE(remote);
    EXPECT_EQ(midi()->GetDevice(), device_);
    const Ref<IStrings> rules = midi()->GetMessages();
    ASSERT_EQ(rules->GetCount(), 4);
    // The list keeps the rule as the number of an item and the command as its text.
    EXPECT_EQ(rules->GetData(2), 0xB007C0u);
    EXPECT_EQ(rules->GetItem(2), "PLAYLIST 1 NEXT");
    EXPECT_EQ(rules->GetData(3), 0xB0BC40u);
    // The rule is written with eight hexadecimal digits, filled up with zeros, though six are
    // enough when it is read.
    EXPECT_EQ(config_->ReadString(ccRemote, "Remote0", "Message2", ""), "00B007C0");
}

// ---- IO-Warrior

constexpr std::uint16_t kCodeMercenaries = 0x07C0;

TEST_F(InputFormsTest, TheIOWarriorDialogListsBoardsAndSizesThePinListsToTheBoard) {
    // Three devices are plugged in and two are listed. The first has the same product number as
    // board B but another vendor, so the vendor must be checked too.
    auto hid = std::make_shared<test::TFakeHid>();
    hid->Install(hid);
    hid->Plug(0x1234, 0x1500, "X", 5, 5); // another maker's device
    hid->Plug(kCodeMercenaries, 0x1501, "A", 3, 3);
    hid->Plug(kCodeMercenaries, 0x1500, "B", 5, 5);
    Use<TIOWarriorModule>();
    Ref<IRemote> remote = Load("IOWarrior", {{"Serial", "B"}, {"On3", "PLAYER 1-1 START"}, {"Off30", "PFL CUE"}});
    ASSERT_TRUE(remote);
    ExpectDialog(Ref<IInterface>(remote), typeid(TIOWarriorRemoteConfigForm), 1);
    auto board = [&] { return Query<IIOWarriorRemote>(remote); };

    EXPECT_FALSE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        // Choosing the smaller board and then cancelling must leave the serial and the commands of
        // board B alone.
        Child<QComboBox>(w, "cbDevice")->setCurrentIndex(0);
        Click(w, "btnCancel");
    }));
    EXPECT_EQ(board()->GetSerial(), "B");

    EXPECT_TRUE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "IOWarrior Configuration");
        auto* device = Child<QComboBox>(w, "cbDevice");
        ASSERT_EQ(device->count(), 2);
        EXPECT_EQ(device->itemText(0), "IO-Warrior24 (A)");
        EXPECT_EQ(device->currentText(), "IO-Warrior40 (B)");
        // The 40-pin board has rows 0 to 39. Pins count from 0, so the key of a row equals its
        // index, and On3 is in row 3.
        std::vector<std::string> on = Rows(w, "vleOn");
        ASSERT_EQ(on.size(), 40u);
        EXPECT_EQ(on[3], "3=PLAYER 1-1 START");
        EXPECT_EQ(Rows(w, "vleOff")[30], "30=PFL CUE");
        test::SaveScreenshot(*w);
        // The smaller board cuts the lists; the rows left keep what they show.
        SetCommand(w, "vleOn", 4, "ON AIR");
        device->setCurrentIndex(0);
        on = Rows(w, "vleOn");
        // With 24 rows left, pins 0 to 23 remain. The Off command of pin 30 falls away and is gone
        // from the settings after OK.
        ASSERT_EQ(on.size(), 24u);
        // This command had been typed but not stored when the board changed, so resizing must keep
        // the edits and not load the rows again.
        EXPECT_EQ(on[4], "4=ON AIR");
        EXPECT_EQ(Rows(w, "vleOff").size(), 24u);
        Click(w, "btnOk");
    }));
    remote = RoundTrip(remote);
    ASSERT_TRUE(remote);
    EXPECT_EQ(board()->GetSerial(), "A");
    EXPECT_EQ(board()->GetPortOn()->GetItem(3), "PLAYER 1-1 START");
    EXPECT_EQ(board()->GetPortOn()->GetItem(4), "ON AIR");
    EXPECT_EQ(config_->ReadString(ccRemote, "Remote0", "Off30", ""), "");

    // No board chosen: no serial and no commands.
    EXPECT_TRUE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        Child<QComboBox>(w, "cbDevice")->setCurrentIndex(-1);
        EXPECT_TRUE(Rows(w, "vleOn").empty());
        Click(w, "btnOk");
    }));
    // OK with no board chosen is accepted and clears the remote, rather than keeping board A.
    EXPECT_EQ(board()->GetSerial(), "");
    EXPECT_EQ(board()->GetPortOn()->GetCount(), 0);
    // Takes the fake out again, as the backend is not part of the fixture and would stay in place
    // for later tests.
    SetHidBackend(nullptr);
}

// ---- joystick

TEST_F(InputFormsTest, TheJoystickDialogShowsOneRowPerButtonOfTheController) {
    // The controller has 12 buttons, so of the settings below Up12 is the last that fits and
    // Down13 lies beyond it.
    test::TVirtualPad pad("Dialog Pad", 0x0011, 12);
    Use<TWindowsJoystickModule>();
    Ref<IRemote> remote = Load("Joystick", {{"JoystickID", pad.Guid()},
                                            {"ProductName", "Old name"},
                                            {"Down1", "PLAYLIST 1 NEXT"},
                                            {"Up12", "PFL CUE"},
                                            {"Down13", "ON AIR"}});
    ASSERT_TRUE(remote);
    ExpectDialog(Ref<IInterface>(remote), typeid(TJoystickRemoteConfigForm), 1);
    auto pad_ = [&] { return Query<IJoystickRemote>(remote); };

    EXPECT_FALSE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        // Cancel after choosing no controller must keep the stored one.
        Child<QComboBox>(w, "cbJoystick")->setCurrentIndex(-1);
        Click(w, "btnCancel");
    }));
    EXPECT_EQ(pad_()->GetJoystickID(), pad.Guid());

    EXPECT_TRUE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Joystick/Gamepad Configuration");
        EXPECT_EQ(Child<QComboBox>(w, "cbJoystick")->currentText(), "Dialog Pad");
        const std::vector<std::string> down = Rows(w, "vleDown");
        const std::vector<std::string> up = Rows(w, "vleUp");
        // The number of rows comes from the controller, not from the settings, which hold a single
        // Up command within its range.
        ASSERT_EQ(down.size(), 12u);
        ASSERT_EQ(up.size(), 12u);
        // Buttons count from 1 and rows from 0, so Down1 is in row 0 and Up12 in row 11.
        EXPECT_EQ(down[0], "1=PLAYLIST 1 NEXT");
        EXPECT_EQ(up[11], "12=PFL CUE");
        SetCommand(w, "vleDown", 1, "ON AIR");
        test::SaveScreenshot(*w);
        Click(w, "btnOk");
    }));
    // OK takes the name from the attached controller, replacing the "Old name" of the settings.
    EXPECT_EQ(pad_()->GetProductName(), "Dialog Pad");
    EXPECT_EQ(pad_()->GetDown()->GetCount(), 12);
    remote = RoundTrip(remote);
    ASSERT_TRUE(remote);
    EXPECT_EQ(pad_()->GetJoystickID(), pad.Guid());
    // Index 1 is button 2, the row that was edited in the dialog.
    EXPECT_EQ(pad_()->GetDown()->GetItem(1), "ON AIR");
    // Buttons beyond the controller's are gone.
    EXPECT_EQ(pad_()->GetDown()->GetItem(12), "");

    // A controller that is not attached: nothing chosen, empty lists, OK clears the remote.
    pad_()->SetJoystickID("{00000000-0000-0000-0000-000000000000}");
    EXPECT_TRUE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        // No entry matches the unknown id, so nothing is selected, and without a controller there
        // is no button count to make rows from.
        EXPECT_EQ(Child<QComboBox>(w, "cbJoystick")->currentIndex(), -1);
        EXPECT_TRUE(Rows(w, "vleDown").empty());
        Click(w, "btnOk");
    }));
    // OK stores the empty choice: the id, the name and the commands are all cleared, even though
    // the user changed nothing in the dialog.
    EXPECT_EQ(pad_()->GetJoystickID(), "");
    EXPECT_EQ(pad_()->GetProductName(), "");
    EXPECT_EQ(Items(pad_()->GetUp()), std::vector<std::string>{});
}

} // namespace

} // namespace ondavera
