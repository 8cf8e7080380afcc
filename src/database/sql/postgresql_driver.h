#pragma once

#include "database/sql/sql.h"

#include <memory>
#include <string>

namespace ondavera::sql {

// Protocols "postgresql" and "postgresql-" followed by a version ("postgresql-8").
std::unique_ptr<IZDriver> CreatePostgreSQLDriver();

// The text with each "?" placeholder outside quotes and comments replaced by "$n " (with a
// blank, so that "type=?ORDER" stays two tokens); `count` receives the number of them.
std::string NumberPlaceholders(const std::string& sql, int& count);

} // namespace ondavera::sql
