#pragma once

namespace ondavera {

class IFactory;

// Registers the standard browser pages under the browser category, in the order of the
// host's Add menu, with separators between the groups; then the recycle bin, folder and
// folder tree classes under their own categories.
void RegisterCoreBrowsers(IFactory& factory);

} // namespace ondavera
