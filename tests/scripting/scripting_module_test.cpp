// The scripting module: RUNSCRIPT commands on the module's thread and the RunScript action.
#include "script_instance.h"

#include "core/lists/factory.h"
#include "core/services/remote_intf.h"
#include "core/text/datetime.h"
#include "playlist/actions/action.h"
#include "playlist/actions/core_actions.h"
#include "support/manual_clock.h"

#include <thread>

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;

class ScriptingModuleTest : public ScriptTest {
protected:
    // Fires the command text as a remote does and waits until the module has handled it.
    void Command(const std::string& text) {
        instance_->GetRemoteController()->ExecuteCommand(text);
        // A fatal check in a helper leaves only the helper; the calling test goes on and compares
        // the log anyway.
        ASSERT_TRUE(instance_->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1)));
    }
};

TEST_F(ScriptingModuleTest, RunscriptRunsTheNamedFileOnlyWhenWrittenInCapitals) {
    const std::string a = WriteFile("a.vqs", "begin SystemLog('a ran'); end.");
    const std::string b = WriteFile("b.vqs", "begin SystemLog('b ran'); end.");
    const std::string broken = WriteFile("broken.vqs", "begin\n  Nothing;\nend.");
    const struct {
        std::string command;
        Lines log;
    } cases[] = {
        {"RUNSCRIPT " + a, {"0: a ran"}},
        {"runscript " + a, {}},
        {"RUNSCRIPT", {}},
        {"RUNSCRIPT\t" + b, {"0: b ran"}},
        // the second blank starts the file name
        {"RUNSCRIPT  " + a,
         {"1: Error running script  " + a + ": Cannot open file \" " + a + "\". No such file or directory"}},
        {"RUNSCRIPT " + b + "; RUNSCRIPT " + a, {"0: b ran", "0: a ran"}},
        {"RUNSCRIPT " + broken,
         {"1: Error running script " + broken + ": [Error] (2:3): Unknown identifier 'Nothing'\n\r"}},
    };
    // The cases share one instance and its growing log. Moving the start mark before each command
    // makes Log() return that command's entries alone, so an empty list means that nothing at all
    // was logged, errors included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        logStart_ = instance_->GetLogger()->GetEntries()->GetCount();
        Command(c.command);
        EXPECT_EQ(Log(), c.log);
    }
}

// A script started by RUNSCRIPT that never ends stops when the program ends.
TEST_F(ScriptingModuleTest, ShutDownEndsARunningScript) {
    const std::string endless = WriteFile("endless.vqs", "begin SystemLog('looping'); while True do Sleep(20); end.");
    // Sent directly and not through Command(), which would wait for a script that doesn't end.
    instance_->GetRemoteController()->ExecuteCommand("RUNSCRIPT " + endless);
    // The log line proves that the script has started; without this wait, the shutdown could come
    // before it runs.
    while (InfoLines().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The same steps as in TearDown() but without waiting for idle, since the script is still
    // looping. Finalize() has to return all the same.
    engine_->Finalize();
    instance_->GetDatabases()->Clear();
    instance_->Finalize();
    ended_ = true;
}

TEST_F(ScriptingModuleTest, TheRunScriptActionRunsItsFileAndPassesFailuresOn) {
    TManualClockScope clock;
    clock.clock.SetNow(EncodeDateTime(2026, 3, 14, 9, 0, 0, 0));
    // The clock stands at 09:00; the action's 3600 seconds and the caller's 60 make it 10:01,
    // hence run-1001. Leaving one out or adding it twice would give another name, such as
    // run-1101, and no such file exists.
    WriteFile("run-1001.vqs", "begin SystemLog('at ten past one'); end.");
    const std::string broken = WriteFile("broken.vqs", "var A: Integer;\nbegin\n  A := 1 div A;\nend.");
    Ref<IInterface> object = CreateObjectByClassID(
        instance_.get(), instance_->GetFactory()->GetClasses(FactoryCategory::IAction), "RunScript");
    Ref<IAction> action = Query<IAction>(object);
    ASSERT_TRUE(action);
    Ref<IStringAction> file = Query<IStringAction>(action);
    // The placeholders see the caller's offset and the action's own, each once.
    file->SetData(dir_.Folder() + "run-%h%m.vqs");
    action->SetUseVariables(true);
    action->SetTimeOffset(3600);
    action->Execute(0, 60);
    EXPECT_EQ(InfoLines(), (Lines{"at ten past one"}));

    file->SetData(broken);
    try {
        action->Execute(0, 0);
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Runtime error: (3,3) Division by zero");
    }
}

} // namespace
} // namespace ondavera::test
