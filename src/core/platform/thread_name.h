#pragma once

#include <string>
#include <string_view>

namespace ondavera {

// Names the calling thread for debuggers and `top -H`.
void SetThreadName(std::string_view name);

// The name the kernel keeps: at most 15 bytes. A longer name keeps its tail, where
// names differ ("MessageThread TPlaylist"), and never starts inside a UTF-8 character.
std::string ShortThreadName(std::string_view name);

} // namespace ondavera
