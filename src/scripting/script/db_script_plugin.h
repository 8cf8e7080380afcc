#pragma once

#include "core/object/instance_object.h"
#include "scripting/script/script_wrapper.h"

#include <string_view>

namespace ondavera {

// Whether the instance has loaded the module of that ID. A plug-in the scripting module
// registers for another module's objects adds nothing while that module is not loaded.
bool ModuleLoaded(IInstanceData* instance, std::string_view id);

// Makes the own music database's types and interfaces known to scripts (the local-mode
// module's plug-in); no functions of its own.
class TDBLiteScriptPlugin final : public TInstanceObject, public virtual IScriptPlugin {
public:
    explicit TDBLiteScriptPlugin(IInstanceData* instance) : TInstanceObject(instance) {}
    void Initialize(TScriptWrapper& iScript) override;
    void Compile(TScriptWrapper&) override {}
    void Finalize() override {}
};

} // namespace ondavera
