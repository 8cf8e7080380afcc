#pragma once

namespace ondavera {

// Registers every module and service linked into the program, modules in the order they
// load. main calls it once before the program starts; the composition test calls the same.
void ComposeProgram();

// Lets remotes drive the players of the running engine; part of ComposeProgram.
void InstallPlayerAccess();

} // namespace ondavera
