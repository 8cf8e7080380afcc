#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace ondavera::test {

// Runs each call on a thread of its own and returns once all have returned. A call that
// raises fails the test. Calls that deadlock end the test program with a message after a
// minute, where waiting for them would hang it.
void RunOnThreads(const std::vector<std::function<void()>>& calls);

// Runs the call on a new thread with a stack of `stackBytes` (0: the default) and returns once
// it has returned. The call must not raise.
void RunOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& call);

// Looks at `done` every 20 ms until it holds or `limit` has passed; answers whether it held. For
// what another process does, where there is no event to wait for.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace ondavera::test
