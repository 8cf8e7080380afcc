// The forms and controls scripts make: their import unit, and the hook through which the
// windows make the objects on the window thread.
#pragma once

#include "scripting/script/script_wrapper.h"

#include <functional>
#include <span>

namespace ondavera {

// Makes an object of one of the unit's classes (the constructor's arguments in declaration
// order) for the script of `script`, or throws why it cannot.
using TScriptFormsMaker =
    std::function<pascal::Value(TScriptWrapper& script, const pascal::Type* type, std::span<pascal::Value> args)>;

// The windows install theirs; without one every constructor of the unit raises.
void SetScriptFormsMaker(TScriptFormsMaker maker);

// The unit of controls, standard controls and forms, declared in every script.
TScriptImportUnit ScriptFormsUnit();

// Why a script's form call fails where the program has no window thread.
extern const char* const kNoWindowThread;

// The classes the unit declares, by name.
extern const char* const kScriptFormClasses[];

} // namespace ondavera
