// The dialogs of the core remotes opened as the program opens them, and local hotkeys on
// real key events.
#include "remote/ui/remote_forms.h"

#include "core/instance/module.h"
#include "remote/com_port_remote.h"
#include "remote/core_remote_module.h"
#include "remote/hotkey_remote.h"
#include "remote/ui/key_codes.h"
#include "remote_ui_fixture.h"
#include "serial_fixture.h"

#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableWidget>


namespace ondavera {

namespace {

constexpr int kF5 = 116;
// The Ctrl flag 0x4000 added to the key code: 16384 + 116 = 16500.
constexpr int kCtrlF5 = 16500;

// Each test gets the core remote module initialized on top of the base fixture. Most of them write
// a Remote0 section, load it through the controller, drive the dialog with a script and then read
// the remote back.
class RemoteFormsTest : public test::RemoteUiFixture {
protected:
    void SetUp() override {
        RemoteUiFixture::SetUp();
        InstallRemoteWindows();
        module_ = Ref<IModule>(MakeRef<TCoreRemoteModule>(&instance_));
        module_->Initialize();
    }
    // The module is finalized while the controller and logger are still set on the instance; the
    // base class takes those away afterwards.
    void TearDown() override {
        module_->Finalize();
        RemoteUiFixture::TearDown();
    }
    // A remote as the settings of section Remote0 make it.
    Ref<IRemote> Load() {
        controller_->LoadConfig();
        // EXPECT is used because gtest's ASSERT macros cannot return from a function with a
        // result. With nothing loaded the caller gets null and has to assert on it.
        EXPECT_EQ(controller_->GetCount(), 1);
        return controller_->GetCount() > 0 ? controller_->GetItem(0) : nullptr;
    }
    // A fresh copy of the remote from what it saved.
    Ref<IRemote> RoundTrip(const Ref<IRemote>& remote) {
        // Save has to come before Clear, since the settings are the only source for the new copy.
        remote->SaveConfig("Remote0");
        controller_->Clear();
        return Load();
    }
    // Gives each table row as "key=command". The key text is an item in column 0, while the
    // command is read from a combo box set as the cell widget of column 1.
    static std::vector<std::string> Rows(QWidget* dialog) {
        auto* table = Child<QTableWidget>(dialog, "vleKeys");
        std::vector<std::string> rows;
        for (int row = 0; row < table->rowCount(); ++row) {
            auto* command = static_cast<QComboBox*>(table->cellWidget(row, 1));
            rows.push_back((table->item(row, 0)->text() + "=" + command->currentText()).toStdString());
        }
        return rows;
    }

    Ref<IModule> module_;
};

TEST_F(RemoteFormsTest, TheModuleRegistersItsRemotesThenTheirDialogsByPriority) {
    std::vector<std::string> remotes;
    for (const Ref<IFactoryClass>& cls : instance_.Factory().GetClasses(FactoryCategory::IRemote)) {
        remotes.push_back(cls->GetClassID());
    }
    // The comparison covers order as well as content, so registering the same remotes in another
    // order fails here.
    EXPECT_EQ(remotes, (std::vector<std::string>{"Hotkeys", "SystemHotkeys", "Serial"}));
    // Two adapters serve three remotes, because both hotkey remotes open the same dialog class.
    EXPECT_EQ(instance_.Factory().GetClasses(FactoryCategory::IConfigFormAdapter).size(), 2u);

    struct TCase {
        Ref<IInterface> object;
        const std::type_info& dialog;
    };
    const TCase cases[] = {
        {Ref<IInterface>(MakeRef<THotkeyRemote>(&instance_)), typeid(TBaseHotkeyRemoteConfigForm)},
        {Ref<IInterface>(MakeRef<TSystemHotkeyRemote>(&instance_)), typeid(TBaseHotkeyRemoteConfigForm)},
        {Ref<IInterface>(MakeRef<TSerialRemote>(&instance_)), typeid(TBaseComPortRemoteConfigForm)},
    };
    for (const TCase& c : cases) {
        Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(&instance_, c.object);
        ASSERT_TRUE(adapter);
        EXPECT_EQ(adapter->GetPriority(c.object), 1);
        // Created without a parent, so nothing else deletes the form and the loop does it after
        // checking its exact type.
        TBaseConfigForm* form = adapter->CreateEmbedded(nullptr, &instance_, c.object);
        EXPECT_EQ(typeid(*form), c.dialog);
        delete form;
    }
}

TEST_F(RemoteFormsTest, TheSerialDialogListsTheManagersPortsAndStoresTheChoice) {
    test::TPty first;
    test::TPty second;
    // The ports must be in place before the dialog opens, because its list comes from the manager
    // set here.
    UsePorts(first, second);
    config_->WriteString(ccRemote, "Remote0", "Type", "Serial");
    config_->WriteString(ccRemote, "Remote0", "Port", "COM2");
    Ref<IRemote> remote = Load();
    ASSERT_TRUE(remote);
    // Captures the variable by reference, so after remote is replaced by a reloaded copy the same
    // call reads the new one.
    auto port = [&] { return Query<IComPortRemote>(remote)->GetPortName(); };

    EXPECT_FALSE(Configure(remote, [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Serial Port Configuration");
        auto* cbPort = Child<QComboBox>(w, "cbPort");
        EXPECT_FALSE(cbPort->isEditable());
        ASSERT_EQ(cbPort->count(), 2);
        EXPECT_EQ(cbPort->itemText(0), "COM1");
        EXPECT_EQ(cbPort->currentText(), "COM2");
        EXPECT_EQ(Child<QTabWidget>(w, "pcMain")->tabText(0), "Serial Port Setup");
        test::SaveScreenshot(*w);
        // The choice is really changed before Cancel; otherwise an unchanged "COM2" would prove
        // nothing.
        cbPort->setCurrentIndex(0);
        Click(w, "btnCancel");
    }));
    EXPECT_EQ(port(), "COM2");

    EXPECT_TRUE(Configure(remote, [&](QWidget* w) {
        Child<QComboBox>(w, "cbPort")->setCurrentIndex(0);
        Click(w, "btnOk");
    }));
    EXPECT_EQ(port(), "COM1");
    remote = RoundTrip(remote);
    EXPECT_EQ(port(), "COM1");

    // A port that was not probed shows the first one, and OK moves the remote there.
    Query<IComPortRemote>(remote)->SetPortName("COM9");
    EXPECT_TRUE(Configure(remote, [&](QWidget* w) {
        EXPECT_EQ(Child<QComboBox>(w, "cbPort")->currentText(), "COM1");
        Click(w, "btnOk");
    }));
    EXPECT_EQ(port(), "COM1");
}

TEST_F(RemoteFormsTest, TheHotkeyDialogEditsTheTableAndOnlyOKStoresIt) {
    config_->WriteString(ccRemote, "Remote0", "Type", "Hotkeys");
    config_->WriteString(ccRemote, "Remote0", "Key0", "116");
    config_->WriteString(ccRemote, "Remote0", "Action0", "PLAYLIST 1 NEXT");
    config_->WriteString(ccRemote, "Remote0", "Key1", "16500");
    config_->WriteString(ccRemote, "Remote0", "Action1", "PFL PLAY");
    Ref<IRemote> remote = Load();
    ASSERT_TRUE(remote);
    // Queries the current remote on each call, so it also works after the round trip replaces it.
    auto keys = [&] { return Query<IHotkeyRemote>(remote)->GetKeys(); };
    const THotkeyList before = keys();

    // Cancel after every kind of edit leaves the table as it was.
    EXPECT_FALSE(Configure(remote, [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Hotkey Configuration");
        EXPECT_EQ(Rows(w), (std::vector<std::string>{"F5=PLAYLIST 1 NEXT", "Ctrl+F5=PFL PLAY"}));
        auto* table = Child<QTableWidget>(w, "vleKeys");
        auto* command = static_cast<QComboBox*>(table->cellWidget(0, 1));
        // The five entries are the command list of the test instance, in its order.
        EXPECT_EQ(command->count(), 5);
        EXPECT_EQ(command->itemText(0), "ON AIR");
        EXPECT_EQ(command->maxVisibleItems(), 16);
        test::SaveScreenshot(*w, "filled");
        // The row is removed in the dialog only. The table read after Cancel must equal the copy
        // taken before.
        table->selectRow(0);
        Click(w, "btnDelete");
        Click(w, "btnCancel");
    }));
    EXPECT_EQ(keys(), before);

    EXPECT_TRUE(Configure(remote, [&](QWidget* w) {
        // The key typed below goes through keyboard focus, so the window has to be active first.
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        auto* table = Child<QTableWidget>(w, "vleKeys");
        auto* capture = Child<QKeySequenceEdit>(w, "hkHotkey");

        // A key that is already there selects its row.
        capture->setKeySequence(QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_F5)));
        Click(w, "btnAdd");
        EXPECT_EQ(table->rowCount(), 2);
        EXPECT_EQ(table->currentRow(), 1);

        // A key typed into the capture field adds a row without a command.
        capture->clear();
        capture->setFocus();
        QTest::keyClick(capture, Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier);
        Click(w, "btnAdd");
        ASSERT_EQ(table->rowCount(), 3);
        // 24641 is Ctrl (16384) plus Shift (8192) plus the code of A (65).
        EXPECT_EQ(table->item(2, 0)->text(), ShortCutText(24641));
        EXPECT_EQ(table->currentRow(), 2);
        // Row 2 gets its command as typed text, row 1 by index 4, which is "PFL CUE". Deleting row
        // 0 comes last because it moves the other two rows up.
        static_cast<QComboBox*>(table->cellWidget(2, 1))->setEditText("ON AIR");
        static_cast<QComboBox*>(table->cellWidget(1, 1))->setCurrentIndex(4);
        table->selectRow(0);
        Click(w, "btnDelete");
        test::SaveScreenshot(*w, "edited");
        Click(w, "btnOk");
    }));
    // The F5 row is gone, Ctrl+F5 is now first with its new command and the added key follows it.
    const THotkeyList edited = {{"PFL CUE", kCtrlF5}, {"ON AIR", 24641}};
    EXPECT_EQ(keys(), edited);
    remote = RoundTrip(remote);
    EXPECT_EQ(keys(), edited);
    // The key is saved as a decimal number under its new position: the added row was 2 in the
    // table and is Key1 after the deletion.
    EXPECT_EQ(config_->ReadString(ccRemote, "Remote0", "Key1", ""), "24641");
}

TEST_F(RemoteFormsTest, AddWithoutAKeyAsksForOneAndAddsNothing) {
    auto remote = MakeRef<THotkeyRemote>(&instance_);
    // One step for each modal window in turn: the dialog, the message box over it, and the dialog
    // again once the box has closed.
    test::TModalScript script({
        [&](QWidget* w) {
            // The message box runs its own loop: the click happens outside this step.
            QTimer::singleShot(0, w, [w] { Click(w, "btnAdd"); });
        },
        [&](QWidget* box) {
            test::SaveScreenshot(*box, "message");
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        },
        [&](QWidget* w) {
            EXPECT_EQ(Child<QTableWidget>(w, "vleKeys")->rowCount(), 0);
            test::SaveScreenshot(*w, "empty");
            Click(w, "btnOk");
        },
    });
    EXPECT_TRUE(ConfigureObject(&instance_, Ref<IInterface>(remote)));
    EXPECT_EQ(script.messages, (std::vector<std::string>{"Select a key first."}));
    EXPECT_TRUE(remote->GetKeys().empty());
}

// Sends real key events to a line edit and compares what reaches its text with what the remote
// executes, in three states: disabled, enabled, and enabled during PFL.
TEST_F(RemoteFormsTest, LocalHotkeysTakeTheKeyBeforeTheFocusedControl) {
    config_->WriteString(ccRemote, "Remote0", "Type", "Hotkeys");
    config_->WriteString(ccRemote, "Remote0", "Key0", "116");
    config_->WriteString(ccRemote, "Remote0", "Action0", "PLAYLIST 1 NEXT");
    // The same key as Key0 on purpose: F5 carries two commands, and which of them run depends on
    // whether PFL is active.
    config_->WriteString(ccRemote, "Remote0", "Key1", "116");
    config_->WriteString(ccRemote, "Remote0", "Action1", "PFL PLAY");
    config_->WriteString(ccRemote, "Remote0", "Key2", "65");
    config_->WriteString(ccRemote, "Remote0", "Action2", "ON AIR");
    Ref<IRemote> remote = Load();
    ASSERT_TRUE(remote);
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));
    edit.setFocus();

    // Not started: every key reaches the control.
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_EQ(edit.text(), "a");
    EXPECT_TRUE(TakeExecuted().empty());

    controller_->SetEnabled(true);
    // Four keys, three outcomes. A is bound and is kept from the edit, B is unbound and is typed,
    // and F5 runs its command. Ctrl+F5 is 16500 and not 116, so it matches no entry.
    QTest::keyClick(&edit, Qt::Key_A);
    QTest::keyClick(&edit, Qt::Key_B);
    QTest::keyClick(&edit, Qt::Key_F5);
    QTest::keyClick(&edit, Qt::Key_F5, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "ab");
    // "PFL PLAY" shares F5 but is missing here, because PFL has not begun.
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"ON AIR", "PLAYLIST 1 NEXT"}));

    controller_->BeginPFL();
    // Lets the messages already queued be handled before the next key is sent.
    DrainEvents(instance_);
    QTest::keyClick(&edit, Qt::Key_F5);
    // During PFL both F5 entries run, in the order of the table.
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"PLAYLIST 1 NEXT", "PFL PLAY"}));
    controller_->EndPFL();

    controller_->SetEnabled(false);
    QTest::keyClick(&edit, Qt::Key_A);
    // Disabled again, A goes back to the control and is added to "ab".
    EXPECT_EQ(edit.text(), "aba");
    EXPECT_TRUE(TakeExecuted().empty());
    EXPECT_TRUE(test::TakeGuiFailures().empty());
}

// Checks three conversions per row: Qt key to stored value, stored value to Qt key, and the low
// byte to a keysym.
TEST(KeyCodesTest, StoredValuesMapToKeysAndBack) {
    struct TCase {
        int shortCut;
        QKeyCombination key;
        unsigned keysym;
    };
    // A stored value is a key code in the low byte plus flags: 0x4000 for Ctrl, 0x2000 for Shift
    // and 0x8000 for Alt. The two minus rows, 0xBD and 0x6D, differ in Qt only by the keypad
    // modifier, so losing it would merge them.
    const TCase cases[] = {
        {kF5, QKeyCombination(Qt::Key_F5), 0xffc2},
        {kCtrlF5, QKeyCombination(Qt::ControlModifier, Qt::Key_F5), 0xffc2},
        {24641, QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_A), 'a'},
        {0x8000 | '7', QKeyCombination(Qt::AltModifier, Qt::Key_7), '7'},
        {0x20, QKeyCombination(Qt::Key_Space), 0x20},
        {0xBD, QKeyCombination(Qt::Key_Minus), '-'},
        {0x6D, QKeyCombination(Qt::KeypadModifier, Qt::Key_Minus), 0xffad},
        {0x61, QKeyCombination(Qt::KeypadModifier, Qt::Key_1), 0xffb1},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ShortCutFromQt(c.key), c.shortCut) << c.shortCut;
        EXPECT_EQ(QtFromShortCut(c.shortCut), c.key) << c.shortCut;
        // The mask strips the modifier flags, which is why F5 and Ctrl+F5 expect the same keysym:
        // 16500 & 0xFF is 116.
        EXPECT_EQ(KeysymFromVirtualKey(c.shortCut & 0xFF), c.keysym) << c.shortCut;
    }
    EXPECT_EQ(ShortCutText(kCtrlF5), "Ctrl+F5");
    // A code the table does not know shows as its number and is no key.
    EXPECT_EQ(ShortCutText(0xFF), "255");
    // A Qt key without a stored code gives 0, the value for no key.
    EXPECT_EQ(ShortCutFromQt(QKeyCombination(Qt::Key_VolumeUp)), 0);
}

} // namespace

} // namespace ondavera
