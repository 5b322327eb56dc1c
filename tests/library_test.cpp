// SPDX-License-Identifier: MIT
// One library instance called from many threads at once, and the cause it
// keeps of the last failure.
#include "library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "control/state_byte.h"
#include "link/adapter_ids.h"
#include "link/virtual_adapter.h"
#include "support/fake_platform.h"

namespace kovra {
namespace {

using namespace std::chrono_literals;

// Every one of the 23 calls, by number.
void Call(Library& library, int which) {
    std::int32_t out[5] = {0, 0, 0, 0, 0};
    switch (which) {
    case 0: (void)library.Open(); break;
    case 1: library.Close(); break;
    case 2: (void)library.Reset(); break;
    case 3: (void)library.RAMAssert(); break;
    case 4: (void)library.RAMDeassert(); break;
    case 5: (void)library.RAPAssert(); break;
    case 6: (void)library.RAPDeassert(); break;
    case 7: (void)library.DecMAssert(); break;
    case 8: (void)library.DecMDeassert(); break;
    case 9: (void)library.DecPAssert(); break;
    case 10: (void)library.DecPDeassert(); break;
    case 11: (void)library.AllDirDeassert(); break;
    case 12: (void)library.LEDOn(); break;
    case 13: (void)library.LEDOff(); break;
    case 14: (void)library.LEDRed(); break;
    case 15: (void)library.LEDGreen(); break;
    case 16: (void)library.SetAll(2, 1, 7, 2, 3); break;
    case 17: (void)library.RAMStatus(&out[0]); break;
    case 18: (void)library.RAPStatus(&out[1]); break;
    case 19: (void)library.DecMStatus(&out[2]); break;
    case 20: (void)library.DecPStatus(&out[3]); break;
    case 21: (void)library.LEDStatus(&out[4]); break;
    default:
        if (library.Status(&out[0], &out[1], &out[2], &out[3], &out[4])) {
            for (const std::int32_t code : out) EXPECT_TRUE(code >= 1 && code <= 4);
        }
        break;
    }
}

// Six threads, each making every call in a random order, Open and Close
// among them: run under the sanitizers, nothing may crash, race or leak.
TEST(Threads, AnyMixOfTheCallsFromManyThreadsKeepsTheInstanceWhole) {
    VirtualAdapter adapter(0x00, false);
    Library library(adapter);
    std::vector<std::thread> threads;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        threads.emplace_back([&library, seed] {
            std::mt19937 random(seed);
            std::uniform_int_distribution<int> pick(0, 22);
            for (int i = 0; i < 3000; ++i) Call(library, pick(random));
        });
    }
    for (std::thread& thread : threads) thread.join();
    library.Close();
    EXPECT_EQ(adapter.open_handles(), 0);
    ASSERT_TRUE(library.Open());
    ASSERT_TRUE(library.Reset());
    std::int32_t led = 0;
    ASSERT_TRUE(library.LEDStatus(&led));
    EXPECT_EQ(led, 4);
}

// Two threads asserting different lines at once: each report is made from
// the shadow as the other left it, so neither line is lost.
TEST(Threads, TwoThreadsAssertingDifferentLinesLoseNeither) {
    VirtualAdapter adapter(0x00, false);
    Library library(adapter);
    ASSERT_TRUE(library.Open());
    std::atomic<bool> polling{true};
    std::thread status([&] {
        std::int32_t out[5];
        while (polling) (void)library.Status(&out[0], &out[1], &out[2], &out[3], &out[4]);
    });
    for (int round = 0; round < 300; ++round) {
        ASSERT_TRUE(library.AllDirDeassert());
        std::thread east([&] { EXPECT_TRUE(library.RAPAssert()); });
        std::thread north([&] { EXPECT_TRUE(library.DecPAssert()); });
        east.join();
        north.join();
        ASSERT_EQ(adapter.state() & kLineField, kRaPlus | kDecPlus) << "round " << round;
    }
    polling = false;
    status.join();
}

// An adapter that reports, while a status call waits between its reads, the
// state it had before; the wait runs a hook, on the status call's thread.
class SlowReporter final : public HidPlatform {
public:
    std::atomic<std::uint8_t> reported{0};
    std::atomic<std::uint8_t> last_written{0};
    std::function<void()> during_wait;  // run by the next Sleep only

    PlatformHandle CreateSet() noexcept override { return 1; }
    void ReleaseSet(PlatformHandle) noexcept override {}
    bool InterfacePath(PlatformHandle, int index, PathBuffer& path) noexcept override {
        return index == 0 && CopyPath("slow", path);
    }
    PlatformHandle Open(const char*) noexcept override { return 7; }
    bool Attributes(PlatformHandle, DeviceIds& ids) noexcept override {
        ids = {kAdapterVendor, kAdapterProduct};
        return true;
    }
    bool WriteReport(PlatformHandle, const Report& report) noexcept override {
        last_written = report[1];
        return true;
    }
    bool ReadReport(PlatformHandle, Report& report) noexcept override {
        report[0] = 0;
        report[1] = reported;
        return true;
    }
    void Close(PlatformHandle) noexcept override {}
    void Sleep(unsigned) noexcept override {
        if (!during_wait) return;
        const std::function<void()> hook = std::move(during_wait);
        during_wait = nullptr;
        hook();
    }
};

// A command made while another thread's status call waits between its reads
// goes out at once, and the status call's older byte does not undo it.
TEST(Threads, ACommandDoesNotWaitForAStatusCallNorIsUndoneByIt) {
    SlowReporter adapter;
    Library library(adapter);
    ASSERT_TRUE(library.Open());
    bool finished_during_wait = false;
    adapter.during_wait = [&] {
        auto command = std::async(std::launch::async, [&] { return library.RAPAssert(); });
        // A command that waited for the status call would never finish here.
        finished_during_wait = command.wait_for(60s) == std::future_status::ready;
        if (finished_during_wait) {
            EXPECT_TRUE(command.get());
        }
    };
    std::int32_t rap = 0;
    ASSERT_TRUE(library.RAPStatus(&rap));
    if (!finished_during_wait) std::abort();  // the command is stuck behind the status call
    EXPECT_EQ(rap, kDeasserted);              // what the adapter reported
    EXPECT_EQ(adapter.last_written, kRaPlus);
    ASSERT_TRUE(library.DecMAssert());
    EXPECT_EQ(adapter.last_written, kRaPlus | kDecMinus);  // RA plus still asserted

    // With no command meanwhile, the fetched byte becomes the shadow, as ever.
    adapter.reported = 0x21;
    ASSERT_TRUE(library.RAPStatus(&rap));
    ASSERT_TRUE(library.LEDRed());
    EXPECT_EQ(adapter.last_written, 0x31);
}

// Close waits for a status call under way rather than close its handle.
TEST(Threads, CloseWaitsForAStatusCallUnderWay) {
    SlowReporter adapter;
    Library library(adapter);
    ASSERT_TRUE(library.Open());
    std::promise<void> waiting;
    std::promise<void> go_on;
    adapter.during_wait = [&] {
        waiting.set_value();
        go_on.get_future().wait();
    };
    auto status = std::async(std::launch::async, [&] {
        std::int32_t led = 0;
        return library.LEDStatus(&led);
    });
    waiting.get_future().wait();
    auto close = std::async(std::launch::async, [&] { library.Close(); });
    EXPECT_EQ(close.wait_for(50ms), std::future_status::timeout);
    go_on.set_value();
    EXPECT_TRUE(status.get());
    close.get();
    EXPECT_FALSE(library.LEDOn());
}

// The step and the system's error of the last failure, kept for C++ callers.
TEST(LastFailure, KeepsTheStepAndTheSystemsError) {
    using test_support::FakePlatform;
    struct Case {
        const char* name;
        void (*arrange)(FakePlatform&);
        bool (*act)(Library&);
        FailedStep step;
        int error;
    };
    const Case cases[] = {
        {"no adapter bound", [](FakePlatform&) {}, [](Library& l) { return l.RAMAssert(); },
         FailedStep::kNotBound, 0},
        {"write refused",
         [](FakePlatform& p) {
             p.Add().write_fails = true;
             p.error = ETIMEDOUT;
         },
         [](Library& l) { return l.Open() && l.RAMAssert(); }, FailedStep::kWrite, ETIMEDOUT},
        {"read failed",
         [](FakePlatform& p) {
             p.Add().reads = {std::nullopt, std::nullopt};
             p.error = ENODEV;
         },
         [](Library& l) {
             std::int32_t led;
             return l.Open() && l.LEDStatus(&led);
         },
         FailedStep::kRead, ENODEV},
        {"node refused",
         [](FakePlatform& p) {
             p.Add().opens = false;
             p.error = EACCES;
         },
         [](Library& l) { return l.Open(); }, FailedStep::kNoAdapter, EACCES},
        {"no set",
         [](FakePlatform& p) {
             p.set_fails = true;
             p.error = ENOENT;
         },
         [](Library& l) { return l.Open(); }, FailedStep::kListInterfaces, ENOENT},
    };
    for (const Case& c : cases) {
        FakePlatform platform;
        c.arrange(platform);
        Library library(platform);
        EXPECT_EQ(library.LastFailure().step, FailedStep::kNone) << c.name;
        EXPECT_FALSE(c.act(library)) << c.name;
        EXPECT_EQ(library.LastFailure().step, c.step) << c.name;
        EXPECT_EQ(library.LastFailure().error, c.error) << c.name;
    }
}

// Open binds an adapter whose state cannot be read, and says so.
TEST(LastFailure, OpenTellsAnAdapterWhoseStateCouldNotBeRead) {
    test_support::FakePlatform platform;
    platform.Add().reads = {std::nullopt};
    platform.error = ETIMEDOUT;
    Library library(platform);
    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.LastFailure().step, FailedStep::kRead);
    EXPECT_EQ(library.LastFailure().error, ETIMEDOUT);
    // A new Open starts afresh.
    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.LastFailure().step, FailedStep::kNone);
}

}  // namespace
}  // namespace kovra
