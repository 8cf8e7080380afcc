#pragma once

#include "core/instance/module.h"

namespace ondavera {

class IFactory;
class TModuleRegistry;

// Registers the playlist model's classes with the factory. The playlist library links above
// core, so it installs its registrar from main; without one the core module registers nothing.
using TCoreClassRegistrar = void (*)(IFactory& factory);
void SetCoreClassRegistrar(TCoreClassRegistrar registrar);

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
