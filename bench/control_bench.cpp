// SPDX-License-Identifier: MIT
// The cost of the library's own logic: calls on a platform that does nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "library.h"
#include "link/null_platform.h"
#include "link/virtual_adapter.h"

namespace kovra::bench {
namespace {

struct BoundLibrary {
    NullPlatform platform;
    Library library{platform};
    // Bound by hand: the null backend finds nothing, but serves any handle.
    BoundLibrary() { library.record().adapter = 1; }
};

void BM_CommandRAPAssert(benchmark::State& state) {
    BoundLibrary bound;
    for (auto _ : state) benchmark::DoNotOptimize(bound.library.RAPAssert());
}
BENCHMARK(BM_CommandRAPAssert);

void BM_CommandSetAll(benchmark::State& state) {
    BoundLibrary bound;
    for (auto _ : state) benchmark::DoNotOptimize(bound.library.SetAll(2, 1, 7, 2, 3));
}
BENCHMARK(BM_CommandSetAll);

void BM_Status(benchmark::State& state) {
    BoundLibrary bound;
    std::int32_t out[5];
    for (auto _ : state) {
        benchmark::DoNotOptimize(bound.library.Status(&out[0], &out[1], &out[2], &out[3], &out[4]));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Status);

// A command's latency alone (arg 0) and while another thread calls Status in
// a loop (arg 1), on the in-process virtual adapter, whose reports cost
// nothing and whose 300 ms wait is real: what is left is the library's own
// waiting. p50 and p99 of 200000 RAPAssert/RAPDeassert calls, in ns.
void BM_CommandBesideStatusLoop(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    VirtualAdapter adapter(0x00, true);
    Library library(adapter);
    (void)library.Open();
    std::atomic<bool> polling{state.range(0) != 0};
    std::thread poller([&] {
        std::int32_t out[5];
        while (polling) {
            benchmark::DoNotOptimize(library.Status(&out[0], &out[1], &out[2], &out[3], &out[4]));
        }
    });
    std::vector<double> times;
    times.reserve(200000);
    for (auto _ : state) {
        for (int i = 0; i < 200000; ++i) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(i % 2 == 0 ? library.RAPAssert() : library.RAPDeassert());
            times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        }
    }
    polling = false;
    poller.join();
    std::sort(times.begin(), times.end());
    state.counters["p50_ns"] = times[times.size() / 2];
    state.counters["p99_ns"] = times[times.size() * 99 / 100];
}
BENCHMARK(BM_CommandBesideStatusLoop)->Arg(0)->Arg(1)->Iterations(1);

}  // namespace
}  // namespace kovra::bench

BENCHMARK_MAIN();
