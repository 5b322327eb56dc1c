// SPDX-License-Identifier: MIT
// HID devices made through /dev/uhid, for tests that run in a guest of the
// real kernel (tests/vm/guest): each one is a real HID device with a real
// hidraw node, found and opened through the kernel's own HID core, queues,
// permissions and unplug.
//
// A device keeps the data byte of the last output report it was sent, as the
// adapter does, and records every output report. It sends its input reports
// (that byte) in one of three ways: every interval (a streaming adapter), one
// per output report it is sent (an adapter that answers commands), or never.
// It can be unplugged (UHID_DESTROY) and plugged in again, and several live
// at once, among devices of other kinds (a keyboard of another vendor).
//
// Needs root and /dev/uhid: skip when SkipReason() says why it cannot work.
#ifndef KOVRA_TESTS_VM_UHID_DEVICE_H
#define KOVRA_TESTS_VM_UHID_DEVICE_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/hid_support.h"

namespace kovra::uhid {

using Bytes = std::vector<std::uint8_t>;

// The report descriptor of the adapter's kind of device.
Bytes AdapterDescriptor();
// A boot keyboard's: modifier and key input report, LED output report.
Bytes KeyboardDescriptor();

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
    Bytes descriptor = AdapterDescriptor();
};

// Options for a device of the adapter's kind with other IDs, that sends nothing.
DeviceOptions OtherDevice(std::uint16_t vendor, std::uint16_t product);
// A keyboard of another vendor.
DeviceOptions Keyboard();

class UhidDevice {
public:
    // Plugs the device in and waits for its hidraw node. Throws
    // std::runtime_error when the kernel refuses or no node appears.
    explicit UhidDevice(const DeviceOptions& options = {});
    // Unplugs it, if it is plugged in.
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // The node of the device while it is plugged in ("/dev/hidrawN"), and N.
    const std::string& node() const noexcept;
    int number() const noexcept;

    // Unplugs the device: its node vanishes and descriptors opened on it fail.
    void Unplug();
    // Plugs it in again as it was made (its options), under whatever node
    // number the kernel gives; the record of output reports goes on.
    void Replug();

    // The byte it holds, as if it had been sent it.
    void SetState(std::uint8_t state);
    void SetReports(Reports reports);
    // Sends one input report with this data byte now.
    void Send(std::uint8_t data);

    // Every output report it was sent, report number first, in order. They
    // arrive a little after the write: waits up to a second for at_least.
    std::vector<Bytes> Outputs(std::size_t at_least = 0) const;
    // How often the kernel told it that its node went from no opener to one
    // (UHID_OPEN), and back (UHID_CLOSE). Both arrive a little after the
    // open or close; these too wait up to a second for a count.
    int Opens(int at_least = 0) const;
    int Closes(int at_least = 0) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Why uhid devices cannot be made here, or nullptr when they can.
const char* SkipReason();

}  // namespace kovra::uhid

#endif
