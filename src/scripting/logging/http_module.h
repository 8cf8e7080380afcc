#pragma once

#include "core/instance/module.h"

#include <string>

namespace ondavera {

class TModuleRegistry;

// Module "HTTP": the log interfaces that call web and streaming servers and the scripts' HTTP
// functions. The log interfaces' configuration forms join with the windows.
class THTTPModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "HTTP"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
    // The requests of the instance still waiting are dropped and the running ones given up:
    // none of them outlives the instance.
    void Finalize() override;
};

void RegisterHTTPModule(TModuleRegistry& registry);

} // namespace ondavera
