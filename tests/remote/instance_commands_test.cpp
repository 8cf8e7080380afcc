// The instance with the real remote controller: commands reach the on-air switch, and the
// controller, the databases and the log interfaces end in their order at Finalize.
#include "remote/remote_controller.h"

#include "support/fake_database.h"
#include "core/settings/configuration.h"
#include "core/instance/database_list.h"
#include "core/lists/factory.h"
#include "core/instance/instance.h"
#include "core/log/logger.h"
#include "core/object/message_dispatcher.h"
#include "core/instance/module.h"
#include "core/instance/module_registry.h"
#include "support/message_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace ondavera {

namespace {

using test::TMessageRecorder;
using test::TTempDir;

// Guards the journal, as entries may be recorded on a thread other than the test's.
std::mutex journalMutex;
std::vector<std::string> journal;

void Record(const std::string& entry) {
    std::lock_guard lock(journalMutex);
    journal.push_back(entry);
}

// Empties the journal as it reads, so each call answers only the entries since the one before.
std::vector<std::string> TakeJournal() {
    std::lock_guard lock(journalMutex);
    return std::exchange(journal, {});
}

// Gives up after a minute with a test failure but does not end the test, so the checks that follow
// still run.
void WaitUntilIdle(IInstanceData& instance) {
    EXPECT_TRUE(instance.GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1)))
        << "messages still pending";
}

// Connecting leaves no entry, so a journal line from this class always means that the database was
// shut down.
class TJournalDatabase final : public test::TFakeDatabase {
public:
    ONDAVERA_CLASS_ID("JournalDB")
    using TFakeDatabase::TFakeDatabase;
    void LoadConfig(const std::string&) override {}
    void Connect() override {}
    void ConnectAsync() override {}
    void Disconnect() override { Record("disconnect database"); }
    std::string GetCaption() override { return "Journal"; }
    std::string GetUniqueID() override { return "journal"; }
};

// Notes start and stop only. The settings just select the class by its ID; nothing further is read
// from them.
class TJournalRemote final : public TUpdateObject, public virtual IRemote {
public:
    ONDAVERA_CLASS_ID("JournalRemote")
    explicit TJournalRemote(IInstanceData* instance) : TUpdateObject(instance, TLockRank::Player) {}
    void LoadConfig(const std::string&) override {}
    void SaveConfig(const std::string&) override {}
    std::string GetID() override { return ObjectClassID(); }
    std::string GetCaption() override { return "Journal"; }
    void Start() override { Record("start remote"); }
    void Stop() override { Record("stop remote"); }
};

// Records nothing: the test needs it only as an entry in the logger's list, whose count the module
// notes at Finalize.
class TJournalLogInterface final : public TInstanceObject, public virtual ILogInterface {
public:
    ONDAVERA_CLASS_ID("JournalLog")
    using TInstanceObject::TInstanceObject;
    void LoadConfig(const std::string&) override {}
    void SaveConfig(const std::string&) override {}
    std::string GetID() override { return GetClassID(); }
    std::string GetCaption() override { return "Journal"; }
    void Initialize() override {}
    void StartLog(const Ref<IPlaylistItem>&) override {}
    void StopLog(const Ref<IPlaylistItem>&, TTimeValue) override {}
    void SystemLog(TLogCategory, const std::string&) override {}
};

// Registers the journal classes, as a subsystem's module would, and notes at its Finalize
// what the instance still holds.
class TJournalModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    std::string GetID() override { return "Core"; }
    void Initialize() override {
        Ref<IFactory> factory = ModuleInstance()->GetFactory();
        // Each class goes under the category of its interface. The class ID, such as "JournalDB",
        // is the text that the settings name as Type.
        factory->RegisterClass(FactoryCategory::IDatabase, GetFactoryClass<TJournalDatabase>());
        factory->RegisterClass(FactoryCategory::IRemote, GetFactoryClass<TJournalRemote>());
        factory->RegisterClass(FactoryCategory::ILogInterface, GetFactoryClass<TJournalLogInterface>());
    }
    void Finalize() override {
        IInstanceData& instance = *ModuleInstance();
        // Reads the counts at the moment the module ends. Zeros mean that the instance has emptied
        // its lists by then, while the factory's classes still have their module.
        Record("finalize module: " + std::to_string(instance.GetDatabases()->GetCount()) + " databases, " +
               std::to_string(instance.GetRemoteController()->GetCount()) + " remotes, " +
               std::to_string(instance.GetLogger()->GetLogInterfaces()->GetCount()) + " log interfaces");
        TBaseModule::Finalize();
    }
};

class InstanceCommandsTest : public ::testing::Test {
protected:
    // The journal is global, so entries left by an earlier test are thrown away first. The
    // controller's creator is global too; it is registered before a test makes its instance and
    // taken back in TearDown.
    void SetUp() override {
        TakeJournal();
        RegisterRemoteController();
    }
    void TearDown() override { SetRemoteControllerCreator(nullptr); }

    // Each category has its own file, so "remote" goes to remote.ini. Files must be written before
    // the instance is initialized.
    void Write(const std::string& category, const std::string& text) {
        std::ofstream(dir.Path() / (category + ".ini"), std::ios::binary) << text;
    }

    TTempDir dir;
    // The instance is built over this registry. Being a local of the test body, it is gone before
    // the fixture's members are.
    TModuleRegistry registry;
};

TEST_F(InstanceCommandsTest, OnAirCommandsThroughTheControllerChangeTheStateOncePerChange) {
    Ref<IOndaveraInstance> instance(MakeRef<TOndaveraInstance>(dir.Folder(), registry));
    instance->Initialize();
    auto recorder = MakeRef<TMessageRecorder>(instance.get(), TMessageRecorder::TKind::Sync);
    Query<IObservable>(instance)->AddObserver(recorder->Handle());
    Ref<IRemoteController> controller = instance->GetRemoteController();
    ASSERT_TRUE(controller);
    // Answers every on-air change since the recorder was attached, not just the latest ones, so
    // the second expected list begins with the first change again.
    auto states = [&] {
        WaitUntilIdle(*instance);
        std::vector<bool> seen;
        for (const auto& record : recorder->Records()) {
            if (record.message->GetMessageType() == "INSTANCE_ONAIRCHANGE") {
                seen.push_back(record.message->GetData(0).As<bool>());
            }
        }
        return seen;
    };

    // The first command switches on air; the rest find that state already set, so a single change
    // is reported.
    controller->ExecuteCommand(" ON AIR ; on air;ON AIR");
    EXPECT_EQ(states(), std::vector<bool>{true});
    EXPECT_TRUE(instance->GetOnAir());

    // Starting on air, the two toggles give false and true, and OFF AIR gives false despite the
    // blanks around it. The player command adds no on-air change.
    controller->ExecuteCommand("ON/OFF AIR;ON/OFF AIR; OFF AIR ;PLAYER 1-1 START");
    EXPECT_EQ(states(), (std::vector<bool>{true, false, true, false}));
    EXPECT_FALSE(instance->GetOnAir());

    // The observer is taken out and the references are dropped while the instance is still whole;
    // Finalize comes last.
    Query<IObservable>(instance)->RemoveObserver(recorder->Handle());
    recorder = nullptr;
    controller = nullptr;
    instance->Finalize();
}

TEST_F(InstanceCommandsTest, FinalizeEndsDatabasesThenRemotesAndEmptiesTheListsBeforeTheModules) {
    registry.Register("Core",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TJournalModule>(instance)); });
    Write("database", "[Database0]\nType=JournalDB\n");
    Write("remote", "[Remote0]\nType=JournalRemote\n");
    Write("logging", "[LogInterface0]\nType=JournalLog\n");
    Ref<IOndaveraInstance> instance(MakeRef<TOndaveraInstance>(dir.Folder(), registry));
    instance->Initialize();
    // One object of each kind must exist here, or the zeros expected at the end would prove
    // nothing.
    ASSERT_EQ(instance->GetDatabases()->GetCount(), 1);
    ASSERT_EQ(instance->GetRemoteController()->GetCount(), 1);
    ASSERT_EQ(instance->GetLogger()->GetLogInterfaces()->GetCount(), 1);
    // The running main window class enables the remotes.
    instance->GetRemoteController()->SetEnabled(true);
    // Drops the entries made so far, such as "start remote", so that only those of Finalize are
    // compared.
    TakeJournal();

    instance->Finalize();

    // The journal is compared as a whole, so a second disconnect or stop, or a different order,
    // fails as well.
    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{
                                 "disconnect database",
                                 "stop remote",
                                 "finalize module: 0 databases, 0 remotes, 0 log interfaces",
                             }));
}

} // namespace

} // namespace ondavera
