// SPDX-License-Identifier: MIT
// The adapter as a real USB device, for tests that run in a guest of the
// real kernel (tests/vm/guest): a USB HID gadget made with configfs on the
// guest's dummy USB controller (dummy_hcd, a host and a device controller in
// one), which the host side enumerates through usbcore and binds to usbhid:
// an interrupt IN and an interrupt OUT endpoint, USB attributes for udev, a
// USB disconnect, and usbhid's time-out on every output report.
//
// This object is also the adapter's firmware: a thread on the gadget's end
// (/dev/hidgN) reads each output report as the OUT endpoint delivers it and
// writes input reports to the IN endpoint. Besides the modes of every test
// adapter it can stop reading its OUT endpoint (wedged firmware: the
// gadget's queue of OUT requests fills, then the host's writes time out),
// and Unplug and Replug are a USB disconnect and reconnect (the gadget
// unbound from the controller, and bound again).
//
// One at a time: the guest has one dummy controller. Needs root, configfs
// and the modules that tests/vm/guest loads: skip when SkipReason() says
// why it cannot work.
#ifndef KOVRA_TESTS_VM_GADGET_DEVICE_H
#define KOVRA_TESTS_VM_GADGET_DEVICE_H

#include <memory>
#include <string>

#include "vm/test_adapter.h"

namespace kovra::gadget {

using vm::Bytes;
using vm::DeviceOptions;
using vm::Received;
using vm::Reports;

class GadgetDevice : public vm::TestAdapter {
public:
    // Makes the gadget, binds it to the controller and waits for the host's
    // hidraw node. Throws std::runtime_error when that fails.
    explicit GadgetDevice(const DeviceOptions& options = {});
    // Unbinds it and removes it from configfs.
    ~GadgetDevice() override;
    GadgetDevice(const GadgetDevice&) = delete;
    GadgetDevice& operator=(const GadgetDevice&) = delete;

    const std::string& node() const noexcept override;
    int number() const noexcept override;
    // A USB disconnect: the gadget unbound from the controller.
    void Unplug() override;
    // A USB reconnect: bound again; waits for the new node.
    void Replug() override;
    void SetState(std::uint8_t state) override;
    void SetReports(Reports reports) override;
    void Send(std::uint8_t data) override;
    std::vector<Received> Arrivals(std::size_t at_least = 0) const override;
    // A gadget does not see the host open its node.
    std::optional<int> Opens(int at_least = 0) const override;
    std::optional<int> Closes(int at_least = 0) const override;

    // Wedged: the firmware stops reading its OUT endpoint (and resumes when
    // no longer wedged, reading what the gadget queued meanwhile).
    void SetWedged(bool wedged);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Why a gadget cannot be made here, or nullptr when it can.
const char* SkipReason();

}  // namespace kovra::gadget

#endif
