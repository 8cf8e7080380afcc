// A small host for running scripts in tests: "Emit" collects lines, "HostFail" raises from the
// host, and "NewThing" hands out a host object behind two interfaces.
#pragma once

#include "scripting/pascal/interpreter.h"

#include <string>
#include <vector>

namespace ondavera::pascal::testing {

struct TestHost {
    std::vector<std::string> lines;
    // Declares the test unit and routines in the script and binds them to this host.
    void Install(Script& script);
};

// Runs a script's text: its Emit lines, then "raises (row,col) text" when it stopped with an
// error, or "compile: message" lines when it did not compile.
std::vector<std::string> RunScriptText(const std::string& source);

} // namespace ondavera::pascal::testing
