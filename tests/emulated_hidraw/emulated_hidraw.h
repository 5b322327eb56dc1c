// SPDX-License-Identifier: MIT
// Emulated hidraw nodes: a FUSE file system, served from a thread of the test
// process, whose files hidraw0 ... hidrawN behave like the hidraw nodes of
// USB HID devices for unmodified client code (open, the ioctls HIDIOCGRAWINFO,
// HIDIOCGRDESCSIZE and HIDIOCGRDESC, poll, read, write, close).
//
// Each node is one device with its own vendor and product IDs. It keeps the
// last data byte it was sent and sends input reports as a device does: by
// itself at its report interval (a streaming adapter), one for each write it
// accepts (an adapter that answers commands), or as a test scripts them.
// Every open file has its own queue of input reports with the kernel's rules
// (drivers/hid/hidraw.c): at most kQueueLength wait, a report that finds the
// queue full is dropped (the newest is lost, not the oldest), a read takes
// the oldest, one data byte per report as for a device without numbered
// reports, a new open starts with an empty queue, poll reports readable while
// the queue is not empty, and an O_NONBLOCK read of an empty queue fails with
// EAGAIN where a blocking one waits for the next report.
//
// A node can refuse to be opened, or be unplugged (reads fail with EIO,
// writes and ioctls with ENODEV, polls report POLLERR | POLLHUP, and the file
// vanishes) and plugged in again. Every write that a node accepts is
// recorded.
//
// Report pacing (report_interval) is used by the backend's integration tests
// (tests/hidraw_integration_test.cpp), the unload test, the Wine rig's tests,
// the nodes that kovra_emulated_serve gives the tool's tests, and the hidraw
// benchmark.
//
// Needs root and a private mount namespace: call PrepareTestProcess() at the
// start of main(), and skip when SkipReason() says why it cannot serve.
#ifndef KOVRA_TESTS_EMULATED_HIDRAW_EMULATED_HIDRAW_H
#define KOVRA_TESTS_EMULATED_HIDRAW_EMULATED_HIDRAW_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulated_hidraw/process_guard.h"
#include "support/adapter_ids.h"

namespace kovra::emulated {

using Bytes = std::vector<std::uint8_t>;

// The report descriptor of a vendor-defined device with one 8-bit input and
// one 8-bit output report and no report IDs: the adapter's kind of device.
// HID parsers make both reports two bytes long, report number included.
Bytes VendorDefinedDescriptor();

// How many input reports wait at most in one open file's queue: the kernel's
// ring has 64 slots and keeps one free.
constexpr int kQueueLength = 63;

// A node as it is made, and as it comes back when plugged in again.
struct NodeOptions {
    std::uint16_t vendor = test_support::kVendor;  // the adapter's IDs by default
    std::uint16_t product = test_support::kProduct;
    std::uint8_t state = 0;    // the data byte it reports until it is sent another
    bool sending = true;       // false: it sends no input reports but scripted ones
    bool refuse_open = false;  // true: every open fails with EACCES
    // True: every read and write fails with EINTR, as calls do that signals
    // keep cutting short.
    bool interrupted = false;
    // Not 0: it sends a report to every open file each interval, as a
    // device's interrupt endpoint does.
    std::chrono::milliseconds report_interval{0};
    // True: it answers each write it accepts with one report of its new state.
    bool answers_writes = false;
    Bytes descriptor = VendorDefinedDescriptor();  // what HIDIOCGRDESC gives
};

// What client code did to a node, counted since the node was made.
struct NodeActivity {
    int opens = 0;               // opens that succeeded
    int refused_opens = 0;       // opens answered with EACCES
    int info_queries = 0;        // HIDIOCGRAWINFO answered
    int descriptor_queries = 0;  // HIDIOCGRDESC answered
    int reports_read = 0;        // input reports delivered to reads
    int reports_dropped = 0;     // reports that found an open file's queue full
    int reports_taken = 0;       // reports taken by the other reader (TakeAfterPoll)
    std::vector<Bytes> writes;   // every write accepted, bytes as they came
    // When each write arrived, on the monotonic clock (which every process shares).
    std::vector<std::chrono::steady_clock::time_point> write_times;
};

class EmulatedHidraw {
public:
    // Mounts an empty file system in a new temporary directory and starts
    // serving it. Throws std::runtime_error when it cannot.
    EmulatedHidraw();
    // Answers any read still waiting with EIO, stops serving, unmounts and
    // removes the directory.
    ~EmulatedHidraw();
    EmulatedHidraw(const EmulatedHidraw&) = delete;
    EmulatedHidraw& operator=(const EmulatedHidraw&) = delete;

    // The mount directory, to point the code under test at.
    const std::string& directory() const noexcept;

    // Adds the next node, hidraw<N> with N the number of nodes made before,
    // and returns N.
    int AddNode(const NodeOptions& options = {});
    std::string Path(int node) const;

    // The byte the device holds and reports, as if it had been sent it.
    void SetState(int node, std::uint8_t state);
    // Reports the device sends before it goes back to reporting its state
    // byte: a streaming node sends them as its next reports, one each
    // interval; any other node, silent ones included, sends them now.
    void Script(int node, const Bytes& reports);
    void SetSending(int node, bool sending);
    // How it sends by itself from now on: every interval (0: not paced) and,
    // or, one report for each write it accepts.
    void SetPacing(int node, std::chrono::milliseconds interval, bool answers_writes);
    void SetRefuseOpen(int node, bool refuse);
    void SetInterrupted(int node, bool interrupted);
    // Another reader of the same open file (a forked child, say) takes the
    // next report that a poll of the node says is there, between the poll
    // and the poller's read. Once.
    void TakeAfterPoll(int node);

    // From now on a listing of the directory gives ".", ".." and the first
    // `nodes` node entries (newest first, as always), and then fails with
    // error, as readdir fails part-way on a file system it cannot read to
    // the end. error 0 lists in full again.
    void FailListing(int error, int nodes = 0);

    // Unplugs the device: descriptors opened on it fail from now on, even
    // after it comes back, and the file vanishes.
    void Unplug(int node);
    // Plugs it in again under the same name, as it was made (its options,
    // no script); its activity record goes on.
    void Replug(int node);

    NodeActivity Activity(int node) const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
};

// The descriptors open in this process now, for tests that check that code
// under test closes what it opens; -1 when they cannot be counted.
int OpenDescriptors();

}  // namespace kovra::emulated

#endif
