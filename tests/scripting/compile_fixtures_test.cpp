// Every script in compile/ compiles against the host's declarations with exactly the messages its
// header comment lists:
//   { expect:
//     [Warning] (3:7): Variable 'x' never used
//     [Error] (5:3): Unknown identifier 'y'
//   }
// A header with no message lines expects a clean compilation.
#include "host_declarations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ondavera::pascal::testing {
namespace {

namespace fs = std::filesystem;

struct Fixture {
    std::string name;
    std::string source;
    std::vector<std::string> expected;
};

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

Fixture ReadFixture(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    Fixture fixture{path.stem().string(), buffer.str(), {}};
    std::istringstream lines(fixture.source);
    std::string line;
    std::getline(lines, line);
    if (Trim(line) != "{ expect:") {
        throw std::runtime_error(path.string() + ": no expectation header");
    }
    while (std::getline(lines, line) && Trim(line) != "}") {
        fixture.expected.push_back(Trim(line));
    }
    return fixture;
}

std::vector<Fixture> AllFixtures() {
    std::vector<Fixture> fixtures;
    for (const auto& entry : fs::directory_iterator(std::string(ONDAVERA_SCRIPTING_TEST_DIR) + "/compile")) {
        if (entry.path().extension() == ".vqs") {
            fixtures.push_back(ReadFixture(entry.path()));
        }
    }
    std::sort(fixtures.begin(), fixtures.end(),
              [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
    return fixtures;
}

// One test for the whole table: each fixture is named in its failures.
TEST(CompileFixtures, GiveExactlyTheExpectedMessages) {
    const HostDeclarations host = LoadHostDeclarations();
    const std::vector<Fixture> fixtures = AllFixtures();
    ASSERT_FALSE(fixtures.empty());
    for (const Fixture& fixture : fixtures) {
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

} // namespace
} // namespace ondavera::pascal::testing
