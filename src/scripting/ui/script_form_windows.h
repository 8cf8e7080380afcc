#pragma once

namespace ondavera {

// The forms and controls scripts make, as Qt widgets living on the window thread: a script on
// another thread has its calls carried there and waits for them. Once, on the window thread.
void InstallScriptForms();

} // namespace ondavera
