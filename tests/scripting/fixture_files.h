// Fixture scripts whose first lines are an expectation header:
//   { expect:
//     expected line
//   }
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondavera::pascal::testing {

struct Fixture {
    std::string name;
    std::string source;
    std::vector<std::string> expected;
};

inline std::string TrimLine(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Every .vqs file of the folder below the scripting tests' sources, by name.
inline std::vector<Fixture> ReadFixtures(const std::string& folder) {
    std::vector<Fixture> fixtures;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(ONDAVERA_SCRIPTING_TEST_DIR) + "/" + folder)) {
        if (entry.path().extension() != ".vqs") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        Fixture fixture{entry.path().stem().string(), buffer.str(), {}};
        std::istringstream lines(fixture.source);
        std::string line;
        std::getline(lines, line);
        if (TrimLine(line) != "{ expect:") {
            throw std::runtime_error(entry.path().string() + ": no expectation header");
        }
        while (std::getline(lines, line) && TrimLine(line) != "}") {
            fixture.expected.push_back(TrimLine(line));
        }
        fixtures.push_back(std::move(fixture));
    }
    std::sort(fixtures.begin(), fixtures.end(),
              [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
    return fixtures;
}

// A table of fixtures runs as this many tests, each taking every kShards-th fixture, so a slow
// machine spreads them over its cores without starting a process per fixture.
constexpr int kShards = 8;
inline std::vector<Fixture> Shard(std::vector<Fixture> fixtures, int shard) {
    std::vector<Fixture> part;
    for (std::size_t i = static_cast<std::size_t>(shard); i < fixtures.size(); i += kShards) {
        part.push_back(std::move(fixtures[i]));
    }
    return part;
}

} // namespace ondavera::pascal::testing
