#pragma once

#include "audio/streaming/streaming_encoder.h"
#include "core/instance/module.h"

#include <string>

namespace ondavera {

class TModuleRegistry;

class IBassStreamingModule : public virtual IModule {
public:
    virtual Ref<IBassStreamingEncoder> GetEncoder() = 0;
};
ONDAVERA_INTERFACE(IBassStreamingModule, "{B8F6249C-A028-4401-8486-967B42DC0645}")

// The module "BassStreaming": the streaming encoder as the output "Encoder", and its actions.
// Its tool window and configuration page join with the windows.
class TBassStreamingModule final : public TBaseModule, public virtual IBassStreamingModule {
public:
    using TBaseModule::TBaseModule;

    static std::string GetClassDescription();
    std::string GetID() override { return "BassStreaming"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
    void Finalize() override;
    Ref<IBassStreamingEncoder> GetEncoder() override;

private:
    Ref<IBassStreamingEncoder> encoder_;
};

// Registers the module with `registry`; called from main.
void RegisterBassStreamingModule(TModuleRegistry& registry);

} // namespace ondavera
