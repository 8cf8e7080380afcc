/*
 * Builds a working instance around each test, fills it with an engine and two databases, and gives
 * tests helpers to run scripts and read back what they logged. Modules go into the shared registry
 * before the instance is made from it; engine and databases come after, since they need the
 * running instance. Tear-down removes both before the instance is finalized. The log helpers read
 * from a start mark, so entries written during set-up stay out.
 */
#include "script_instance.h"

#include "core/instance/core_module.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/text/range_errors.h"
#include "playlist/core_classes.h"
#include "remote/remote_controller.h"
#include "scripting/script/scripting_module.h"

namespace ondavera::test {

Ref<IPlaybackControl> TScriptTestEngine::GetPlaybackControl(int iIndex) {
    if (iIndex < 0 || iIndex >= static_cast<int>(controls_.size())) {
        throw ERangeError();
    }
    return controls_[static_cast<std::size_t>(iIndex)];
}

void ScriptTest::SetUpTestSuite() {
    InstallPlaylistModel();
    RegisterRemoteController();
}

void ScriptTest::SetUp() {
    RegisterCoreModule(registry_);
    RegisterScriptingModule(registry_);
    AddModules(registry_);
    instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder(), registry_));
    instance_->Initialize();
    engine_ = MakeRef<TScriptTestEngine>(instance_.get(), 3);
    engine_->Initialize();
    for (const char* name : {"first", "second"}) {
        instance_->GetDatabases()->Add(Ref<IInterface>(MakeRef<TNamedDatabase>(instance_.get(), name)));
    }
    logStart_ = instance_->GetLogger()->GetEntries()->GetCount();
}

void ScriptTest::TearDown() {
    // A test that finalized the instance itself sets this flag, so none of the steps below run a
    // second time.
    if (ended_) {
        return;
    }
    instance_->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1));
    engine_->Finalize();
    instance_->GetDatabases()->Clear();
    instance_->Finalize();
}

Ref<TScriptWrapper> ScriptTest::NewScript() {
    Ref<IInterface> object = instance_->GetFactory()->CreateObject(FactoryCategory::IScript, 0);
    auto* wrapper = dynamic_cast<TScriptWrapper*>(object.get());
    if (!wrapper) {
        throw EOndavera("no script class");
    }
    // The factory's reference is still held here, so the object lives on until the returned one
    // takes over.
    return Ref<TScriptWrapper>(wrapper);
}

void ScriptTest::Run(const std::string& text) {
    Ref<TScriptWrapper> script = NewScript();
    script->SetText(text);
    script->Compile();
    script->Execute();
}

std::vector<std::string> ScriptTest::Log() {
    std::vector<std::string> lines;
    Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
    for (int i = logStart_; i < entries->GetCount(); ++i) {
        Ref<ILogEntry> entry = entries->GetItem(i);
        lines.push_back(std::to_string(static_cast<int>(entry->GetCategory())) + ": " + entry->GetMessage());
    }
    return lines;
}

std::vector<std::string> ScriptTest::InfoLines() {
    std::vector<std::string> lines;
    for (const std::string& line : Log()) {
        // Log() puts the category number first, so "0: a ran" is an info entry and becomes "a
        // ran".
        if (line.starts_with("0: ")) {
            lines.push_back(line.substr(3));
        }
    }
    return lines;
}

std::string ScriptTest::WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir_.Folder() + name;
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // script opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

} // namespace ondavera::test
