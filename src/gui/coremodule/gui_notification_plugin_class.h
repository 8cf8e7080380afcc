#pragma once

#include "core/lists/factory.h"

namespace ondavera {

// The factory class of TCoreGUINotificationScriptPlugin. Apart from the plug-in's header, whose
// script engine names clash with Qt's keywords in files that include both.
Ref<IFactoryClass> GetGUINotificationPluginClass();

} // namespace ondavera
