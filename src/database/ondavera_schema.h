#pragma once

#include "database/sql/sql.h"

#include <string>
#include <vector>

namespace ondavera {

// The text resources of the own database: "sql_schema_lite" and "sql_schema_pro", the
// version-11 schema of each form. EOndavera "Resource not found: %s" for any other name.
std::string OndaveraDBResource(const std::string& name);

// The statements of a script: split after each ";" that ends a line.
std::vector<std::string> ScriptStatements(const std::string& script);
// Runs the statements of a script one after the other on the connection.
void RunScript(const Ref<IZConnection>& connection, const std::string& script);

} // namespace ondavera
