#pragma once

#include <functional>
#include <vector>

namespace ondavera::test {

// Runs each call on a thread of its own and returns once all have returned. A call that
// raises fails the test. Calls that deadlock end the test program with a message after a
// minute, where waiting for them would hang it.
void RunOnThreads(const std::vector<std::function<void()>>& calls);

} // namespace ondavera::test
