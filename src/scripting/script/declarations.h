// The script API's declaration texts (declarations.tsv, built into the program) turned into import
// units and native routine declarations for the compiler.
#pragma once

#include "scripting/pascal/compiler.h"

#include <string>
#include <string_view>
#include <vector>

namespace ondavera::scripting {

struct HostInterface {
    std::string name;
    std::string parent;
    std::string guid;
    std::string unit;
    std::vector<std::string> methods; // declaration texts as kept
};

struct HostDeclarations {
    std::vector<std::pair<std::string, std::string>> units; // name, Pascal declaration text
    std::vector<std::string> routines;                      // header texts for AddFunction
    std::vector<std::pair<std::string, std::string>> routineUnits; // routine text, its unit
    std::vector<HostInterface> interfaces;

    // The unit's declaration text; empty when there is no such unit.
    const std::string& UnitText(std::string_view name) const;
    // The routine texts listed under the unit, in their order.
    std::vector<std::string> UnitRoutines(std::string_view name) const;
    const HostInterface* FindInterface(std::string_view name) const;
};

// Parses declaration data in the kept form (tab-separated lines).
HostDeclarations ParseHostDeclarations(std::string_view data);

// The program's own declarations, parsed once.
const HostDeclarations& ScriptDeclarations();

// The method text as an interface member: texts without a routine keyword get one.
std::string MethodDeclaration(const std::string& text);

// The routine's name in a declaration text ("procedure SystemLog(iMessage: string);").
std::string RoutineName(std::string_view declaration);

// Adds every unit, and a compile handler that registers every routine. Routines that fail to
// register are appended to *rejected when given.
void InstallHostDeclarations(pascal::Compiler& compiler, const HostDeclarations& declarations,
                             std::vector<std::string>* rejected = nullptr);

} // namespace ondavera::scripting
