// SPDX-License-Identifier: MIT
// HID devices made through /dev/uhid, for tests that run in a guest of the
// real kernel (tests/vm/guest): each one is a real HID device with a real
// hidraw node, found and opened through the kernel's own HID core, queues,
// permissions and unplug (UHID_DESTROY). Several live at once, among devices
// of other kinds (a keyboard of another vendor); the kernel tells them when
// their node is opened and closed.
//
// Needs root and /dev/uhid: skip when SkipReason() says why it cannot work.
#ifndef KOVRA_TESTS_VM_UHID_DEVICE_H
#define KOVRA_TESTS_VM_UHID_DEVICE_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vm/test_adapter.h"

namespace kovra::uhid {

using vm::Bytes;
using vm::DeviceOptions;
using vm::Received;
using vm::Reports;

// The report descriptor of the adapter's kind of device.
Bytes AdapterDescriptor();
// A boot keyboard's: modifier and key input report, LED output report.
Bytes KeyboardDescriptor();

// Options for a device of the adapter's kind with other IDs, that sends nothing.
DeviceOptions OtherDevice(std::uint16_t vendor, std::uint16_t product);
// A keyboard of another vendor.
DeviceOptions Keyboard();

class UhidDevice : public vm::TestAdapter {
public:
    // Plugs the device in and waits for its hidraw node. Throws
    // std::runtime_error when the kernel refuses or no node appears.
    explicit UhidDevice(const DeviceOptions& options = {});
    // Unplugs it, if it is plugged in.
    ~UhidDevice() override;
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    const std::string& node() const noexcept override;
    int number() const noexcept override;
    void Unplug() override;
    void Replug() override;
    void SetState(std::uint8_t state) override;
    void SetReports(Reports reports) override;
    void Send(std::uint8_t data) override;
    std::vector<Received> Arrivals(std::size_t at_least = 0) const override;
    // UHID_OPEN and UHID_CLOSE.
    std::optional<int> Opens(int at_least = 0) const override;
    std::optional<int> Closes(int at_least = 0) const override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Why uhid devices cannot be made here, or nullptr when they can.
const char* SkipReason();

}  // namespace kovra::uhid

#endif
