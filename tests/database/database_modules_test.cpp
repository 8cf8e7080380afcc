#include "database/database_modules.h"

#include "core/instance/module_registry.h"
#include "support/service_instance.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ondavera {

namespace {

TEST(DatabaseModules, RegisterInTheInstancesOrderWithTheirNames) {
    test::TServiceInstance instance;
    TModuleRegistry registry;
    RegisterDatabaseModules(registry);
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& [id, create] : registry.Modules()) {
        Ref<IModule> module = create(&instance);
        EXPECT_EQ(module->GetID(), id);
        module->Initialize();
        found.emplace_back(id, module->GetDescription());
        module->Finalize();
    }
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                         {"SQLDatabases", "SQL Database Connections"},
                         {"DBLite", "OndaveraDB (local mode)"},
                         {"DBPro", "OndaveraDB (network mode)"},
                         {"MiscDatabases", "Miscellaneous Database Connections"},
                     }));
    // Between the streaming module and the first device remote, as the instance loads them.
    const auto& order = CanonicalModuleOrder();
    const auto at = [&](const std::string& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    EXPECT_EQ(at("SQLDatabases"), 12);
    EXPECT_EQ(at("MiscDatabases"), 19);
}

} // namespace

} // namespace ondavera
