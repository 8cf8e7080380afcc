#pragma once

#include "database/sql/sql.h"

#include <memory>

namespace ondavera::sql {

// Protocols "sqlite" and "sqlite-3"; the database is the file name (created when missing).
std::unique_ptr<IZDriver> CreateSQLiteDriver();

} // namespace ondavera::sql
