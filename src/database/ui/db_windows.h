#pragma once

namespace ondavera {

class IFactory;
class IInstanceData;

// Registers the windows of the database modules the instance has loaded: each module's
// configuration dialogs and, with the local form's module, the mode "db"; in the modules' order and each module's own order, so that ties
// between dialogs go to the same one whatever the set of modules.
void RegisterDatabaseWindows(IInstanceData& instance, IFactory& factory);

} // namespace ondavera
