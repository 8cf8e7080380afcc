#include "core/platform/clock.h"

#include <benchmark/benchmark.h>

// The tick source is read on every debug line and every timer pass.
static void BM_TickMs(benchmark::State& state) {
    auto& clock = ondavera::GetClock();
    for (auto _ : state) {
        benchmark::DoNotOptimize(clock.TickMs());
    }
}
BENCHMARK(BM_TickMs);

#include "core/object/message_dispatcher.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using namespace ondavera;

// Messages per second through a synchronous (queued) registration: posted from this thread,
// handled on the dispatch thread. The queue object's two debug lines per delivery come on top.
void BM_SyncQueuePosts(benchmark::State& state) {
    TMessageDispatcher dispatcher;
    std::mutex mutex;
    std::condition_variable cv;
    std::int64_t handled = 0;
    const TMessageHandle h = dispatcher.CreateQueue(
        [&](const Ref<IBaseMessage>&) {
            std::lock_guard lock(mutex);
            ++handled;
            cv.notify_all();
        },
        false, nullptr);
    const auto message = MakeMessage("BENCH");
    const std::int64_t batch = state.range(0);
    std::int64_t posted = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i) {
            dispatcher.PostMessage(h, message);
        }
        posted += batch;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return handled == posted; });
    }
    dispatcher.DeleteQueue(h);
    state.SetItemsProcessed(posted);
}
BENCHMARK(BM_SyncQueuePosts)->Arg(1000)->UseRealTime();

// Latency of a post to a direct queue: the procedure runs before PostMessage returns.
void BM_DirectPostLatency(benchmark::State& state) {
    TMessageDispatcher dispatcher;
    std::int64_t handled = 0;
    const TMessageHandle h =
        dispatcher.CreateQueue([&](const Ref<IBaseMessage>&) { ++handled; }, true, nullptr);
    const auto message = MakeMessage("BENCH");
    for (auto _ : state) {
        dispatcher.PostMessage(h, message);
    }
    benchmark::DoNotOptimize(handled);
    dispatcher.DeleteQueue(h);
    state.SetItemsProcessed(handled);
}
BENCHMARK(BM_DirectPostLatency);

} // namespace
