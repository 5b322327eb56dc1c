// SPDX-License-Identifier: MIT
// An adapter on an emulated hidraw node, behind the interface that the
// suites on real devices use (vm/test_adapter.h), so that a case written
// against vm::TestAdapter also runs on the emulated nodes.
//
// The node is made with the options' IDs, state, descriptor and way of
// sending, and SetReports changes that way as on the real devices. Output
// reports arrive as they are written. The fixture counts opens, ID queries
// and reports read, but not closes. Replug brings the node back under its
// old name.
#ifndef KOVRA_TESTS_EMULATED_HIDRAW_EMULATED_ADAPTER_H
#define KOVRA_TESTS_EMULATED_HIDRAW_EMULATED_ADAPTER_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "emulated_hidraw/emulated_hidraw.h"
#include "vm/test_adapter.h"

namespace kovra::emulated {

NodeOptions NodeOptionsFor(const vm::DeviceOptions& options, bool refuse_open = false);

class EmulatedAdapter : public vm::TestAdapter {
public:
    // Adds a node to hidraw, which must outlive the adapter.
    // refuse_open: every open of its node fails with EACCES.
    EmulatedAdapter(EmulatedHidraw& hidraw, const vm::DeviceOptions& options,
                    bool refuse_open = false);
    // Unplugs the node, as a real device goes when it is destroyed.
    ~EmulatedAdapter() override;
    EmulatedAdapter(const EmulatedAdapter&) = delete;
    EmulatedAdapter& operator=(const EmulatedAdapter&) = delete;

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
    std::optional<int> InfoQueries() const override;
    std::optional<int> ReportsRead() const override;

private:
    EmulatedHidraw& hidraw_;
    std::chrono::milliseconds interval_;  // when streaming
    int number_;
    std::string path_;
};

}  // namespace kovra::emulated

#endif
