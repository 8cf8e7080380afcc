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
