#pragma once

#include "core/instance/module.h"

#include <string>

namespace ondavera {

class TModuleRegistry;

// The module "Mixdown": registers the mixdown engine. Its profile page joins with the
// configuration dialog.
class TMixdownModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;

    static std::string GetClassDescription();
    std::string GetID() override { return "Mixdown"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

// Registers the module with `registry`; called from main.
void RegisterMixdownModule(TModuleRegistry& registry);

} // namespace ondavera
