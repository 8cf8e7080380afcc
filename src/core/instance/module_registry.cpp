/*
 * Collects the creators of the linked modules under their identifiers and keeps them sorted by the
 * fixed canonical order, whatever the order of registration. One mutex guards the list, and
 * readers get a copy, so they can run the creators without holding the lock.
 */
#include "core/instance/module_registry.h"

#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/instance/module.h"

#include <algorithm>

namespace ondavera {

const std::vector<std::string>& CanonicalModuleOrder() {
    static const std::vector<std::string> order = {
        "Core",         "Playout",       "LayoutSkin", "Scripting",      "CoreGUI",     "CoreRemote",
        "CoreLogging",  "BassAudio",     "BassASIO",   "AutoCue",        "Mixdown",     "BassStreaming",
        "SQLDatabases", "DBLite",        "DBPro",      "WindowsMixer",   "WindowsMidi", "WindowsJoystick",
        "IOWarrior",    "MiscDatabases", "RemObjects", "DigAS",          "SAS",         "WMClient",
        "DMAX",         "HTTP",          "InpOut32",   "AudioFileTypes", "Regions",     "audimark",
    };
    return order;
}

namespace {

// Position in the canonical order, or -1 for an unknown identifier; the comparison is exact,
// including case.
std::ptrdiff_t CanonicalIndex(const std::string& id) {
    const auto& order = CanonicalModuleOrder();
    const auto it = std::find(order.begin(), order.end(), id);
    return it == order.end() ? -1 : it - order.begin();
}

} // namespace

void TModuleRegistry::Register(const std::string& id, TModuleCreator creator) {
    if (CanonicalIndex(id) < 0) {
        throw EOndavera(Format("Unknown module: %s", id));
    }
    std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(modules_.begin(), modules_.end(), [&](const auto& m) { return m.first == id; });
    if (it != modules_.end()) {
        // Replacing the creator in place leaves the identifiers unique and the order intact, so no
        // sort is needed.
        it->second = std::move(creator);
        return;
    }
    modules_.emplace_back(id, std::move(creator));
    // Registering Mixdown, Core and Playout in turn gives the positions 10, 0 and 1, and so the
    // order Core, Playout, Mixdown.
    std::stable_sort(modules_.begin(), modules_.end(), [](const auto& a, const auto& b) {
        return CanonicalIndex(a.first) < CanonicalIndex(b.first);
    });
}

std::vector<std::pair<std::string, TModuleCreator>> TModuleRegistry::Modules() const {
    std::lock_guard lock(mutex_);
    return modules_;
}

void TModuleRegistry::Clear() {
    std::lock_guard lock(mutex_);
    modules_.clear();
}

TModuleRegistry& GlobalModuleRegistry() {
    // Built at the first call, so it exists for whichever caller comes first; the language makes
    // that construction thread-safe.
    static TModuleRegistry registry;
    return registry;
}

} // namespace ondavera
