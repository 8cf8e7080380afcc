// The host's declaration texts (tests/scripting/host_declarations.tsv) turned into import units
// and native routine declarations for the compiler.
#pragma once

#include "scripting/pascal/compiler.h"

#include <string>
#include <vector>

namespace ondavera::pascal::testing {

struct HostInterface {
    std::string name;
    std::string parent;
    std::vector<std::string> methods; // declaration texts as kept
};

struct HostDeclarations {
    std::vector<std::pair<std::string, std::string>> units; // name, Pascal declaration text
    std::vector<std::string> routines;                      // header texts for AddFunction
    std::vector<HostInterface> interfaces;
};

// Reads the data file; the path defaults to the one next to the tests' sources.
HostDeclarations LoadHostDeclarations(const std::string& path = "");

// The method text as an interface member: texts without a routine keyword get one.
std::string MethodDeclaration(const std::string& text);

// Adds every unit, and a compile handler that registers every routine. Routines that fail to
// register are appended to *rejected when given.
void InstallHostDeclarations(Compiler& compiler, const HostDeclarations& declarations,
                             std::vector<std::string>* rejected = nullptr);

} // namespace ondavera::pascal::testing
