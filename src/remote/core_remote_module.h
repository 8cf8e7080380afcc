#pragma once

#include "core/instance/module.h"

#include <string>

namespace ondavera {

class TModuleRegistry;

// Module "CoreRemote": the remotes every installation has (local and system-wide hotkeys, the
// serial line) and, when the program has windows, their dialogs.
class TCoreRemoteModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "CoreRemote"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

void RegisterCoreRemoteModule(TModuleRegistry& registry);

} // namespace ondavera
