#pragma once

#include "core/instance/module.h"

#include <string>

namespace ondavera {

class TModuleRegistry;

// The modules that bring the database kinds into the program. Each registers its classes
// with the factory as they are built.
class TSQLDatabasesModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "SQLDatabases"; }
    std::string GetDescription() override { return GetClassDescription(); }
    // Registers the connectors and the SQL log interface.
    void Initialize() override;
};

class TDBLiteModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "DBLite"; }
    std::string GetDescription() override { return GetClassDescription(); }
    // Registers the database class of its form and the CSV exporter.
    void Initialize() override;
};

class TDBProModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "DBPro"; }
    std::string GetDescription() override { return GetClassDescription(); }
    // Registers the database class of its form.
    void Initialize() override;
};

class TMiscDatabasesModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "MiscDatabases"; }
    std::string GetDescription() override { return GetClassDescription(); }
    // Registers the folder and iTunes libraries.
    void Initialize() override;
};

// Registers the four database modules with `registry`; called from main.
void RegisterDatabaseModules(TModuleRegistry& registry);

} // namespace ondavera
