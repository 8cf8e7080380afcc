#pragma once

#include "core/object/interface.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera {

class IInstanceData;
class IModule;

// The identifiers of the built-in modules, in the order the instance loads them: later
// modules rely on what earlier ones registered.
const std::vector<std::string>& CanonicalModuleOrder();

using TModuleCreator = std::function<Ref<IModule>(IInstanceData* instance)>;

// The modules whose code is linked into the program. Each library registers its module
// by an explicit call from main, so the order of static initialisation plays no part.
class TModuleRegistry {
public:
    // EOndavera for an identifier that is not a built-in module. Registering an identifier
    // again replaces its creator.
    void Register(const std::string& id, TModuleCreator creator);
    // The registered modules in canonical order, as (identifier, creator).
    std::vector<std::pair<std::string, TModuleCreator>> Modules() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, TModuleCreator>> modules_;
};

// The registry of the program.
TModuleRegistry& GlobalModuleRegistry();

} // namespace ondavera
