// Every script in compile/ compiles against the host's declarations with exactly the messages its
// header comment lists:
//   { expect:
//     [Warning] (3:7): Variable 'x' never used
//     [Error] (5:3): Unknown identifier 'y'
//   }
// A header with no message lines expects a clean compilation.
#include "fixture_files.h"
#include "host_declarations.h"

#include <gtest/gtest.h>

namespace ondavera::pascal::testing {
namespace {

class CompileFixtures : public ::testing::TestWithParam<int> {};

TEST_P(CompileFixtures, GiveExactlyTheExpectedMessages) {
    const HostDeclarations host = LoadHostDeclarations();
    const std::vector<Fixture> all = ReadFixtures("compile");
    ASSERT_GE(all.size(), static_cast<std::size_t>(kShards));
    for (const Fixture& fixture : Shard(all, GetParam())) {
        SCOPED_TRACE(fixture.name);
        Compiler compiler;
        InstallHostDeclarations(compiler, host);
        const bool ok = compiler.Compile(fixture.source);
        std::vector<std::string> messages;
        bool errors = false;
        for (const Message& message : compiler.Messages()) {
            messages.push_back(message.Format());
            errors |= message.kind == Message::Error;
        }
        EXPECT_EQ(messages, fixture.expected);
        EXPECT_EQ(ok, !errors);
        EXPECT_EQ(ok, compiler.CompiledProgram() != nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Part, CompileFixtures, ::testing::Range(0, kShards));

} // namespace
} // namespace ondavera::pascal::testing
