#pragma once

#include <functional>
#include <string>

namespace ondavera {

class IFactory;

// The dialogs of a module's remotes live with the windows, which this library cannot link:
// the window side sets a registrar per module ID before the modules load, and each module
// calls it where its dialogs belong in its registrations.
using TRemoteFormRegistrar = std::function<void(IFactory&)>;
void SetRemoteFormRegistrar(const std::string& moduleID, TRemoteFormRegistrar registrar);
// Nothing when no registrar is set (a program or test without windows).
void RegisterRemoteForms(const std::string& moduleID, IFactory& factory);

} // namespace ondavera
