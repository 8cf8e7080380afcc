#include "scripting/script/script_wrapper.h"

#include "core/lists/factory.h"
#include "core/lists/stream.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "scripting/script/core_script_plugin.h"
#include "scripting/script/declarations.h"
#include "scripting/script/host_binding.h"

namespace ondavera {

namespace {

thread_local const std::atomic<bool>* currentAbortFlag = nullptr;

// Script files are small texts; a larger file is no script.
constexpr std::int64_t kMaxScriptBytes = 16 << 20;

} // namespace

TScriptAbortScope::TScriptAbortScope(const std::atomic<bool>* flag) : previous_(currentAbortFlag) {
    currentAbortFlag = flag;
}

TScriptAbortScope::~TScriptAbortScope() { currentAbortFlag = previous_; }

const std::atomic<bool>* CurrentScriptAbortFlag() { return currentAbortFlag; }

TScriptWrapper::TScriptWrapper(IInstanceData* instance)
    : TInstanceObject(instance), engine_(std::make_unique<pascal::Script>()) {
    // The tables that host objects are called through are complete before any script exists.
    scripting::FreezeHostTables();
    engine_->compiler().SetCompileHandler([this](pascal::Compiler&) {
        for (const TScriptImportUnit& unit : units_) {
            for (const auto& [declaration, code] : unit.routines) {
                AddFunction(code, declaration);
            }
        }
        ScriptCompile();
    });
}

TScriptWrapper::~TScriptWrapper() {
    while (!plugins_.empty()) {
        Ref<IScriptPlugin> plugin = plugins_.front();
        plugins_.erase(plugins_.begin());
        plugin->Finalize();
    }
    engine_.reset();
}

void TScriptWrapper::AfterConstruction() {
    TInstanceObject::AfterConstruction();
    Ref<IScriptPlugin> core(MakeRef<TCoreScriptPlugin>(Instance()));
    core->Initialize(*this);
    plugins_.push_back(core);
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    if (!factory) {
        return;
    }
    for (const Ref<IFactoryClass>& pluginClass : factory->GetClasses(FactoryCategory::IScriptPlugin)) {
        Ref<IScriptPlugin> plugin = Query<IScriptPlugin>(pluginClass->CreateInstance(Instance()));
        if (plugin) {
            plugin->Initialize(*this);
            plugins_.push_back(plugin);
        }
    }
}

bool TScriptWrapper::AddMethod(const Ref<IInterface>& iSelf, pascal::NativeFn iCode,
                               std::string_view iDeclaration) {
    return AddFunction(
        [self = iSelf, code = std::move(iCode)](std::span<pascal::Value> args) { return code(args); },
        iDeclaration);
}

bool TScriptWrapper::AddFunction(pascal::NativeFn iCode, std::string_view iDeclaration) {
    if (!engine_->compiler().AddFunction(iDeclaration)) {
        return false;
    }
    engine_->Bind(scripting::RoutineName(iDeclaration), std::move(iCode));
    return true;
}

pascal::Callable TScriptWrapper::GetProcMethod(std::string_view iName) { return engine_->GetProcMethod(iName); }

void TScriptWrapper::AddPlugin(TScriptImportUnit iPlugin) {
    engine_->compiler().AddUnit(iPlugin.name, iPlugin.declarations);
    units_.push_back(std::move(iPlugin));
}

void TScriptWrapper::LoadFromFile(const std::string& FileName) { text_ = ReadRegularFile(FileName, kMaxScriptBytes); }

void TScriptWrapper::Compile() {
    if (!engine_->Compile(text_)) {
        throw EOndavera(engine_->compiler().MessageText());
    }
}

void TScriptWrapper::Execute() {
    engine_->SetAbortFlag(CurrentScriptAbortFlag());
    try {
        engine_->Execute();
    } catch (const pascal::RunError& error) {
        throw EOndavera(FormatTr("Runtime error: (%d,%d) %s", error.pos.row, error.pos.col, error.text));
    }
}

void TScriptWrapper::ScriptCompile() {
    for (const Ref<IScriptPlugin>& plugin : plugins_) {
        plugin->Compile(*this);
    }
}

} // namespace ondavera
