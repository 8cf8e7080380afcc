// Notification scripts: the program's messages become calls of the script's event procedures on
// the window thread, and the script's timer ticks on the dispatcher's clock.
#include "script_instance.h"

#include "core/lists/factory.h"
#include "core/object/message.h"
#include "core/object/ui_executor.h"
#include "core/services/remote_intf.h"
#include "scripting/script/notification_script.h"
#include "support/manual_clock.h"
#include "window_thread.h"

#include <mutex>
#include <thread>

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Every message a later plug-in of the script is handed, by type.
std::mutex recordedMutex;
Lines recorded;

class TRecordingPlugin final : public TInstanceObject, public virtual INotificationScriptPlugin {
public:
    explicit TRecordingPlugin(IInstanceData* instance) : TInstanceObject(instance) {}
    void RegisterFunctions(TScriptWrapper&) override {}
    void BindEvents(TScriptWrapper&) override {}
    void Shutdown() override {}
    void Finalize() override {}
    void HandleMessage(const Ref<IBaseMessage>& iMessage) override {
        std::lock_guard lock(recordedMutex);
        recorded.push_back(iMessage->GetMessageType());
    }
};

class NotificationScriptTest : protected TWindowThread, public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        std::lock_guard lock(recordedMutex);
        recorded.clear();
    }
    void TearDown() override {
        scripts_.clear();
        ScriptTest::TearDown();
    }

    Ref<INotificationScript> Load(const std::string& text) {
        Ref<INotificationScript> script =
            Query<INotificationScript>(instance_->GetFactory()->CreateObject(FactoryCategory::INotificationScript, 0));
        EXPECT_TRUE(script);
        script->LoadFromFile(WriteFile("events" + std::to_string(scripts_.size()) + ".vqs", text));
        script->Compile();
        scripts_.push_back(script);
        return script;
    }
    void Settle() { ASSERT_TRUE(instance_->GetMessageDispatcher()->WaitUntilIdle(1min)); }
    void Broadcast(std::string type, TVariantArray data = {}) {
        instance_->GetMessageDispatcher()->BroadcastMessage(MakeMessage(std::move(type), std::move(data), 0));
        Settle();
    }
    // The info lines written since the last call.
    Lines Take() {
        Lines lines = InfoLines();
        logStart_ = instance_->GetLogger()->GetEntries()->GetCount();
        return lines;
    }
    static Lines Recorded() {
        std::lock_guard lock(recordedMutex);
        return recorded;
    }

    std::vector<Ref<INotificationScript>> scripts_;
};

TVariant Byte(int v) { return TVariant(static_cast<std::uint8_t>(v)); }

const char* const kAllEvents = R"(
procedure OnStartup; begin SystemLog('startup'); end;
procedure OnShutdown; begin SystemLog('shutdown'); end;
procedure OnOnAir; begin SystemLog('on air'); end;
procedure OnOffAir; begin SystemLog('off air'); end;
procedure OnAutomationOn(p: integer); begin SystemLog('automation on ' + IntToStr(p)); end;
procedure OnAutomationOff(p: integer); begin SystemLog('automation off ' + IntToStr(p)); end;
procedure OnPlayerStart(p, i: integer); begin SystemLog(Format('start %d %d', [p, i])); end;
procedure OnPlayerStop(p, i: integer; t: TTimeValue);
begin SystemLog(Format('stop %d %d %d', [p, i, t])); end;
procedure OnPlayerEOFWarning(p, i: integer); begin SystemLog(Format('eof %d %d', [p, i])); end;
procedure OnPlayerStateChange(p, i: integer; o, n: TPlayerState);
begin SystemLog(Format('state %d %d %d %d', [p, i, Ord(o), Ord(n)])); end;
procedure onCartPlayerStart(i: integer); begin SystemLog(Format('cart start %d', [i])); end;
procedure ONCARTPLAYERSTOP(i: integer; t: TTimeValue); begin SystemLog(Format('cart stop %d %d', [i, t])); end;
procedure OnCartPlayerEOFWarning(i: integer); begin SystemLog(Format('cart eof %d', [i])); end;
procedure OnCartPlayerStateChange(i: integer; o, n: TPlayerState);
begin SystemLog(Format('cart state %d %d %d', [i, Ord(o), Ord(n)])); end;
procedure OnPFLOn(t, p, i, c: integer); begin SystemLog(Format('pfl on %d %d %d %d', [t, p, i, c])); end;
procedure OnPFLOff(t, p, i, c: integer); begin SystemLog(Format('pfl off %d %d %d %d', [t, p, i, c])); end;
procedure OnPlaylistEmpty(p: integer); begin SystemLog('empty ' + IntToStr(p)); end;
procedure OnExecuteCommand(c: string); begin SystemLog('command ' + c); end;
begin
  SystemLog('main block');
end.
)";

TEST_F(NotificationScriptTest, EachMessageCallsItsEventWithItsData) {
    Load(kAllEvents);
    instance_->GetRemoteController()->BeginPFL();
    instance_->GetRemoteController()->BeginPFL();
    const struct {
        std::string type;
        TVariantArray data;
        Lines log;
    } cases[] = {
        {"INSTANCE_STARTUP", {}, {"startup"}},
        {"INSTANCE_ONAIRCHANGE", {TVariant(true)}, {"on air"}},
        {"INSTANCE_ONAIRCHANGE", {TVariant(false)}, {"off air"}},
        {"PLAYBACKCONTROL_AUTOMATIONON", {TVariant(1)}, {"automation on 1"}},
        {"PLAYBACKCONTROL_AUTOMATIONOFF", {TVariant(2)}, {"automation off 2"}},
        {"PLAYERCONTROL_START", {Byte(0), TVariant(1), TVariant(2)}, {"start 1 2"}},
        {"PLAYERCONTROL_STOP", {Byte(0), TVariant(1), TVariant(0), TVariant(std::int64_t{30'000'000})}, {"stop 1 0 30000000"}},
        {"PLAYERCONTROL_EOFWARNING", {Byte(0), TVariant(0), TVariant(1)}, {"eof 0 1"}},
        {"PLAYERCONTROL_STATECHANGE", {Byte(0), TVariant(0), TVariant(1), Byte(2), Byte(3)}, {"state 0 1 2 3"}},
        // cart players never call the playlist players' events
        {"PLAYERCONTROL_START", {Byte(1), TVariant(-1), TVariant(5)}, {"cart start 5"}},
        {"PLAYERCONTROL_STOP", {Byte(1), TVariant(-1), TVariant(5), TVariant(std::int64_t{7})}, {"cart stop 5 7"}},
        {"PLAYERCONTROL_EOFWARNING", {Byte(1), TVariant(-1), TVariant(4)}, {"cart eof 4"}},
        {"PLAYERCONTROL_STATECHANGE", {Byte(1), TVariant(-1), TVariant(3), Byte(3), Byte(8)}, {"cart state 3 3 8"}},
        // the pre-listen player has pre-listen events only
        {"PLAYERCONTROL_START", {Byte(2), TVariant(-1), TVariant(0)}, {}},
        {"PLAYERCONTROL_STOP", {Byte(2), TVariant(-1), TVariant(0), TVariant(std::int64_t{1})}, {}},
        {"PLAYERCONTROL_PFLON", {Byte(1), TVariant(-1), TVariant(6)}, {"pfl on 1 -1 6 2"}},
        {"PLAYERCONTROL_PFLOFF", {Byte(2), TVariant(-1), TVariant(0)}, {"pfl off 2 -1 0 2"}},
        {"PLAYBACKCONTROL_PLAYLISTEMPTY", {TVariant(0)}, {"empty 0"}},
        {"EXECUTE", {TVariant(std::string("PLAYER 1 START"))}, {"command PLAYER 1 START"}},
        // the type is compared as written
        {"execute", {TVariant(std::string("X"))}, {}},
        {"TIMER", {TVariant(0)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Broadcast(c.type, c.data);
        EXPECT_EQ(Take(), c.log);
    }
    // The main block never runs; OnShutdown runs on the thread that shuts the script down.
    scripts_[0]->Shutdown();
    EXPECT_EQ(Take(), Lines{"shutdown"});
}

// A script with one event is called for every part of every command, and for nothing else.
TEST_F(NotificationScriptTest, AScriptWithOneEventHearsEveryCommandPart) {
    Load("procedure OnExecuteCommand(iCommand: string);\nbegin\n  SystemLog('<' + iCommand + '>');\nend;\n\n"
         "begin\n  SystemLog('main block');\nend.");
    instance_->GetRemoteController()->ExecuteCommand("PLAYER 1 START;PLAYLIST 1 AUTOMATION ON");
    Settle();
    Broadcast("INSTANCE_STARTUP");
    Broadcast("PLAYERCONTROL_START", {Byte(0), TVariant(0), TVariant(0)});
    EXPECT_EQ(Take(), (Lines{"<PLAYER 1 START>", "<PLAYLIST 1 AUTOMATION ON>"}));
}

// A failing event ends that message for the later plug-ins of its own script only; the next
// message reaches them again, and the other script hears every message.
TEST_F(NotificationScriptTest, AFailingEventStopsItsMessageForLaterPluginsOnly) {
    instance_->GetFactory()->RegisterClass(FactoryCategory::INotificationScriptPlugin,
                                           TInstanceObject::GetFactoryClass<TRecordingPlugin>());
    Load("procedure OnExecuteCommand(c: string);\nvar A: integer;\nbegin\n  if c = 'FAIL' then A := 1 div (Length(c) - 4);\n"
         "  SystemLog('heard ' + c);\nend;\nbegin end.");
    Load("procedure OnExecuteCommand(c: string); begin SystemLog('other ' + c); end;\nbegin end.");
    const int start = instance_->GetLogger()->GetEntries()->GetCount();
    Broadcast("EXECUTE", {TVariant(std::string("FAIL"))});
    Broadcast("EXECUTE", {TVariant(std::string("GO"))});
    logStart_ = start;
    Lines log = Log();
    std::sort(log.begin(), log.end());
    const Lines expected = {"0: heard GO", "0: other FAIL", "0: other GO",
                            "1: " + MakeMessage("EXECUTE", {TVariant(std::string("FAIL"))})->GetInfo() +
                                " Runtime error: (4,22) Division by zero"};
    EXPECT_EQ(log, expected);
    // Each of the two scripts has a recording plug-in: three deliveries in all.
    Lines seen = Recorded();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "EXECUTE"), 3);
}

// The timer on the dispatcher's clock: restarted from inside OnTimer without an extra tick,
// then stopped.
TEST_F(NotificationScriptTest, TheTimerTicksRestartsAndStops) {
    Load(R"(
var Ticks: integer;
procedure OnStartup; begin EnableTimer(1000); end;
procedure OnTimer;
begin
  Ticks := Ticks + 1;
  SystemLog('tick ' + IntToStr(Ticks));
  if Ticks = 2 then EnableTimer(5000);
  if Ticks = 3 then DisableTimer;
end;
begin end.)");
    Broadcast("INSTANCE_STARTUP");
    const struct {
        int advanceMs;
        Lines log;
    } steps[] = {
        {999, {}}, {1, {"tick 1"}}, {1000, {"tick 2"}}, {1000, {}}, {3999, {}}, {1, {"tick 3"}}, {20000, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.advanceMs);
        clock_.clock.Advance(std::chrono::milliseconds(step.advanceMs));
        Settle();
        EXPECT_EQ(Take(), step.log);
    }
}

// Without OnTimer the one tick calls nothing and posts no further tick.
TEST_F(NotificationScriptTest, ATimerWithoutOnTimerTicksOnce) {
    instance_->GetFactory()->RegisterClass(FactoryCategory::INotificationScriptPlugin,
                                           TInstanceObject::GetFactoryClass<TRecordingPlugin>());
    Load("procedure OnStartup; begin EnableTimer(1000); end;\nbegin end.");
    Broadcast("INSTANCE_STARTUP");
    for (int i = 0; i < 5; ++i) {
        clock_.clock.Advance(1s);
        Settle();
    }
    const Lines seen = Recorded();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "TIMER"), 1);
}

// An endless event runs out of its step budget; the window thread goes on with the next message.
TEST_F(NotificationScriptTest, AnEndlessEventIsStoppedAndLogged) {
    Load("procedure OnStartup; begin EnableTimer(10); end;\n"
         "procedure OnTimer; begin while True do ; end;\n"
         "procedure OnExecuteCommand(c: string); begin SystemLog('heard ' + c); end;\nbegin end.");
    // A smaller budget than the program's keeps the test short under the sanitizers.
    dynamic_cast<TScriptWrapper&>(*scripts_[0]).Engine().SetCallBudget(1'000'000);
    Broadcast("INSTANCE_STARTUP");
    clock_.clock.Advance(10ms);
    Broadcast("EXECUTE", {TVariant(std::string("NEXT"))});
    const Lines log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with("1: TIMER 00000000 1 Runtime error: ")) << log[0];
    EXPECT_EQ(log[1], "0: heard NEXT");
}


// A script an event runs with RunScript runs on the window thread too: its endless loop is
// stopped by the same budget.
TEST_F(NotificationScriptTest, AScriptAnEventRunsHasTheBudgetToo) {
    const std::string endless = WriteFile("endless.vqs", "begin\n  while True do ;\nend.");
    Load("procedure OnExecuteCommand(c: string); begin RunScript('" + endless + "'); end;\nbegin end.");
    Broadcast("EXECUTE", {TVariant(std::string("LOOP"))});
    const Lines log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Script exceeded its budget of 100000000 steps"), std::string::npos) << log[0];
}

// DisableTimer from another event, with a tick already on its way, stops the next OnTimer; a
// timer started again at once ticks on its own period only, not at the old tick's time.
TEST_F(NotificationScriptTest, DisableTimerOutsideOnTimerStopsTheQueuedTick) {
    Load(R"(
procedure OnStartup; begin EnableTimer(1000); end;
procedure OnTimer; begin SystemLog('tick'); end;
procedure OnExecuteCommand(c: string);
begin
  if c = 'STOP' then DisableTimer;
  if c = 'RESTART' then begin DisableTimer; EnableTimer(1000); end;
end;
begin end.)");
    Broadcast("INSTANCE_STARTUP");
    clock_.clock.Advance(1000ms);
    Settle();
    ASSERT_EQ(Take(), Lines{"tick"});
    // The next tick is queued for 2000 ms.
    clock_.clock.Advance(500ms);
    Broadcast("EXECUTE", {TVariant(std::string("STOP"))});
    for (int i = 0; i < 5; ++i) {
        clock_.clock.Advance(1000ms);
        Settle();
    }
    EXPECT_EQ(Take(), Lines{}) << "no tick after DisableTimer";

    // Restarted half-way through a period: the old tick (at +1000 ms of the first start) is void.
    Broadcast("EXECUTE", {TVariant(std::string("RESTART"))});
    clock_.clock.Advance(500ms);
    Broadcast("EXECUTE", {TVariant(std::string("RESTART"))});
    const struct {
        int advanceMs;
        Lines log;
    } steps[] = {{500, {}}, {499, {}}, {1, {"tick"}}, {1000, {"tick"}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.advanceMs);
        clock_.clock.Advance(std::chrono::milliseconds(step.advanceMs));
        Settle();
        EXPECT_EQ(Take(), step.log);
    }
}

} // namespace
} // namespace ondavera::test
