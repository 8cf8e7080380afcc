// The pages over the live databases, remotes and log interfaces: the sections each Save
// writes and erases, and "Test" of a database.
#include "core/instance/database_list.h"
#include "core/log/logger.h"
#include "core/services/remote_intf.h"
#include "core/settings/ini_configuration.h"
#include "database/ondavera_db_forms.h"
#include "database/ondavera_setup.h"
#include "dialogs/modulepages/list_pages.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "remote/remote_controller.h"
#include "support/fake_database.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QMessageBox>
#include <QToolBar>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondavera {
namespace {

// Hands out whatever list the fixture puts into the public member, so a page that asks the
// instance for its databases sees the test's own entries.
class TListsInstance final : public test::TServiceInstance {
public:
    Ref<IDatabaseList> GetDatabases() override { return databases; }
    Ref<IDatabaseList> databases;
};

// Each object writes its class and its name, as the real ones write "Type" and their keys.
class TNamedRemote final : public TUpdateObject, public virtual IRemote {
public:
    TNamedRemote(IInstanceData* instance, std::string name) : TUpdateObject(instance, TLockRank::Player), name_(std::move(name)) {}
    void LoadConfig(const std::string&) override {}
    // The caller picks the section, so the stored name shows which list entry was saved under
    // which number.
    void SaveConfig(const std::string& section) override {
        Instance()->GetConfig()->WriteString("remote", section, "Type", "Named");
        Instance()->GetConfig()->WriteString("remote", section, "Name", name_);
    }
    std::string GetID() override { return "Named"; }
    std::string GetCaption() override { return name_; }
    void Start() override {}
    void Stop() override {}

private:
    std::string name_;
};

class TNamedLog final : public TInterfacedObject, public virtual ILogInterface {
public:
    // The instance is kept as a plain pointer and must outlive this object; SaveConfig reaches the
    // configuration through it.
    TNamedLog(IInstanceData* instance, std::string name) : instance_(instance), name_(std::move(name)) {}
    void LoadConfig(const std::string&) override {}
    void SaveConfig(const std::string& section) override {
        instance_->GetConfig()->WriteString("logging", section, "Name", name_);
    }
    std::string GetID() override { return "Named"; }
    std::string GetCaption() override { return name_; }
    void Initialize() override {}
    void StartLog(const Ref<IPlaylistItem>&) override {}
    void StopLog(const Ref<IPlaylistItem>&, TTimeValue) override {}
    void SystemLog(TLogCategory, const std::string&) override {}

private:
    IInstanceData* instance_;
    std::string name_;
};

// A database whose connection succeeds or fails as the test chooses and which counts both calls,
// so a test can tell that a disconnect followed even a failed connect. The counters are atomic, so
// they hold whichever thread makes the calls.
class TTestDatabase final : public test::TFakeDatabase {
public:
    TTestDatabase(IInstanceData* instance, std::string name, bool reachable)
        : TFakeDatabase(instance), name_(std::move(name)), reachable_(reachable) {}
    std::string GetCaption() override { return name_; }
    void SaveConfig(const std::string& section) override {
        Instance()->GetConfig()->WriteString("database", section, "Name", name_);
    }
    void Connect() override {
        // Counted before the throw, so a refused attempt is counted too.
        ++connects;
        if (!reachable_) {
            throw std::runtime_error("could not connect to server: Connection refused");
        }
    }
    void Disconnect() override { ++disconnects; }
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};

private:
    std::string name_;
    bool reachable_;
};

class ModuleListPagesTest : public ::testing::Test {
protected:
    // The configuration goes in first; the lists, the controller and the logger are then built on
    // an instance that already has it.
    ModuleListPagesTest() {
        config = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder()));
        instance.SetConfig(config);
        instance.databases = Ref<IDatabaseList>(MakeRef<TDatabaseList>(&instance));
        instance.SetRemoteController(Ref<IRemoteController>(MakeRef<TRemoteController>(&instance)));
        logger = Ref<ILogger>(MakeRef<TLogger>(&instance));
        instance.SetLogger(logger);
    }
    // The lists are emptied while the instance still has its services, and the queued events are
    // drained before the remote controller, the logger and the configuration are taken away. In
    // another order a late event could meet an instance without them.
    ~ModuleListPagesTest() override {
        instance.databases->Clear();
        instance.GetRemoteController()->Clear();
        logger->GetLogInterfaces()->Clear();
        DrainEvents(instance);
        instance.SetRemoteController(nullptr);
        instance.SetLogger(nullptr);
        logger = nullptr;
        instance.SetConfig(nullptr);
        config = nullptr;
    }
    // Keeps the order in which the configuration returns the sections; the tests compare whole
    // vectors, so order and extra sections count as well.
    std::vector<std::string> Sections(const std::string& category) {
        std::vector<std::string> names;
        Ref<IStrings> list = config->GetSections(category);
        for (int i = 0; i < list->GetCount(); ++i) {
            names.push_back(list->GetItem(i));
        }
        return names;
    }
    // A missing section or key reads as an empty string.
    std::string Name(const std::string& category, const std::string& section) {
        return config->ReadString(category, section, "Name", "");
    }

    // Declared first and so destroyed last: the folder is still there when the configuration on it
    // is released.
    test::TTempDir dir;
    TListsInstance instance;
    Ref<IConfiguration> config;
    Ref<ILogger> logger;
};

// Saving numbers the entries from 0 and erases the one section just past the end. With two remotes
// left that is Remote2, while Remote3 stays.
TEST_F(ModuleListPagesTest, RemovingTheLastOfThreeRemotesErasesItsSectionAndLeavesOlderOnes) {
    Ref<IRemoteController> remotes = instance.GetRemoteController();
    for (const char* name : {"A", "B", "C"}) {
        remotes->Add(Ref<IInterface>(MakeRef<TNamedRemote>(&instance, name)));
    }
    QWidget owner;
    TRemotesConfigPageForm page(&owner, &instance);
    page.resize(480, 260);
    page.show();
    page.ApplySettings();
    EXPECT_EQ(Name("remote", "Remote2"), "C");
    // Written after the first save, so only the second save can show what happens to a section
    // further along.
    config->WriteString("remote", "Remote3", "Name", "old");
    test::SaveScreenshot(page, "three");

    // The remote is deleted in the controller, not through the page. Draining the events lets
    // queued notices arrive before the page saves.
    remotes->Delete(2);
    DrainEvents(instance);
    page.ApplySettings();
    EXPECT_EQ(Name("remote", "Remote0"), "A");
    EXPECT_EQ(Name("remote", "Remote1"), "B");
    EXPECT_EQ(config->ReadString("remote", "Remote0", "Type", ""), "Named");
    EXPECT_EQ(Sections("remote"), (std::vector<std::string>{"Remote0", "Remote1", "Remote3"}));
    EXPECT_EQ(Name("remote", "Remote3"), "old");
}

// With no entries the section just past the end is number 0, so Database0 and LogInterface0 go and
// the ones numbered 1 stay. Both pages follow the same rule under their own category and section
// prefix.
TEST_F(ModuleListPagesTest, AnEmptyListErasesOnlyTheFirstSection) {
    for (const char* section : {"Database0", "Database1"}) {
        config->WriteString("database", section, "Name", section);
    }
    config->WriteString("logging", "LogInterface0", "Name", "x");
    config->WriteString("logging", "LogInterface1", "Name", "y");
    QWidget owner;
    TDatabasesConfigPageForm databases(&owner, &instance);
    databases.resize(480, 260);
    databases.show();
    TLogInterfacesConfigPageForm logs(&owner, &instance);
    logs.resize(480, 260);
    logs.show();
    databases.ApplySettings();
    logs.ApplySettings();
    EXPECT_EQ(Sections("database"), std::vector<std::string>{"Database1"});
    EXPECT_EQ(Sections("logging"), std::vector<std::string>{"LogInterface1"});
    // With no database in the list there is nothing to test, so the action is disabled.
    EXPECT_FALSE(databases.AcTest()->isEnabled());
    test::SaveScreenshot(databases, "empty");
}

TEST_F(ModuleListPagesTest, SavingWithoutChangesRewritesEverySectionInOrder) {
    Ref<ILogInterfaceList> logs = logger->GetLogInterfaces();
    for (const char* name : {"first", "second"}) {
        logs->Add(Ref<IInterface>(MakeRef<TNamedLog>(&instance, name)));
    }
    // A leftover value under a number that the list will use; the save must overwrite it with
    // "first".
    config->WriteString("logging", "LogInterface0", "Name", "stale");
    QWidget owner;
    TLogInterfacesConfigPageForm page(&owner, &instance);
    page.resize(480, 260);
    page.show();
    // The model must hold both rows before row 1 is read below.
    ASSERT_EQ(page.View()->Model().rowCount(), 2);
    EXPECT_EQ(page.View()->Model().data(page.View()->Model().index(1, 0), Qt::DisplayRole).toString(), "second");
    page.ApplySettings();
    EXPECT_EQ(Name("logging", "LogInterface0"), "first");
    EXPECT_EQ(Name("logging", "LogInterface1"), "second");
    EXPECT_EQ(Sections("logging"), (std::vector<std::string>{"LogInterface0", "LogInterface1"}));
    test::SaveScreenshot(page, "two");
}

TEST_F(ModuleListPagesTest, TestShowsSuccessOrTheErrorAndAlwaysDisconnects) {
    // The typed references stay with the test, so the counters can be read after the list has
    // taken the databases.
    auto good = MakeRef<TTestDatabase>(&instance, "Local", true);
    auto bad = MakeRef<TTestDatabase>(&instance, "Unreachable", false);
    instance.databases->Add(Ref<IInterface>(good));
    instance.databases->Add(Ref<IInterface>(bad));
    QWidget owner;
    TDatabasesConfigPageForm page(&owner, &instance);
    page.resize(480, 260);
    page.show();
    // Selecting a row is what gives the test action its database: the first row is the reachable
    // one.
    page.View()->setCurrentIndex(page.View()->Model().index(0, 0));
    EXPECT_TRUE(page.AcTest()->isEnabled());
    {
        // The message box is modal and would block the test, so the script that accepts it has to
        // exist before TestExecute runs. It also records the text shown. The block ends it before
        // the failing case, where the error arrives as an exception instead of a box.
        test::TModalScript script({[](QWidget* box) { static_cast<QDialog*>(box)->accept(); }});
        page.TestExecute();
        ASSERT_EQ(script.messages.size(), 1U);
        EXPECT_EQ(script.messages[0], "Database connection OK!");
    }
    EXPECT_EQ(good->disconnects, 1);

    page.View()->setCurrentIndex(page.View()->Model().index(1, 0));
    test::SaveScreenshot(page, "selected");
    // The connection error has to leave TestExecute; ADD_FAILURE reports the case where it returns
    // normally.
    try {
        page.TestExecute();
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos);
    }
    EXPECT_EQ(bad->connects, 1);
    // One connect and one disconnect: the disconnect runs even though Connect threw.
    EXPECT_EQ(bad->disconnects, 1);
    // The page must be usable again after the error, not left disabled.
    EXPECT_TRUE(page.isEnabled());
}

// The program's own local database on a file made from its schema: a real connect.
TEST_F(ModuleListPagesTest, TestOnALocalOwnDatabaseConnectsAndLeavesItClosed) {
    // The file name is appended directly, so this relies on Folder() ending in a separator.
    const std::string file = dir.Folder() + "music.db";
    // The id returned for the new file is handed to the database object below, along with the file
    // name, before the test connects.
    const std::string id = CreateLiteDatabase(file);
    auto db = MakeRef<TOndaveraDBLite>(&instance);
    db->SetFilename(file);
    db->SetDatabaseID(id);
    instance.databases->Add(Ref<IInterface>(db));
    QWidget owner;
    TDatabasesConfigPageForm page(&owner, &instance);
    page.resize(480, 260);
    page.show();
    page.View()->setCurrentIndex(page.View()->Model().index(0, 0));
    // The script holds one step, for the successful run. The second run must throw instead of
    // showing a box.
    test::TModalScript script({[](QWidget* box) { static_cast<QDialog*>(box)->accept(); }});
    page.TestExecute();
    ASSERT_EQ(script.messages.size(), 1U);
    EXPECT_EQ(script.messages[0], "Database connection OK!");
    // The test closes the connection it opened, so the database is back in its disconnected state.
    // This also matters for the next step, which truncates the same file.
    EXPECT_EQ(db->GetState(), dsDisconnected);

    // A file without the schema: the driver's error, and still closed.
    std::ofstream(file, std::ios::trunc) << "";
    try {
        page.TestExecute();
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        // The wording belongs to the driver, so only the presence of a message is checked.
        EXPECT_NE(std::string(e.what()), "");
    }
    EXPECT_EQ(db->GetState(), dsDisconnected);
}

} // namespace
} // namespace ondavera
