#pragma once

#include "core/object/interface_id.h"

#include <string>

namespace ondavera {

// A script of the scripting subsystem, which implements it and registers its classes under
// FactoryCategory::IScript.
class IScript : public virtual IInterface {
public:
    // Raises the file error when the file cannot be read.
    virtual void LoadFromFile(const std::string& FileName) = 0;
    // Raises with every compiler message when the text does not compile.
    virtual void Compile() = 0;
    // Raises "Runtime error: (%d,%d) %s" when the script fails.
    virtual void Execute() = 0;
};
ONDAVERA_INTERFACE(IScript, "{62E14A86-ACFD-47B6-A4A7-203C2867E603}")

} // namespace ondavera

namespace ondavera {

// A notification script: a script that reacts to the program's messages through the
// plug-ins of its category. The scripting subsystem registers its class under
// FactoryCategory::INotificationScript; the playout engine loads the configured ones.
class INotificationScript : public virtual IInterface {
public:
    // Raises the file error when the file cannot be read.
    virtual void LoadFromFile(const std::string& FileName) = 0;
    // Raises with every compiler message when the text does not compile.
    virtual void Compile() = 0;
    // The end of the program: the script runs no more.
    virtual void Shutdown() = 0;
};
ONDAVERA_INTERFACE(INotificationScript, "{BFF608B9-7FA0-480B-8150-6EE274851F6D}")

} // namespace ondavera
