#pragma once

#include "core/instance/module.h"

#include <functional>
#include <string>

namespace ondavera {

class IFactory;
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

// Registers the dialogs of these remotes; set by the window side before the modules load.
using TRemoteFormRegistrar = std::function<void(IFactory&)>;
void SetCoreRemoteFormRegistrar(TRemoteFormRegistrar registrar);

void RegisterCoreRemoteModule(TModuleRegistry& registry);

} // namespace ondavera
