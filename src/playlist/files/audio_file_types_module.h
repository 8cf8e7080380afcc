#pragma once

#include "core/instance/module.h"

namespace ondavera {

class TModuleRegistry;

// "AudioFileTypes": registers the handler of MPEG audio files with the factory.
class TAudioFileTypesModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;

    static std::string GetClassDescription();

    std::string GetID() override { return "AudioFileTypes"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

// Registers the module with `registry`; called from main.
void RegisterAudioFileTypesModule(TModuleRegistry& registry);

} // namespace ondavera
