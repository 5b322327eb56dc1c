// SPDX-License-Identifier: MIT
// The cost of the library's own logic: calls on a platform that does nothing.
#include <benchmark/benchmark.h>

#include "library.h"
#include "link/null_platform.h"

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

}  // namespace
}  // namespace kovra::bench

BENCHMARK_MAIN();
