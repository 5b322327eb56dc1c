// SPDX-License-Identifier: MIT
// An adapter on an emulated hidraw node, behind the interface that the
// suites on real devices use (vm/test_adapter.h), so that a case written
// against vm::TestAdapter also runs on the emulated nodes.
//
// The node is made with the options' IDs, state, descriptor and way of
// sending. Output reports arrive as they are written. The fixture counts
// opens but not closes. SetReports switches a node between sending and
// silent; it cannot make a node answer writes that was not made so, nor
// stream one that was made without an interval (it throws
// std::logic_error). Replug brings the node back under its old name.
#ifndef KOVRA_TESTS_EMULATED_HIDRAW_EMULATED_ADAPTER_H
#define KOVRA_TESTS_EMULATED_HIDRAW_EMULATED_ADAPTER_H

#include <optional>
#include <string>
#include <vector>

#include "emulated_hidraw/emulated_hidraw.h"
#include "vm/test_adapter.h"

namespace kovra::emulated {

NodeOptions NodeOptionsFor(const vm::DeviceOptions& options);

class EmulatedAdapter : public vm::TestAdapter {
public:
    // Adds a node to hidraw, which must outlive the adapter.
    EmulatedAdapter(EmulatedHidraw& hidraw, const vm::DeviceOptions& options);

    const std::string& node() const noexcept override { return path_; }
    int number() const noexcept override { return number_; }
    void Unplug() override;
    void Replug() override;
    void SetState(std::uint8_t state) override;
    void SetReports(vm::Reports reports) override;
    void Send(std::uint8_t data) override;
    std::vector<vm::Received> Arrivals(std::size_t at_least = 0) const override;
    std::optional<int> Opens(int at_least = 0) const override;
    std::optional<int> Closes(int at_least = 0) const override;

private:
    EmulatedHidraw& hidraw_;
    NodeOptions made_;
    int number_;
    std::string path_;
};

}  // namespace kovra::emulated

#endif
