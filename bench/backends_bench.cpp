// SPDX-License-Identifier: MIT
// The hidapi backend against the hidraw backend on the same device: two
// builds of libkovra.so loaded side by side, each bound to one adapter in a
// guest of the real kernel (tests/vm/guest), a uhid device or, with
// --gadget, the USB gadget. Every iteration times the
// same call through each library, one after the other, so that noise hits
// both alike; `ratio` is hidapi time over hidraw time. Run as root in the
// guest:
//   tests/vm/guest --arch x86_64 --cache build/hidapi/vm -- \
//       build/hidapi/bench/kovra_backends_bench HIDRAW_LIBKOVRA [--gadget]
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vm/test_adapter.h"

namespace {

const char* hidraw_library = nullptr;
kovra::vm::Rig rig = kovra::vm::Rig::kUhid;

struct Loaded {
    explicit Loaded(const char* path) : lib(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Loaded() {
        if (lib != nullptr) dlclose(lib);
    }
    template <typename Function>
    Function* Get(const char* name) const {
        return reinterpret_cast<Function*>(dlsym(lib, name));
    }
    void* lib;
};

using Command = unsigned char();
using Status = unsigned char(std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*,
                             std::int32_t*);

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Times call(library) for each library in turn; reports both and the ratio.
template <typename Call>
void SideBySide(benchmark::State& state, Call call) {
    const auto adapter = kovra::vm::MakeAdapter(rig);
    Loaded hidapi(KOVRA_LIBRARY_PATH);
    Loaded hidraw(hidraw_library);
    if (hidapi.lib == nullptr || hidraw.lib == nullptr) {
        state.SkipWithError(dlerror());
        return;
    }
    if (hidapi.Get<Command>("KOVRA_Open")() != 1 || hidraw.Get<Command>("KOVRA_Open")() != 1) {
        state.SkipWithError("no adapter bound");
        return;
    }
    double hidapi_time = 0;
    double hidraw_time = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        if (!call(hidapi)) state.SkipWithError("hidapi call failed");
        auto middle = std::chrono::steady_clock::now();
        if (!call(hidraw)) state.SkipWithError("hidraw call failed");
        auto ended = std::chrono::steady_clock::now();
        hidapi_time += Seconds(middle - started);
        hidraw_time += Seconds(ended - middle);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["hidapi_us"] = hidapi_time / n * 1e6;
    state.counters["hidraw_us"] = hidraw_time / n * 1e6;
    state.counters["ratio"] = hidapi_time / hidraw_time;
    hidapi.Get<Command>("KOVRA_Close")();
    hidraw.Get<Command>("KOVRA_Close")();
}

void BM_Command(benchmark::State& state) {
    bool asserted = false;
    SideBySide(state, [&asserted](const Loaded& lib) {
        asserted = !asserted;
        return lib.Get<Command>(asserted ? "KOVRA_RAPAssert" : "KOVRA_RAPDeassert")() == 1;
    });
}
BENCHMARK(BM_Command)->Iterations(2000);

void BM_Status(benchmark::State& state) {
    SideBySide(state, [](const Loaded& lib) {
        std::int32_t ram, rap, dec_minus, dec_plus, led;
        return lib.Get<Status>("KOVRA_Status")(&ram, &rap, &dec_minus, &dec_plus, &led) == 1;
    });
}
BENCHMARK(BM_Status)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const bool gadget = argc == 3 && std::string(argv[2]) == "--gadget";
    if (argc != 2 && !gadget) {
        std::fprintf(
            stderr, "usage: kovra_backends_bench HIDRAW_LIBKOVRA [--gadget] [BENCHMARK_OPTIONS]\n");
        return 2;
    }
    hidraw_library = argv[1];
    if (gadget) rig = kovra::vm::Rig::kGadget;
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
