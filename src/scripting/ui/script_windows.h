#pragma once

namespace ondavera {

// The windows scripts reach: SetApplicationTitle, and the message and input boxes, which run
// on the window thread while a script on another thread waits for them. Once, on the window
// thread.
void InstallScriptWindows();

} // namespace ondavera
