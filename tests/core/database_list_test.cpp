#include "core/instance/database_list.h"

#include "support/fake_database.h"

#include "core/settings/configuration.h"
#include "core/object/exceptions.h"
#include "core/lists/factory.h"
#include "core/settings/ini_configuration.h"
#include "core/log/logger.h"
#include "support/log_texts.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace ondavera {

namespace {

using test::TServiceInstance;
using test::TTempDir;

// What the test databases were asked to do, in order ("load:Database0", "connect:A", ...).
std::mutex journalMutex;
std::vector<std::string> journal;

void Record(const std::string& entry) {
    std::lock_guard lock(journalMutex);
    journal.push_back(entry);
}

std::vector<std::string> TakeJournal() {
    std::lock_guard lock(journalMutex);
    return std::exchange(journal, {});
}

// A database whose behaviour comes from its own settings section: "UniqueID", and the
// on/off keys "FailLoad", "FailConnect", "FailDisconnect".
class TTestDatabase final : public test::TFakeDatabase {
public:
    ONDAVERA_CLASS_ID("TestDB")
    using TFakeDatabase::TFakeDatabase;

    void LoadConfig(const std::string& iSection) override {
        Record("load:" + iSection);
        Ref<IConfiguration> config = Instance()->GetConfig();
        id_ = config->ReadString(ccDatabase, iSection, "UniqueID", "");
        failConnect_ = config->ReadOnOff(ccDatabase, iSection, "FailConnect", false);
        failDisconnect_ = config->ReadOnOff(ccDatabase, iSection, "FailDisconnect", false);
        if (config->ReadOnOff(ccDatabase, iSection, "FailLoad", false)) {
            throw EOndavera("bad settings");
        }
    }
    void Connect() override {
        Record("connect:" + id_);
        if (failConnect_) {
            throw EOndavera("server not found");
        }
    }
    void ConnectAsync() override { Record("async:" + id_); }
    void Disconnect() override {
        Record("disconnect:" + id_);
        if (failDisconnect_) {
            throw EOndavera("connection lost");
        }
    }
    std::string GetCaption() override { return "Test " + id_; }
    std::string GetUniqueID() override { return id_; }

private:
    std::string id_;
    bool failConnect_ = false;
    bool failDisconnect_ = false;
};

class DatabaseListTest : public ::testing::Test {
protected:
    void SetUp() override {
        TakeJournal();
        config_ = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir_.Folder()));
        instance_.SetConfig(config_);
        logger_ = MakeRef<TLogger>(&instance_);
        instance_.SetLogger(Ref<ILogger>(logger_));
        instance_.Factory().RegisterClass(FactoryCategory::IDatabase,
                                          TInstanceObject::GetFactoryClass<TTestDatabase>());
        list_ = MakeRef<TDatabaseList>(&instance_);
    }
    void TearDown() override {
        list_ = nullptr;
        instance_.SetLogger(nullptr);
        logger_ = nullptr;
    }

    // One section per entry; extra keys as on/off flags.
    void Configure(int n, const std::string& type, const std::string& id,
                   std::vector<std::string> flags = {}) {
        const std::string section = "Database" + std::to_string(n);
        config_->WriteString(ccDatabase, section, "Type", type);
        config_->WriteString(ccDatabase, section, "UniqueID", id);
        for (const std::string& flag : flags) {
            config_->WriteOnOff(ccDatabase, section, flag, true);
        }
    }

    std::vector<std::string> Ids() {
        std::vector<std::string> ids;
        for (int i = 0; i < list_->GetCount(); ++i) {
            ids.push_back(list_->GetItem(i)->GetUniqueID());
        }
        return ids;
    }

    std::vector<std::string> Errors() { return test::LogTexts(*logger_, lcError); }

    TTempDir dir_;
    TServiceInstance instance_;
    Ref<IConfiguration> config_;
    Ref<TLogger> logger_;
    Ref<TDatabaseList> list_;
};

TEST_F(DatabaseListTest, LoadingStopsAtTheFirstSectionWithoutAType) {
    Configure(0, "TestDB", "A");
    Configure(1, "TestDB", "B");
    Configure(3, "TestDB", "D");

    list_->LoadConfig();

    EXPECT_EQ(Ids(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"load:Database0", "load:Database1"}));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(DatabaseListTest, SectionsThatCannotBeCreatedAreLoggedAndSkipped) {
    Configure(0, "NoSuchDB", "X");
    Configure(1, "TestDB", "Y", {"FailLoad"});
    Configure(2, "TestDB", "Z");

    list_->LoadConfig();

    EXPECT_EQ(Ids(), (std::vector<std::string>{"Z"}));
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Error creating database 0: Unknown class: NoSuchDB",
                                                  "Error creating database 1: bad settings"}));
}

TEST_F(DatabaseListTest, FindByUniqueIDMatchesExactly) {
    Configure(0, "TestDB", "Music");
    Configure(1, "TestDB", "Jingles");
    Configure(2, "TestDB", "Music");
    list_->LoadConfig();

    EXPECT_TRUE(SameObject(list_->FindByUniqueID("Music"), list_->GetItem(0)));
    EXPECT_TRUE(SameObject(list_->FindByUniqueID("Jingles"), list_->GetItem(1)));
    EXPECT_FALSE(list_->FindByUniqueID("music"));
    EXPECT_FALSE(list_->FindByUniqueID("Music "));
    EXPECT_FALSE(list_->FindByUniqueID(""));
}

TEST_F(DatabaseListTest, ConnectAllFallsBackToBackgroundConnectingAndGoesOn) {
    Configure(0, "TestDB", "A");
    Configure(1, "TestDB", "B", {"FailConnect"});
    Configure(2, "TestDB", "C");
    list_->LoadConfig();
    TakeJournal();

    EXPECT_NO_THROW(list_->ConnectAll());

    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"connect:A", "connect:B", "async:B", "connect:C"}));
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Error connecting to database Test B: server not found"}));
}

TEST_F(DatabaseListTest, DisconnectAllPassesTheFirstFailureOn) {
    Configure(0, "TestDB", "A", {"FailDisconnect"});
    Configure(1, "TestDB", "B");
    list_->LoadConfig();
    TakeJournal();

    EXPECT_THROW(list_->DisconnectAll(), EOndavera);
    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"disconnect:A"}));
    EXPECT_EQ(list_->GetCount(), 2);
}

TEST_F(DatabaseListTest, FinalizeDisconnectsEveryDatabaseAndEmptiesTheListEvenWhenOneFails) {
    Configure(0, "TestDB", "A", {"FailDisconnect"});
    Configure(1, "TestDB", "B");
    Configure(2, "TestDB", "C");
    list_->LoadConfig();
    TakeJournal();

    EXPECT_NO_THROW(list_->Finalize());

    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"disconnect:A", "disconnect:B", "disconnect:C"}));
    EXPECT_EQ(list_->GetCount(), 0);
    EXPECT_FALSE(list_->FindByUniqueID("B"));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find("Test A"), std::string::npos);
    EXPECT_NE(Errors()[0].find("connection lost"), std::string::npos);
}

TEST_F(DatabaseListTest, GetItemOutsideTheListRaises) {
    Configure(0, "TestDB", "A");
    list_->LoadConfig();
    EXPECT_THROW(list_->GetItem(1), EListError);
    EXPECT_THROW(list_->GetItem(-1), EListError);
}

} // namespace

} // namespace ondavera
