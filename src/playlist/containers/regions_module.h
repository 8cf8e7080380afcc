#pragma once

#include "core/instance/module.h"

#include <string>
#include <vector>

namespace ondavera {

class IConfiguration;
class TModuleRegistry;

// Regionalization support: the region container item kind. Its configuration page, on which
// the region names are edited, joins with the configuration dialog.
class TRegionsModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;

    static std::string GetClassDescription();

    std::string GetID() override { return "Regions"; }
    std::string GetDescription() override { return GetClassDescription(); }
    // Registers "RegionContainer" as an item kind and as one users may add.
    void Initialize() override;
};

// Registers the regions module with `registry`; called from main.
void RegisterRegionsModule(TModuleRegistry& registry);

// The region names as the configuration page edits them: one per line, a copy of the
// instance's list (the regions it read at start).
std::vector<std::string> LoadRegionNames(IInstanceData& instance);
// Replaces section "Regions" of the main settings by keys "Item0", "Item1", ... with the
// names in order. Blank lines are left out: the instance reads the names up to the first
// empty one, so a blank line would lose every name after it. The running instance keeps the
// regions it read at start.
void SaveRegionNames(IConfiguration& config, const std::vector<std::string>& names);

} // namespace ondavera
