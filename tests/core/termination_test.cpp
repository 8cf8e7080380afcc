#include "core/platform/termination.h"

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <unistd.h>

namespace ondavera {
namespace {

using namespace std::chrono_literals;

// Each case runs in a child: the handlers are the process's.
TEST(TerminationTest, ASignalIsHandedToTheHandlerAndABoundOrASecondSignalEndsAtOnce) {
    // The handler hears the signal on the signal thread; an end that never comes is cut off
    // after the bound.
    EXPECT_EQ(test::RunInChild([] {
                  TTerminationSignals signals(300ms);
                  std::atomic<int> heard{0};
                  SetTerminationHandler([&](int signal) { heard = signal; });
                  ::kill(::getpid(), SIGTERM);
                  for (int i = 0; i < 500 && heard == 0; ++i) {
                      std::this_thread::sleep_for(10ms);
                  }
                  if (heard != SIGTERM || TerminationSignal() != SIGTERM) {
                      return 1;
                  }
                  std::this_thread::sleep_for(30s);
                  return 2;
              }),
              128 + SIGTERM);

    // A handler set after the signal came hears it at once; the program ends in time: 0.
    EXPECT_EQ(test::RunInChild([] {
                  int heard = 0;
                  {
                      TTerminationSignals signals(30s);
                      ::kill(::getpid(), SIGHUP);
                      while (TerminationSignal() == 0) {
                          std::this_thread::sleep_for(10ms);
                      }
                      SetTerminationHandler([&](int signal) { heard = signal; });
                      SetTerminationHandler({});
                  }
                  return heard == SIGHUP ? 0 : 1;
              }),
              0);

    // Held while the program starts, the bound does not run: a start longer than the bound
    // still ends with 0; released, it counts from then and cuts off an end that never comes.
    EXPECT_EQ(test::RunInChild([] {
                  {
                      TTerminationSignals signals(300ms);
                      SetTerminationBoundHeld(true);
                      ::kill(::getpid(), SIGTERM);
                      std::this_thread::sleep_for(1s);
                      SetTerminationBoundHeld(false);
                      std::this_thread::sleep_for(100ms);
                  }
                  return TerminationSignal() == SIGTERM ? 0 : 1;
              }),
              0);
    EXPECT_EQ(test::RunInChild([] {
                  TTerminationSignals signals(300ms);
                  SetTerminationBoundHeld(true);
                  ::kill(::getpid(), SIGTERM);
                  std::this_thread::sleep_for(500ms);
                  SetTerminationBoundHeld(false);
                  std::this_thread::sleep_for(30s);
                  return 2;
              }),
              128 + SIGTERM);

    // A second signal while the program ends does not wait for the bound.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::RunInChild([] {
                  TTerminationSignals signals(60s);
                  ::kill(::getpid(), SIGINT);
                  std::this_thread::sleep_for(100ms);
                  ::kill(::getpid(), SIGTERM);
                  std::this_thread::sleep_for(30s);
                  return 2;
              }),
              128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

} // namespace
} // namespace ondavera
