#pragma once

#include "core/instance/module.h"

#include <functional>
#include <string>

namespace ondavera {

class IFactory;
class TModuleRegistry;

// Module "CoreLogging": the log file and, when the program has windows, its dialog.
class TCoreLoggingModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "CoreLogging"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

// Registers a module's log interface dialogs; set by the window side before the modules load.
using TLogFormRegistrar = std::function<void(IFactory&)>;
void SetCoreLoggingFormRegistrar(TLogFormRegistrar registrar);

void RegisterCoreLoggingModule(TModuleRegistry& registry);

} // namespace ondavera
