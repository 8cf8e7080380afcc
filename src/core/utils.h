#pragma once

#include <string>

namespace ondavera {

// The program's version: "3.0"; with release "3.0.1"; with both " Build 7" appended.
std::string GetVersionString(bool includeBuild, bool includeRelease);

} // namespace ondavera
