/*
 * Drives a real TRemoteController against an in-process service instance and checks what it does
 * from three sides: the messages it sends, the calls it makes on its remotes, and the errors it
 * logs. Test remotes write their Load, Start and Stop calls into a global journal, while a
 * recorder subscribed to the controller collects messages such as EXECUTE, LIST_CHANGE and PFL_ON.
 * Each test configures sections or adds remotes, acts on the controller, then takes the journal or
 * the received messages and compares them in order. Taking also empties, so a test takes once
 * before the step it wants to see alone.
 */
#include "remote/remote_controller.h"

#include "core/settings/configuration.h"
#include "core/object/exceptions.h"
#include "core/lists/factory.h"
#include "core/settings/ini_configuration.h"
#include "core/log/logger.h"
#include "core/object/message_queue.h"
#include "support/lock_ranks.h"
#include "support/log_texts.h"
#include "support/message_recorder.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {

namespace {

using test::TMessageRecorder;
using test::TServiceInstance;
using test::TTempDir;

// What the test remotes were asked to do, in order ("load:Remote0", "start:A", ...).
std::mutex journalMutex;
// Global because the factory creates the remotes and the tests hold no pointer to them;
// journalMutex must be held for each access.
std::vector<std::string> journal;

void Record(const std::string& entry) {
    std::lock_guard lock(journalMutex);
    journal.push_back(entry);
}

// Swaps in an empty vector under the lock, so an entry lands either in this result or in the next
// one and is not lost between reading and clearing.
std::vector<std::string> TakeJournal() {
    std::lock_guard lock(journalMutex);
    return std::exchange(journal, {});
}

// A remote named by the "Name" key of its section; Start and Stop run once per state
// change, as the remote base guarantees.
class TTestRemote : public TUpdateObject, public virtual IRemote {
public:
    ONDAVERA_CLASS_ID("TestRemote")
    explicit TTestRemote(IInstanceData* instance) : TUpdateObject(instance, TLockRank::Player) {}

    void LoadConfig(const std::string& iSection) override {
        // The entry carries the section, not the name, because name_ is only read on the next
        // line.
        Record("load:" + iSection);
        name_ = Instance()->GetConfig()->ReadString(ccRemote, iSection, "Name", "");
    }
    void SaveConfig(const std::string&) override {}
    std::string GetID() override { return ObjectClassID(); }
    std::string GetCaption() override { return name_; }
    // The flag makes the journal show state changes rather than calls: a Start while already
    // started leaves no entry, and the same goes for Stop on a stopped remote.
    void Start() override {
        if (!started_) {
            started_ = true;
            Record("start:" + name_);
        }
    }
    void Stop() override {
        if (started_) {
            started_ = false;
            Record("stop:" + name_);
        }
    }

    // What a device does when its input fires.
    void Fire(const std::string& text) { NotifyWithData("REMOTE_COMMAND", TVariantArray{TVariant(text)}); }

private:
    std::string name_;
    bool started_ = false;
};

// Differs from its base only in the class ID, which lets a test see that the "Type" key picks the
// class.
class TOtherTestRemote final : public TTestRemote {
public:
    ONDAVERA_CLASS_ID("OtherTestRemote")
    using TTestRemote::TTestRemote;
};

class RemoteControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The journal outlives the fixture, so entries from an earlier test in the same process
        // are dropped first.
        TakeJournal();
        config_ = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir_.Folder()));
        // Configuration, logger and both remote classes are in place before the controller exists,
        // so LoadConfig finds its sections, can create the types and has somewhere to log
        // failures.
        instance_.SetConfig(config_);
        logger_ = MakeRef<TLogger>(&instance_);
        instance_.SetLogger(Ref<ILogger>(logger_));
        instance_.Factory().RegisterClass(FactoryCategory::IRemote,
                                          TInstanceObject::GetFactoryClass<TTestRemote>());
        instance_.Factory().RegisterClass(FactoryCategory::IRemote,
                                          TInstanceObject::GetFactoryClass<TOtherTestRemote>());
        controller_ = MakeRef<TRemoteController>(&instance_);
        observer_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        observer_->MessageQueue()->Subscribe(controller_.get());
    }
    void TearDown() override {
        // Messages still under way are delivered while the recorder and the controller exist; only
        // then are they released. The instance gives up its logger before logger_ does, and all of
        // this happens ahead of the instance's own destruction.
        instance_.WaitUntilIdle();
        observer_ = nullptr;
        controller_ = nullptr;
        instance_.SetLogger(nullptr);
        logger_ = nullptr;
    }

    void Configure(int n, const std::string& type, const std::string& name) {
        const std::string section = "Remote" + std::to_string(n);
        config_->WriteString(ccRemote, section, "Type", type);
        config_->WriteString(ccRemote, section, "Name", name);
    }

    // The messages the observer received, as "TYPE" or "TYPE:parameter 0".
    std::vector<std::string> Received(const Ref<TMessageRecorder>& recorder) {
        // Delivery may still be going on when the controller call returns, so the records are read
        // only after the instance has come to rest.
        instance_.WaitUntilIdle();
        std::vector<std::string> seen;
        for (const TMessageRecorder::TRecord& r : recorder->Records()) {
            std::string line = r.message->GetMessageType();
            // A message without parameters, or with a first one that is no string, shows as its
            // bare type: "LIST_CHANGE", but "EXECUTE:ON AIR".
            if (r.message->GetDataCount() > 0 && r.message->GetData(0).Is<std::string>()) {
                line += ":" + r.message->GetData(0).As<std::string>();
            }
            seen.push_back(line);
        }
        return seen;
    }
    // Clears by replacing the recorder. The old one is read after the instance is idle, so nothing
    // sent earlier can reach the new one, which starts empty and must subscribe again to hear the
    // controller.
    std::vector<std::string> TakeReceived() {
        std::vector<std::string> seen = Received(observer_);
        observer_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        observer_->MessageQueue()->Subscribe(controller_.get());
        return seen;
    }

    std::vector<std::string> Errors() { return test::LogTexts(*logger_, lcError); }

    TTempDir dir_;
    TServiceInstance instance_;
    Ref<IConfiguration> config_;
    Ref<TLogger> logger_;
    Ref<TRemoteController> controller_;
    Ref<TMessageRecorder> observer_;
};

TEST_F(RemoteControllerTest, CommandTextsSplitIntoTrimmedPartsInOrder) {
    struct TCase {
        const char* command;
        std::vector<std::string> parts;
    };
    // Semicolons split, blanks and control characters are cut from both ends, and empty parts send
    // nothing. " A ; B ; " gives A and B with no third message; the \x01 before OFF AIR goes the
    // way of a tab. Blanks inside a part and its letter case stay, so "  on air \r\n" arrives as
    // "on air".
    const TCase cases[] = {
        {"", {}},
        {"   ", {}},
        {";", {}},
        {" ; ;\t; ", {}},
        {"ON AIR", {"ON AIR"}},
        {"  on air \r\n", {"on air"}},
        {"A;B", {"A", "B"}},
        {" A ; B ; ", {"A", "B"}},
        {"A;;B", {"A", "B"}},
        {"PLAYLIST 1 NEXT; ON AIR", {"PLAYLIST 1 NEXT", "ON AIR"}},
        {"\tPLAYER 1-1 START\t;\x01OFF AIR", {"PLAYER 1-1 START", "OFF AIR"}},
    };
    for (const TCase& c : cases) {
        controller_->ExecuteCommand(c.command);
        std::vector<std::string> expected;
        for (const std::string& part : c.parts) {
            expected.push_back("EXECUTE:" + part);
        }
        EXPECT_EQ(TakeReceived(), expected) << '"' << c.command << '"';
    }
}

TEST_F(RemoteControllerTest, PartsGoToObserversAndCatchAllQueuesWithTheControllerAsSender) {
    // This recorder does not subscribe to the controller; it hears the parts only because its
    // queue catches all messages.
    auto catchAll = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    catchAll->MessageQueue()->SetCatchAll(true);

    controller_->ExecuteCommand("X;Y");

    EXPECT_EQ(Received(catchAll), (std::vector<std::string>{"EXECUTE:X", "EXECUTE:Y"}));
    // Received(catchAll) has already waited for the instance to be idle, so the observer's records
    // are complete here.
    const auto records = observer_->Records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.message->GetSender(), controller_->GetObjectID());
        EXPECT_EQ(r.message->GetDataCount(), 1);
    }
}

TEST_F(RemoteControllerTest, ARemotesCommandIsRoutedAndItsOtherMessagesAreNot) {
    auto remote = MakeRef<TTestRemote>(&instance_);
    controller_->Add(Ref<IInterface>(remote));
    // Adding a remote sends LIST_CHANGE; taking it here leaves only the routed commands for the
    // comparison below.
    TakeReceived();

    // The remote sends one text, and the controller splits it just as ExecuteCommand does: two
    // messages, trimmed.
    remote->Fire(" PLAYER 1-1 START ;ON AIR");
    // A change of the remote is no change of the controller's list.
    remote->Notify("LISTITEM_CHANGE");

    EXPECT_EQ(TakeReceived(), (std::vector<std::string>{"EXECUTE:PLAYER 1-1 START", "EXECUTE:ON AIR"}));

    // Once out of the list, the remote is no longer heard.
    controller_->Remove(Ref<IInterface>(remote));
    // Drops the LIST_CHANGE of the removal, so the empty result below speaks for the fired text
    // alone.
    TakeReceived();
    remote->Fire("OFF AIR");
    EXPECT_EQ(TakeReceived(), std::vector<std::string>{});
}

TEST_F(RemoteControllerTest, LoadingStopsAtTheFirstSectionWithoutATypeAndStartsNothing) {
    Configure(0, "TestRemote", "serial");
    Configure(1, "OtherTestRemote", "hotkeys");
    // Section 2 is missing, so the search ends there and this one is not reached: the count stays
    // 2 and the journal has no "load:Remote3".
    Configure(3, "TestRemote", "never");

    controller_->LoadConfig();

    ASSERT_EQ(controller_->GetCount(), 2);
    EXPECT_EQ(controller_->GetItem(0)->GetCaption(), "serial");
    EXPECT_EQ(controller_->GetItem(1)->GetID(), "OtherTestRemote");
    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"load:Remote0", "load:Remote1"}));
    EXPECT_FALSE(controller_->GetEnabled());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(RemoteControllerTest, AnUnknownTypeIsLoggedAndTheNextSectionStillLoads) {
    Configure(0, "Serial", "x");
    Configure(1, "TestRemote", "y");

    controller_->LoadConfig();

    ASSERT_EQ(controller_->GetCount(), 1);
    // List positions are not section numbers: Remote0 failed, so the remote of Remote1 sits at
    // index 0. The logged error counts by section.
    EXPECT_EQ(controller_->GetItem(0)->GetCaption(), "y");
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Error creating remote 0: Unknown class: Serial"}));
}

TEST_F(RemoteControllerTest, EnablingStartsAndStopsEachRemoteOnceInListOrder) {
    Configure(0, "TestRemote", "A");
    Configure(1, "TestRemote", "B");
    controller_->LoadConfig();
    TakeJournal();

    // The controller starts out disabled, so disabling it again must not reach the remotes.
    controller_->SetEnabled(false);
    EXPECT_EQ(TakeJournal(), std::vector<std::string>{});

    controller_->SetEnabled(true);
    controller_->SetEnabled(true);
    EXPECT_TRUE(controller_->GetEnabled());
    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"start:A", "start:B"}));

    controller_->SetEnabled(false);
    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"stop:A", "stop:B"}));
}

TEST_F(RemoteControllerTest, FinalizeStopsStartedRemotesAndEmptiesTheList) {
    struct TCase {
        bool enabled;
        std::vector<std::string> calls;
    };
    // Both passes use the same controller, so the second also shows that a finalized controller
    // can be loaded and enabled again.
    for (const TCase& c : {TCase{false, {}}, TCase{true, {"stop:A", "stop:B"}}}) {
        controller_->Clear();
        Configure(0, "TestRemote", "A");
        Configure(1, "TestRemote", "B");
        controller_->LoadConfig();
        controller_->SetEnabled(c.enabled);
        // Drops the load and start entries, which leaves just the calls Finalize makes. With
        // enabled false there must be none, since nothing was started.
        TakeJournal();

        controller_->Finalize();

        EXPECT_EQ(TakeJournal(), c.calls) << "enabled " << c.enabled;
        EXPECT_EQ(controller_->GetCount(), 0);
        EXPECT_FALSE(controller_->GetEnabled());
    }
}

// A device whose input thread calls into the controller (a pre-listen key), and whose Stop
// waits for that thread, as a device remote does.
class TThreadedRemote final : public TTestRemote {
public:
    ONDAVERA_CLASS_ID("ThreadedRemote")
    using TTestRemote::TTestRemote;
    // Not owned; has to be set before the controller first stops this remote, because the input
    // thread calls through it.
    IRemoteController* controller = nullptr;
    // Result of the latest Stop: true if the input thread got through its two controller calls in
    // time.
    bool joined = false;

    // The input thread needs the controller's lock for BeginPFL and EndPFL while Stop waits for
    // that thread. If the controller held its lock across Stop, each would wait for the other, the
    // wait would time out and joined would stay false.
    void Stop() override {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        std::thread input([this, &done] {
            controller->BeginPFL();
            controller->EndPFL();
            done.set_value();
        });
        // Guards the test against the deadlock it looks for.
        joined = finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (joined) {
            input.join();
        } else {
            input.detach();
        }
        TTestRemote::Stop();
    }
};

TEST_F(RemoteControllerTest, RemotesStopOutsideTheControllersLockSoTheirThreadsCanEnd) {
    auto remote = MakeRef<TThreadedRemote>(&instance_);
    remote->controller = controller_.get();
    controller_->Add(Ref<IInterface>(remote));
    controller_->SetEnabled(true);
    controller_->SetEnabled(false);
    EXPECT_TRUE(remote->joined);
    controller_->SetEnabled(true);
    controller_->Finalize();
    EXPECT_TRUE(remote->joined);
    EXPECT_EQ(controller_->GetCount(), 0);
    // Add sends the first LIST_CHANGE. Each of the two stops, by SetEnabled(false) and by
    // Finalize, moves the count 0 to 1 to 0 and so sends one PFL_ON and one PFL_OFF. The last
    // LIST_CHANGE comes after the second pair: Finalize stops the remotes before it empties the
    // list.
    EXPECT_EQ(TakeReceived(), (std::vector<std::string>{"LIST_CHANGE", "PFL_ON", "PFL_OFF", "PFL_ON",
                                                        "PFL_OFF", "LIST_CHANGE"}));
}

// The count runs 0, 1, 2, 1, 0. Only the step from 0 to 1 sends PFL_ON and only the step from 1 to
// 0 sends PFL_OFF.
TEST_F(RemoteControllerTest, PreListenCountPostsAtTheFirstStartAndTheLastEnd) {
    controller_->BeginPFL();
    controller_->BeginPFL();
    controller_->EndPFL();
    EXPECT_EQ(controller_->GetPFLCount(), 1);
    controller_->EndPFL();
    EXPECT_EQ(TakeReceived(), (std::vector<std::string>{"PFL_ON", "PFL_OFF"}));

    // Unbalanced ends are not clamped, and nothing goes out on the way back to 0.
    controller_->EndPFL();
    // The step from 0 to -1 is silent as well, and so is -1 to 0: a message depends on the step
    // taken, not just on the count reached.
    EXPECT_EQ(controller_->GetPFLCount(), -1);
    controller_->BeginPFL();
    EXPECT_EQ(controller_->GetPFLCount(), 0);
    EXPECT_EQ(TakeReceived(), std::vector<std::string>{});
}

TEST_F(RemoteControllerTest, GetItemOutsideTheListRaises) {
    // The list is empty, so index 0 is already one past its end.
    EXPECT_THROW(controller_->GetItem(0), EListError);
}

#ifdef ONDAVERA_LOCK_RANKS
// Players call the controller (PFL), and it takes the remotes' locks after its own.
TEST_F(RemoteControllerTest, TheControllersLockRanksWithThePlayers) {
    // This style runs the test binary afresh for the dying child instead of continuing from a bare
    // fork, which matters in a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(test::TakeUnderTheInnermostLock([&] { controller_->BeginPFL(); }),
                 test::TakingALockRanked("player"));
}
#endif

TEST(RemoteControllerCreatorTest, AnswersNothingUntilRegistered) {
    TServiceInstance instance;
    // The creator is process-wide. Clearing it here and at the end makes the outcome independent
    // of which tests ran before and leaves nothing registered for later ones.
    SetRemoteControllerCreator(nullptr);
    EXPECT_FALSE(CreateRemoteController(&instance));

    RegisterRemoteController();
    Ref<IRemoteController> controller = CreateRemoteController(&instance);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->GetCount(), 0);
    EXPECT_FALSE(controller->GetEnabled());
    EXPECT_EQ(controller->GetPFLCount(), 0);

    controller = nullptr;
    SetRemoteControllerCreator(nullptr);
}

} // namespace

} // namespace ondavera
