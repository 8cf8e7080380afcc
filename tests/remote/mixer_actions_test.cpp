// The mixer actions and the mixer object on a real PulseAudio server with a null sink, reached
// through ALSA's pulse plugin: pactl, a client of its own, says what the sink's state became.
#include "remote/mixer_actions.h"

#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "remote/mixer_control.h"
#include "support/pulse_server.h"
#include "support/service_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ondavera {
namespace {

class MixerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pulse_ = new test::TPulseServer;
        up_ = pulse_->Start();
    }
    static void TearDownTestSuite() {
        delete pulse_;
        pulse_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(up_) << "PulseAudio did not start";
        pulse_->Pactl({"set-sink-mute", "null", "0"});
        pulse_->Pactl({"set-sink-volume", "null", "65536"});
    }
    static bool SinkMuted() { return pulse_->Pactl({"get-sink-mute", "null"}) == "Mute: yes\n"; }
    static std::string SinkVolume() {
        const std::string text = pulse_->Pactl({"get-sink-volume", "null"});
        return text.substr(0, text.find('\n'));
    }

    static test::TPulseServer* pulse_;
    static bool up_;
    test::TServiceInstance instance_;
};

test::TPulseServer* MixerTest::pulse_ = nullptr;
bool MixerTest::up_ = false;

TEST_F(MixerTest, MuteAndUnmuteActionsSwitchTheFirstPlaybackLine) {
    ASSERT_FALSE(MixerDevices().empty());
    auto mute = MakeRef<TMuteMixerAction>(&instance_);
    mute->SetSource(-1);
    Ref<IXMLNode> saved = mute->SaveAsXML(CreateXMLDoc());
    std::vector<std::pair<std::string, std::string>> children;
    for (Ref<IXMLNode> c = saved->GetFirstChild(); c; c = c->GetNextSibling()) {
        if (c->GetNodeName() == "Device" || c->GetNodeName() == "Destination" || c->GetNodeName() == "Source") {
            children.emplace_back(c->GetNodeName(), c->GetText());
        }
    }
    EXPECT_EQ(children, (std::vector<std::pair<std::string, std::string>>{
                            {"Device", "0"}, {"Destination", "0"}, {"Source", "-1"}}));

    mute->Execute(0, 0);
    EXPECT_TRUE(SinkMuted());
    auto unmute = MakeRef<TUnmuteMixerAction>(&instance_);
    unmute->Assign(Ref<IPersistentListItem>(mute));
    EXPECT_EQ(unmute->GetSource(), -1);
    unmute->Execute(0, 0);
    EXPECT_FALSE(SinkMuted());

    // A line that does not exist: nothing happens and nothing fails.
    mute->SetSource(40);
    mute->Execute(0, 0);
    mute->SetDestination(5);
    mute->SetSource(-1);
    mute->Execute(0, 0);
    EXPECT_FALSE(SinkMuted());
}

TEST_F(MixerTest, TheMixerObjectSetsVolumesAndKeepsTheMuteState) {
    Ref<IMixer> mixer(MakeRef<TMixerControl>(0));
    EXPECT_EQ(mixer->GetDestinationCount(), 2);
    EXPECT_FALSE(mixer->GetProductName().empty());
    mixer->Mute(0, -1);
    EXPECT_TRUE(mixer->IsMuted(0, -1));
    mixer->SetVolume(0, -1, 20000, 40000);
    int left = 0;
    int right = 0;
    mixer->GetVolume(0, -1, left, right);
    EXPECT_EQ(left, 20000);
    EXPECT_EQ(right, 40000);
    EXPECT_TRUE(SinkMuted()) << "a volume change keeps the line muted";
    EXPECT_NE(SinkVolume().find("front-left: 20000"), std::string::npos) << SinkVolume();
    EXPECT_NE(SinkVolume().find("front-right: 40000"), std::string::npos) << SinkVolume();
    mixer->Unmute(0, -1);
    EXPECT_FALSE(mixer->IsMuted(0, -1));
    EXPECT_FALSE(SinkMuted());

    // The server's own change shows in the open mixer once its event has come (a minute at most).
    pulse_->Pactl({"set-sink-mute", "null", "1"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!mixer->IsMuted(0, -1) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(mixer->IsMuted(0, -1));

    // Lines that do not exist.
    for (const auto& [destination, connection] : {std::pair{0, 9}, std::pair{2, -1}, std::pair{-1, -1},
                                                  std::pair{0, -2}}) {
        EXPECT_FALSE(mixer->IsMuted(destination, connection));
        mixer->GetVolume(destination, connection, left, right);
        EXPECT_EQ(left, -1);
        EXPECT_EQ(right, -1);
        mixer->Unmute(destination, connection);
        mixer->SetVolume(destination, connection, 1, 1);
    }
    EXPECT_TRUE(SinkMuted());
    EXPECT_NE(SinkVolume().find("front-left: 20000"), std::string::npos) << SinkVolume();
}

TEST_F(MixerTest, AnIndexPastTheMixersMeansMixerZero) {
    const int count = static_cast<int>(MixerDevices().size());
    Ref<IMixer> beyond(MakeRef<TMixerControl>(count + 7));
    Ref<IMixer> first(MakeRef<TMixerControl>(0));
    EXPECT_EQ(beyond->GetProductName(), first->GetProductName());
    beyond->Mute(0, -1);
    EXPECT_TRUE(first->IsMuted(0, -1));
    auto mute = MakeRef<TUnmuteMixerAction>(&instance_);
    mute->SetDevice(-3);
    mute->Execute(0, 0);
    EXPECT_FALSE(SinkMuted());
}

TEST(MixerActionXmlTest, MissingChildrenKeepTheFieldsAndBadNumbersFailTheLoad) {
    test::TServiceInstance instance;
    const auto load = [&](const std::string& xml) {
        Ref<IXMLDocument> document = ParseXMLDocument(xml);
        auto action = MakeRef<TMuteMixerAction>(&instance);
        action->SetDevice(0);
        action->LoadFromXML(Ref<IXMLNode>(document->GetDocumentElement()));
        return action;
    };
    auto plain = load("<Action/>");
    EXPECT_EQ(plain->GetDevice(), 0);
    EXPECT_EQ(plain->GetDestination(), 0);
    EXPECT_EQ(plain->GetSource(), 0);
    auto full = load("<Action><Device>2</Device><Destination>1</Destination><Source>3</Source>"
                     "<source>9</source></Action>");
    EXPECT_EQ(full->GetDevice(), 2);
    EXPECT_EQ(full->GetDestination(), 1);
    EXPECT_EQ(full->GetSource(), 3);
    EXPECT_THROW(load("<Action><Source>two</Source></Action>"), EConvertError);
}

} // namespace
} // namespace ondavera
