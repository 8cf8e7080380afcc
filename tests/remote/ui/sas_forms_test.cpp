// The console dialogs opened as the program opens them, registered by the console module.
#include "remote/ui/sas_forms.h"

#include "core/instance/module.h"
#include "core/lists/strings.h"
#include "remote/midi_remote.h"
#include "remote/sas_actions.h"
#include "remote/sas_module.h"
#include "remote/sas_transports.h"
#include "remote/ui/remote_forms.h"
#include "remote_ui_fixture.h"
#include "support/fake_engine_info.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>


namespace ondavera {

namespace {

// Tests the console actions and remotes with the console module loaded. Actions are created by
// class ID through the factory, remotes either directly or from the settings, and each dialog is
// then driven by a script and its object read back.
class SASFormsTest : public test::RemoteModuleFixture {
protected:
    void SetUp() override {
        RemoteModuleFixture::SetUp();
        // Two playlists, the first with 2 players and the second with 3. The player page of the
        // TCP dialog builds its tabs from these counts.
        instance_.SetEngineInfo(Ref<IEngineInfo>(MakeRef<test::TFakeEngineInfo>(std::vector<int>{2, 3}, 0)));
        Use<TSASModule>();
    }
    Ref<IAction> NewAction(const std::string& classID) {
        // Goes through the factory, so an action the module failed to register is noticed here
        // rather than hidden by a direct construction.
        return Query<IAction>(CreateObjectByClassID(
            &instance_, instance_.GetFactory()->GetClasses(FactoryCategory::IAction), classID));
    }
    // A MIDI remote, then a serial and a TCP console remote; the TCP one knows the source CD1.
    void AddRemotes() {
        // The MIDI remote comes first on purpose. It shifts the console remotes to controller
        // positions 1 and 2, while their identifiers must still be 0 and 1.
        controller_->Add(Ref<IInterface>(MakeRef<TMidiRemote>(&instance_)));
        controller_->Add(Ref<IInterface>(MakeRef<TSerialSASRemote>(&instance_)));
        auto tcp = MakeRef<TIPSASRemote>(&instance_);
        auto others = TStringsAdapter::Create();
        others->Add("CD1");
        tcp->SetOtherSources(others);
        controller_->Add(Ref<IInterface>(tcp));
    }
    static QStringList Items(QComboBox* box) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i) {
            items.append(box->itemText(i));
        }
        return items;
    }
};

TEST_F(SASFormsTest, EachActionAndRemoteOpensItsMostSpecificDialog) {
    // The expected priority is higher for the dialogs with more to set: 5 for the fader level, 4
    // for the input gain and 3 for a plain source or GPI.
    const struct {
        const char* classID;
        const std::type_info& dialog;
        int priority;
    } cases[] = {
        {"SASSetFaderLevel", typeid(TSASSetFaderLevelActionConfigForm), 5},
        {"SASSetFaderInputGain", typeid(TBaseSASSourceLevelActionConfigForm), 4},
        {"SASSetPFLOn", typeid(TBaseSASSourceActionConfigForm), 3},
        {"SASSetFaderStartOff", typeid(TBaseSASSourceActionConfigForm), 3},
        {"SASSetGPIOn", typeid(TBaseSASSetGPIActionConfigForm), 3},
        {"SASSetGPIOff", typeid(TBaseSASSetGPIActionConfigForm), 3},
    };
    for (const auto& c : cases) {
        // Adds the class ID to a failure, since the cases share the same checks.
        SCOPED_TRACE(c.classID);
        Ref<IAction> action = NewAction(c.classID);
        ASSERT_TRUE(action);
        ExpectDialog(Ref<IInterface>(action), c.dialog, c.priority);
    }
    ExpectDialog(Ref<IInterface>(MakeRef<TSerialSASRemote>(&instance_)), typeid(TSerialSASRemoteConfigForm), 2);
    ExpectDialog(Ref<IInterface>(MakeRef<TIPSASRemote>(&instance_)), typeid(TIPSASRemoteConfigForm), 2);
}

TEST_F(SASFormsTest, TheRemoteListCountsConsoleRemotesOnly) {
    AddRemotes();
    Ref<IAction> action = NewAction("SASSetPFLOn");
    auto pfl = Query<ISASSourceAction>(action);
    // No remote lists "MIC1", so it stands for a name typed by hand, which the dialog must show
    // and keep.
    pfl->SetSourceName("MIC1");

    EXPECT_FALSE(Configure(Ref<IInterface>(action), [&](QWidget* w) {
        auto* remotes = Child<QComboBox>(w, "cbSASRemote");
        // Three remotes are loaded but two are listed. Labels count from 1 while the stored
        // identifier counts from 0, so "Remote 2" is stored as 1.
        EXPECT_EQ(Items(remotes), (QStringList{"Remote 1", "Remote 2"}));
        EXPECT_EQ(remotes->currentIndex(), 0);
        EXPECT_EQ(Child<QComboBox>(w, "cbSourceName")->currentText(), "MIC1");
        remotes->setCurrentIndex(1);
        Click(w, "btnCancel");
    }));
    EXPECT_EQ(pfl->GetRemoteID(), 0);

    EXPECT_TRUE(Configure(Ref<IInterface>(action), [&](QWidget* w) {
        auto* remotes = Child<QComboBox>(w, "cbSASRemote");
        auto* source = Child<QComboBox>(w, "cbSourceName");
        auto* ok = Child<QPushButton>(w, "btnOk");
        // The first console remote, the serial one, has no other sources, so the list is empty
        // even though the field shows a name.
        EXPECT_EQ(source->count(), 0);
        remotes->setCurrentIndex(1);
        // The list is the chosen remote's; the typed name stays.
        EXPECT_EQ(Items(source), QStringList{"CD1"});
        EXPECT_EQ(source->currentText(), "MIC1");
        // OK is disabled while the source name is empty and enabled again as soon as one is chosen
        // from the list.
        source->setEditText("");
        EXPECT_FALSE(ok->isEnabled());
        source->setCurrentIndex(0);
        EXPECT_TRUE(ok->isEnabled());
        Child<QTabWidget>(w, "pcMain")->setCurrentIndex(0);
        test::SaveScreenshot(*w);
        Child<QTabWidget>(w, "pcMain")->setCurrentIndex(1);
        test::SaveScreenshot(*w, "options");
        Click(w, "btnOk");
    }));
    EXPECT_EQ(pfl->GetRemoteID(), 1);
    EXPECT_EQ(pfl->GetSourceName(), "CD1");

    // An identifier beyond the console remotes shows the last one; OK stores its position.
    pfl->SetRemoteID(3);
    EXPECT_TRUE(Configure(Ref<IInterface>(action), [&](QWidget* w) {
        EXPECT_EQ(Child<QComboBox>(w, "cbSASRemote")->currentText(), "Remote 2");
        Click(w, "btnOk");
    }));
    EXPECT_EQ(pfl->GetRemoteID(), 1);
}

TEST_F(SASFormsTest, WithoutAConsoleRemoteTheDefaultRemoteStoresZero) {
    Ref<IAction> action = NewAction("SASSetFaderLevel");
    auto fader = Query<ISASSetFaderLevelAction>(action);
    // An identifier that matches nothing, as no remote has been added. The dialog offers only
    // "Default remote" and OK stores 0 for it.
    fader->SetRemoteID(2);
    fader->SetSourceName("CD1");
    fader->SetLevel(-20);
    fader->SetFadeTime(400);
    EXPECT_TRUE(Configure(Ref<IInterface>(action), [&](QWidget* w) {
        EXPECT_EQ(Items(Child<QComboBox>(w, "cbSASRemote")), QStringList{"Default remote"});
        EXPECT_EQ(Child<QComboBox>(w, "cbSourceName")->count(), 0);
        // The stored level and fade time must be shown unchanged before new ones are set, which
        // covers both directions between action and dialog.
        EXPECT_EQ(Child<QSpinBox>(w, "udLevel")->value(), -20);
        EXPECT_EQ(Child<QSpinBox>(w, "udFadeTime")->value(), 400);
        Child<QSpinBox>(w, "udLevel")->setValue(6);
        // Checks that the spin box takes 32767 without clamping and that the action returns it.
        Child<QSpinBox>(w, "udFadeTime")->setValue(32767);
        Child<QTabWidget>(w, "pcMain")->setCurrentIndex(0);
        test::SaveScreenshot(*w);
        Click(w, "btnOk");
    }));
    EXPECT_EQ(fader->GetRemoteID(), 0);
    EXPECT_EQ(fader->GetLevel(), 6);
    EXPECT_EQ(fader->GetFadeTime(), 32767);
}

TEST_F(SASFormsTest, TheGPINumberOpensWithinOneToSixtyFour) {
    Ref<IAction> action = NewAction("SASSetGPIOn");
    auto gpi = Query<ISASSetGPIAction>(action);
    // Pairs of stored and shown numbers. 0 is raised to 1 and 200 is lowered to 64, while 64 and 7
    // already fit.
    for (const auto& [stored, shown] : {std::pair{0, 1}, {200, 64}, {64, 64}, {7, 7}}) {
        gpi->SetNumber(static_cast<std::uint8_t>(stored));
        // The init-capture gives the lambda its own copy of shown, because C++17 does not let a
        // lambda capture a structured binding directly.
        EXPECT_TRUE(Configure(Ref<IInterface>(action), [&, shown = shown](QWidget* w) {
            EXPECT_EQ(Child<QSpinBox>(w, "udNumber")->value(), shown);
            if (shown == 7) {
                test::SaveScreenshot(*w);
            }
            Click(w, "btnOk");
        }));
        // OK alone writes the clamped number back, so a stored 0 ends as 1 and 200 as 64.
        EXPECT_EQ(gpi->GetNumber(), shown);
    }
}

// Opens the editor of a GPI cell, types `text` and ends with `key`.
void EditCell(QTableWidget* grid, int row, int column, const QString& text, Qt::Key key) {
    grid->setCurrentCell(row, column);
    grid->editItem(grid->item(row, column));
    // Lets the grid finish opening the editor before it is looked up by name.
    QApplication::processEvents();
    auto* box = grid->findChild<QComboBox*>("cbEditLink");
    ASSERT_NE(box, nullptr);
    // Selects the old text so that the typed text replaces it instead of being added to it.
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), text);
    QTest::keyClick(box->lineEdit(), key);
    QApplication::processEvents();
    // The view releases a closed editor with a deferred delete, which processEvents may leave
    // pending. Forcing it keeps the next findChild from returning the old editor.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(SASFormsTest, TheTCPDialogEditsGPIsPlayersAndSourcesAndOnlyOKStoresThem) {
    config_->WriteString(ccRemote, "Remote0", "Type", "IPSAS");
    config_->WriteString(ccRemote, "Remote0", "Host", "console.local");
    config_->WriteInteger(ccRemote, "Remote0", "Port", 1300);
    controller_->LoadConfig();
    ASSERT_EQ(controller_->GetCount(), 1);
    Ref<IRemote> remote = controller_->GetItem(0);
    // Both lambdas query the remote on each call, so they follow the variable when it is replaced
    // by the reloaded copy below.
    auto sas = [&] { return Query<ISASRemote>(remote); };
    auto ip = [&] { return Query<IIPSASRemote>(remote); };
    // GPI numbers count from 1, playlists and players from 0. GPI 1 is therefore grid row 0, and
    // the pair 1, 2 is shown as "Playlist 2", "Player 3".
    sas()->SetGPIOnCommand(1, "ON AIR");
    sas()->SetPlayerSourceName(1, 2, "PLAYER3");
    sas()->SetPlayerGPI(1, 2, 12);

    EXPECT_FALSE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "SAS Configuration");
        EXPECT_EQ(Child<QLineEdit>(w, "edHost")->text(), "console.local");
        EXPECT_EQ(Child<QLineEdit>(w, "edPort")->text(), "1300");
        test::SaveScreenshot(*w);
        // Edits on two different pages before Cancel; neither the host nor the grid command may
        // reach the remote.
        Child<QLineEdit>(w, "edHost")->setText("other");
        Child<QTableWidget>(w, "tvGPI")->item(0, 1)->setText("PFL PLAY");
        Click(w, "btnCancel");
    }));
    EXPECT_EQ(ip()->GetHost(), "console.local");
    EXPECT_EQ(sas()->GetGPIOnCommand(1), "ON AIR");

    EXPECT_TRUE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        auto* pages = Child<QTabWidget>(w, "pcMain");
        auto* grid = Child<QTableWidget>(w, "tvGPI");
        pages->setCurrentIndex(1);
        ASSERT_EQ(grid->rowCount(), 64);
        EXPECT_EQ(grid->item(63, 0)->text(), "64");
        EXPECT_EQ(grid->item(0, 1)->text(), "ON AIR");
        // The number column is only a label; the command columns beside it are the ones that can
        // be edited.
        EXPECT_FALSE(grid->item(0, 0)->flags() & Qt::ItemIsEditable);
        // Escape leaves the cell; Enter stores what was typed.
        EditCell(grid, 0, 1, "PLAYLIST 1 STOP", Qt::Key_Escape);
        EXPECT_EQ(grid->item(0, 1)->text(), "ON AIR");
        // Row 4, column 2 is the off command of GPI 5. Column 1 holds the on commands.
        EditCell(grid, 4, 2, "PLAYLIST 1 NEXT", Qt::Key_Return);
        EXPECT_EQ(grid->item(4, 2)->text(), "PLAYLIST 1 NEXT");
        test::SaveScreenshot(*w, "gpi");

        pages->setCurrentIndex(2);
        auto* playlists = Child<QTabBar>(w, "tcPlaylist");
        auto* players = Child<QTabBar>(w, "tcPlayer");
        auto* source = Child<QLineEdit>(w, "edPlayerSourceName");
        auto* gpo = Child<QSpinBox>(w, "udPlayerGPI");
        auto* options = Child<QListWidget>(w, "clbPlayerOptions");
        EXPECT_EQ(playlists->count(), 2);
        EXPECT_EQ(playlists->tabText(1), "Playlist 2");
        EXPECT_EQ(players->count(), 2);
        EXPECT_EQ(source->maxLength(), 8);
        EXPECT_EQ(gpo->maximum(), 64);
        playlists->setCurrentIndex(1);
        // Choosing the second playlist rebuilds the player tabs from its own count, from 2 to 3.
        EXPECT_EQ(players->count(), 3);
        EXPECT_EQ(players->tabText(2), "Player 3");
        players->setCurrentIndex(2);
        EXPECT_EQ(source->text(), "PLAYER3");
        EXPECT_EQ(gpo->value(), 12);
        EXPECT_EQ(options->item(0)->checkState(), Qt::Checked);
        // Changed together with the GPI number before the player is switched, so both must come
        // back when player 3 is shown again.
        options->item(1)->setCheckState(Qt::Unchecked);
        gpo->setValue(13);
        // Each player keeps what was typed for it while another is shown.
        players->setCurrentIndex(0);
        // Typed as key events for player 1 of the second playlist, which the reloaded remote must
        // return as player 0.
        source->clear();
        QTest::keyClicks(source, "CD1");
        players->setCurrentIndex(2);
        EXPECT_EQ(source->text(), "PLAYER3");
        EXPECT_EQ(gpo->value(), 13);
        EXPECT_EQ(options->item(1)->checkState(), Qt::Unchecked);
        test::SaveScreenshot(*w, "players");

        pages->setCurrentIndex(3);
        // Six lines of which three hold a name. The others are empty or contain only spaces, and
        // both kinds must be left out.
        Child<QPlainTextEdit>(w, "memOtherSources")->setPlainText("MIC1\n\n\nMIC2\n   \nPHONE");
        test::SaveScreenshot(*w, "other-sources");
        Child<QLineEdit>(w, "edPort")->setText("18a12");
        Click(w, "btnOk");
    }));
    // "18a12" is not a number. The remote ends with 18512 rather than the 1300 it was loaded with,
    // and the reload below keeps it.
    EXPECT_EQ(ip()->GetPort(), 18512);

    // From here on the values are read from a remote rebuilt from the settings, so an edit that
    // reached the object but was not saved would fail.
    remote->SaveConfig("Remote0");
    controller_->Clear();
    controller_->LoadConfig();
    ASSERT_EQ(controller_->GetCount(), 1);
    remote = controller_->GetItem(0);
    EXPECT_EQ(ip()->GetHost(), "console.local");
    EXPECT_EQ(ip()->GetPort(), 18512);
    // Still the first command, because the text typed over it was ended with Escape.
    EXPECT_EQ(sas()->GetGPIOnCommand(1), "ON AIR");
    EXPECT_EQ(sas()->GetGPIOffCommand(5), "PLAYLIST 1 NEXT");
    EXPECT_EQ(sas()->GetPlayerSourceName(1, 0), "CD1");
    EXPECT_EQ(sas()->GetPlayerSourceName(1, 2), "PLAYER3");
    EXPECT_EQ(sas()->GetPlayerGPI(1, 2), 13);
    // The result of clearing item 1 in the options list, kept for this player through save and
    // load.
    EXPECT_EQ(sas()->GetPlayerOptions(1, 2), TSASPlayerOptions{1});
    // Blank lines are dropped, so the sources after them survive the next load.
    const Ref<IStrings> others = sas()->GetOtherSources();
    // Three entries at positions 0 to 2 without gaps, in the order in which they were typed.
    ASSERT_EQ(others->GetCount(), 3);
    EXPECT_EQ(others->GetItem(0), "MIC1");
    EXPECT_EQ(others->GetItem(1), "MIC2");
    EXPECT_EQ(others->GetItem(2), "PHONE");
}

TEST_F(SASFormsTest, TheSerialDialogListsTheManagersPorts) {
    test::TPty first;
    test::TPty second;
    UsePorts(first, second);
    config_->WriteString(ccRemote, "Remote0", "Type", "SerialSAS");
    // COM9 is not among the ports found, so the dialog opens on the first one, COM1.
    config_->WriteString(ccRemote, "Remote0", "Port", "COM9");
    controller_->LoadConfig();
    ASSERT_EQ(controller_->GetCount(), 1);
    Ref<IRemote> remote = controller_->GetItem(0);
    EXPECT_TRUE(Configure(Ref<IInterface>(remote), [&](QWidget* w) {
        auto* port = Child<QComboBox>(w, "cbPort");
        EXPECT_FALSE(port->isEditable());
        EXPECT_EQ(Items(port), (QStringList{"COM1", "COM2"}));
        EXPECT_EQ(port->currentText(), "COM1");
        test::SaveScreenshot(*w);
        // Selects the port that is neither stored nor shown at first, so "COM2" in the settings
        // can only come from this choice.
        port->setCurrentIndex(1);
        Click(w, "btnOk");
    }));
    remote->SaveConfig("Remote0");
    EXPECT_EQ(config_->ReadString(ccRemote, "Remote0", "Port", ""), "COM2");
}

} // namespace

} // namespace ondavera
