#pragma once

#include <string_view>

namespace ondavera {

// Writes one time-stamped diagnostic line to stderr and to the hourly debug file.
// Any thread.
void DebugLog(std::string_view text);

} // namespace ondavera
