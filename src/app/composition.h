#pragma once

namespace ondavera {

// Registers every module and service linked into the program, modules in the order they
// load. main calls it once before the program starts; the composition test calls the same.
void ComposeProgram();

class IInstanceData;

// Registers the windows and configuration pages of the modules the instance loaded, in any
// mode; the program runs it once its modules are loaded.
void RegisterModuleWindows(IInstanceData& instance);

// Lets remotes drive the players of the running engine; part of ComposeProgram.
void InstallPlayerAccess();

} // namespace ondavera
