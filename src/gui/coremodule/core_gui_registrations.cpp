#include "gui/coremodule/core_gui_registrations.h"

namespace ondavera {

// Windows not linked into this build register nothing; the module's order stays the same.
void RegisterCoreBrowsers(IFactory&) {}

} // namespace ondavera
