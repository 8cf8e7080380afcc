// The dialogs of the network service, the window-message client and the D.MAX desk, opened
// as the program opens them, registered by their modules.
#include "core/instance/module.h"
#include "core/lists/strings.h"
#include "remote/dmax_remote.h"
#include "remote/network_remote.h"
#include "remote/ui/command_grid.h"
#include "remote/ui/remote_forms.h"
#include "remote/wm_client_remote.h"
#include "remote_ui_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

namespace ondavera {

namespace {

using DeviceFormsTest = test::RemoteModuleFixture;

TEST_F(DeviceFormsTest, TheNetworkDialogStoresThePortAndOnlyATypedPasswordAsItsDigest) {
    Use<TRemObjectsModule>();
    config_->WriteString(ccRemote, "Remote0", "Port", "9300");
    Ref<IRemote> remote = Load("Network");
    ASSERT_TRUE(remote);
    ExpectDialog(Ref<IInterface>(remote), typeid(TRemObjectsRemoteConfigForm), 1);
    // Asks the present remote each time. RoundTrip below assigns another one to remote, and an
    // interface fetched once would still belong to the old one.
    auto net = [&] { return Query<IRemObjectsRemote>(remote); };
    // SetPassword takes the digest itself and stores it as given; turning typed text into a digest
    // is left to the dialog.
    net()->SetPassword("5eb65d433a752f20d1da4eb86c784c8a");

    // A port that is no port keeps the dialog open and stores nothing.
    {
        // The steps run in turn, one for each modal window that comes up: the dialog, the message
        // box over it, then the dialog again, still open after the refusal.
        test::TModalScript script({
            [&](QWidget* w) {
                EXPECT_EQ(w->windowTitle(), "Network Interface Configuration");
                EXPECT_EQ(Child<QLineEdit>(w, "edPort")->text(), "9300");
                EXPECT_EQ(Child<QLineEdit>(w, "edPassword")->echoMode(), QLineEdit::Password);
                test::SaveScreenshot(*w);
                Child<QLineEdit>(w, "edPort")->setText("70000");
                // The click waits until this step has returned. OK opens a message box that runs
                // its own event loop, so a direct click would hold this step while the script has
                // to go on to the next one.
                QTimer::singleShot(0, w, [w] { Click(w, "btnOk"); });
            },
            [&](QWidget* box) { qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click(); },
            [&](QWidget* w) { Click(w, "btnCancel"); },
        });
        // The dialog ends by Cancel, so no change is reported, and the port stays 9300 although
        // 70000 was typed.
        EXPECT_FALSE(ConfigureObject(&instance_, Ref<IInterface>(remote)));
        EXPECT_EQ(script.messages, (std::vector<std::string>{"The TCP port must be a number from 0 to 65535."}));
    }
    EXPECT_EQ(net()->GetPort(), 9300);

    // The digest left as shown stays; a typed password is stored as its digest.
    EXPECT_TRUE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        // The password edit is left alone here. Its content must not be taken for typed text, or
        // the digest would be turned into a digest of itself.
        Child<QLineEdit>(w, "edPort")->setText("9301");
        Click(w, "btnOk");
    }));
    EXPECT_EQ(net()->GetPort(), 9301);
    EXPECT_EQ(net()->GetPassword(), "5eb65d433a752f20d1da4eb86c784c8a");
    EXPECT_TRUE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        Child<QLineEdit>(w, "edPassword")->setText("studio");
        Click(w, "btnOk");
    }));
    // The remote is replaced by one read back from the settings, so the checks below cover what
    // was saved, not just what the dialog set.
    remote = RoundTrip(remote);
    ASSERT_TRUE(remote);
    EXPECT_EQ(net()->GetPort(), 9301);
    EXPECT_EQ(net()->GetPassword(), "c9663e8cff3475ae873fc6cb9c65fd60");
}

TEST_F(DeviceFormsTest, TheWMClientDialogEditsMessagesAndNames) {
    Use<TWMClientModule>();
    config_->WriteString(ccRemote, "Remote0", "WindowName", "Server");
    Ref<IRemote> remote = Load("WMClient");
    ASSERT_TRUE(remote);
    ExpectDialog(Ref<IInterface>(remote), typeid(TWMClientRemoteConfigForm), 1);
    auto wm = [&] { return Query<IWMClientRemote>(remote); };
    // An entry is a key and a command joined by "=". The key is the input and the value joined by
    // an underscore, so input 1 with value 0 gives "1_0".
    wm()->GetMessages()->Add("1_1=PLAYLIST 1 NEXT");

    // Cancel must throw the edit away: the window name stays "Server", here and after the round
    // trip at the end.
    EXPECT_FALSE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        Child<QLineEdit>(w, "edWindowName")->setText("Other");
        Click(w, "btnCancel");
    }));
    EXPECT_EQ(wm()->GetWindowName(), "Server");

    EXPECT_TRUE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "WMClient Configuration");
        auto* grid = Child<TCommandGrid>(w, "vleMessages");
        auto* add = Child<QPushButton>(w, "btnAdd");
        // A failed ASSERT leaves just this lambda, not the test around it.
        ASSERT_EQ(grid->rowCount(), 1);
        EXPECT_EQ(grid->Key(0), "1_1");
        EXPECT_EQ(grid->Command(0), "PLAYLIST 1 NEXT");
        // The button needs both the input and the value; with one of them filled it stays
        // disabled.
        EXPECT_FALSE(add->isEnabled());
        Child<QLineEdit>(w, "edInput")->setText("1");
        EXPECT_FALSE(add->isEnabled());
        Child<QLineEdit>(w, "edValue")->setText("1");
        EXPECT_TRUE(add->isEnabled());
        Click(w, "btnAdd");
        // Input 1 and value 1 give the key "1_1", which the grid has already, so no second row is
        // added.
        EXPECT_EQ(grid->rowCount(), 1);
        Child<QLineEdit>(w, "edValue")->setText("0");
        Click(w, "btnAdd");
        ASSERT_EQ(grid->rowCount(), 2);
        // The added row becomes the current one, ready for its command to be chosen.
        EXPECT_EQ(grid->currentRow(), 1);
        // Column 1 holds a combo box in each row. cellWidget returns it as a plain QWidget, hence
        // the cast, and setEditText puts in the command as if typed.
        static_cast<QComboBox*>(grid->cellWidget(1, 1))->setEditText("PLAYLIST 1 STOP");
        test::SaveScreenshot(*w, "messages");
        Child<QTabWidget>(w, "pcMain")->setCurrentIndex(1);
        Child<QLineEdit>(w, "edRegister")->setText("REG");
        Child<QLineEdit>(w, "edUnregister")->setText("UNREG");
        Child<QLineEdit>(w, "edSetOutput")->setText("OUT");
        test::SaveScreenshot(*w, "settings");
        Click(w, "btnOk");
    }));
    remote = RoundTrip(remote);
    ASSERT_TRUE(remote);
    EXPECT_EQ(wm()->GetWindowName(), "Server");
    EXPECT_EQ(wm()->GetRegisterMessage(), "REG");
    EXPECT_EQ(wm()->GetUnregisterMessage(), "UNREG");
    EXPECT_EQ(wm()->GetSetOutputMessage(), "OUT");
    ASSERT_EQ(wm()->GetMessages()->GetCount(), 2);
    // The new message stands after the old one, in the order of the grid rows.
    EXPECT_EQ(wm()->GetMessages()->GetItem(1), "1_0=PLAYLIST 1 STOP");
}

TEST_F(DeviceFormsTest, TheDMAXDialogHasSixChannelPagesBeforeThePort) {
    Use<TDMAXModule>();
    Ref<IRemote> remote = Load("DMAX");
    ASSERT_TRUE(remote);
    ExpectDialog(Ref<IInterface>(remote), typeid(TDMAXRemoteConfigForm), 2);
    auto dmax = [&] { return Query<IDMAXRemote>(remote); };
    // Channels count from 1 and grid rows from 0: channel 5 is found in row 4, and the last row,
    // 31, has the key 32.
    dmax()->SetFaderOn(5, "PLAYLIST 1 PLAY");

    EXPECT_TRUE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "D.MAX Interface Configuration");
        auto* pages = Child<QTabWidget>(w, "pcMain");
        QStringList captions;
        for (int i = 0; i < pages->count(); ++i) {
            captions << pages->tabText(i);
        }
        // The pages of the desk's own commands come first and the port's page last, with the first
        // page open.
        EXPECT_EQ(captions, (QStringList{"Fader On", "Fader Off", "PFL On", "PFL Off", "Next On", "Next Off",
                                         "Serial Port Setup"}));
        EXPECT_EQ(pages->currentIndex(), 0);
        auto* faderOn = Child<TCommandGrid>(w, "vleFaderOn");
        ASSERT_EQ(faderOn->rowCount(), 32);
        EXPECT_EQ(faderOn->Key(31), "32");
        EXPECT_EQ(faderOn->Command(4), "PLAYLIST 1 PLAY");
        test::SaveScreenshot(*w);
        // An emptied command must clear the one set before: after the round trip channel 5 reads
        // back as empty, not as "PLAYLIST 1 PLAY".
        static_cast<QComboBox*>(faderOn->cellWidget(4, 1))->setEditText("");
        auto* nextOff = Child<TCommandGrid>(w, "vleNextOff");
        // Sets the last row of the last command page, which checks that the far end of the lists
        // is stored too: row 31 comes back as channel 32.
        static_cast<QComboBox*>(nextOff->cellWidget(31, 1))->setEditText("PLAYLIST 2 NEXT");
        Click(w, "btnOk");
    }));
    remote = RoundTrip(remote);
    ASSERT_TRUE(remote);
    EXPECT_EQ(dmax()->GetFaderOn(5), "");
    EXPECT_EQ(dmax()->GetNextOff(32), "PLAYLIST 2 NEXT");
}

} // namespace

} // namespace ondavera
