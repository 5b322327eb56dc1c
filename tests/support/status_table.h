// SPDX-License-Identifier: MIT
// What a status call answers, by how the adapter sends its input reports,
// against the kernel's queue of them (per open file, at most 63, the newest
// dropped when full): the adapter's state as of the call all the same, which
// becomes the shadow that the next command sends back. One table, run on
// every adapter that a vm::TestAdapter stands for: the emulated nodes, the
// uhid device and the USB gadget.
#ifndef KOVRA_TESTS_SUPPORT_STATUS_TABLE_H
#define KOVRA_TESTS_SUPPORT_STATUS_TABLE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "library.h"
#include "support/status_codes.h"
#include "vm/test_adapter.h"

namespace kovra::test_support {

struct StatusCase {
    const char* name;
    vm::DeviceOptions adapter;
    int read_bound_ms;
    // What the host does after KOVRA_Open and before the status call.
    std::function<void(Library&, vm::TestAdapter&)> before;
    bool answered;
    Codes codes;             // the answer; untouched (all 7) when not answered
    std::uint8_t next_sent;  // what the DecPAssert after the status call sends
    friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }
};

inline vm::DeviceOptions StatusAdapter(vm::Reports reports, int every_ms = 10) {
    vm::DeviceOptions options;
    options.reports = reports;
    options.interval = std::chrono::milliseconds(every_ms);
    return options;
}

inline void IdleThenRAPAssert(Library& library, vm::TestAdapter&) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(library.RAPAssert());
}

inline std::vector<StatusCase> StatusCases() {
    using vm::Reports;
    return {
        {"StreamingEvery1msAfterIdle", StatusAdapter(Reports::kStreaming, 1), 1000,
         IdleThenRAPAssert, true, Codes{1, 2, 1, 1, 1}, 0x0A},
        {"StreamingEvery10msAfterIdle", StatusAdapter(Reports::kStreaming, 10), 1000,
         IdleThenRAPAssert, true, Codes{1, 2, 1, 1, 1}, 0x0A},
        {"StreamingEvery50msAfterIdle", StatusAdapter(Reports::kStreaming, 50), 1000,
         IdleThenRAPAssert, true, Codes{1, 2, 1, 1, 1}, 0x0A},
        {"StreamingEvery10msSetAllAfterIdle", StatusAdapter(Reports::kStreaming, 10), 1000,
         [](Library& library, vm::TestAdapter&) {
             std::this_thread::sleep_for(std::chrono::seconds(2));
             ASSERT_TRUE(library.SetAll(2, 1, 2, 1, 3));
         },
         true, Codes{2, 1, 2, 1, 3}, 0x2D},
        {"AnsweringTenCommands", StatusAdapter(Reports::kAnswering), 300,
         [](Library& library, vm::TestAdapter& adapter) {
             // 0x01 0x03 0x07 0x0F 0x2F 0x3F 0x3E 0x3A 0x2A 0x28
             ASSERT_TRUE(library.RAMAssert() && library.RAPAssert() && library.DecMAssert() &&
                         library.DecPAssert() && library.LEDOn() && library.LEDRed() &&
                         library.RAMDeassert() && library.DecMDeassert() && library.LEDGreen() &&
                         library.RAPDeassert());
             ASSERT_EQ(adapter.Outputs(10).size(), 10u);  // all ten answered
         },
         true, Codes{1, 1, 1, 2, 3}, 0x28},
        {"SilentAfterACommand", StatusAdapter(Reports::kSilent), 100,
         [](Library& library, vm::TestAdapter&) { ASSERT_TRUE(library.LEDOn()); }, false, Codes{},
         0x28},
        {"OneReportThenSilent", StatusAdapter(Reports::kSilent), 100,
         [](Library&, vm::TestAdapter& adapter) { adapter.Send(0x2B); }, true, Codes{2, 2, 1, 2, 3},
         0x2B},
    };
}

// The case on a bound library of the adapter it is given.
inline void CheckStatusAnswer(const StatusCase& c, Library& library, vm::TestAdapter& adapter) {
    ASSERT_TRUE(library.Open());
    c.before(library, adapter);
    if (::testing::Test::HasFatalFailure()) return;

    Codes codes;
    EXPECT_EQ(ReadStatus(library, codes), c.answered);
    EXPECT_EQ(codes, c.codes);
    const std::size_t sent = adapter.Outputs().size();
    ASSERT_TRUE(library.DecPAssert());
    EXPECT_EQ(adapter.Outputs(sent + 1).back(), (std::vector<std::uint8_t>{0x00, c.next_sent}));
}

}  // namespace kovra::test_support

#endif
