/*
 * Makes the region container available through the factory and moves region names between the
 * instance, the configuration page and the settings. Loading copies from the running instance,
 * while saving writes only to the configuration, so the two are not a round trip within one run.
 */
#include "playlist/containers/regions_module.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "playlist/containers/region_container.h"

namespace ondavera {

std::string TRegionsModule::GetClassDescription() {
    return Translate("Regionalization support");
}

void TRegionsModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    // Without an instance or factory the module still initializes, but offers no item kind.
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    if (!factory) {
        return;
    }
    const Ref<IFactoryClass> itemClass = TInstanceObject::GetFactoryClass<TRegionContainerPlaylistItem>();
    factory->RegisterClass(FactoryCategory::IPlaylistItem, itemClass);
    factory->RegisterClass(FactoryCategory::IAddablePlaylistItem, itemClass);
}

void RegisterRegionsModule(TModuleRegistry& registry) {
    registry.Register(
        "Regions", [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TRegionsModule>(instance)); });
}

std::vector<std::string> LoadRegionNames(IInstanceData& instance) {
    std::vector<std::string> names;
    if (Ref<IStrings> regions = instance.GetRegions()) {
        // The read lock spans count and items, so the list can't change between them; the catch
        // releases it before passing the exception on.
        regions->BeginRead();
        try {
            for (int i = 0; i < regions->GetCount(); ++i) {
                names.push_back(regions->GetItem(i));
            }
        } catch (...) {
            regions->EndRead();
            throw;
        }
        regions->EndRead();
    }
    return names;
}

void SaveRegionNames(IConfiguration& config, const std::vector<std::string>& names) {
    // Erasing first keeps old keys from surviving when the new list is shorter.
    config.EraseSection(ccMain, "Regions");
    int n = 0;
    for (const std::string& name : names) {
        // Catches empty names as well as those of blanks and tabs. The number advances only on a
        // write, so "Hall", " ", "Bar" become Item0=Hall and Item1=Bar, without a gap. Names are
        // written untrimmed.
        if (name.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        config.WriteString(ccMain, "Regions", Format("Item%d", n++), name);
    }
}

} // namespace ondavera
