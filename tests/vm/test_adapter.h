// SPDX-License-Identifier: MIT
// Adapters on the real kernel's hidraw nodes, for tests that run in a guest
// of the real kernel (tests/vm/guest), made by one of two rigs: a uhid device
// (a HID device without USB under it) or a USB HID gadget on the guest's
// dummy USB controller (a real USB device, through usbcore and usbhid). Tests
// written against TestAdapter run on both, and on the emulated nodes of the
// host's tests (emulated_hidraw/emulated_adapter.h).
//
// An adapter keeps the data byte of the last output report it was sent, as
// the real one does, and records every output report. It sends its input
// reports (that byte) in one of three ways: every interval (a streaming
// adapter), one per output report it is sent (an adapter that answers
// commands), or never. It can be unplugged and plugged in again.
#ifndef KOVRA_TESTS_VM_TEST_ADAPTER_H
#define KOVRA_TESTS_VM_TEST_ADAPTER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/hid_support.h"

namespace kovra::vm {

using Bytes = std::vector<std::uint8_t>;

enum class Reports {
    kStreaming,  // one input report each interval, from the moment it is plugged in
    kAnswering,  // one input report for each output report, none otherwise
    kSilent,     // none
};

struct DeviceOptions {
    std::uint16_t vendor = 0x134A;
    std::uint16_t product = 0x9020;
    std::uint8_t state = 0;  // the byte it holds when plugged in
    Reports reports = Reports::kStreaming;
    std::chrono::milliseconds interval{10};
    Bytes descriptor = test_support::AdapterReportDescriptor();
};

// One output report as the adapter received it, and when (steady clock).
struct Received {
    std::chrono::steady_clock::time_point at;
    Bytes report;  // report number first, as the host wrote it
};

class TestAdapter {
public:
    virtual ~TestAdapter() = default;

    // The node of the adapter while it is plugged in ("/dev/hidrawN"), and N.
    virtual const std::string& node() const noexcept = 0;
    virtual int number() const noexcept = 0;

    // Unplugs it: its node vanishes and descriptors opened on it fail.
    virtual void Unplug() = 0;
    // Plugs it in again as it was made, under whatever node number the kernel
    // gives; the record of output reports goes on.
    virtual void Replug() = 0;

    // The byte it holds, as if it had been sent it.
    virtual void SetState(std::uint8_t state) = 0;
    virtual void SetReports(Reports reports) = 0;
    // Sends one input report with this data byte now.
    virtual void Send(std::uint8_t data) = 0;

    // Every output report it received, in order. They arrive a little after
    // the write: waits up to a second for at_least.
    virtual std::vector<Received> Arrivals(std::size_t at_least = 0) const = 0;
    std::vector<Bytes> Outputs(std::size_t at_least = 0) const {
        std::vector<Bytes> reports;
        for (Received& received : Arrivals(at_least)) reports.push_back(std::move(received.report));
        return reports;
    }

    // How often the kernel told it that its node went from no opener to one,
    // and back, where the rig can see that (uhid can, a USB gadget cannot).
    // Both arrive a little after the open or close: waits up to a second
    // for at_least.
    virtual std::optional<int> Opens(int at_least = 0) const = 0;
    virtual std::optional<int> Closes(int at_least = 0) const = 0;

    // How often its IDs were asked for (HIDIOCGRAWINFO) and how many input
    // reports reads took from it, where the rig can count them (the emulated
    // nodes can, the kernel's cannot).
    virtual std::optional<int> InfoQueries() const { return std::nullopt; }
    virtual std::optional<int> ReportsRead() const { return std::nullopt; }
};

enum class Rig { kUhid, kGadget };

const char* RigName(Rig rig);
// Why this rig cannot make adapters here, or nullptr when it can.
const char* SkipReason(Rig rig);
// Plugs an adapter in and waits for its node. Throws std::runtime_error when
// the kernel refuses or no node appears. A gadget rig has one USB controller:
// one gadget adapter at a time.
std::unique_ptr<TestAdapter> MakeAdapter(Rig rig, const DeviceOptions& options = {});

}  // namespace kovra::vm

#endif
