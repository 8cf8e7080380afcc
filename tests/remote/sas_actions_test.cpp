// The console actions, created through the factory as action lists create them, on console
// remotes of the remote controller.

#include "remote/sas_actions.h"

#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "remote/com_port_remote.h"
#include "remote/sas_module.h"
#include "remote/sas_transports.h"
#include "sas_console.h"
#include "sas_wire_remote.h"
#include "serial_fixture.h"
#include "support/fake_engine_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondavera {

namespace {

using test::Bytes;
using test::SASBytes;
using test::TWireSASRemote;

class SASActionsTest : public test::SerialFixture {
protected:
    // The base goes first because it provides instance_, whose factory then receives the console
    // actions.
    void SetUp() override {
        SerialFixture::SetUp();
        instance_.SetEngineInfo(Ref<IEngineInfo>(MakeRef<test::TFakeEngineInfo>(std::vector<int>{1}, 0)));
        RegisterSASActions(instance_.Factory());
    }
    // The consoles are released while the instance they were made with still exists; the base then
    // takes down the rest.
    void TearDown() override {
        first_ = nullptr;
        second_ = nullptr;
        SerialFixture::TearDown();
    }

    // Looks only among the registered action classes, so a class ID has to be registered by SetUp
    // to be found here.
    Ref<IAction> NewAction(const std::string& classID) {
        return Query<IAction>(CreateObjectByClassID(
            &instance_, instance_.GetFactory()->GetClasses(FactoryCategory::IAction), classID));
    }
    // The "Class" attribute picks the action and the element then fills it. Errors raised while
    // loading pass through to the caller, which the range checks at the end rely on.
    Ref<IAction> Reload(const std::string& xml) {
        Ref<IXMLElement> element = ParseXMLDocument(xml)->GetDocumentElement();
        Ref<IAction> action = NewAction(element->GetAttribute("Class"));
        action->LoadFromXML(Ref<IXMLNode>(element));
        return action;
    }
    // A serial command line remote, then two console remotes; CD1 is on fader 5 of the second.
    void AddRemotes() {
        // The serial remote takes position 0 of the controller's list, so list positions and
        // console numbers differ: first_ is at position 1 but is console 0, second_ is at position
        // 2 but is console 1.
        controller_->Add(Ref<IInterface>(MakeRef<TSerialRemote>(&instance_)));
        first_ = MakeRef<TWireSASRemote>(&instance_);
        second_ = MakeRef<TWireSASRemote>(&instance_);
        controller_->Add(Ref<IInterface>(first_));
        controller_->Add(Ref<IInterface>(second_));
        // Acts as the console's report that a source was selected: the name padded with blanks to
        // eight characters, then the fader number. Whatever the remote has written by now is
        // dropped, so that later checks see only the actions' frames.
        second_->Feed(SASBytes(SAS_SOURCE_SELECTED, "CD1     " + Bytes({5})));
        second_->TakeWritten();
    }

    Ref<TWireSASRemote> first_;
    Ref<TWireSASRemote> second_;
};

TEST_F(SASActionsTest, EachActionSendsItsFrameThroughTheNumberedConsole) {
    AddRemotes();
    struct Case {
        std::string classID;
        std::string description;
        std::string sent;
    };
    const Case cases[] = {
        {"SASSetFaderLevel", "Set fader level",
         SASBytes(SAS_SET_FADER_LEVEL, Bytes({5, 0xFA, 0, 25})) + SASBytes(SAS_GET_FADER_LEVEL, Bytes({5}))},
        {"SASSetFaderInputGain", "Set fader input gain",
         SASBytes(SAS_SET_FADER_INPUT_GAIN, Bytes({5, 0xFA})) +
             SASBytes(SAS_GET_FADER_INPUT_GAIN, Bytes({5}))},
        {"SASSetPFLOn", "Turn on PFL", SASBytes(SAS_SET_PRELISTEN1_ON, Bytes({5}))},
        {"SASSetPFLOff", "Turn off PFL", SASBytes(SAS_SET_PRELISTEN1_OFF, Bytes({5}))},
        {"SASSetFaderStartOn", "Turn on fader start button light",
         SASBytes(SAS_SET_FADER_START, Bytes({5, 1}))},
        {"SASSetFaderStartOff", "Turn off fader start button light",
         SASBytes(SAS_SET_FADER_START, Bytes({5, 0}))},
        {"SASSetGPIOn", "Turn on GPI", SASBytes(SAS_SET_GPI, Bytes({11, 1}))},
        {"SASSetGPIOff", "Turn off GPI", SASBytes(SAS_SET_GPI, Bytes({11, 0}))},
    };
    const TFactoryClassList classes = instance_.GetFactory()->GetClasses(FactoryCategory::IAction);
    // Classes and cases are compared by index, so the table must follow the order of registration.
    ASSERT_EQ(classes.size(), std::size(cases));
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(classes[i]->GetClassID(), c.classID);
        EXPECT_EQ(classes[i]->GetClassDescription(), c.description);
        EXPECT_EQ(classes[i]->GetClassCategory(), "SAS");
        Ref<IAction> action = NewAction(c.classID);
        // RemoteID counts console remotes only: 1 is the second of them.
        Query<ISASAction>(action)->SetRemoteID(1);
        // Query gives an empty reference for an interface the action lacks, so one loop body
        // serves all the classes and sets just what each of them has.
        if (Ref<ISASSourceAction> source = Query<ISASSourceAction>(action)) {
            // Lower case on purpose: the console reported "CD1", and the lookup must still find
            // fader 5.
            source->SetSourceName("cd1");
        }
        if (Ref<ISASSourceLevelAction> level = Query<ISASSourceLevelAction>(action)) {
            // Sent as one signed byte: -6 is 256 - 6 = 250, the 0xFA in the expected frames.
            level->SetLevel(-6);
        }
        if (Ref<ISASSetFaderLevelAction> fade = Query<ISASSetFaderLevelAction>(action)) {
            // 1000 ms are 25 units of 40 ms, sent high byte first as 0, 25.
            fade->SetFadeTime(1000);
        }
        if (Ref<ISASSetGPIAction> gpi = Query<ISASSetGPIAction>(action)) {
            // Numbers count from 1 and the wire from 0, so 12 goes out as 11.
            gpi->SetNumber(12);
        }
        action->Execute(0, 0);
        // Taking also empties the buffer, so the copy's frame further down is compared on its own.
        EXPECT_EQ(second_->TakeWritten(), c.sent) << c.classID;
        EXPECT_EQ(first_->TakeWritten(), "") << c.classID;
        // A copy and a reload do the same.
        Ref<IAction> copy = Reload(action->CloneAsAction()->GetXML());
        EXPECT_EQ(copy->GetXML(), action->GetXML());
        copy->Execute(0, 0);
        EXPECT_EQ(second_->TakeWritten(), c.sent) << c.classID;
    }
}

TEST_F(SASActionsTest, FadeTimesCountFortyMillisecondUnits) {
    AddRemotes();
    auto action = Query<ISASSetFaderLevelAction>(NewAction("SASSetFaderLevel"));
    action->SetRemoteID(1);
    action->SetSourceName("CD1");
    // The division rounds down: 39 ms gives 0 units and 40 ms gives 1. The largest value, 65535,
    // gives 1638, which is 6 * 256 + 102 and so needs both bytes.
    for (const auto& [ms, units] :
         std::vector<std::pair<int, int>>{{39, 0}, {40, 1}, {1000, 25}, {65535, 1638}}) {
        action->SetFadeTime(static_cast<std::uint16_t>(ms));
        action->Execute(0, 0);
        // Cuts off the request for the fader level that follows the set frame. The level byte is 0
        // because no level was set.
        EXPECT_EQ(second_->TakeWritten().substr(0, 8),
                  SASBytes(SAS_SET_FADER_LEVEL, Bytes({5, 0, units >> 8, units & 0xFF})))
            << ms;
    }
}

TEST_F(SASActionsTest, FailuresReachTheCaller) {
    auto action = Query<ISASSourceAction>(NewAction("SASSetPFLOn"));
    action->SetSourceName("CD1");
    // No console remote at all, then one too few.
    EXPECT_THROW(
        {
            try {
                action->Execute(0, 0);
            } catch (const EOndavera& e) {
                EXPECT_STREQ(e.what(), "No such item");
                // Thrown again after the text check, because the surrounding EXPECT_THROW has to
                // see the exception too.
                throw;
            }
        },
        EOndavera);
    AddRemotes();
    // The two consoles are numbers 0 and 1, so 2 is just past the last; the serial remote does not
    // help to reach it.
    action->SetRemoteID(2);
    EXPECT_THROW(action->Execute(0, 0), EOndavera);
    // A source the console has not put on a fader.
    action->SetRemoteID(0);
    // Only the second console was told about CD1. Sources are looked up on the addressed console,
    // so the first does not know the name.
    try {
        action->Execute(0, 0);
        ADD_FAILURE() << "executed";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "SAS: Unknown source: \"CD1\"");
    }
    // A console over TCP that is not connected.
    auto tcp = MakeRef<TIPSASRemote>(&instance_);
    // At the front of the list the TCP console becomes number 0, the one a new action addresses,
    // and first_ moves up to 1.
    controller_->Insert(0, Ref<IInterface>(tcp));
    auto gpi = Query<ISASSetGPIAction>(NewAction("SASSetGPIOn"));
    try {
        gpi->Execute(0, 0);
        ADD_FAILURE() << "executed";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "SAS: Not connected");
    }
    // None of the failed actions may have fallen back to another console.
    EXPECT_EQ(first_->TakeWritten() + second_->TakeWritten(), "");
}

TEST_F(SASActionsTest, XMLKeepsWhatIsSetAndDefaultsWhatIsMissing) {
    // A new GPI action writes its number 0 and no remote 0.
    Ref<IAction> gpi = NewAction("SASSetGPIOff");
    // The 0 has to be written: a missing "Number" reads as 1, so leaving it out would change the
    // action on reload.
    EXPECT_EQ(gpi->GetXML(), "<Action Class=\"SASSetGPIOff\"><Number>0</Number></Action>");
    // Without "Number" it is GPI 1; the last of two elements wins; bad text reads as the default.
    EXPECT_EQ(Query<ISASSetGPIAction>(Reload("<Action Class=\"SASSetGPIOn\"/>"))->GetNumber(), 1);
    EXPECT_EQ(Query<ISASSetGPIAction>(
                  Reload("<Action Class=\"SASSetGPIOn\"><Number>3</Number><Number>9</Number></Action>"))
                  ->GetNumber(),
              9);
    EXPECT_EQ(Query<ISASSetGPIAction>(Reload("<Action Class=\"SASSetGPIOn\"><Number>x</Number></Action>"))
                  ->GetNumber(),
              1);
    auto level = Query<ISASSetFaderLevelAction>(NewAction("SASSetFaderLevel"));
    level->SetSourceName("MIC1");
    level->SetLevel(-128);
    // Remote 0, fade time 0 and an empty title are left out. Once set, they appear in a fixed
    // order that does not depend on the order of the setters.
    EXPECT_EQ(level->GetXML(), "<Action Class=\"SASSetFaderLevel\"><SourceName>MIC1</SourceName>"
                               "<Level>-128</Level></Action>");
    level->SetRemoteID(2);
    level->SetFadeTime(500);
    level->SetTitle("Fade in");
    const std::string xml = level->GetXML();
    EXPECT_EQ(xml, "<Action Class=\"SASSetFaderLevel\"><Title>Fade in</Title><RemoteID>2</RemoteID>"
                   "<SourceName>MIC1</SourceName><Level>-128</Level><FadeTime>500</FadeTime></Action>");
    auto back = Query<ISASSetFaderLevelAction>(Reload(xml));
    EXPECT_EQ(back->GetRemoteID(), 2);
    EXPECT_EQ(back->GetLevel(), -128);
    EXPECT_EQ(back->GetFadeTime(), 500);
    EXPECT_EQ(back->GetTitle(), "Fade in");
    // Numbers outside their range fail the load.
    for (const char* bad : {"<Action Class=\"SASSetFaderLevel\"><Level>128</Level></Action>",
                            "<Action Class=\"SASSetFaderLevel\"><FadeTime>65536</FadeTime></Action>",
                            "<Action Class=\"SASSetFaderLevel\"><FadeTime>-1</FadeTime></Action>",
                            "<Action Class=\"SASSetGPIOn\"><Number>256</Number></Action>"}) {
        // Each value lies just outside its type: 128 for a signed byte, 65536 and -1 for an
        // unsigned 16-bit number, 256 for an unsigned byte. Unlike the text "x", which reads as
        // the default, a number out of range raises.
        EXPECT_THROW(Reload(bad), EOndavera) << bad;
    }
}

} // namespace

} // namespace ondavera
