/*
 * Registers the database modules, creates them from the registry and checks what they add to an
 * instance. The first test covers their order, names and place in the canonical order; the second
 * loads chosen modules and lists the database and exporter classes the factory then offers.
 */
#include "database/database_modules.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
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
    // Walks the registry in its own order, so found records the order of registration as well as
    // the names.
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
    // Gives the zero-based position. An id that is not in the list gives the length of the list,
    // so the comparisons below would fail for it.
    const auto at = [&](const std::string& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    EXPECT_EQ(at("SQLDatabases"), 12);
    EXPECT_EQ(at("MiscDatabases"), 19);
}

// Joins id and description as "id|description" in the factory's order, so one comparison covers
// content and order.
std::vector<std::string> ClassIDs(IFactory& factory, const TGUID& category) {
    std::vector<std::string> ids;
    for (const Ref<IFactoryClass>& c : factory.GetClasses(category)) {
        ids.push_back(c->GetClassID() + "|" + c->GetClassDescription());
    }
    return ids;
}

TEST(DatabaseModules, LocalModeBringsTheExporterThatServesBothForms) {
    // Registers all the modules but creates only those listed. They load in registry order,
    // whatever the order of ids. The instance is returned on the heap because the modules were
    // given its address, which must not change.
    const auto load = [](const std::vector<std::string>& ids) {
        auto instance = std::make_unique<test::TServiceInstance>();
        TModuleRegistry registry;
        RegisterDatabaseModules(registry);
        for (const auto& [id, create] : registry.Modules()) {
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
                Ref<IModule> module = create(instance.get());
                module->Initialize();
                // Finalize runs before the factory is examined, so the classes have to remain
                // registered after it.
                module->Finalize();
            }
        }
        return instance;
    };
    auto all = load({"SQLDatabases", "DBLite", "DBPro", "MiscDatabases"});
    EXPECT_EQ(ClassIDs(*all->GetFactory(), FactoryCategory::IDatabase),
              (std::vector<std::string>{"eldoDB|eldoDB", "radioDB2|radioDB2", "SAM4|SAM Broadcaster v4",
                                        "OndaveraDBLite|OndaveraDB (local mode)",
                                        "OndaveraDBPro|OndaveraDB (network mode)", "OnTheFly|On The Fly",
                                        "iTunes|iTunes"}));
    EXPECT_EQ(ClassIDs(*all->GetFactory(), FactoryCategory::IDBExporter),
              (std::vector<std::string>{"CSV|CSV file"}));
    // This set differs from the first only by the missing DBLite, which shows that the CSV
    // exporter comes with that module.
    auto network = load({"SQLDatabases", "DBPro", "MiscDatabases"});
    EXPECT_TRUE(ClassIDs(*network->GetFactory(), FactoryCategory::IDBExporter).empty());
}

} // namespace

} // namespace ondavera
