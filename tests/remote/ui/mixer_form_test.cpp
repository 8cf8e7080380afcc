// The mixer action dialog on the lines of a real PulseAudio server's null sink, reached
// through ALSA's pulse plugin.
#include "core/instance/module.h"
#include "remote/mixer_actions.h"
#include "remote/mixer_control.h"
#include "remote/ui/remote_forms.h"
#include "remote_ui_fixture.h"
#include "support/pulse_server.h"

#include <QComboBox>
#include <QTabWidget>

namespace ondavera {

namespace {

// Runs the mixer action dialog against device names and source lines read from the live server.
// The server is static, so it starts once for the suite and its start result is kept in up_ for
// the test to assert on.
class MixerFormTest : public test::RemoteUiFixture {
protected:
    static void SetUpTestSuite() {
        pulse_ = new test::TPulseServer;
        up_ = pulse_->Start();
    }
    static void TearDownTestSuite() {
        delete pulse_;
        pulse_ = nullptr;
    }
    static QStringList Items(QComboBox* list) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i) {
            items << list->itemText(i);
        }
        return items;
    }

    static test::TPulseServer* pulse_;
    static bool up_;
};

test::TPulseServer* MixerFormTest::pulse_ = nullptr;
bool MixerFormTest::up_ = false;

TEST_F(MixerFormTest, TheDialogListsTheMixerLinesAndStoresAllChannelsAsMinusOne) {
    ASSERT_TRUE(up_) << "PulseAudio did not start";
    const std::vector<std::string> devices = MixerDevices();
    ASSERT_FALSE(devices.empty());
    InstallRemoteWindows();
    Ref<IModule> module(MakeRef<TWindowsMixerModule>(&instance_));
    module->Initialize();
    auto action = MakeRef<TMuteMixerAction>(&instance_);
    // 99 lies beyond the device list, so the dialog has to fall back to an entry that exists. -1
    // as the source stands for all channels.
    action->SetDevice(99);
    action->SetDestination(0);
    action->SetSource(-1);
    // Opens the last device, the same one the dialog falls back to for 99, so its source names can
    // be compared with the combo box.
    auto mixer = MakeRef<TMixerControl>(static_cast<int>(devices.size()) - 1);
    const std::vector<std::string> sources = mixer->GetSourceNames(0);
    ASSERT_FALSE(sources.empty());

    EXPECT_FALSE(Configure(Ref<IInterface>(action), [&](QWidget* w) {
        EXPECT_EQ(typeid(*w), typeid(TMixerActionConfigForm));
        EXPECT_EQ(Child<QTabWidget>(w, "pcMain")->tabText(0), "Mixer");
        auto* device = Child<QComboBox>(w, "cbDevice");
        EXPECT_EQ(device->count(), static_cast<int>(devices.size()));
        // A device beyond the list shows the last one.
        EXPECT_EQ(device->currentIndex(), device->count() - 1);
        EXPECT_EQ(Items(Child<QComboBox>(w, "cbDestination")), (QStringList{"Playback", "Capture"}));
        auto* source = Child<QComboBox>(w, "cbSource");
        EXPECT_EQ(source->currentText(), "(All channels)");
        // One entry more than the mixer has sources: index 0 is "(All channels)", so source n sits
        // at index n + 1.
        EXPECT_EQ(source->count(), static_cast<int>(sources.size()) + 1);
        EXPECT_EQ(source->itemText(1).toStdString(), sources[0]);
        test::SaveScreenshot(*w);
        source->setCurrentIndex(1);
        Click(w, "btnCancel");
    }));
    // Cancel must drop both the new source and the device the dialog had corrected on screen; 99
    // is still stored.
    EXPECT_EQ(action->GetSource(), -1);
    EXPECT_EQ(action->GetDevice(), 99);

    EXPECT_TRUE(Configure(Ref<IInterface>(action), [&](QWidget* w) {
        Child<QComboBox>(w, "cbSource")->setCurrentIndex(1);
        Click(w, "btnOk");
    }));
    // OK stores what is shown, so the device becomes the last index although nobody touched that
    // box. Source index 1 becomes 0.
    EXPECT_EQ(action->GetDevice(), static_cast<int>(devices.size()) - 1);
    EXPECT_EQ(action->GetDestination(), 0);
    EXPECT_EQ(action->GetSource(), 0);

    // Another destination starts again at "(All channels)".
    EXPECT_TRUE(Configure(Ref<IInterface>(action), [&](QWidget* w) {
        auto* destination = Child<QComboBox>(w, "cbDestination");
        destination->setCurrentIndex(1);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // test sends the signal itself.
        emit destination->activated(1);
        EXPECT_EQ(Child<QComboBox>(w, "cbSource")->currentIndex(), 0);
        Click(w, "btnOk");
    }));
    EXPECT_EQ(action->GetDestination(), 1);
    // The source was 0 before this dialog; the reset to index 0 is stored as -1.
    EXPECT_EQ(action->GetSource(), -1);
    module->Finalize();
}

} // namespace

} // namespace ondavera
