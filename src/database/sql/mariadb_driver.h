#pragma once

#include "database/sql/sql.h"

#include <memory>

namespace ondavera::sql {

// Protocols beginning "mysql" or "mariadb" ("mysql", "mysql-5", "mariadb-10"), on MariaDB's
// client library. A host that starts with "/" is the server's socket file.
std::unique_ptr<IZDriver> CreateMariaDBDriver();

} // namespace ondavera::sql
