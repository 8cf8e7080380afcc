#include "support/mariadb_server.h"
#include "support/postgres_server.h"

#include <gtest/gtest.h>

namespace {

// Stops the servers the tests of this executable started, whichever test started them.
class TPostgresEnvironment final : public ::testing::Environment {
public:
    void TearDown() override {
        ondavera::test::ShutDownSharedPostgresServer();
        ondavera::test::ShutDownSharedMariaDBServer();
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

} // namespace
