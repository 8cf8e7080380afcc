#pragma once

#include "core/instance/module.h"

namespace ondavera {

class TModuleRegistry;

// The first module: puts the playlist model's classes (item kinds, importers and exporters,
// actions, cue data items) at the disposal of the program through the factory.
class TCoreModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;

    static std::string GetClassDescription();

    std::string GetID() override { return "Core"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

// Registers the core module with `registry`; called from main.
void RegisterCoreModule(TModuleRegistry& registry);

} // namespace ondavera
