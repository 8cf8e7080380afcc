#include "core/log/logger.h"

#include "core/text/enum_texts.h"
#include "core/settings/ini_configuration.h"
#include "support/debug_log_capture.h"
#include "support/manual_clock.h"
#include "support/message_recorder.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondavera {
namespace {

using test::TManualClockScope;
using test::TMessageRecorder;
using test::TServiceInstance;
using test::TTempDir;

// What the test log interfaces were handed, in the order of the calls, as
// "<name> <call>: <text>".
struct TCalls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    // A gate that holds SystemLog of the interface named "Slow" until opened.
    bool slowEntered = false;
    bool slowOpen = false;
    // Set once the interface list has been cleared; the interface named "Held" holds its
    // first call until then (or for half a second, so a clear that waits for it goes on).
    bool cleared = false;
    bool heldOnce = false;

    void Add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    // The calls of one interface; the interfaces are served side by side.
    std::vector<std::string> Of(const std::string& name) {
        std::lock_guard lock(mutex);
        std::vector<std::string> of;
        for (const std::string& call : calls) {
            if (call.rfind(name + " ", 0) == 0) {
                of.push_back(call);
            }
        }
        return of;
    }
};
TCalls* calls = nullptr;

// Its behaviour comes from its settings section: "Name", "Fail" naming the operation that
// raises ("load", "play" for StartLog and StopLog, "system") and "Reason", the text of
// what StartLog raises.
class TTestLogInterface final : public TInstanceObject, public virtual ILogInterface {
public:
    ONDAVERA_CLASS_ID("TestLog")
    explicit TTestLogInterface(IInstanceData* instance) : TInstanceObject(instance) {}

    void LoadConfig(const std::string& iSection) override {
        Ref<IConfiguration> config = Instance()->GetConfig();
        name_ = config->ReadString(ccLogging, iSection, "Name", "");
        fail_ = config->ReadString(ccLogging, iSection, "Fail", "");
        reason_ = config->ReadString(ccLogging, iSection, "Reason", "start failed");
        if (fail_ == "load") {
            throw EOndavera("bad settings");
        }
    }
    void SaveConfig(const std::string&) override {}
    std::string GetID() override { return GetClassID(); }
    std::string GetCaption() override { return "Test " + name_; }
    void Initialize() override {}
    void StartLog(const Ref<IPlaylistItem>& iItem) override {
        calls->Add(name_ + " start: " + (iItem ? "item" : "none"));
        if (fail_ == "play") {
            throw EOndavera(reason_);
        }
    }
    void StopLog(const Ref<IPlaylistItem>&, TTimeValue iDuration) override {
        calls->Add(name_ + " stop: " + std::to_string(iDuration.count()));
        if (fail_ == "play") {
            throw EOndavera("stop failed");
        }
    }
    void SystemLog(TLogCategory iCategory, const std::string& iMessage) override {
        calls->Add(name_ + " system: " + LogCategoryToStr(iCategory) + " " + iMessage);
        if (name_ == "Slow") {
            std::unique_lock lock(calls->mutex);
            calls->slowEntered = true;
            calls->changed.notify_all();
            // Bounded, so that a logger that waits for the interface fails instead of hanging.
            calls->changed.wait_for(lock, std::chrono::seconds(60), [] { return calls->slowOpen; });
        }
        if (name_ == "Held") {
            std::unique_lock lock(calls->mutex);
            if (!std::exchange(calls->heldOnce, true)) {
                calls->changed.wait_for(lock, std::chrono::milliseconds(500), [] { return calls->cleared; });
            }
        }
        if (name_ == "Echo" && iMessage.rfind("echo", 0) != 0) {
            Instance()->GetLogger()->SystemLog(lcInfo, "echo " + iMessage);
        }
        if (fail_ == "system") {
            throw EOndavera("system failed");
        }
    }

private:
    std::string name_;
    std::string fail_;
    std::string reason_;
};

class LoggerTest : public ::testing::Test {
protected:
    LoggerTest() {
        calls = &calls_;
        config_ = MakeRef<TIniFileConfiguration>(dir_.Folder());
        instance_.SetConfig(Ref<IConfiguration>(config_));
        instance_.Factory().RegisterClass(FactoryCategory::ILogInterface,
                                          TInstanceObject::GetFactoryClass<TTestLogInterface>());
    }
    ~LoggerTest() override {
        if (logger_) {
            instance_.WaitUntilIdle();
        }
        instance_.SetLogger(nullptr);
        logger_ = nullptr;
        calls = nullptr;
    }

    // The logger of the instance, created after the settings are written.
    TLogger& Logger(int capacity = TLogEntryList::DefaultCapacity,
                    int deliveryCapacity = TLogger::DefaultDeliveryCapacity) {
        logger_ = MakeRef<TLogger>(&instance_, capacity, deliveryCapacity);
        instance_.SetLogger(Ref<ILogger>(logger_));
        return *logger_;
    }
    void AddLogInterface(int n, const std::string& type, const std::string& name,
                         const std::string& fail = "") {
        const std::string section = "LogInterface" + std::to_string(n);
        config_->WriteString(ccLogging, section, "Type", type);
        config_->WriteString(ccLogging, section, "Name", name);
        config_->WriteString(ccLogging, section, "Fail", fail);
    }
    std::vector<std::string> Messages() {
        std::vector<std::string> texts;
        Ref<ILogEntryList> entries = logger_->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            texts.push_back(entries->GetItem(i)->GetMessage());
        }
        return texts;
    }
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TManualClockScope clock_;
    TTempDir dir_;
    TCalls calls_;
    TServiceInstance instance_;
    Ref<TIniFileConfiguration> config_;
    Ref<TLogger> logger_;
};

TEST_F(LoggerTest, SerialsRunFromOneWithoutGapsWhenSeveralThreadsLog) {
    TLogger& logger = Logger();
    constexpr int Threads = 4;
    constexpr int PerThread = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < PerThread; ++i) {
                logger.SystemLog(t % 2 == 0 ? lcInfo : lcError, "line");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    Ref<ILogEntryList> entries = logger.GetEntries();
    ASSERT_EQ(entries->GetCount(), Threads * PerThread);
    for (int i = 0; i < entries->GetCount(); ++i) {
        ASSERT_EQ(entries->GetItem(i)->GetSerial(), static_cast<std::uint32_t>(i + 1));
    }
    EXPECT_EQ(entries->GetEntryCount(lcInfo), Threads / 2 * PerThread);
    EXPECT_EQ(entries->GetEntryCount(lcError), Threads / 2 * PerThread);
}

TEST_F(LoggerTest, EntryMessagesAndCounts) {
    instance_.SetTimeCorrection(TDateTime(0.25));
    TLogger& logger = Logger();
    auto observer = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    logger.AddObserver(observer->Handle());

    logger.SystemLog(lcError, "first");
    logger.SystemLog(lcError, "second");
    logger.SystemLog(lcInfo, "third");
    instance_.WaitUntilIdle();

    Ref<ILogEntryList> entries = logger.GetEntries();
    EXPECT_EQ(entries->GetEntryCount(lcError), 2);
    EXPECT_EQ(entries->GetEntryCount(lcInfo), 1);
    EXPECT_EQ(entries->GetEntryCount(lcDebug), 0);
    Ref<ILogEntry> entry = entries->GetItem(2);
    EXPECT_EQ(entry->GetCategory(), lcInfo);
    EXPECT_EQ(entry->GetMessage(), "third");
    EXPECT_EQ(entry->GetSender(), "");
    // The corrected time of the instance.
    EXPECT_DOUBLE_EQ(entry->GetTime().Value, clock_.clock.Now().Value + 0.25);

    auto records = observer->Records();
    ASSERT_EQ(observer->Types(),
              (std::vector<std::string>{"LOGGER_SYSTEMLOG", "LOGGER_CHANGE", "LOGGER_SYSTEMLOG",
                                        "LOGGER_CHANGE", "LOGGER_SYSTEMLOG", "LOGGER_CHANGE"}));
    const Ref<IBaseMessage>& message = records[4].message;
    EXPECT_EQ(message->GetSender(), logger.GetObjectID());
    EXPECT_EQ(message->GetData(0).AsInt64(), lcInfo);
    EXPECT_EQ(message->GetData(1).AsString(), "third");

    // Enabled is stored and reported; a change only is published.
    EXPECT_FALSE(logger.GetEnabled());
    logger.SetEnabled(true);
    logger.SetEnabled(true);
    instance_.WaitUntilIdle();
    EXPECT_TRUE(logger.GetEnabled());
    EXPECT_EQ(observer->Types().size(), 7u);
    EXPECT_EQ(observer->Types().back(), "LOGGER_CHANGE");
}

TEST_F(LoggerTest, BoundedEntryListKeepsTheNewestAndCountsSinceStart) {
    TLogger& logger = Logger(3);
    for (int i = 1; i <= 5; ++i) {
        logger.SystemLog(i == 1 ? lcWarning : lcStatus, "line " + std::to_string(i));
    }
    Ref<ILogEntryList> entries = logger.GetEntries();
    ASSERT_EQ(entries->GetCount(), 3);
    EXPECT_EQ(entries->GetItem(0)->GetSerial(), 3u);
    EXPECT_EQ(entries->GetItem(2)->GetMessage(), "line 5");
    EXPECT_EQ(entries->GetEntryCount(lcWarning), 1);
    EXPECT_EQ(entries->GetEntryCount(lcStatus), 4);
}

TEST_F(LoggerTest, FileFollowsTheCorrectedDayAndTheCategoryRules) {
    config_->WriteString(ccMain, "SystemLogFile", "Filename", dir_.Folder() + "%Y-%M-%D.log");
    config_->WriteOnOff(ccMain, "SystemLogFile", "Debug", false);
    instance_.SetTimeCorrection(TDateTime(1.0 / 24)); // the station's clock is an hour ahead
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 31, 22, 30, 0, 0));
    AddLogInterface(0, "TestLog", "A");
    TLogger& logger = Logger();
    logger.LoadConfig();
    auto observer = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    logger.AddObserver(observer->Handle());

    logger.SystemLog(lcInfo, "before midnight");
    logger.SystemLog(lcDebug, "not in the file");
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 31, 23, 10, 5, 0));
    logger.SystemLog(lcError, "after midnight");

    EXPECT_EQ(ReadFile(dir_.Path() / "2025-12-31.log"),
              "2025-12-31 22:30:00\tInformation\tbefore midnight\r\n");
    // A new file for the new day, its lines with the uncorrected time.
    EXPECT_EQ(ReadFile(dir_.Path() / "2026-01-01.log"), "2025-12-31 23:10:05\tError\tafter midnight\r\n");
    // The debug entry is still kept, published and handed to the log interfaces.
    EXPECT_EQ(logger.GetEntries()->GetEntryCount(lcDebug), 1);
    instance_.WaitUntilIdle();
    std::vector<std::string> published;
    for (const auto& record : observer->Records()) {
        if (record.message->GetMessageType() == "LOGGER_SYSTEMLOG") {
            published.push_back(record.message->GetData(1).AsString());
        }
    }
    EXPECT_EQ(published, (std::vector<std::string>{"before midnight", "not in the file", "after midnight"}));
    EXPECT_EQ(calls_.Take(), (std::vector<std::string>{"A system: Info before midnight",
                                                       "A system: Debug not in the file",
                                                       "A system: Error after midnight"}));

    // Appended, not replaced.
    logger.SystemLog(lcWarning, "again");
    EXPECT_EQ(ReadFile(dir_.Path() / "2026-01-01.log"),
              "2025-12-31 23:10:05\tError\tafter midnight\r\n2025-12-31 23:10:05\tWarning\tagain\r\n");
}

TEST_F(LoggerTest, UnwritableFileLosesNothingElse) {
    config_->WriteString(ccMain, "SystemLogFile", "Filename", dir_.Folder() + "missing/system.log");
    TLogger& logger = Logger();
    logger.SystemLog(lcError, "kept");
    EXPECT_EQ(Messages(), std::vector<std::string>{"kept"});
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "missing"));
}

TEST_F(LoggerTest, OnlyARegularFileTakesTheLines) {
    test::TDebugLogCapture log;
    const std::string fifo = dir_.Folder() + "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader waits, so a writer would not even block: it must still not write.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string zero = dir_.Folder() + "zero.log";
    std::filesystem::create_symlink("/dev/zero", zero);

    for (const std::string& name : {fifo, zero}) {
        config_->WriteString(ccMain, "SystemLogFile", "Filename", name);
        TLogger& logger = Logger();
        logger.SystemLog(lcError, "first");
        logger.SystemLog(lcError, "second");
        EXPECT_EQ(Messages(), (std::vector<std::string>{"first", "second"}));
        // Said once, not once per line.
        EXPECT_EQ(log.LinesWith(name),
                  std::vector<std::string>{"System log file " + name +
                                           " is not a regular file; no lines are written to it"});
    }
    // Nothing reached the FIFO (no data: end of file or "try again").
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
}

TEST_F(LoggerTest, LoadsInterfacesAndReportsThoseThatCannotBeCreated) {
    AddLogInterface(0, "TestLog", "A");
    AddLogInterface(1, "NoSuchLog", "X");
    AddLogInterface(2, "TestLog", "B", "load");
    AddLogInterface(3, "TestLog", "C");
    AddLogInterface(5, "TestLog", "after the gap");
    TLogger& logger = Logger();
    logger.LoadConfig();

    Ref<ILogInterfaceList> interfaces = logger.GetLogInterfaces();
    ASSERT_EQ(interfaces->GetCount(), 2);
    EXPECT_EQ(interfaces->GetItem(0)->GetCaption(), "Test A");
    EXPECT_EQ(interfaces->GetItem(1)->GetCaption(), "Test C");
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"Error creating log interface 1: Unknown class: NoSuchLog",
                                        "Error creating log interface 2: bad settings"}));
    EXPECT_EQ(logger.GetEntries()->GetEntryCount(lcError), 2);
}

TEST_F(LoggerTest, PlayLogReachesEveryInterfaceWhenOneRaises) {
    test::TDebugLogCapture log;
    AddLogInterface(0, "TestLog", "A", "play");
    AddLogInterface(1, "TestLog", "B", "system");
    AddLogInterface(2, "TestLog", "C");
    TLogger& logger = Logger();
    logger.LoadConfig();
    auto observer = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    logger.AddObserver(observer->Handle());

    logger.LogItemStart(nullptr, "Artist - Title", "<Item/>");
    logger.LogItemStop(nullptr, TTimeValue(99'900'000), "Artist - Title", "<Item/>");
    instance_.WaitUntilIdle();

    // The failures reach the system log once each (served apart from the callers, so after
    // the entry of their own report); no interface is handed them.
    std::vector<std::string> messages = Messages();
    EXPECT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "Start: Artist - Title");
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"Logging error (Test A): start failed",
                                                  "Logging error (Test A): stop failed", "Start: Artist - Title",
                                                  "Stop: Artist - Title (9 seconds)"}));
    EXPECT_EQ(logger.GetEntries()->GetEntryCount(lcPlaylist), 2);
    EXPECT_EQ(logger.GetEntries()->GetEntryCount(lcError), 2);
    for (const std::string name : {"A", "B", "C"}) {
        EXPECT_EQ(calls_.Of(name), (std::vector<std::string>{
                                       name + " system: Playlist Start: Artist - Title",
                                       name + " start: none",
                                       name + " system: Playlist Stop: Artist - Title (9 seconds)",
                                       name + " stop: 99900000",
                                   }));
    }
    // A failing system log leaves a trace in the debug log.
    EXPECT_EQ(log.LinesWith("Logging error (Test B)"),
              std::vector<std::string>(2, "Logging error (Test B): system failed"));

    std::vector<std::string> items;
    for (const auto& record : observer->Records()) {
        if (record.message->GetMessageType().rfind("ITEM_", 0) == 0) {
            items.push_back(record.message->GetMessageType() + " " + record.message->GetData(0).AsString());
        }
    }
    EXPECT_EQ(items, (std::vector<std::string>{"ITEM_START <Item/>", "ITEM_STOP <Item/>"}));
}

TEST_F(LoggerTest, CredentialsInTextsAreHiddenEverywhereTheLogShowsThem) {
    config_->WriteString(ccMain, "SystemLogFile", "Filename", dir_.Folder() + "system.log");
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 17, 5, 9, 0));
    AddLogInterface(0, "TestLog", "A", "play");
    config_->WriteString(ccLogging, "LogInterface0", "Reason",
                         "cannot connect to http://source:hackme@host/");
    TLogger& logger = Logger();
    logger.LoadConfig();
    auto observer = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    logger.AddObserver(observer->Handle());

    logger.SystemLog(lcError, "Error loading http://dj:se cret@stream/live?token=abc (timeout)");
    logger.LogItemStart(nullptr, "https://t0ken@stream/live", "<Item/>");
    instance_.WaitUntilIdle();

    const std::string error = "Error loading http://dj:***@stream/live?token=*** (timeout)";
    const std::string failed = "Logging error (Test A): cannot connect to http://source:***@host/";
    EXPECT_EQ(Messages(), (std::vector<std::string>{error, "Start: https://***@stream/live", failed}));
    EXPECT_EQ(observer->Records().front().message->GetData(1).AsString(), error);
    EXPECT_EQ(ReadFile(dir_.Path() / "system.log"),
              "2025-12-09 17:05:09\tError\t" + error + "\r\n" +
                  "2025-12-09 17:05:09\tPlaylist\tStart: https://***@stream/live\r\n" +
                  "2025-12-09 17:05:09\tError\t" + failed + "\r\n");
    EXPECT_EQ(calls_.Take(), (std::vector<std::string>{
                                 "A system: Error " + error,
                                 "A system: Playlist Start: https://***@stream/live",
                                 "A start: none",
                             }));
}

TEST_F(LoggerTest, SlowInterfaceNeverHoldsUpTheCaller) {
    AddLogInterface(0, "TestLog", "Slow");
    TLogger& logger = Logger();
    logger.LoadConfig();

    logger.SystemLog(lcInfo, "one");
    {
        std::unique_lock lock(calls_.mutex);
        ASSERT_TRUE(
            calls_.changed.wait_for(lock, std::chrono::seconds(60), [&] { return calls_.slowEntered; }));
    }
    // The interface is stuck in "one"; logging goes on.
    logger.SystemLog(lcInfo, "two");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"one", "two"}));
    {
        std::lock_guard lock(calls_.mutex);
        EXPECT_FALSE(calls_.slowOpen);
        EXPECT_EQ(calls_.calls, std::vector<std::string>{"Slow system: Info one"});
        calls_.slowOpen = true;
        calls_.changed.notify_all();
    }
    instance_.WaitUntilIdle();
    EXPECT_EQ(calls_.Take(), (std::vector<std::string>{"Slow system: Info one", "Slow system: Info two"}));
}

TEST_F(LoggerTest, HungInterfaceDropsBeyondItsBoundAndReportsItOnceItAnswers) {
    AddLogInterface(0, "TestLog", "Slow");
    AddLogInterface(1, "TestLog", "A");
    TLogger& logger = Logger(TLogEntryList::DefaultCapacity, 2);
    logger.LoadConfig();

    logger.SystemLog(lcInfo, "one");
    {
        std::unique_lock lock(calls_.mutex);
        ASSERT_TRUE(
            calls_.changed.wait_for(lock, std::chrono::seconds(60), [&] { return calls_.slowEntered; }));
    }
    // "Slow" is stuck in "one": two more wait for it, the rest are dropped for it alone. The
    // other interface is served meanwhile (each entry, so that its own bound is never met).
    std::size_t served = 1;
    for (const char* text : {"two", "three", "four", "five", "six"}) {
        logger.SystemLog(lcInfo, text);
        ++served;
        std::unique_lock lock(calls_.mutex);
        const bool arrived = calls_.changed.wait_for(lock, std::chrono::seconds(60), [&] {
            const auto isA = [](const std::string& c) { return c.rfind("A ", 0) == 0; };
            return static_cast<std::size_t>(std::count_if(calls_.calls.begin(), calls_.calls.end(), isA)) ==
                   served;
        });
        if (!arrived) {
            calls_.slowOpen = true;
            calls_.changed.notify_all();
        }
        ASSERT_TRUE(arrived) << text;
    }
    {
        std::lock_guard lock(calls_.mutex);
        calls_.slowOpen = true;
        calls_.changed.notify_all();
    }
    instance_.WaitUntilIdle();

    EXPECT_EQ(calls_.Of("Slow"), (std::vector<std::string>{"Slow system: Info one", "Slow system: Info two",
                                                            "Slow system: Info three"}));
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages.back(),
              "Logging error (Test Slow): 3 log entries dropped while it did not respond");
    EXPECT_EQ(logger.GetEntries()->GetEntryCount(lcError), 1);
}

TEST_F(LoggerTest, ClearingTheInterfacesServesWhatWasQueuedAndEndsTheirCalls) {
    AddLogInterface(0, "TestLog", "Held");
    AddLogInterface(1, "TestLog", "A");
    TLogger& logger = Logger();
    logger.LoadConfig();

    logger.SystemLog(lcInfo, "one");
    logger.SystemLog(lcInfo, "two");
    logger.GetLogInterfaces()->Clear();
    // Whatever was logged before the clear has arrived, and nothing arrives after it.
    EXPECT_EQ(calls_.Of("Held"),
              (std::vector<std::string>{"Held system: Info one", "Held system: Info two"}));
    EXPECT_EQ(calls_.Of("A"), (std::vector<std::string>{"A system: Info one", "A system: Info two"}));
    {
        std::lock_guard lock(calls_.mutex);
        calls_.cleared = true;
        calls_.changed.notify_all();
    }
    calls_.Take();
    logger.SystemLog(lcInfo, "after");
    instance_.WaitUntilIdle();
    EXPECT_TRUE(calls_.Take().empty());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"one", "two", "after"}));
}

TEST_F(LoggerTest, DeliveriesPendingWhenTheLoggerGoesStillArrive) {
    AddLogInterface(0, "TestLog", "Held");
    {
        TLogger& logger = Logger();
        logger.LoadConfig();
        for (const char* text : {"one", "two", "three"}) {
            logger.SystemLog(lcWarning, text);
        }
        instance_.SetLogger(nullptr);
        logger_ = nullptr;
    }
    EXPECT_EQ(calls_.Take(), (std::vector<std::string>{"Held system: Warning one", "Held system: Warning two",
                                                        "Held system: Warning three"}));
}

TEST_F(LoggerTest, InterfaceThatLogsIsNotHandedItsOwnEntry) {
    AddLogInterface(0, "TestLog", "Echo");
    TLogger& logger = Logger();
    logger.LoadConfig();
    logger.SystemLog(lcInfo, "ping");
    instance_.WaitUntilIdle();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"ping", "echo ping"}));
    EXPECT_EQ(calls_.Take(), std::vector<std::string>{"Echo system: Info ping"});
}

} // namespace
} // namespace ondavera
