#pragma once

namespace ondavera {

// Hands the windows that show browser pages (the tag editor, the on-air window) the real
// browser host.
void InstallCoreBrowserHosts();

} // namespace ondavera
