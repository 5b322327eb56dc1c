// SPDX-License-Identifier: MIT
// The exported library against the raw system calls, on the same emulated
// hidraw nodes in one run, so that machine noise cancels out of the ratios.
// Each iteration times both sides in turn; the ratio is library over raw.
//
// Needs root and /dev/fuse: the process moves into a private mount namespace,
// serves the nodes from FUSE, and mounts a tmpfs over /dev in which
// hidraw<N> links to the emulated nodes, so that the exported library's own
// scan of /dev finds them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulated_hidraw/emulated_hidraw.h"
#include "kovra.h"
#include "link/hidraw_platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using kovra::emulated::EmulatedHidraw;
using kovra::emulated::NodeOptions;

constexpr int kOtherDevices = 45;
constexpr int kQuietAdapter = kOtherDevices + 1;

// Node 0 is an adapter that streams a report every millisecond; nodes 1 to
// 45 are other devices of another vendor; node 46 is an adapter that sends
// only what it is scripted to.
EmulatedHidraw& Nodes() {
    static EmulatedHidraw* nodes = [] {
        auto* made = new EmulatedHidraw();
        NodeOptions streaming;
        streaming.report_interval = std::chrono::milliseconds(1);
        made->AddNode(streaming);
        NodeOptions other;
        other.vendor = 0x1234;
        other.product = 0x0001;
        for (int i = 0; i < kOtherDevices; ++i) made->AddNode(other);
        NodeOptions quiet;
        quiet.sending = false;
        made->AddNode(quiet);
        return made;
    }();
    return *nodes;
}

// Makes /dev hold hidraw0 ... hidraw<count-1>, linked to nodes first ... .
void LayOutDev(int first, int count) {
    static bool mounted = false;
    if (!mounted) {
        if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) std::perror("mount /dev");
        mounted = true;
    }
    for (int i = 0; i <= kOtherDevices; ++i) unlink(("/dev/hidraw" + std::to_string(i)).c_str());
    for (int i = 0; i < count; ++i) {
        const std::string link = "/dev/hidraw" + std::to_string(i);
        if (symlink(Nodes().Path(first + i).c_str(), link.c_str()) != 0) std::perror("symlink");
    }
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Report(benchmark::State& state, Clock::duration library, Clock::duration raw) {
    const double n = static_cast<double>(state.iterations());
    state.counters["library_us"] = Micros(library) / n;
    state.counters["raw_us"] = Micros(raw) / n;
    state.counters["ratio"] = Micros(library) / Micros(raw);
}

struct BoundAdapter {
    int fd = -1;
    BoundAdapter() {
        LayOutDev(0, 1);
        if (KOVRA_Open() != 1) std::fprintf(stderr, "no adapter bound\n");
        fd = open("/dev/hidraw0", O_RDWR | O_CLOEXEC);
    }
    ~BoundAdapter() {
        close(fd);
        KOVRA_Close();
    }
};

void BM_CommandAgainstRawWrite(benchmark::State& state) {
    BoundAdapter adapter;
    const unsigned char report[2] = {0x00, 0x02};
    Clock::duration library{}, raw{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(KOVRA_RAPAssert());
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(write(adapter.fd, report, sizeof report));
        const auto t2 = Clock::now();
        library += t1 - t0;
        raw += t2 - t1;
    }
    Report(state, library, raw);
}
BENCHMARK(BM_CommandAgainstRawWrite)->MinTime(2.0);

// The raw side: what a status call must do at the least.
void RawFetch(int fd) {
    unsigned char data[64];
    pollfd ready{fd, POLLIN, 0};
    benchmark::DoNotOptimize(poll(&ready, 1, 1000));
    benchmark::DoNotOptimize(read(fd, data, sizeof data));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    benchmark::DoNotOptimize(poll(&ready, 1, 1000));
    benchmark::DoNotOptimize(read(fd, data, sizeof data));
}

void BM_StatusAgainstRawFetch(benchmark::State& state) {
    BoundAdapter adapter;
    std::int32_t out[5];
    Clock::duration library{}, raw{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(KOVRA_Status(&out[0], &out[1], &out[2], &out[3], &out[4]));
        const auto t1 = Clock::now();
        RawFetch(adapter.fd);
        const auto t2 = Clock::now();
        library += t1 - t0;
        raw += t2 - t1;
    }
    Report(state, library, raw);
}
BENCHMARK(BM_StatusAgainstRawFetch)->Iterations(8);

// One read of the backend on a full queue (kQueueLength reports) against as
// many raw reads on another open file of the same node, whose queue the same
// reports fill. A read bound of 0 keeps the backend from waiting for a
// report after the drain: what is timed is the drain.
void BM_DrainOfAFullQueueAgainstRawReads(benchmark::State& state) {
    using kovra::emulated::kQueueLength;
    const std::string path = Nodes().Path(kQuietAdapter);
    kovra::HidrawPlatform platform(Nodes().directory(), 0);
    const kovra::PlatformHandle device = platform.Open(path.c_str());
    const int raw_fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    const kovra::emulated::Bytes reports(kQueueLength, 0x2A);
    Clock::duration library{}, raw{};
    for (auto _ : state) {
        Nodes().Script(kQuietAdapter, reports);
        kovra::Report report = {0, 0};
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(platform.ReadReport(device, report));
        const auto t1 = Clock::now();
        unsigned char data[64];
        for (int i = 0; i < kQueueLength; ++i) {
            benchmark::DoNotOptimize(read(raw_fd, data, sizeof data));
        }
        const auto t2 = Clock::now();
        library += t1 - t0;
        raw += t2 - t1;
    }
    close(raw_fd);
    platform.Close(device);
    Report(state, library, raw);
}
BENCHMARK(BM_DrainOfAFullQueueAgainstRawReads)->MinTime(2.0);

// A command's latency, alone (arg 0) and while another thread calls
// KOVRA_Status in a loop (arg 1): p50 and p99 of 50000 RAPAssert/RAPDeassert
// calls (about a second), in microseconds. A command must not wait for the status call's
// reads and 300 ms wait.
void BM_CommandBesideStatusLoop(benchmark::State& state) {
    BoundAdapter adapter;
    std::atomic<bool> polling{state.range(0) != 0};
    std::atomic<long> statuses{0};
    std::thread poller([&] {
        std::int32_t out[5];
        while (polling) {
            benchmark::DoNotOptimize(KOVRA_Status(&out[0], &out[1], &out[2], &out[3], &out[4]));
            ++statuses;
        }
    });
    std::vector<double> times;
    for (auto _ : state) {
        for (int i = 0; i < 50000; ++i) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(i % 2 == 0 ? KOVRA_RAPAssert() : KOVRA_RAPDeassert());
            times.push_back(Micros(Clock::now() - t0));
        }
    }
    polling = false;
    poller.join();
    std::sort(times.begin(), times.end());
    state.counters["p50_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[times.size() * 99 / 100];
    state.counters["status_calls"] = static_cast<double>(statuses);
}
BENCHMARK(BM_CommandBesideStatusLoop)->Arg(0)->Arg(1)->Iterations(1);

void BM_OpenAgainstRawScan(benchmark::State& state) {
    LayOutDev(1, kOtherDevices);
    Clock::duration library{}, raw{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(KOVRA_Open());
        const auto t1 = Clock::now();
        for (int i = 0; i < kOtherDevices; ++i) {
            const std::string path = "/dev/hidraw" + std::to_string(i);
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            hidraw_devinfo info{};
            benchmark::DoNotOptimize(ioctl(fd, HIDIOCGRAWINFO, &info));
            close(fd);
        }
        const auto t2 = Clock::now();
        library += t1 - t0;
        raw += t2 - t1;
    }
    KOVRA_Close();
    Report(state, library, raw);
}
BENCHMARK(BM_OpenAgainstRawScan)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    kovra::emulated::PrepareTestProcess();
    if (const char* why = kovra::emulated::SkipReason()) {
        std::fprintf(stderr, "cannot run: %s\n", why);
        return 1;
    }
    Nodes();  // mount before /dev is covered: FUSE needs /dev/fuse
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
