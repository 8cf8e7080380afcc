/*
 * Runs complete instances over a temporary settings folder and a module registry of the test's
 * own, from creation until after Finalize. Settings files, modules and the remote controller
 * creator are prepared first, because Create already reads settings and initializes the modules.
 * Initialize follows where a test needs the running services, and Finalize ends the modules,
 * writes changed settings back and releases services. Messages are delivered on another thread, so
 * tests wait for the dispatcher to be idle, or meet the handler through promises and locks, before
 * they judge the result.
 */
#include "core/instance/instance.h"

#include "core/settings/configuration.h"
#include "core/services/audio_device_intf.h"
#include "core/services/engine_intf.h"
#include "core/object/exceptions.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/message_dispatcher.h"
#include "core/instance/module.h"
#include "core/instance/module_registry.h"
#include "core/services/remote_intf.h"
#include "core/instance/database_list.h"
#include "core/log/file_manager.h"
#include "core/lists/factory.h"
#include "support/lock_ranks.h"
#include "support/message_recorder.h"
#include "support/stub_engine.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace ondavera {
namespace {

using test::TMessageRecorder;
using test::TTempDir;

// Binary mode keeps line ends as written; the temporary stream closes the file before the function
// returns.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened yields an empty text, so a search in the result fails instead of
// throwing.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// To be called before looking at what observers recorded, since posting returns before delivery.
// The limit of a minute turns a stuck queue into a failed expectation.
void WaitUntilIdle(IInstanceData& instance) {
    EXPECT_TRUE(instance.GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1)))
        << "messages still pending";
}

// A module that reports what happens to it.
class TTestModule : public TBaseModule, public virtual IGetCommandList {
public:
    TTestModule(IInstanceData* instance, std::string id, std::vector<std::string>* events)
        : TBaseModule(instance), id_(std::move(id)), events_(events) {}

    std::string GetID() override { return id_; }
    // The event is noted before the hook runs, so a module whose hook throws still shows up as
    // "init". The base comes first because the hook is handed ModuleInstance().
    void Initialize() override {
        TBaseModule::Initialize();
        events_->push_back("init " + id_);
        if (OnInitialize) {
            OnInitialize(*ModuleInstance());
        }
    }
    // Reverses the order of Initialize: event and hook come first, while the base has not yet been
    // finalized.
    void Finalize() override {
        events_->push_back("final " + id_);
        if (OnFinalize) {
            OnFinalize();
        }
        TBaseModule::Finalize();
    }
    // The command carries the module's ID, as in "Core COMMAND", so the instance's list shows
    // which module supplied it.
    Ref<IStrings> GetCommandList() override {
        Ref<IStrings> list = TStringsAdapter::Create();
        list->Add(id_ + " COMMAND");
        return list;
    }

    std::function<void(IInstanceData&)> OnInitialize;
    std::function<void()> OnFinalize;

private:
    std::string id_;
    // Not owned: the vector belongs to the fixture and must outlive the module, which still writes
    // to it in Finalize.
    std::vector<std::string>* events_;
};

// Stands in for the remote controller of the remote control library, which core does not
// link: it routes commands the way the instance relies on.
class TRoutingController final : public TBaseList, public virtual IRemoteController {
public:
    explicit TRoutingController(IInstanceData* instance) : TBaseList(instance, TLockRank::Player) {}
    Ref<IRemote> GetItem(int) override { return nullptr; }
    void BeginPFL() override {}
    void EndPFL() override {}
    int GetPFLCount() override { return 0; }
    // Passes the text on unchanged as the first data item of the notification, so comparing it
    // with known commands is left to the receiver.
    void ExecuteCommand(const std::string& iCommand) override {
        NotifyWithData("EXECUTE", {TVariant(iCommand)});
    }
    bool GetEnabled() override { return false; }
    void SetEnabled(bool) override {}
    void LoadConfig() override {}
    void Finalize() override {}
};

class InstanceTest : public ::testing::Test {
protected:
    // The creator is global. Left in place, it would give later instances a controller, although
    // another test expects none.
    void TearDown() override { SetRemoteControllerCreator(nullptr); }

    void Write(const std::string& category, const std::string& text) {
        WriteFile(dir.Path() / (category + ".ini"), text);
    }
    // Stores a creator and makes no module yet. It runs while an instance is being built, so id
    // and the hook are captured by copy, and the fixture through this.
    void AddModule(const std::string& id, std::function<void(IInstanceData&)> onInitialize = {}) {
        registry.Register(id, [this, id, onInitialize](IInstanceData* instance) {
            auto module = MakeRef<TTestModule>(instance, id, &events);
            module->OnInitialize = onInitialize;
            return Ref<IModule>(module);
        });
    }
    // Construction already loads and initializes the registered modules, so an exception from one
    // of them comes out of this call.
    Ref<IOndaveraInstance> Create() {
        return Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir.Folder(), registry));
    }
    static std::vector<std::string> LogTexts(IInstanceData& instance) {
        std::vector<std::string> texts;
        Ref<ILogEntryList> entries = instance.GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            texts.push_back(entries->GetItem(i)->GetMessage());
        }
        return texts;
    }

    TTempDir dir;
    TModuleRegistry registry;
    std::vector<std::string> events;
};

// What the log interface of a module was handed, and what reached it after the modules
// ended.
struct TModuleLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;
    bool modulesEnded = false;
    // Receives what arrives once modulesEnded is set, and must stay empty.
    std::vector<std::string> late;
};
// The factory creates the interface with nothing but an instance, so the record has to be reached
// through a global. It points to a local of the single test using it, which clears it at its end.
TModuleLog* moduleLog = nullptr;

// Its first call waits (half a second at most) for the modules to end: an instance that
// ended them while deliveries were still queued then calls it afterwards.
class TModuleLogInterface final : public TInstanceObject, public virtual ILogInterface {
public:
    ONDAVERA_CLASS_ID("ModuleLog")
    explicit TModuleLogInterface(IInstanceData* instance) : TInstanceObject(instance) {}
    void LoadConfig(const std::string&) override {}
    void SaveConfig(const std::string&) override {}
    std::string GetID() override { return GetClassID(); }
    std::string GetCaption() override { return "Module log"; }
    void Initialize() override {}
    void StartLog(const Ref<IPlaylistItem>&) override {}
    void StopLog(const Ref<IPlaylistItem>&, TTimeValue) override {}
    void SystemLog(TLogCategory, const std::string& iMessage) override {
        // A unique_lock because wait_for has to release the mutex while waiting; otherwise the
        // module could not set modulesEnded.
        std::unique_lock lock(moduleLog->mutex);
        (moduleLog->modulesEnded ? moduleLog->late : moduleLog->messages).push_back(iMessage);
        // True after the first message and false once a second has been stored. For a late message
        // the size may still be 1, but then modulesEnded is set and the wait returns at once.
        if (moduleLog->messages.size() == 1) {
            moduleLog->changed.wait_for(lock, std::chrono::milliseconds(500),
                                        [] { return moduleLog->modulesEnded; });
        }
    }
};

TEST_F(InstanceTest, LogInterfacesAreServedBeforeTheModulesEndAndNeverAfter) {
    TModuleLog log;
    moduleLog = &log;
    // Registered by hand because AddModule sets no OnFinalize hook.
    registry.Register("Core", [this](IInstanceData* instance) {
        auto module = MakeRef<TTestModule>(instance, "Core", &events);
        // The class must be known to the factory before the log interfaces named in the settings
        // can be created.
        module->OnInitialize = [](IInstanceData& i) {
            i.GetFactory()->RegisterClass(FactoryCategory::ILogInterface,
                                          TInstanceObject::GetFactoryClass<TModuleLogInterface>());
        };
        module->OnFinalize = [] {
            std::lock_guard lock(moduleLog->mutex);
            moduleLog->modulesEnded = true;
            moduleLog->changed.notify_all();
        };
        return Ref<IModule>(module);
    });
    // Type names the class ID declared by TModuleLogInterface.
    Write("logging", "[LogInterface0]\nType=ModuleLog\n");
    Ref<IOndaveraInstance> instance = Create();
    instance->Initialize();
    instance->GetLogger()->SystemLog(lcInfo, "one");
    instance->GetLogger()->SystemLog(lcInfo, "two");
    // Expected course: the delivery of "one" waits its full half second in vain, "two" follows,
    // and only then do the modules end. If the modules ended first, the wait would be cut short
    // and "two" would land in late.
    instance->Finalize();
    instance = nullptr;
    EXPECT_EQ(log.messages, (std::vector<std::string>{"one", "two"}));
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.late.empty()) << log.late.front();
    moduleLog = nullptr;
}

TEST_F(InstanceTest, OptionSetsAndFeaturesTakeTheirDefaultsAndStoredKeys) {
    {
        Ref<IOndaveraInstance> instance = Create();
        // 0x72 sets bits 1, 4, 5 and 6; 0x63 below sets bits 0, 1, 5 and 6.
        EXPECT_EQ(instance->GetOptions().Bits(), 0x72u);
        EXPECT_EQ(instance->GetFileImportOptions().Bits(), 0x63u);
        EXPECT_EQ(instance->GetFeatures(), DefaultOndaveraFeatures);
        EXPECT_FALSE(instance->GetFeatures().Contains(rfDirectoryContextMenu));
        EXPECT_FALSE(instance->GetOnAir());
        instance->Finalize();
    }
    // Written between two instances, because the settings are taken up at creation. The keys
    // switch defaults off as well as on, so both directions are covered.
    Write("Ondavera",
          "[Options]\nStartOnAir=off\nOnlyOneInstance=on\nVQMFolder=/srv/vqm\n"
          "[FileImport]\nImportTags=off\n[EnabledFeatures]\nMixdown=off\nDirectoryContextMenu=on\n");
    Ref<IOndaveraInstance> instance = Create();
    // An option's ordinal is its bit position. The default set loses one bit and gains another,
    // and options without a stored key keep their default.
    EXPECT_EQ(instance->GetOptions().Bits(), (0x72u & ~(1u << goStartOnAir)) | (1u << goOnlyOneInstance));
    EXPECT_EQ(instance->GetFileImportOptions().Bits(), 0x63u & ~(1u << fioImportTags));
    EXPECT_FALSE(instance->GetFeatures().Contains(rfMixdown));
    EXPECT_TRUE(instance->GetFeatures().Contains(rfDirectoryContextMenu));
    EXPECT_EQ(instance->GetVQMFolder(), "/srv/vqm");
    EXPECT_EQ(instance->GetConfigDir(), dir.Folder());
    instance->Finalize();
}

TEST_F(InstanceTest, RegionsAreReadUpToTheFirstEmptyItem) {
    // The empty Item2 ends the list, so East in Item3 is not read and the count is 2.
    Write("Ondavera", "[Regions]\nItem0=North\nItem1=South\nItem2=\nItem3=East\n");
    Ref<IOndaveraInstance> instance = Create();
    Ref<IStrings> regions = instance->GetRegions();
    ASSERT_EQ(regions->GetCount(), 2);
    EXPECT_EQ(regions->GetItem(0), "North");
    EXPECT_EQ(regions->GetItem(1), "South");
    instance->Finalize();
}

TEST_F(InstanceTest, TheInstanceGoesOnlyOnceADeliveryStillRunningHasReturned) {
    Write("Ondavera", "[Regions]\nItem0=North\n");
    Ref<IOndaveraInstance> instance = Create();
    // A plain pointer adds no reference, which lets the handler below watch the count fall to
    // zero.
    IInstanceData* raw = instance.get();
    auto* counted = dynamic_cast<TInterfacedObject*>(raw);
    ASSERT_TRUE(counted);
    std::promise<void> entered;
    // Stays at -1 if the handler never reaches the regions; 1 stands for the single stored item,
    // North.
    int regionsSeen = -1;
    auto recorder = MakeRef<TMessageRecorder>(raw, TMessageRecorder::TKind::Sync);
    // Keeps the delivery running until the last reference has been dropped, then still uses the
    // instance. That works only if its destruction waits for the delivery before the regions go.
    recorder->OnMessage([&](const Ref<IBaseMessage>&) {
        entered.set_value();
        // Until the last reference has gone: the instance is on its way out.
        while (counted->RefCount() > 0) {
            std::this_thread::yield();
        }
        regionsSeen = raw->GetRegions()->GetCount();
    });
    instance->Finalize();
    // Posted after Finalize: the dispatcher must still deliver at this stage.
    raw->GetMessageDispatcher()->PostMessage(recorder->Handle(), MakeMessage("LATE"));
    // Without this wait the instance could be released before the delivery had begun, and the case
    // would not be met.
    entered.get_future().wait();
    // The delivery holds the object; the instance goes on this thread.
    recorder = nullptr;
    instance = nullptr;
    // Can be read without a lock because the release above returns only after the handler has
    // finished.
    EXPECT_EQ(regionsSeen, 1);
}

TEST_F(InstanceTest, ServicesOfAbsentSubsystemsAnswerEmpty) {
    Ref<IOndaveraInstance> instance = Create();
    EXPECT_FALSE(instance->GetEngine());
    EXPECT_FALSE(instance->GetRecycleBin());
    EXPECT_FALSE(instance->GetSerialPortManager());
    EXPECT_FALSE(instance->GetRemoteController()) << "no controller creator is registered";
    EXPECT_FALSE(instance->GetRepositoryItem(riHookOpener));
    EXPECT_TRUE(instance->GetLogger());
    EXPECT_TRUE(instance->GetDatabases());
    EXPECT_TRUE(instance->GetFileManager());
    EXPECT_TRUE(instance->GetFactory());
    // The outputs are listed by the audio modules; the list and the assignment always exist.
    ASSERT_TRUE(instance->GetAudioDevices());
    EXPECT_EQ(instance->GetAudioDevices()->GetCount(), 0);
    EXPECT_TRUE(instance->GetDeviceConfig());
    instance->Initialize();
    instance->Finalize();
    // The device assignment existed from creation on, before Initialize, and goes with Finalize.
    EXPECT_FALSE(instance->GetDeviceConfig());
}

#ifdef ONDAVERA_LOCK_RANKS
// Built only when lock ranks are compiled in, since the check relies on the process ending at a
// lock taken out of order.
TEST_F(InstanceTest, EveryServiceLockHasItsPlaceInTheLockOrder) {
    // This style runs the test binary anew for the child instead of merely forking, which matters
    // because an instance has threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AddModule("Core");
    Ref<IOndaveraInstance> instance = Create();
    // The services are fetched up front, outside the death statements, so that the calls below go
    // straight to the lock they are about.
    Ref<IModule> module = instance->GetModules()->GetItem(0);
    Ref<IDatabaseList> databases = instance->GetDatabases();
    Ref<IFileManager> files = instance->GetFileManager();
    Ref<IFactory> factory = instance->GetFactory();
    Ref<ILogger> logger = instance->GetLogger();
    Ref<IStrings> regions = instance->GetRegions();
    auto* fileManager = dynamic_cast<TFileManager*>(files.get());
    ASSERT_TRUE(fileManager);
    struct Case {
        const char* rank;
        std::function<void()> take;
    };
    // Pairs the rank expected in the message with a call that takes a lock of that rank.
    const Case cases[] = {
        {"engine", [&] { instance->GetOnAir(); }},
        {"engine", [&] { module->BeginRead(); }},
        {"playlist", [&] { databases->BeginRead(); }},
        {"audio source", [&] { fileManager->SetNetworkPathTest(nullptr); }},
        {"logger", [&] { logger->GetLogInterfaces()->BeginRead(); }},
        {"dispatcher", [&] { factory->GetClasses(FactoryCategory::IDatabase); }},
        {"dispatcher", [&] { regions->GetCount(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rank);
        // The statement runs in a child process, so its death and the locks it held leave this
        // process untouched and the loop can go on.
        EXPECT_DEATH(test::TakeUnderTheInnermostLock(c.take), test::TakingALockRanked(c.rank));
    }
    // The factory belongs to the instance: no reference to it outlives Finalize.
    factory = nullptr;
    instance->Finalize();
}
#endif

TEST_F(InstanceTest, StartingEntryComesBeforeTheModulesInCanonicalOrder) {
    // Registered out of order; a module's own entries stand between its line and the next.
    AddModule("Regions");
    // This hook logs while Core is being initialized, so its entry must fall between the lines for
    // Core and Playout.
    AddModule("Core", [](IInstanceData& instance) { instance.GetLogger()->SystemLog(lcInfo, "core ready"); });
    AddModule("Playout");
    Ref<IOndaveraInstance> instance = Create();
    std::vector<std::string> texts = LogTexts(*instance);
    // One starting line, three loading lines and the entry of Core itself.
    ASSERT_EQ(texts.size(), 5u);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(texts[0].rfind("Ondavera Version ", 0), 0u);
    EXPECT_NE(texts[0].find(" is starting..."), std::string::npos);
    EXPECT_EQ(texts[1], "Loading module Core...");
    EXPECT_EQ(texts[2], "core ready");
    EXPECT_EQ(texts[3], "Loading module Playout...");
    EXPECT_EQ(texts[4], "Loading module Regions...");
    EXPECT_EQ(instance->GetLogger()->GetEntries()->GetEntryCount(lcStatus), 3);
    Ref<IModuleList> modules = instance->GetModules();
    ASSERT_EQ(modules->GetCount(), 3);
    EXPECT_EQ(modules->GetItem(2)->GetID(), "Regions");
    instance->Finalize();
    // Modules end in the order in which they were started, not in reverse.
    EXPECT_EQ(events, (std::vector<std::string>{"init Core", "init Playout", "init Regions", "final Core",
                                                "final Playout", "final Regions"}));
}

TEST_F(InstanceTest, FinalizeWritesChangedSettingsAndLeavesNothingAlive) {
    AddModule("Core");
    // Weak references watch the objects without keeping them alive, so a failed Lock shows that
    // the last strong reference has gone.
    WeakRef<IOndaveraInstance> weakInstance;
    WeakRef<IModule> weakModule;
    WeakRef<ILogger> weakLogger;
    {
        Ref<IOndaveraInstance> instance = Create();
        weakInstance = WeakRef<IOndaveraInstance>(instance);
        // The reference returned by GetItem is a temporary and ends with this statement; a named
        // one would keep the module alive past Finalize.
        weakModule = WeakRef<IModule>(instance->GetModules()->GetItem(0));
        weakLogger = WeakRef<ILogger>(instance->GetLogger());
        instance->Initialize();
        instance->GetConfig()->WriteString(ccMain, "General", "Marker", "written back");
        instance->Finalize();
        // The instance is still held here, so these checks show what Finalize itself releases, not
        // what destruction does.
        EXPECT_FALSE(instance->GetModules());
        EXPECT_FALSE(instance->GetConfig());
        EXPECT_FALSE(weakModule.Lock()) << "the module list is released in Finalize";
        EXPECT_FALSE(weakLogger.Lock());
    }
    EXPECT_FALSE(weakInstance.Lock());
    EXPECT_NE(ReadFile(dir.Path() / "Ondavera.ini").find("Marker=written back"), std::string::npos);
}

TEST_F(InstanceTest, GettersAnswerAfterFinalizeWithoutTheServices) {
    AddModule("Core");
    // Both settings differ from the defaults, so the answers after Finalize show whether the file
    // is still being consulted.
    Write("Ondavera", "[General]\nPlaylistCount=2\n[Repository]\nHookOpener=/music/opener.mp3\n");
    Ref<IOndaveraInstance> instance = Create();
    instance->Initialize();
    auto recorder = MakeRef<TMessageRecorder>(instance.get(), TMessageRecorder::TKind::Sync);
    Query<IObservable>(instance)->AddObserver(recorder->Handle());
    instance->Finalize();

    EXPECT_FALSE(instance->GetConfig());
    EXPECT_FALSE(instance->GetLogger());
    EXPECT_FALSE(instance->GetFactory());
    EXPECT_FALSE(instance->GetModules());
    EXPECT_FALSE(instance->GetClients());
    EXPECT_FALSE(instance->GetEngine());
    EXPECT_FALSE(instance->GetRepositoryItem(riHookOpener));
    EXPECT_EQ(instance->GetOptions(), DefaultGlobalOptions);
    // The engine information falls back to the engine's defaults for absent settings.
    Ref<IEngineInfo> info = instance->GetEngineInfo();
    // The stored PlaylistCount was 2; the 1 here comes from the defaults.
    EXPECT_EQ(info->GetPlaybackControlCount(), 1);
    EXPECT_EQ(info->GetPlayerCount(0), 2);
    EXPECT_EQ(info->GetCartPlayerCount(), 0);
    EXPECT_GE(instance->GetCommandList()->IndexOf("PLAYER 1-1 START"), 0);
    EXPECT_EQ(instance->GetRegions()->GetCount(), 0);
    // Nobody observes any more; the state still answers.
    instance->SetOnAir(true);
    EXPECT_TRUE(instance->GetOnAir());
    Query<IObservable>(instance)->RemoveObserver(recorder->Handle());
    EXPECT_TRUE(recorder->Records().empty());
    // What would start services again is an error.
    EXPECT_THROW(instance->Initialize(), EOndavera);
    // Calls the registered creator directly to get a fresh module, which the ended instance must
    // refuse.
    EXPECT_THROW(instance->AddModule(registry.Modules().front().second(instance.get())), EOndavera);
}

TEST_F(InstanceTest, ModuleInitializeMayWaitForAThreadThatAsksForServices) {
    // Declared outside the hook because the thread is joined after Create, when the hook has long
    // returned.
    std::thread worker;
    bool answered = false;
    AddModule("Core", [&](IInstanceData& instance) {
        // The promise moves into the thread and the future stays here, so the hook can wait with a
        // limit.
        std::promise<bool> asked;
        std::future<bool> answer = asked.get_future();
        // Mutable, because set_value changes the captured promise.
        worker = std::thread([&instance, asked = std::move(asked)]() mutable {
            bool all = instance.GetConfig() && instance.GetLogger() && instance.GetFactory() &&
                       instance.GetModules() && instance.GetFileManager() && instance.GetDatabases() &&
                       instance.GetEngineInfo() && instance.GetRegions();
            // During module initialization the options already have their values, while no engine
            // is present yet.
            all = all && instance.GetOptions() == DefaultGlobalOptions && !instance.GetEngine();
            asked.set_value(all);
        });
        // Bounded: an instance lock that the getters wait for makes this fail, not hang.
        answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready && answer.get();
    });
    Ref<IOndaveraInstance> instance = Create();
    // Create has returned, so even a worker that had been held up by it can now finish and be
    // joined.
    worker.join();
    EXPECT_TRUE(answered);
    instance->Finalize();
}

TEST_F(InstanceTest, SettingsThatCannotBeWrittenBackAreAnErrorOfTheSystemLog) {
    Ref<IOndaveraInstance> instance = Create();
    // This reference keeps the logger readable after Finalize, when the instance no longer hands
    // it out.
    Ref<ILogger> logger = instance->GetLogger();
    instance->Initialize();
    instance->GetConfig()->WriteString(ccMain, "General", "Marker", "lost");
    // With its folder gone the settings file cannot be written, while the changed marker still
    // calls for a write.
    std::filesystem::remove_all(dir.Path());
    ::testing::internal::CaptureStderr();
    instance->Finalize();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    std::filesystem::create_directories(dir.Path());
    bool logged = false;
    Ref<ILogEntryList> entries = logger->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i) {
        Ref<ILogEntry> entry = entries->GetItem(i);
        // One error entry naming the file is enough; other entries may stand around it.
        logged = logged || (entry->GetCategory() == lcError &&
                            entry->GetMessage().find("Ondavera.ini") != std::string::npos);
    }
    EXPECT_TRUE(logged);
    // The failure must reach standard error as well as the log.
    EXPECT_NE(errors.find("Ondavera.ini"), std::string::npos);
}

TEST_F(InstanceTest, FailingModuleEndsTheModulesLoadedBeforeAndPassesTheError) {
    AddModule("Core");
    AddModule("Playout", [](IInstanceData&) { throw EOndavera("no playout here"); });
    AddModule("Regions");
    // Caught by hand to compare the text: the module's own exception must arrive unchanged.
    try {
        Create();
        FAIL() << "the module's failure must reach the creator";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "no playout here");
    }
    // Playout is finalized although its Initialize threw, and Regions, next in order, is never
    // started. The caller gets no instance, so creation itself has to do this ending.
    EXPECT_EQ(events, (std::vector<std::string>{"init Core", "init Playout", "final Core", "final Playout"}));
}

TEST_F(InstanceTest, OnAirChangesPostOneMessagePerChange) {
    // The creator has to be in place before the instance is created.
    SetRemoteControllerCreator([](IInstanceData* instance) {
        return Ref<IRemoteController>(MakeRef<TRoutingController>(instance));
    });
    Ref<IOndaveraInstance> instance = Create();
    instance->Initialize();
    auto recorder = MakeRef<TMessageRecorder>(instance.get(), TMessageRecorder::TKind::Sync);
    Query<IObservable>(instance)->AddObserver(recorder->Handle());
    // Picks the on-air messages out of all records. Data item 0 holds the new state, so the list
    // reads as the history of changes.
    auto onAirMessages = [&] {
        std::vector<bool> states;
        for (const auto& record : recorder->Records()) {
            if (record.message->GetMessageType() == "INSTANCE_ONAIRCHANGE") {
                EXPECT_EQ(record.message->GetSender(), 0);
                states.push_back(record.message->GetData(0).As<bool>());
            }
        }
        return states;
    };

    instance->SetOnAir(true);
    // Setting the same state again is no change and posts nothing.
    instance->SetOnAir(true);
    WaitUntilIdle(*instance);
    EXPECT_EQ(onAirMessages(), std::vector<bool>{true});

    Ref<IRemoteController> remote = instance->GetRemoteController();
    // Neither text matches: the first differs in case, the second has a trailing blank, so the
    // state stays on.
    remote->ExecuteCommand("on air");
    remote->ExecuteCommand("OFF AIR ");
    WaitUntilIdle(*instance);
    EXPECT_TRUE(instance->GetOnAir()) << "commands compare exactly";

    // Starting from on, OFF AIR gives false and the two toggles give true and then false. With the
    // first change that makes true, false, true, false.
    remote->ExecuteCommand("OFF AIR");
    remote->ExecuteCommand("ON/OFF AIR");
    remote->ExecuteCommand("ON/OFF AIR");
    WaitUntilIdle(*instance);
    EXPECT_FALSE(instance->GetOnAir());
    EXPECT_EQ(onAirMessages(), (std::vector<bool>{true, false, true, false}));

    // The observer is removed and the local references are dropped before the instance ends.
    Query<IObservable>(instance)->RemoveObserver(recorder->Handle());
    recorder = nullptr;
    remote = nullptr;
    instance->Finalize();
}

// A player sets the correction as it starts an item, holding its playlist's lock.
TEST_F(InstanceTest, ClockCorrectionIsSetUnderAPlaylistsLock) {
    Ref<IOndaveraInstance> instance = Create();
    Ref<IMutex> playlist = MakeRef<TMutex>(TLockRank::Playlist);
    // With a playlist's lock held, any lock taken by SetTimeCorrection must be one that the lock
    // order allows after it.
    playlist->BeginWrite();
    instance->SetTimeCorrection(TDateTime(1.0 / 24));
    playlist->EndWrite();
    EXPECT_EQ(instance->GetTimeCorrection(), TDateTime(1.0 / 24));
    instance->Finalize();
}

TEST_F(InstanceTest, CommandListComesFromTheSettingsAndTheModules) {
    AddModule("Core");
    {
        Ref<IOndaveraInstance> instance = Create();
        Ref<IStrings> commands = instance->GetCommandList();
        EXPECT_GE(commands->IndexOf("PLAYER 1-2 START"), 0) << "one playlist with two players by default";
        EXPECT_LT(commands->IndexOf("PLAYER 1-3 START"), 0);
        EXPECT_GE(commands->IndexOf("Core COMMAND"), 0);
        instance->Finalize();
    }
    // Sections count from 0 and commands from 1: PlayerCount=3 in [Playlist1] yields "PLAYER 2-3
    // START", while playlist 1 stops at player 2.
    Write("Ondavera", "[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2\n[Playlist1]\nPlayerCount=3\n"
                      "[Cartwall]\nEnabled=off\nPlayerCountX=4\nPlayerCountY=2\n");
    Ref<IOndaveraInstance> instance = Create();
    Ref<IStrings> commands = instance->GetCommandList();
    // Swapping players 1 and 3 is offered only because the second playlist has three players.
    EXPECT_GE(commands->IndexOf("PLAYLIST 2 SWAP 1 3"), 0);
    EXPECT_GE(commands->IndexOf("PLAYER 2-3 START"), 0);
    EXPECT_LT(commands->IndexOf("PLAYER 1-3 START"), 0);
    EXPECT_GE(commands->IndexOf("ON/OFF AIR"), 0);
    // Enabled=off outweighs the stored size of 4 x 2: no cart command is listed and the cart
    // player count is 0.
    for (int i = 0; i < commands->GetCount(); ++i) {
        EXPECT_EQ(commands->GetItem(i).find("CARTWALL"), std::string::npos) << commands->GetItem(i);
    }
    Ref<IEngineInfo> info = instance->GetEngineInfo();
    EXPECT_EQ(info->GetCartPlayerCount(), 0);
    EXPECT_EQ(info->GetPlayerCount(1), 3);
    instance->Finalize();

    // A cart wall switched on without its size has the engine's 3 x 2 players.
    Write("Ondavera", "[Cartwall]\nEnabled=on\n");
    Ref<IOndaveraInstance> sized = Create();
    EXPECT_EQ(sized->GetEngineInfo()->GetCartPlayerCount(), 6);
    EXPECT_EQ(sized->GetEngineInfo()->GetPlayerCount(0), 2);
    EXPECT_GE(sized->GetCommandList()->IndexOf("PLAYER 1-2 START"), 0);
    sized->Finalize();

    // With the cart wall on, its players are columns times rows.
    Write("Ondavera", "[Cartwall]\nEnabled=on\nPlayerCountX=4\nPlayerCountY=3\n");
    Ref<IOndaveraInstance> carts = Create();
    EXPECT_EQ(carts->GetEngineInfo()->GetCartPlayerCount(), 12);
    Ref<IStrings> cartCommands = carts->GetCommandList();
    // 4 columns times 3 rows give 12, so 12 is the last number with a command and 13 has none.
    EXPECT_GE(cartCommands->IndexOf("CARTWALL 12 START"), 0);
    EXPECT_LT(cartCommands->IndexOf("CARTWALL 13 START"), 0);
    carts->Finalize();
}

// A running engine as the instance finds it among its clients.
class TTestEngine final : public test::TStubEngine, public virtual IEngineInfo {
public:
    void Initialize() override {}
    void Finalize() override {}
    // Unlike the default of 1 taken from the settings, so a 7 shows that the engine answered.
    int GetPlaybackControlCount() override { return 7; }
    Ref<IPlaybackControl> GetPlaybackControl(int) override { return nullptr; }
    int GetPlayerCount(int) override { return 1; }
    int GetCartPlayerCount() override { return 0; }
};

TEST_F(InstanceTest, EngineIsFoundAmongTheClientsWhileItIsThere) {
    Ref<IOndaveraInstance> instance = Create();
    EXPECT_FALSE(instance->GetEngine());
    // Without an engine the instance itself is the engine information.
    EXPECT_TRUE(SameObject(instance->GetEngineInfo(), instance)) << "the settings answer without an engine";

    Ref<IEngine> engine = Ref<IEngine>(MakeRef<TTestEngine>());
    // AddStrong makes the list hold this client, so it survives although no variable refers to it.
    instance->GetClients()->AddStrong(Ref<IInterface>(MakeRef<TTestEngine>()));
    // Inserted at the front, ahead of the strong client, and held weakly: the variable engine is
    // what keeps it alive.
    instance->GetClients()->Insert(0, Ref<IInterface>(engine));
    EXPECT_TRUE(SameObject(instance->GetEngine(), engine)) << "the first client that is an engine";
    EXPECT_EQ(instance->GetEngineInfo()->GetPlaybackControlCount(), 7);

    // An engine that went without removing itself is not reached.
    engine = nullptr;
    ASSERT_TRUE(instance->GetEngine()) << "the strong client remains";
    // The entry whose engine has gone is no longer counted, which leaves 1 of 2.
    EXPECT_EQ(instance->GetClients()->GetCount(), 1);
    instance->Finalize();
}

TEST_F(InstanceTest, SharedListsAndClientsCanBeUsedFromSeveralThreads) {
    Ref<IOndaveraInstance> instance = Create();
    constexpr int perThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // Each thread has its own wrappers: they must still share the list's lock.
        threads.emplace_back([&, t] {
            Ref<IStrings> extensions = instance->GetSupportedFileExtensions();
            Ref<IStrings> regions = instance->GetRegions();
            for (int i = 0; i < perThread; ++i) {
                // Thread and loop number make each text distinct, so an addition lost between the
                // threads shows in the final count.
                extensions->Add(".x" + std::to_string(t) + "_" + std::to_string(i));
                regions->Add("r" + std::to_string(t) + "_" + std::to_string(i));
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < perThread; ++i) {
            // A new engine each round, added and removed again, while the next thread searches the
            // same list.
            Ref<IInterface> engine(MakeRef<TTestEngine>());
            instance->GetClients()->Add(engine);
            instance->GetClients()->Remove(engine);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < perThread; ++i) {
            // The answers vary with the timing and are ignored; the point is that searching
            // survives clients coming and going.
            instance->GetEngine();
            instance->GetEngineInfo();
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    // Two threads with 300 texts each give 600.
    EXPECT_EQ(instance->GetSupportedFileExtensions()->GetCount(), 2 * perThread);
    EXPECT_EQ(instance->GetRegions()->GetCount(), 2 * perThread);
    EXPECT_EQ(instance->GetClients()->GetCount(), 0);

    // Sorted without regard to case; a text already there is not added again.
    Ref<IStrings> extensions = instance->GetSupportedFileExtensions();
    // Equals ".x0_1" when case is ignored, so the count stays at 600 and the spelling added first
    // remains.
    extensions->Add(".X0_1");
    EXPECT_EQ(extensions->GetCount(), 2 * perThread);
    EXPECT_EQ(extensions->GetItem(0), ".x0_0");
    instance->Finalize();
}

} // namespace
} // namespace ondavera
