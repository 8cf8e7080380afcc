#pragma once

#include <functional>
#include <string>

namespace ondavera {

class IInstanceData;

// The program from start to end: command line, instance on the configuration folder, the
// mode's main window class, and the shut-down. Answers the exit code: 0 after a normal run
// (also when the mode is not available), 255 when the configuration folder is missing, 1
// when the instance could not be created or initialized.
int RunProgram(int argc, const char* const* argv);

// The part of RunProgram between the platform's start and its clean-up, on the command
// line given before (SetCommandLine); same exit codes.
int ProgramMain();

// Runs the main window class registered for `Mode` (the last one whose class identifier
// equals it exactly) and returns when it returns; without one, shows "Mode "%s" is not
// available in this version or edition.".
void RunMode(IInstanceData& Instance, const std::string& Mode);

// Runs once the instance has loaded its modules, before the mode starts: the windows of
// modules that live outside the core register there. An empty hook does nothing.
using TModulesLoadedHook = std::function<void(IInstanceData& iInstance)>;
void SetModulesLoadedHook(TModulesLoadedHook iHook);

// Messages for the user wait for acknowledgement once a window system presents them; until
// then they go to stderr. An empty handler restores that.
using TShowMessageHandler = std::function<void(const std::string& iText)>;
void SetShowMessageHandler(TShowMessageHandler iHandler);
void ShowMessage(const std::string& iText);

} // namespace ondavera
