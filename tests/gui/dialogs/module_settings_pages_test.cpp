// The settings pages of the configuration dialog: serial ports, passwords, the global progress
// bar, the system log file, the standard action lists and the data folders, each read from
// and written to real settings files.
#include "core/instance/module.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/log/logger.h"
#include "core/settings/configuration.h"
#include "core/settings/ini_configuration.h"
#include "dialogs/framework/list_config_page.h"
#include "dialogs/modulepages/regions_page.h"
#include "dialogs/modulepages/settings_pages.h"
#include "gui/dialogs/dialog_fixture.h"
#include "gui/mainwindow/access_password.h"
#include "gui/mainwindow/password_check.h"
#include "playlist/actions/action.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/standard_action_lists.h"
#include "playlist/containers/regions_module.h"
#include "support/temp_dir.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ondavera {
namespace {

// Runs each page against a configuration in a temporary folder, so a value saved by a page can be
// read back from the same configuration object. The widget named owner is the parent of the pages;
// a test creates its pages as locals, which are gone before their parent.
class ModuleSettingsPagesTest : public ::testing::Test, public test::TDialogFixture {
protected:
    ModuleSettingsPagesTest() {
        config = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder()));
        instance.SetConfig(config);
    }
    // Events still queued are handled while the configuration is in place; only then is it taken
    // from the instance.
    ~ModuleSettingsPagesTest() override {
        DrainEvents(instance);
        instance.SetConfig(nullptr);
    }
    // Replaces the whole text as typing does.
    static void Retype(QLineEdit* edit, const QString& text) {
        // Real key events are used because QLineEdit emits textEdited for typing but not for
        // setText, and a page may tell an edit from a loaded value that way.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        // For an empty text the backspace on the selection has already done the work.
        if (!text.isEmpty()) {
            QTest::keyClicks(edit, text);
        }
    }

    // The folder is declared before the configuration, so it outlives it.
    test::TTempDir dir;
    Ref<IConfiguration> config;
    QWidget owner;
};

TEST_F(ModuleSettingsPagesTest, WithoutSerialPortsThereIsNoTabControlAndNothingIsSaved) {
    // Replaces the fixture's ports with an empty list; the other serial tests run with COM1 and
    // COM2.
    instance.SetSerialPortManager(Ref<ISerialPortManager>(MakeRef<test::TFixedPorts>(std::vector<std::string>{})));
    TSerialPortsConfigPageForm page(&owner, &instance);
    page.resize(400, 300);
    page.show();
    EXPECT_FALSE(page.Tabs()->isVisible());
    page.SaveSettings();
    // Saving must not create a section for a port that doesn't exist.
    EXPECT_EQ(config->GetSections(ccSerial)->GetCount(), 0);
    test::SaveScreenshot(page, "no-ports");
}

TEST_F(ModuleSettingsPagesTest, SerialPortsReadShowEditAndSaveTheirLineSettings) {
    // COM1 gets stored values that differ from the defaults, and its parity as the full word
    // "Even". COM2 gets only a byte size, so its other fields show the defaults.
    config->WriteInteger(ccSerial, "COM1", "RxBuffer", 4096);
    config->WriteInteger(ccSerial, "COM1", "TxBuffer", 2048);
    config->WriteString(ccSerial, "COM1", "Parity", "Even");
    config->WriteString(ccSerial, "COM1", "StopBits", "1.5");
    config->WriteInteger(ccSerial, "COM1", "ByteSize", 7);
    config->WriteInteger(ccSerial, "COM2", "ByteSize", 6);
    TSerialPortsConfigPageForm page(&owner, &instance);
    page.show();
    ASSERT_EQ(page.Tabs()->count(), 2);
    EXPECT_EQ(page.RxBuffer()->text(), "4096");
    EXPECT_EQ(page.TxBuffer()->text(), "2048");
    // The stored word "Even" is shown by its letter, and the save below writes the letter back.
    EXPECT_EQ(page.Parity()->currentText(), "E");
    EXPECT_EQ(page.StopBits()->currentText(), "1.5");
    EXPECT_EQ(page.ByteSize()->currentText(), "7");
    test::SaveScreenshot(page, "com1");

    // A byte size not in the list shows the first entry and stays in the record.
    page.Tabs()->setCurrentIndex(1);
    // The stored 6 is missing from the choices, so the box falls back to "7". Only a user's choice
    // may change the record; otherwise merely opening the tab would turn 6 into 7 at the next
    // save.
    EXPECT_EQ(page.ByteSize()->currentText(), "7");
    EXPECT_EQ(page.Records()[1].ByteSize, 6);
    // Text that isn't a number must not reach the record: the buffer stays at 10240 and the baud
    // rate at 9600, the values COM2 has without stored keys.
    Retype(page.RxBuffer(), "x");
    page.BaudRate()->setCurrentText("abc");
    EXPECT_EQ(page.Records()[1].RxBuffer, 10240);
    EXPECT_EQ(page.Records()[1].BaudRate, 9600);
    // Index 2 is "2" for the stop bits and "O" for the parity, as the saved keys below show.
    page.StopBits()->setCurrentIndex(2);
    page.Parity()->setCurrentIndex(2);
    test::SaveScreenshot(page, "com2-edited");

    // Going back to the first tab shows COM1 from its record again, unaffected by the edits made
    // for COM2.
    page.Tabs()->setCurrentIndex(0);
    EXPECT_EQ(page.TxBuffer()->text(), "2048");
    // One save writes both ports, not just the tab in front. A key that was never stored is
    // written too, such as the 9600 baud of COM1.
    page.SaveSettings();
    EXPECT_EQ(config->ReadString(ccSerial, "COM1", "Parity", ""), "E");
    EXPECT_EQ(config->ReadString(ccSerial, "COM1", "StopBits", ""), "1.5");
    EXPECT_EQ(config->ReadInteger(ccSerial, "COM1", "RxBuffer", 0), 4096);
    EXPECT_EQ(config->ReadInteger(ccSerial, "COM1", "TxBuffer", 0), 2048);
    EXPECT_EQ(config->ReadInteger(ccSerial, "COM1", "BaudRate", 0), 9600);
    // The 6 survives the save, although the box showed "7".
    EXPECT_EQ(config->ReadInteger(ccSerial, "COM2", "ByteSize", 0), 6);
    EXPECT_EQ(config->ReadString(ccSerial, "COM2", "StopBits", ""), "2");
    EXPECT_EQ(config->ReadString(ccSerial, "COM2", "Parity", ""), "O");
    EXPECT_EQ(config->ReadInteger(ccSerial, "COM2", "RxBuffer", 0), 10240);
}

// A byte size no port takes is shown as 8 with a warning; the file keeps it until Save.
TEST_F(ModuleSettingsPagesTest, AByteSizeOutOfRangeShowsTheDefaultWithAWarningUntilSaved) {
    // The page reports the bad values through the instance's logger, so one has to be in place
    // before the page is created.
    Ref<ILogger> logger(MakeRef<TLogger>(&instance));
    instance.SetLogger(logger);
    // One value above the range and one below it. Unlike the 6 in the test before, which stays in
    // the record, these are replaced by 8.
    config->WriteInteger(ccSerial, "COM1", "ByteSize", 300);
    config->WriteInteger(ccSerial, "COM2", "ByteSize", -1);
    {
        TSerialPortsConfigPageForm page(&owner, &instance);
        page.show();
        ASSERT_EQ(page.Tabs()->count(), 2);
        EXPECT_EQ(page.ByteSize()->currentText(), "8");
        test::SaveScreenshot(page, "byte-size-out-of-range");
        // Log entries may still be queued, so they are delivered before they are counted.
        test::DrainEvents(instance);
        // Two warnings, although the second tab was never opened: the values are checked when the
        // ports are read, not when they are shown. The entry for COM1 comes first.
        ASSERT_EQ(logger->GetEntries()->GetEntryCount(lcWarning), 2);
        EXPECT_EQ(logger->GetEntries()->GetItem(0)->GetMessage(), "Invalid byte size 300 for COM1, shown as 8");
        EXPECT_EQ(config->ReadInteger(ccSerial, "COM1", "ByteSize", 0), 300);
        // Up to here the file still holds 300; this save replaces both values with 8.
        page.SaveSettings();
    }
    EXPECT_EQ(config->ReadInteger(ccSerial, "COM1", "ByteSize", 0), 8);
    EXPECT_EQ(config->ReadInteger(ccSerial, "COM2", "ByteSize", 0), 8);
    // The page is already gone at the end of the block above, so nothing it does can still need
    // the logger.
    instance.SetLogger(nullptr);
}

TEST_F(ModuleSettingsPagesTest, PasswordsAreWrittenOnlyWhenTypedOrCleared) {
    WriteAccessPassword(*config, "Config", "secret");
    WriteAccessPassword(*config, "Shutdown", "bye");
    // Kept as stored, to show later that saving an untouched field leaves the same string.
    const std::string storedShutdown = ReadAccessPassword(*config, "Shutdown");
    TPasswordsConfigPageForm page(&owner, &instance);
    page.show();
    // A stored password fills the field with something, masked, so that the user can see that one
    // is set.
    EXPECT_FALSE(page.ConfigPassword()->text().isEmpty());
    EXPECT_EQ(page.ConfigPassword()->echoMode(), QLineEdit::Password);
    test::SaveScreenshot(page, "stored");

    // Clearing the field counts as an edit and removes the password. Shutdown isn't touched, so it
    // has to stay as it was.
    Retype(page.ConfigPassword(), "");
    page.ApplySettings();
    // The untouched hash is not hashed again.
    EXPECT_EQ(ReadAccessPassword(*config, "Shutdown"), storedShutdown);
    EXPECT_TRUE(ReadAccessPassword(*config, "Config").empty());
    // No question at the next opening.
    EXPECT_TRUE(TPasswordCheckForm::CheckPassword(ReadAccessPassword(*config, "Config")));

    // A typed password is stored in a form that PasswordMatches can check, so the test asks for a
    // match and doesn't compare text.
    Retype(page.ShutdownPassword(), "later");
    page.ApplySettings();
    EXPECT_TRUE(PasswordMatches(ReadAccessPassword(*config, "Shutdown"), "later"));
}

TEST_F(ModuleSettingsPagesTest, TheProgressBarWritesItsSixKeys) {
    TGlobalProgressBarConfigPageForm page(&owner, &instance);
    page.show();
    // The keys stand in the order of the rows in the list, so one index serves the key, its
    // default and its saved value.
    const char* keys[] = {"Enabled", "Ramp", "Split", "NearestRamp", "AutoHide", "IgnoreCartwall"};
    const bool defaults[] = {true, true, true, false, false, true};
    ASSERT_EQ(page.Options()->count(), 6);
    for (int i = 0; i < 6; ++i) {
        // Nothing is stored yet, so each row shows its default.
        EXPECT_EQ(page.Options()->item(i)->checkState() == Qt::Checked, defaults[i]) << keys[i];
    }
    // Row 1 is Ramp and row 4 is AutoHide, the two places where the saved values differ from the
    // defaults.
    page.Options()->item(1)->setCheckState(Qt::Unchecked);
    page.Options()->item(4)->setCheckState(Qt::Checked);
    test::SaveScreenshot(page, "edited");
    page.SaveSettings();
    const bool saved[] = {true, false, true, false, true, true};
    for (int i = 0; i < 6; ++i) {
        // The empty fallback makes a missing key fail: rows left at their defaults have to be
        // written as well.
        EXPECT_EQ(config->ReadString(ccGUI, "ProgressBar", keys[i], ""), saved[i] ? "on" : "off") << keys[i];
    }
}

// Replaces the file dialog with a fixed answer. It keeps the name the page offered as the starting
// point, and an empty answer stands for a cancelled dialog.
class TPickingSystemLogPage final : public TSystemLogConfigPageForm {
public:
    using TSystemLogConfigPageForm::TSystemLogConfigPageForm;
    std::string picked;
    std::string offered;

protected:
    std::string ChooseFile(const std::string& current) override {
        offered = current;
        return picked;
    }
};

TEST_F(ModuleSettingsPagesTest, TheSystemLogPageWritesItsFileAndSevenCategories) {
    config->WriteString(ccMain, "SystemLogFile", "Filename", "/var/tmp/old.log");
    // Only Debug is stored, as off. The other categories have no key and start out checked.
    config->WriteOnOff(ccMain, "SystemLogFile", "Debug", false);
    TPickingSystemLogPage page(&owner, &instance);
    page.show();
    ASSERT_EQ(page.Categories()->count(), 7);
    EXPECT_EQ(page.Categories()->item(5)->checkState(), Qt::Unchecked);
    EXPECT_EQ(page.Categories()->item(0)->checkState(), Qt::Checked);
    // The first call has no picked name, so the dialog counts as cancelled and the old file name
    // must stay.
    page.SelectFile();
    EXPECT_EQ(page.offered, "/var/tmp/old.log");
    EXPECT_EQ(page.Filename()->text(), "/var/tmp/old.log");
    page.picked = "/var/tmp/new log.txt";
    page.SelectFile();
    // Row 1 is Error; together with the stored Debug it makes two categories that are saved as
    // off.
    page.Categories()->item(1)->setCheckState(Qt::Unchecked);
    test::SaveScreenshot(page, "edited");
    page.SaveSettings();
    EXPECT_EQ(config->ReadString(ccMain, "SystemLogFile", "Filename", ""), "/var/tmp/new log.txt");
    const char* keys[] = {"Info", "Error", "Warning", "Status", "Playlist", "Debug", "Unknown"};
    const bool saved[] = {true, false, true, true, true, false, true};
    for (int i = 0; i < 7; ++i) {
        // The fallback is the opposite of the expected value, so a key that was not written can't
        // pass by chance.
        EXPECT_EQ(config->ReadOnOff(ccMain, "SystemLogFile", keys[i], !saved[i]), saved[i]) << keys[i];
    }
}

TEST_F(ModuleSettingsPagesTest, TheThreeStandardActionListsSaveToTheirFilesAndLoadBackEqual) {
    // The actions come from whatever classes the factory has registered; two different ones are
    // enough to show that the order is kept.
    const TFactoryClassList classes = instance.Factory().GetClasses(FactoryCategory::IAction);
    ASSERT_GE(classes.size(), 2U);
    std::string first;
    {
        TStandardActionsConfigPageForm page(&owner, &instance);
        page.show();
        ASSERT_EQ(page.ActionListChoice()->count(), 3);
        // The editor starts on the menu list and has to follow the choice; otherwise edits would
        // land in the wrong list.
        EXPECT_EQ(page.Editor()->ActionList(), page.List(salMenu));
        page.ActionListChoice()->setCurrentIndex(2);
        EXPECT_EQ(page.Editor()->ActionList(), page.List(salShutdown));
        // The shutdown list gets two actions, the startup list one and the menu list none, so
        // mixed-up files would show as wrong counts.
        page.List(salShutdown)->Add(classes[0]->CreateInstance(&instance));
        page.List(salShutdown)->Add(classes[1]->CreateInstance(&instance));
        page.List(salStartup)->Add(classes[1]->CreateInstance(&instance));
        // The caption is remembered because the first page and its lists are gone when the loaded
        // list is compared.
        first = Query<IAction>(page.List(salShutdown)->GetListItem(0))->GetCaption();
        test::SaveScreenshot(page, "shutdown");
        page.ApplySettings();
    }
    for (TStandardActionList kind : {salMenu, salStartup, salShutdown}) {
        // The file of the empty menu list must exist as well: an empty list is saved, not skipped.
        EXPECT_TRUE(std::filesystem::exists(StandardActionListFileName(instance, kind))) << kind;
    }
    // A new page can know the lists only from the files, so the counts and the first caption show
    // the round trip.
    TStandardActionsConfigPageForm again(&owner, &instance);
    EXPECT_EQ(again.List(salMenu)->GetCount(), 0);
    EXPECT_EQ(again.List(salStartup)->GetCount(), 1);
    ASSERT_EQ(again.List(salShutdown)->GetCount(), 2);
    EXPECT_EQ(Query<IAction>(again.List(salShutdown)->GetListItem(0))->GetCaption(), first);
}

TEST_F(ModuleSettingsPagesTest, DataFoldersShowTheFoldersEndingInASlash) {
    TDataFoldersConfigPageForm page(&owner, &instance);
    page.show();
    // The folder in use, not one derived from the root.
    EXPECT_EQ(page.ConfigFolder()->text().toStdString(),
              (std::filesystem::path(dir.Folder()) / "").string());
    // The page only shows the folder; the field can't be typed in.
    EXPECT_TRUE(page.RootFolder()->isReadOnly());
    test::SaveScreenshot(page, "folders");
}

// The region names, one per line: shown from the instance's list, typed, saved as Item0...,
// and the page registers only with the regions module loaded.
TEST_F(ModuleSettingsPagesTest, TheRegionsPageEditsTheRegionNamesOfTheRegionsModule) {
    Ref<IStrings> regions = TStringsAdapter::Create();
    regions->Add("North");
    regions->Add("South");
    instance.SetRegions(regions);
    {
        TRegionsConfigPageForm page(&owner, &instance);
        page.resize(500, 300);
        page.show();
        EXPECT_EQ(TRegionsConfigPageForm::GetPagePath(), "Modules\\Regionalization");
        EXPECT_EQ(page.Regions()->toPlainText(), "North\nSouth");
        page.Regions()->setFocus();
        // From the end of "South", two returns and the text give "North", "South", an empty line
        // and "East".
        page.Regions()->moveCursor(QTextCursor::End);
        QTest::keyClick(page.Regions(), Qt::Key_Return);
        QTest::keyClick(page.Regions(), Qt::Key_Return);
        QTest::keyClicks(page.Regions(), "East");
        test::SaveScreenshot(page, "regions");
        page.SaveSettings();
    }
    EXPECT_EQ(config->ReadString(ccMain, "Regions", "Item0", ""), "North");
    EXPECT_EQ(config->ReadString(ccMain, "Regions", "Item1", ""), "South");
    // The empty line takes no number: "East" is saved as Item2, right after "South", and there is
    // no Item3.
    EXPECT_EQ(config->ReadString(ccMain, "Regions", "Item2", ""), "East");
    EXPECT_EQ(config->ReadString(ccMain, "Regions", "Item3", "none"), "none");
    instance.SetRegions(nullptr);

    // Counts the registered page adapters afresh at each call, so the checks don't depend on how
    // many were there before.
    const auto pages = [this] { return instance.Factory().GetClasses(FactoryCategory::IConfigPageAdapter).size(); };
    const std::size_t before = pages();
    Ref<IModuleList> modules(MakeRef<TModuleList>());
    instance.SetModules(modules);
    // The module list is in place but empty, so registering must leave the count unchanged.
    RegisterRegionsConfigPage(instance, instance.Factory());
    EXPECT_EQ(pages(), before) << "no regions module, no page";
    // With the regions module in the list, the same call adds exactly one page.
    modules->Add(Ref<IModule>(MakeRef<TRegionsModule>(&instance)));
    RegisterRegionsConfigPage(instance, instance.Factory());
    EXPECT_EQ(pages(), before + 1);
    // The module was made with this instance, so the list is released while the instance still
    // exists.
    instance.SetModules(nullptr);
}

} // namespace
} // namespace ondavera
