#pragma once

#include "core/instance/module.h"
#include "core/platform/translate.h"

namespace ondavera {

class TModuleRegistry;

// Module "CoreGUI": registers the windows of the core with the factory (action and cue
// dialogs, the windows' notification script events, the modes "config" and "tag", tool
// windows, browsers, configuration pages) and lists the windows' remote commands.
class TCoreGUIModule final : public TBaseModule, public virtual IGetCommandList {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription() { return Translate("Ondavera Core GUI Module"); }
    std::string GetID() override { return "CoreGUI"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
    // Built from the engine's counts as they are now.
    Ref<IStrings> GetCommandList() override;
};

void RegisterCoreGUIModule(TModuleRegistry& registry);

} // namespace ondavera
