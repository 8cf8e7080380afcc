#pragma once

#include "core/object/instance_object.h"

namespace ondavera {

// The main window class of one mode, registered by the user interface under
// FactoryCategory::MainWindowClassCategory; its class identifier is the mode ("playout",
// "layout", ...).
class IMainWindowClass : public virtual IFactoryClass {
public:
    // Runs the mode with the instance; returns once its main window has closed and the
    // window system's loop has ended.
    virtual void Run(IInstanceData* iInstance) = 0;
};

} // namespace ondavera
