#pragma once

#include "database/sql/sql.h"

#include <string>
#include <vector>

namespace ondavera {

// The text resources of the own database, named in any letter case: "sql_schema_lite" and
// "sql_schema_pro", the version-11 schema of each form, and the upgrade scripts
// "db_upgrade_%d_%s". EOndavera "Resource not found: %s" for any other name.
std::string OndaveraDBResource(const std::string& iName);

// The statements of a script: split after each ";" that ends a line.
std::vector<std::string> ScriptStatements(const std::string& script);
// Runs the statements of a script one after the other on the connection.
void RunScript(const Ref<IZConnection>& connection, const std::string& script);

} // namespace ondavera
