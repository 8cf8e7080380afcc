#pragma once

#include "database/sql/sql.h"
#include "support/mariadb_server.h"
#include "support/postgres_server.h"

#include <string>

namespace ondavera::test {

// Where the shared test server answers.
inline TZConnectionInfo PostgresInfo(const std::string& database = TPostgresServer::Database()) {
    TPostgresServer& server = SharedPostgresServer();
    TZConnectionInfo info;
    info.Protocol = "postgresql-8";
    info.Host = server.SocketFolder();
    info.Port = server.Port();
    info.Database = database;
    info.User = TPostgresServer::User();
    return info;
}

// Where the shared MariaDB test server answers.
inline TZConnectionInfo MariaDBInfo() {
    TMariaDBServer& server = SharedMariaDBServer();
    TZConnectionInfo info;
    info.Protocol = "mariadb";
    info.Host = server.Socket();
    info.Database = TMariaDBServer::Database();
    info.User = TMariaDBServer::User();
    return info;
}

} // namespace ondavera::test
