#include "audio/layer/null_output.h"
#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <thread>

namespace oa::test {
namespace {

// Scheduling policy of the process's thread with that name, -1 when there is none.
int policyOfThread(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) {
            continue;
        }
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // Fields after the name in parentheses; the policy is field 41 of the whole line.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 41 && rest >> field; ++i) {
        }
        return std::stoi(field);
    }
    return -1;
}

TEST(NullOutputPriority, ClockThreadRunsAtRealTimePriorityWhereAllowed) {
    // What the system allows, tried on a thread of our own at the priority the output asks for.
    bool allowed = false;
    std::thread([&] {
        sched_param p{};
        p.sched_priority = 70;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    }).join();

    Engine engine;
    auto out = NullOutput::create(engine, {{44100, 2}, 256});
    ASSERT_TRUE(out);
    ASSERT_EQ((*out)->start(), Err::Ok);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((*out)->periodsRendered() < 2 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE((*out)->periodsRendered(), 2u);
    EXPECT_EQ((*out)->realtime(), allowed);
    EXPECT_EQ(policyOfThread("oa-null-out"), allowed ? SCHED_FIFO : SCHED_OTHER);
    (*out)->stop();
}

} // namespace
} // namespace oa::test
