#pragma once

#include "core/instance/module.h"

#include <string>

namespace ondavera {

class TModuleRegistry;

// Module "CoreLogging": the log file. Its configuration form joins with the windows.
class TCoreLoggingModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "CoreLogging"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

void RegisterCoreLoggingModule(TModuleRegistry& registry);

} // namespace ondavera
