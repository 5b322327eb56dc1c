// SPDX-License-Identifier: MIT
// The emulated hidraw nodes' own behaviour, where the backend's tests do not
// reach it: clients that wait on a node from threads of their own. Labelled
// "concurrent": a test process of several threads that must run together.
#include "emulated_hidraw/emulated_hidraw.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace kovra::emulated {
namespace {

class EmulatedNode : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = SkipReason()) GTEST_SKIP() << why;
        hidraw_ = std::make_unique<EmulatedHidraw>();
    }

    EmulatedHidraw& hidraw() { return *hidraw_; }

private:
    std::unique_ptr<EmulatedHidraw> hidraw_;
};

// For clients that wait in another thread: a poll wakes
// when a report comes, a read waits for the next report, and an unplug
// answers a waiting read with EIO.
TEST_F(EmulatedNode, WakesAPollAndHoldsABlockingReadUntilAReportOrAnUnplug) {
    NodeOptions silent;
    silent.sending = false;
    const int node = hidraw().AddNode(silent);
    const int fd = open(hidraw().Path(node).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    int polled = 0;
    short events = 0;
    ssize_t first = 0, second = 0;
    int second_error = 0;
    std::uint8_t data[64] = {};
    std::thread reader([&] {
        pollfd ready{fd, POLLIN, 0};
        // No bound: a poll that is never woken holds the test until CTest's
        // timeout, whereas a bound would end in a final check that sees the
        // report anyway.
        polled = poll(&ready, 1, -1);
        events = ready.revents;
        first = read(fd, data, sizeof data);
        second = read(fd, data + 1, sizeof data - 1);
        second_error = errno;
    });
    // Most often the poll is waiting by now, and the report must wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hidraw().Script(node, {0x42});
    // Unplug only once the first read has had its report.
    for (int tries = 0; hidraw().Activity(node).reports_read == 0 && tries < 60000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    hidraw().Unplug(node);
    reader.join();

    EXPECT_EQ(polled, 1);
    EXPECT_NE(events & POLLIN, 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(data[0], 0x42);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(second_error, EIO);
    const std::uint8_t report[] = {0x00, 0x01};
    EXPECT_EQ(write(fd, report, sizeof report), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(access(hidraw().Path(node).c_str(), F_OK), -1);
    close(fd);
}

}  // namespace
}  // namespace kovra::emulated

int main(int argc, char** argv) {
    // Before any thread starts: unshare refuses a process with threads.
    kovra::emulated::PrepareTestProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
