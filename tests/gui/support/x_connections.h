#pragma once

#include <chrono>
#include <string>

namespace ondavera::test {

// Clients on `display` from `threads` threads, each connecting, making one round trip and leaving
// again until `span` has passed. Answers how many connections the server refused.
int RefusedConnections(const std::string& display, int threads, std::chrono::milliseconds span);

} // namespace ondavera::test
