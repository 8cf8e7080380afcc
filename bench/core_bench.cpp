#include "core/clock.h"

#include <benchmark/benchmark.h>

// The tick source is read on every debug line and every timer pass.
static void BM_TickMs(benchmark::State& state) {
    auto& clock = ondavera::GetClock();
    for (auto _ : state) {
        benchmark::DoNotOptimize(clock.TickMs());
    }
}
BENCHMARK(BM_TickMs);
