// The program's declaration data as the compiler tests read it.
#pragma once

#include "scripting/script/declarations.h"

namespace ondavera::pascal::testing {

using scripting::HostDeclarations;
using scripting::HostInterface;
using scripting::InstallHostDeclarations;
using scripting::MethodDeclaration;

inline HostDeclarations LoadHostDeclarations() { return scripting::ScriptDeclarations(); }

} // namespace ondavera::pascal::testing
