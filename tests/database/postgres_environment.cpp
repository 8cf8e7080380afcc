#include "support/postgres_server.h"

#include <gtest/gtest.h>

namespace {

// Stops the server the tests of this executable started, whichever test started it.
class TPostgresEnvironment final : public ::testing::Environment {
public:
    void TearDown() override { ondavera::test::ShutDownSharedPostgresServer(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

} // namespace
