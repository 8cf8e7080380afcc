/*
 * Tests for action lists: running them, copying them, and storing them as XML. The fixture builds
 * an instance on a temporary folder under a manual clock and registers four test action classes,
 * so lists can be read back by class id. Those actions write what they did to one journal shared
 * by the whole test program, and the tests compare its lines, the error log and the XML with what
 * they expect. Asynchronous runs write to the same journal from their own threads, so a test joins
 * them, or finalizes the instance, before it relies on the lines. The journal's gate can hold a
 * run still while a test edits the list or finalizes the instance.
 */
#include "playlist/actions/action_list.h"
#include "playlist/storage/regional_format.h"
#include "playlist/actions/standard_action_lists.h"

#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/instance/instance.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/instance/module_registry.h"
#include "support/log_texts.h"
#include "support/debug_log_capture.h"
#include "support/fake_engine.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace ondavera {
namespace {

using test::TFakeEngine;
using test::TManualClockScope;
using test::TTempDir;

// What the test actions did, in order, across threads.
class TJournal {
public:
    void Add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        cv_.notify_all();
    }
    // Returns a copy made under the lock, so a caller can compare it while a run on another thread
    // is still adding lines.
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Holds actions titled "wait..." until Open.
    void WaitForGate() {
        // The wait gives up the mutex while it sleeps, so Open and the other members can still get
        // in from another thread.
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void Close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    // Open from the start, so an action titled "wait..." passes straight through unless a test has
    // called Close.
    bool open_ = true;
};

// One object for every test here, which is why SetUp clears it and opens its gate.
TJournal journal;

// Records its title with the playlist and offset it was given; a title starting with
// "fail" raises, one starting with "wait" waits for the journal's gate first.
class TRecordAction : public TBaseAction {
public:
    explicit TRecordAction(IInstanceData* instance) : TBaseAction(instance) {}
    ONDAVERA_CLASS_ID("TestRecord")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TRecordAction)
    static std::string GetClassDescription() { return "Record"; }

protected:
    void DoExecute(int iPlaylist, int iTimeOffset) override {
        // The title is read before the gate, so an action already held there keeps the title it
        // began with.
        const std::string title = GetTitle();
        if (title.rfind("wait", 0) == 0) {
            journal.WaitForGate();
        }
        // The line is written before the failure below, so a failing action still shows as having
        // run: "fail1" executed with 0 and 0 leaves "fail1 0 0" and then throws.
        journal.Add(Format("%s %d %d", title, iPlaylist, iTimeOffset));
        if (title.rfind("fail", 0) == 0) {
            throw EOndavera("boom");
        }
    }
};

// Behaves exactly like its base when executed; what sets it apart is the IEmergencyAction
// interface, its own class id and its description.
class TEmergencyRecordAction : public TRecordAction, public virtual IEmergencyAction {
public:
    explicit TEmergencyRecordAction(IInstanceData* instance) : TRecordAction(instance) {}
    ONDAVERA_CLASS_ID("TestEmergency")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TEmergencyRecordAction)
    static std::string GetClassDescription() { return "Emergency"; }
};

// Asks the engine for its playlist.
class TEngineAction : public TBaseAction {
public:
    explicit TEngineAction(IInstanceData* instance) : TBaseAction(instance) {}
    ONDAVERA_CLASS_ID("TestEngine")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TEngineAction)
    static std::string GetClassDescription() { return "Engine"; }

protected:
    void DoExecute(int iPlaylist, int) override {
        // Called for its failure: without an engine, or with a playlist that is refused, it throws
        // and the line below is never recorded.
        GetPlaybackControl(iPlaylist);
        // Records the action's own setting and not the playlist that was resolved, so an action
        // left at -1 writes "engine -1" even when the engine was asked for playlist 0.
        journal.Add(Format("engine %d", GetPlaylist()));
    }
};

// Records its title with the placeholders expanded.
class TExpandAction : public TBaseAction {
public:
    explicit TExpandAction(IInstanceData* instance) : TBaseAction(instance) {}
    ONDAVERA_CLASS_ID("TestExpand")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TExpandAction)

protected:
    void DoExecute(int, int iTimeOffset) override {
        // Adds the offset given to the run to the action's own: a run with 60 and an action with
        // 3600 expand the title 3660 seconds ahead.
        journal.Add(ExpandVariables(GetTitle(), iTimeOffset + GetTimeOffset()));
    }
};

class ActionListTest : public ::testing::Test {
protected:
    void SetUp() override {
        journal.Clear();
        journal.Open();
        instance = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir.Folder(), registry));
        Ref<IFactory> factory = instance->GetFactory();
        // Registered under the id of IAction, the classes can be created from the Class attribute
        // or the element name when a list is read from XML.
        const TGUID category = InterfaceTraits<IAction>::iid;
        factory->RegisterClass(category, TInstanceObject::GetFactoryClass<TRecordAction>());
        factory->RegisterClass(category, TInstanceObject::GetFactoryClass<TEmergencyRecordAction>());
        factory->RegisterClass(category, TInstanceObject::GetFactoryClass<TEngineAction>());
        factory->RegisterClass(category, TInstanceObject::GetFactoryClass<TExpandAction>());
        list = MakeRef<TActionList>(instance.get());
    }
    void TearDown() override {
        // The gate opens first because Finalize waits for asynchronous runs: a test that ended
        // early with the gate closed would otherwise hang here.
        journal.Open();
        list = nullptr;
        if (instance) {
            // For the test that finalizes the instance itself this is a second call, so Finalize
            // has to bear being repeated.
            instance->Finalize();
        }
    }

    // Returns the very action the list holds, so a test can go on setting fields after the call
    // and the list sees them. The default of -1 leaves the choice of playlist to the caller of
    // Execute.
    template <class T> Ref<IAction> Add(const std::string& title, int playlist = -1) {
        Ref<IAction> action(MakeRef<T>(instance.get()));
        action->SetTitle(title);
        action->SetPlaylist(playlist);
        list->Add(action);
        return action;
    }

    // Gives every error logged since the instance was made; nothing here empties the log, so a
    // test with several steps must look at the tail only.
    std::vector<std::string> Errors() { return test::LogTexts(*instance->GetLogger(), lcError); }

    // A file that cannot be opened gives an empty string, so the searches for text in it fail
    // rather than this helper.
    std::string ReadFile(const std::string& name) {
        std::ifstream in(name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TManualClockScope clock;
    TTempDir dir;
    TModuleRegistry registry;
    Ref<IOndaveraInstance> instance;
    Ref<TActionList> list;
};

// Each case: the actions as "o:title" (ordinary) or "e:title" (emergency), what runs, and
// the failures logged.
struct TRunCase {
    std::vector<std::string> actions;
    // Lines as TRecordAction writes them: title, playlist and offset, which are both 0 in this
    // table.
    std::vector<std::string> ran;
    std::vector<std::string> errors;
};

TEST_F(ActionListTest, OrdinaryActionsRunUntilAFailureAndEmergencyActionsOnlyAfterIt) {
    // In the last case "early" is passed over because nothing has failed yet. Then "fail1" fails,
    // which rules out "skipped" and lets "fail2" and "last" run. The failure of "fail2" is logged
    // too but does not keep "last" from running.
    const std::vector<TRunCase> cases = {
        {{}, {}, {}},
        {{"o:fail1", "o:second", "e:third"},
         {"fail1 0 0", "third 0 0"},
         {"Error executing action Record: boom"}},
        {{"o:one", "e:spare", "o:two"}, {"one 0 0", "two 0 0"}, {}},
        {{"e:early", "o:fail1", "e:fail2", "o:skipped", "e:last"},
         {"fail1 0 0", "fail2 0 0", "last 0 0"},
         {"Error executing action Record: boom", "Error executing action Emergency: boom"}},
    };
    for (const TRunCase& c : cases) {
        SCOPED_TRACE(c.actions.empty() ? std::string("empty") : c.actions.front());
        list->Clear();
        journal.Clear();
        // The log keeps the errors of earlier cases, so the count taken here marks where this
        // case's own errors begin.
        const std::size_t errorsBefore = Errors().size();
        for (const std::string& a : c.actions) {
            // The first character picks the class and the title starts after the colon, so
            // "o:fail1" becomes an ordinary action titled "fail1".
            if (a[0] == 'e') {
                Add<TEmergencyRecordAction>(a.substr(2));
            } else {
                Add<TRecordAction>(a.substr(2));
            }
        }
        // An action's exception ends up in the log and must not leave Execute.
        EXPECT_NO_THROW(list->Execute(0, 0));
        EXPECT_EQ(journal.Lines(), c.ran);
        const std::vector<std::string> errors = Errors();
        EXPECT_EQ(std::vector<std::string>(errors.begin() + static_cast<long>(errorsBefore), errors.end()),
                  c.errors);
    }
}

TEST_F(ActionListTest, EngineFailuresAreLoggedAndTheListGoesOn) {
    // With no engine attached the action throws before it records anything, and that failure is
    // what lets the emergency action run.
    Add<TEngineAction>("none");
    Add<TEmergencyRecordAction>("after");
    list->Execute(0, 0);
    EXPECT_EQ(journal.Lines(), std::vector<std::string>{"after 0 0"});
    EXPECT_EQ(Errors(),
              std::vector<std::string>{"Error executing action Engine: No engine attached to instance."});

    auto engine = MakeRef<TFakeEngine>(instance.get(), 3);
    engine->Initialize();
    list->Clear();
    journal.Clear();
    Add<TEngineAction>("default", -1);
    Add<TEngineAction>("fixed", 2);
    Add<TEngineAction>("beyond", 5);
    Add<TEmergencyRecordAction>("rescue");
    list->Execute(0, 0);
    // -1 takes the caller's playlist; 5 is refused before the engine is asked.
    EXPECT_EQ(engine->Requested(), (std::vector<int>{0, 2}));
    EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"engine -1", "engine 2", "rescue 0 0"}));
    EXPECT_EQ(Errors().back(), "Error executing action Engine: Invalid playlist 5");
    // The test initialized this engine itself, so it also finalizes it, before TearDown finalizes
    // the instance.
    engine->Finalize();
}

TEST_F(ActionListTest, PlaceholdersSeeTheCorrectedClockShiftedByBothOffsets) {
    clock.clock.SetNow(EncodeDateTime(2026, 3, 14, 9, 0, 0, 0));
    // A TDateTime counts in days, so 30 seconds are 30/86400.
    instance->SetTimeCorrection(TDateTime(30.0 / 86400));
    Ref<IAction> expanded = Add<TExpandAction>("%Y-%M-%D %h:%m:%s");
    expanded->SetUseVariables(true);
    expanded->SetTimeOffset(3600);
    Ref<IAction> plain = Add<TExpandAction>("%h:%m");
    plain->SetTimeOffset(3600);
    list->Execute(0, 60);
    // 09:00:00 plus the correction of 30 seconds, the action's 3600 and the run's 60 gives
    // 10:01:30. The second action never had its variables switched on, so its title comes out
    // unexpanded.
    EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"2026-03-14 10:01:30", "%h:%m"}));
}

TEST_F(ActionListTest, ExecuteAsyncRunsACopyTakenAtTheCall) {
    // With the gate closed the run cannot get past its first action, so the edits below are all
    // made while it is unfinished.
    journal.Close();
    Ref<IAction> first = Add<TRecordAction>("wait first", 1);
    list->ExecuteAsync(4, 7);
    // Edits after the call: none of them reaches the run.
    first->SetTitle("changed");
    Add<TRecordAction>("added");
    list->Delete(0);
    // Must come before the join, which would otherwise wait for a run that is itself waiting at
    // the gate.
    journal.Open();
    JoinActionRuns(instance.get());
    // The action is set to playlist 1, yet DoExecute receives the 4 given to ExecuteAsync: the
    // action's own setting is not put in place of the argument.
    EXPECT_EQ(journal.Lines(), std::vector<std::string>{"wait first 4 7"});
}

TEST_F(ActionListTest, FinalizingTheInstanceWaitsForAsynchronousRuns) {
    journal.Close();
    Add<TRecordAction>("wait slow");
    list->ExecuteAsync(0, 0);
    // Drops the test's own reference, so the run has to live on what it holds itself.
    list = nullptr;
    std::atomic<bool> finalized{false};
    std::vector<std::string> seenAtFinalize;
    // Finalize runs on a thread of its own because it blocks until the gate opens, and this thread
    // is the one that opens it.
    std::thread finalizer([&] {
        instance->Finalize();
        // Taken right after Finalize returns: the line is there only if the run had ended by then.
        seenAtFinalize = journal.Lines();
        finalized = true;
    });
    // Give a Finalize that does not wait the chance to return before the run ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This cannot fail by chance when Finalize waits, however slow the machine, since the closed
    // gate keeps the run from ending.
    EXPECT_FALSE(finalized);
    journal.Open();
    // After the join the plain vector written by the other thread can be read here without a lock.
    finalizer.join();
    EXPECT_EQ(seenAtFinalize, std::vector<std::string>{"wait slow 0 0"});
}

// A run that fails past its actions' own reporting.
class TFailingRun final : public TInstanceObject, public virtual IRunnable {
public:
    using TInstanceObject::TInstanceObject;
    // Throws a standard exception and not an EOndavera, so the runner has to catch more than the
    // program's own failures.
    void Run() override { throw std::runtime_error("out of resources"); }
};

TEST_F(ActionListTest, AFailingAsynchronousRunIsReportedAndCountsAsDone) {
    // Set up before the thread starts, so the line it logs cannot be missed.
    test::TDebugLogCapture log;
    StartDisposableThread(instance.get(), Ref<IRunnable>(MakeRef<TFailingRun>(instance.get())));
    // Returns only if the failed run was counted as done; a run left open in the count would hang
    // the test here.
    JoinActionRuns(instance.get());
    EXPECT_EQ(log.LinesWith("ActionRunner"), std::vector<std::string>{"ActionRunner: out of resources"});
}

TEST_F(ActionListTest, ActionElementsKeepOnlyWhatDiffersFromTheDefaults) {
    // An empty title, playlist -1, no offset and no variables are the defaults, so only the class
    // is written.
    Add<TRecordAction>("", -1);
    Ref<IAction> full = Add<TRecordAction>("Top of the hour", 0);
    full->SetTimeOffset(-90);
    full->SetUseVariables(true);
    const std::string xml = list->GetXML();
    // Playlist 0 is written because the default is -1, not 0. UseVariables is an empty element:
    // its presence alone means set.
    EXPECT_EQ(xml, "<ActionList><Action Class=\"TestRecord\"/>"
                   "<Action Class=\"TestRecord\"><Title>Top of the hour</Title><TimeOffset>-90</TimeOffset>"
                   "<UseVariables/><Playlist>0</Playlist></Action></ActionList>");
}

TEST_F(ActionListTest, ActionListFilesRoundTripUnderCommaAndDotRegionalForms) {
    Ref<IAction> a = Add<TRecordAction>("Jingle", 2);
    a->SetTimeOffset(-3600);
    a->SetUseVariables(true);
    Add<TEmergencyRecordAction>("Fallback");
    for (const TRegionalFormat& format : {TRegionalFormat{"dd.mm.yyyy", "hh:nn:ss", ','},
                                          TRegionalFormat{"m/d/yyyy", "h:nn:ss AM/PM", '.'}}) {
        // The form belongs to no instance, so it affects both the saving and the loading below;
        // the file must read the same under either one.
        SetRegionalFormat(format);
        const std::string file = dir.Folder() + "list.vqa";
        list->SaveToFile(file);
        const std::string text = ReadFile(file);
        // The file is laid out with line breaks, while GetXML returns the same elements without
        // any.
        EXPECT_NE(text.find("<ActionList>\n"), std::string::npos);
        EXPECT_NE(text.find("<TimeOffset>-3600</TimeOffset>"), std::string::npos);

        auto loaded = MakeRef<TActionList>(instance.get());
        loaded->LoadFromFile(file);
        ASSERT_EQ(loaded->GetCount(), 2);
        EXPECT_EQ(loaded->GetXML(), list->GetXML());
        // The class id in the file brings back the emergency class, and with it the interface.
        EXPECT_TRUE(Query<IEmergencyAction>(loaded->GetItem(1)));
        EXPECT_EQ(loaded->GetItem(0)->GetTimeOffset(), -3600);
    }
    // Puts the default form back, since the setting outlives this test's instance.
    SetRegionalFormat(TRegionalFormat{});
}

TEST_F(ActionListTest, ReadingAcceptsOlderFormsAndRejectsBrokenOnes) {
    // Wraps the body in the root element and reads it into a fresh list; a failure in reading
    // passes through to the caller.
    auto load = [&](const std::string& body) {
        auto l = MakeRef<TActionList>(instance.get());
        l->LoadFromXML(ParseXMLDocument("<ActionList>" + body + "</ActionList>")->GetDocumentElement());
        return l;
    };
    // Any text in UseVariables means set; PlaybackControl is the older Playlist; an element
    // named after its class is an action of that class; a later child wins.
    auto l = load("<TestEmergency><UseVariables>false</UseVariables><PlaybackControl>3</PlaybackControl>"
                  "<Title>a</Title><Title>b</Title></TestEmergency>");
    ASSERT_EQ(l->GetCount(), 1);
    Ref<IAction> action = l->GetItem(0);
    EXPECT_TRUE(Query<IEmergencyAction>(action));
    EXPECT_TRUE(action->GetUseVariables());
    EXPECT_EQ(action->GetPlaylist(), 3);
    EXPECT_EQ(action->GetTitle(), "b");

    // The whole text has to be a number: "1h" is refused and not read as 1.
    EXPECT_THROW(load("<Action Class=\"TestRecord\"><TimeOffset>1h</TimeOffset></Action>"), EConvertError);
    // An empty element is an error too; leaving the element out is the way to get the default.
    EXPECT_THROW(load("<Action Class=\"TestRecord\"><Playlist></Playlist></Action>"), EConvertError);
    try {
        load("<Action Class=\"NoSuchAction\"/>");
        ADD_FAILURE() << "an unknown class loaded";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Unknown class: NoSuchAction");
    }
}

TEST_F(ActionListTest, AFileThatFailsToLoadLeavesTheListAsItWas) {
    Add<TRecordAction>("kept");
    const std::string file = dir.Folder() + "broken.vqa";
    for (const char* body :
         {"<Action Class=\"TestRecord\"><Title>new</Title></Action><Action Class=\"Nope\"/>",
          "<Action Class=\"TestRecord\"/><Action Class=\"TestRecord\"><TimeOffset>1h</TimeOffset>"
          "</Action>"}) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the load below sees the complete text.
        std::ofstream(file) << "<ActionList>" << body << "</ActionList>";
        // In both bodies the first action is valid and the second fails, so the failure comes when
        // part of the list has already been read.
        EXPECT_THROW(list->LoadFromFile(file), EOndavera) << body;
        ASSERT_EQ(list->GetCount(), 1) << body;
        EXPECT_EQ(list->GetItem(0)->GetTitle(), "kept");
    }
    // A standard list hands out nothing half-read either.
    std::filesystem::copy_file(file, dir.Path() / "MenuActions.vqa");
    Ref<IActionList> menu(list);
    // The copied file is the one from the loop's last pass, whose offset is "1h", hence a
    // conversion error here and not an unknown class.
    EXPECT_THROW(LoadStandardActionList(*instance, salMenu, menu), EConvertError);
    // The caller's reference still points at the list it came with, and the line below checks that
    // its one action is there.
    EXPECT_TRUE(SameObject(menu, Ref<IActionList>(list)));
    EXPECT_EQ(menu->GetCount(), 1);
}

TEST_F(ActionListTest, CloneAsActionCopiesTheCommonFields) {
    Ref<IAction> a = Add<TEmergencyRecordAction>("copy me", 4);
    // The values here and above all differ from the defaults, so each of them appears in the XML
    // and a field lost in the copy would show.
    a->SetTimeOffset(-5);
    a->SetUseVariables(true);
    Ref<IAction> copy = a->CloneAsAction();
    EXPECT_FALSE(SameObject(copy, a));
    EXPECT_TRUE(Query<IEmergencyAction>(copy));
    EXPECT_EQ(copy->GetXML(), a->GetXML());
    // The caption comes from the class description, not from the title "copy me".
    EXPECT_EQ(copy->GetCaption(), "Emergency");
}

TEST_F(ActionListTest, StandardActionListsLiveInTheConfigurationFolder) {
    Ref<IActionList> startup;
    // No file exists yet: the result is a new empty list, neither null nor an exception.
    LoadStandardActionList(*instance, salStartup, startup);
    ASSERT_TRUE(startup);
    EXPECT_EQ(startup->GetCount(), 0);

    Add<TRecordAction>("at start");
    SaveStandardActionList(*instance, salStartup, Ref<IActionList>(list));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "StartupActions.vqa"));
    Ref<IActionList> again;
    LoadStandardActionList(*instance, salStartup, again);
    ASSERT_EQ(again->GetCount(), 1);
    EXPECT_EQ(again->GetItem(0)->GetTitle(), "at start");
    Ref<IActionList> menu;
    LoadStandardActionList(*instance, salMenu, menu);
    // Each kind of list has a file of its own, so saving the startup list leaves the menu list
    // empty.
    EXPECT_EQ(menu->GetCount(), 0);
}

} // namespace
} // namespace ondavera
