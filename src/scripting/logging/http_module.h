#pragma once

#include "core/instance/module.h"
#include "scripting/logging/core_logging_module.h"

#include <string>

namespace ondavera {

class TModuleRegistry;

// Module "HTTP": the log interfaces that call web and streaming servers, their dialogs when
// the program has windows, and the scripts' HTTP functions.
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

void SetHTTPFormRegistrar(TLogFormRegistrar registrar);

void RegisterHTTPModule(TModuleRegistry& registry);

} // namespace ondavera
