#pragma once

#include <chrono>
#include <string>

namespace ondavera::test {

// The text an X client holds on the clipboard of `display` (UTF-8), asked for as a paste asks
// for it; empty when no owner answered within `wait`.
std::string XClipboardText(const std::string& display, std::chrono::milliseconds wait);

} // namespace ondavera::test
