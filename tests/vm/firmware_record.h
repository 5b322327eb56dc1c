// SPDX-License-Identifier: MIT
// What a test adapter's firmware thread shares with the test that drives it:
// the byte it holds, how it reports, and the record of output reports it
// received, under one mutex; and a pipe that wakes the thread from its poll
// when the test changes any of it.
#ifndef KOVRA_TESTS_VM_FIRMWARE_RECORD_H
#define KOVRA_TESTS_VM_FIRMWARE_RECORD_H

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "vm/test_adapter.h"

namespace kovra::vm {

struct FirmwareRecord {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::uint8_t held = 0;
    Reports reports = Reports::kSilent;
    std::vector<Received> outputs;
    int wake[2] = {-1, -1};  // while the thread runs

    void Wake() const {
        const char byte = 1;
        (void)!write(wake[1], &byte, 1);
    }
    void Hold(std::uint8_t state) {
        std::lock_guard<std::mutex> lock(mutex);
        held = state;
    }
    void Report(Reports how) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reports = how;
        }
        Wake();
    }
    // Every output report, once there are at_least or a second has passed.
    std::vector<Received> Arrivals(std::size_t at_least) const {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(1), [&] { return outputs.size() >= at_least; });
        return outputs;
    }
};

}  // namespace kovra::vm

#endif
