// The MIDI remote on a JACK server of the test's own (dummy driver): a sender client plays the
// controller, and what the remote fires reaches the remote controller as "EXECUTE".
#include "remote/midi_remote.h"

#include "core/lists/strings.h"
#include "core/text/range_errors.h"
#include "midi_jack.h"
#include "serial_fixture.h"

#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace ondavera {
namespace {

// Every test ends its messages with this one; its rule fires "MARK", so that everything
// sent before it has been matched once "MARK" arrives.
const std::vector<unsigned char> kMark = {0xB0, 0x7F, 0x00};
// Sent until it arrives once the remote starts: the server joins the ports at a cycle of its own.
const std::vector<unsigned char> kHello = {0xB0, 0x7E, 0x00};

class MidiRemoteTest : public test::SerialFixture {
protected:
    static void SetUpTestSuite() { test::TMidiJack::Start(); }
    static void TearDownTestSuite() { test::TMidiJack::Stop(); }
    void SetUp() override {
        SerialFixture::SetUp();
        ASSERT_TRUE(test::TMidiJack::Up());
        sender_ = test::TMidiJack::OpenController();
    }
    void TearDown() override {
        if (remote_) {
            remote_->Stop();
        }
        remote_ = nullptr;
        sender_.reset();
        SerialFixture::TearDown();
    }

    // A remote of the settings with these rules (hexadecimal text, command); the marker's rule last.
    Ref<TMidiRemote> Configure(const std::vector<std::pair<std::string, std::string>>& rules) {
        config_->WriteString(ccRemote, "Remote0", "Type", "MIDI");
        int n = 0;
        for (const auto& [word, command] : rules) {
            config_->WriteString(ccRemote, "Remote0", "Message" + std::to_string(n), word);
            config_->WriteString(ccRemote, "Remote0", "Action" + std::to_string(n++), command);
        }
        config_->WriteString(ccRemote, "Remote0", "Message" + std::to_string(n), "B07F80");
        config_->WriteString(ccRemote, "Remote0", "Action" + std::to_string(n++), "MARK $DATA2");
        config_->WriteString(ccRemote, "Remote0", "Message" + std::to_string(n), "B07E00");
        config_->WriteString(ccRemote, "Remote0", "Action" + std::to_string(n), "HELLO");
        remote_ = MakeRef<TMidiRemote>(&instance_);
        remote_->LoadConfig("Remote0");
        controller_->Add(Ref<IRemote>(remote_));
        return remote_;
    }

    // Starts the remote and waits until its port hears the controller.
    void Connect() {
        remote_->Start();
        ASSERT_TRUE(remote_->GetStarted()) << testing::PrintToString(Errors());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (bool heard = false; !heard;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the remote never heard the controller";
            std::vector<unsigned char> hello = kHello;
            sender_->sendMessage(&hello);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (const std::string& part : TakeExecuted()) {
                heard = heard || part == "HELLO";
            }
        }
    }

    // Sends the messages and then the marker; answers what was executed before the marker
    // (greetings that came late left out).
    std::vector<std::string> Play(const std::vector<std::vector<unsigned char>>& messages,
                                  const std::vector<std::string>& expected) {
        // A JACK server without real-time scheduling drops a late client's cycle now and then
        // on a loaded machine, and the events in it: a try whose answer differs is made again
        // (a wrong rule stays wrong every time). Each try ends at a marker of its own.
        std::vector<std::string> executed;
        for (int attempt = 0; attempt < 10; ++attempt) {
            executed = PlayOnce(messages);
            if (executed == expected) {
                break;
            }
        }
        return executed;
    }

    std::vector<std::string> PlayOnce(const std::vector<std::vector<unsigned char>>& messages) {
        for (std::vector<unsigned char> m : messages) {
            sender_->sendMessage(&m);
        }
        markSerial_ = markSerial_ % 127 + 1;
        const std::string ownMark = "MARK " + std::to_string(markSerial_);
        std::vector<unsigned char> mark = {kMark[0], kMark[1], static_cast<unsigned char>(markSerial_)};
        sender_->sendMessage(&mark);
        std::vector<std::string> executed;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            for (const std::string& part : TakeExecuted()) {
                if (part == ownMark) {
                    return executed;
                }
                if (part != "HELLO" && part.rfind("MARK ", 0) != 0) {
                    executed.push_back(part);
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                executed.push_back("(the marker never arrived)");
                return executed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    int markSerial_ = 0;
    std::unique_ptr<RtMidiOut> sender_;
    Ref<TMidiRemote> remote_;
};

TEST_F(MidiRemoteTest, RulesMatchStatusDataAndTheComparisonOfDataTwo) {
    Configure({{"903C7F", "EQUAL"},
               {"903CC0", "GREATER $DATA2"},
               {"90BCC0", "NOT $DATA1 $DATA2"},
               {"903C7F", "EQUAL AGAIN"},
               {"903C05", "V$DATA2$DATA2 S$STATUS"},
               {"803C00", "OFF"}});
    ASSERT_EQ(MidiInputDevices(), std::vector<std::string>{"Controller:out"});
    Connect();

    struct TCase {
        std::vector<unsigned char> message;
        std::vector<std::string> fired;
    } cases[] = {
        {{0x90, 0x3C, 0x7F}, {"EQUAL", "GREATER 127", "NOT 60 127", "EQUAL AGAIN"}},
        {{0x90, 0x3C, 0x7E}, {"GREATER 126", "NOT 60 126"}},
        {{0x90, 0x3C, 0x41}, {"GREATER 65", "NOT 60 65"}},
        {{0x90, 0x3C, 0x40}, {}},
        {{0x90, 0x3C, 0x05}, {"NOT 60 5", "V55 S144"}},
        {{0x90, 0x3D, 0x7F}, {}},  // another note
        {{0x91, 0x3C, 0x7F}, {}},  // another channel
        {{0x80, 0x3C, 0x00}, {"OFF"}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Play({c.message}, c.fired), c.fired) << testing::PrintToString(c.message);
    }
    // Several messages in one go are matched in the order they came.
    const std::vector<std::string> inOrder = {"OFF", "NOT 60 5", "V55 S144", "OFF"};
    EXPECT_EQ(Play({{0x80, 0x3C, 0x00}, {0x90, 0x3C, 0x05}, {0x80, 0x3C, 0x00}}, inOrder), inOrder);
}

TEST_F(MidiRemoteTest, ClockAndActiveSensingNeverFireAndSystemExclusiveComesAsStatusOnly) {
    auto remote = Configure({{"F80000", "CLOCK"}, {"FE0000", "SENSING"}, {"F00000", "SYSEX $DATA1 $DATA2"}});
    Connect();
    const std::vector<std::string> sysex = {"SYSEX 0 0"};
    EXPECT_EQ(Play({{0xF8}, {0xFE}, {0xF8}}, {}), std::vector<std::string>{});
    EXPECT_EQ(Play({{0xF0, 0x43, 0x12, 0x00, 0xF7}}, sysex), sysex);

    // After a stop nothing fires, and a new start listens again.
    remote->Stop();
    std::vector<unsigned char> whileStopped = {0xF0, 0x01, 0xF7};
    sender_->sendMessage(&whileStopped);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(TakeExecuted().empty());
    Connect();
    EXPECT_EQ(Play({{0xF0, 0x01, 0xF7}}, sysex), sysex);
}

TEST_F(MidiRemoteTest, ADeviceTheSystemDoesNotHaveFailsTheStart) {
    for (int device : {1, -1, 65536}) {
        auto remote = Configure({});
        remote->SetDevice(device);
        remote->Start();
        EXPECT_FALSE(remote->GetStarted()) << device;
        remote_ = nullptr;
    }
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "Error starting remote MIDI: MIDI input device 1 not found.");
    EXPECT_EQ(errors[1], "Error starting remote MIDI: Range check error");
}

TEST_F(MidiRemoteTest, ShortMessagesLeaveWithTheBytesTheirStatusCallsFor) {
#if defined(__SANITIZE_THREAD__)
    // Each message opens and closes a client of the server, whose shutdown can hang inside the
    // race detector's own runtime; the address-sanitized run covers this test.
    GTEST_SKIP() << "libjack client shutdown hangs under the race detector";
#endif
    // A port that hears every message as it was sent: JACK passes the bytes on untouched.
    struct TListener {
        std::mutex mutex;
        std::vector<std::vector<unsigned char>> received;
    } listener;
    RtMidiIn in(RtMidi::UNIX_JACK, "Listener");
    in.ignoreTypes(false, false, false);
    in.setCallback(
        [](double, std::vector<unsigned char>* message, void* self) {
            auto* l = static_cast<TListener*>(self);
            std::lock_guard lock(l->mutex);
            l->received.push_back(*message);
        },
        &listener);
    in.openVirtualPort("in");
    const std::vector<std::string> devices = MidiOutputDevices();
    const auto at = std::find(devices.begin(), devices.end(), "Listener:in");
    ASSERT_NE(at, devices.end()) << testing::PrintToString(devices);
    const int device = static_cast<int>(at - devices.begin());

    struct TCase {
        const char* kind;
        std::vector<unsigned char> sent;
    } cases[] = {
        {"note off", {0x80, 0x3C, 0x40}},
        {"note on", {0x9F, 0x3C, 0x40}},
        {"key pressure", {0xA3, 0x3C, 0x40}},
        {"control change", {0xB5, 0x3C, 0x40}},
        {"program change", {0xC0, 0x3C}},
        {"channel pressure", {0xD0, 0x3C}},
        {"channel pressure, channel 16", {0xDF, 0x3C}},
        {"pitch bend", {0xEF, 0x3C, 0x40}},
        {"time code quarter frame", {0xF1, 0x3C}},
        {"song position", {0xF2, 0x3C, 0x40}},
        {"song select", {0xF3, 0x3C}},
        {"tune request", {0xF6}},
        {"clock", {0xF8}},
        {"reset", {0xFF}},
    };
    const auto heard = [&](unsigned char status) {
        std::lock_guard lock(listener.mutex);
        return std::any_of(listener.received.begin(), listener.received.end(),
                           [status](const std::vector<unsigned char>& m) { return !m.empty() && m[0] == status; });
    };
    for (const TCase& c : cases) {
        // Each call joins the ports anew, at a server cycle of its own: sent until heard.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!heard(c.sent[0]) && std::chrono::steady_clock::now() < deadline) {
            MidiOutShortMessage(device, c.sent[0], 0x3C, 0x40);
            for (int i = 0; i < 20 && !heard(c.sent[0]); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_TRUE(heard(c.sent[0])) << c.kind << " never arrived";
    }
    std::lock_guard lock(listener.mutex);
    for (const TCase& c : cases) {
        for (const std::vector<unsigned char>& m : listener.received) {
            if (!m.empty() && m[0] == c.sent[0]) {
                EXPECT_EQ(m, c.sent) << c.kind;
            }
        }
    }
}

// The settings alone, without a MIDI system.
class MidiSettingsTest : public test::SerialFixture {
protected:
    Ref<TMidiRemote> Load(const std::vector<std::pair<std::string, std::string>>& keys) {
        config_->EraseSection(ccRemote, "Remote0");
        for (const auto& [key, value] : keys) {
            config_->WriteString(ccRemote, "Remote0", key, value);
        }
        auto remote = MakeRef<TMidiRemote>(&instance_);
        remote->LoadConfig("Remote0");
        return remote;
    }
};

TEST_F(MidiSettingsTest, RulesLoadUpToTheFirstEmptyOneAndSaveAsEightHexDigits) {
    EXPECT_EQ(Load({{"Message1", "903C7F"}, {"Action1", "X"}})->GetMessages()->GetCount(), 0);

    auto remote = Load({{"Device", "2"}, {"Message0", "903c00"}, {"Action0", "PLAYER 1-1 STOP"},
                        {"Message1", "b0bcc0"}, {"Message3", "903C7F"}});
    EXPECT_EQ(remote->GetDevice(), 2);
    Ref<IStrings> rules = remote->GetMessages();
    ASSERT_EQ(rules->GetCount(), 2);
    EXPECT_EQ(rules->GetData(1), 0xB0BCC0u);
    EXPECT_EQ(rules->GetItem(1), "");
    remote->SaveConfig("Saved");
    Ref<IStrings> saved = config_->ReadSectionValues(ccRemote, "Saved");
    std::vector<std::string> lines;
    for (int i = 0; i < saved->GetCount(); ++i) {
        lines.push_back(saved->GetItem(i));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Type=MIDI", "Device=2", "Message0=00903C00",
                                               "Action0=PLAYER 1-1 STOP", "Message1=00B0BCC0", "Action1="}));

    EXPECT_THROW(Load({{"Message0", "9G3C00"}}), EConvertError);
    EXPECT_THROW(Load({{"Message0", "80000000"}}), ERangeError);
    EXPECT_EQ(Load({{"Message0", "7FFFFFFF"}})->GetMessages()->GetData(0), 0x7FFFFFFFu);
}

} // namespace
} // namespace ondavera
