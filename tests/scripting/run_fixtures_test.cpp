// Every script in ok/ runs to its end and every script in runtime/ stops with an error; each
// gives exactly the lines its header lists: what it passed to Emit, then for runtime/ the error
// as "raises (row,col) text".
//   { expect:
//     first line
//     raises (4,3) Division by zero
//   }
#include "fixture_files.h"
#include "test_host.h"

#include <gtest/gtest.h>

namespace ondavera::pascal::testing {
namespace {

void RunAll(const std::string& folder, bool raises) {
    const std::vector<Fixture> fixtures = ReadFixtures(folder);
    ASSERT_FALSE(fixtures.empty());
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(folder + "/" + fixture.name);
        const std::vector<std::string> lines = RunScriptText(fixture.source);
        EXPECT_EQ(lines, fixture.expected);
        const bool raised = !lines.empty() && lines.back().rfind("raises ", 0) == 0;
        EXPECT_EQ(raised, raises);
    }
}

TEST(RunFixtures, RunToTheirEndWithTheExpectedOutput) { RunAll("ok", false); }

TEST(RunFixtures, StopWithTheExpectedErrorAndPosition) { RunAll("runtime", true); }

} // namespace
} // namespace ondavera::pascal::testing
