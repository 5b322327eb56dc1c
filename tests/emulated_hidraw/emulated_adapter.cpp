// SPDX-License-Identifier: MIT
#include "emulated_hidraw/emulated_adapter.h"

namespace kovra::emulated {

// Lets test cases written for vm::TestAdapter run on a node of EmulatedHidraw. NodeOptionsFor
// turns the device options into node options, the constructor adds the node, and later calls pass
// its number to the shared EmulatedHidraw, which holds the state and the counters. The adapter
// itself keeps only the number, the path and the streaming interval.
NodeOptions NodeOptionsFor(const vm::DeviceOptions& options, bool refuse_open) {
    NodeOptions node;
    node.refuse_open = refuse_open;
    node.vendor = options.vendor;
    node.product = options.product;
    node.state = options.state;
    node.descriptor = options.descriptor;
    switch (options.reports) {
    case vm::Reports::kStreaming: node.report_interval = options.interval; break;
    case vm::Reports::kAnswering: node.answers_writes = true; break;
    case vm::Reports::kSilent: node.sending = false; break;
    }
    return node;
}

EmulatedAdapter::EmulatedAdapter(EmulatedHidraw& hidraw, const vm::DeviceOptions& options,
                                 bool refuse_open)
    : hidraw_(hidraw),
      interval_(options.interval),
      number_(hidraw.AddNode(NodeOptionsFor(options, refuse_open))),
      path_(hidraw.Path(number_)) {}

EmulatedAdapter::~EmulatedAdapter() { hidraw_.Unplug(number_); }

void EmulatedAdapter::Unplug() { hidraw_.Unplug(number_); }
// The node returns with the options it was made with, so earlier SetState and SetReports changes
// are lost, while its activity counts go on.
void EmulatedAdapter::Replug() { hidraw_.Replug(number_); }
void EmulatedAdapter::SetState(std::uint8_t state) { hidraw_.SetState(number_, state); }

// interval_ is kept from construction, so a node made silent can stream later. An interval of 0
// stops the pacing, and Send then delivers at once.
void EmulatedAdapter::SetReports(vm::Reports reports) {
    const bool streaming = reports == vm::Reports::kStreaming;
    hidraw_.SetPacing(number_, streaming ? interval_ : std::chrono::milliseconds(0),
                      reports == vm::Reports::kAnswering);
    hidraw_.SetSending(number_, reports != vm::Reports::kSilent);
}

// While streaming, the byte waits for the next due report and goes out ahead of the state.
void EmulatedAdapter::Send(std::uint8_t data) { hidraw_.Script(number_, {data}); }

// The minimum count is ignored: a write is recorded before it is answered, so there is nothing to
// wait for.
std::vector<vm::Received> EmulatedAdapter::Arrivals(std::size_t) const {
    const NodeActivity activity = hidraw_.Activity(number_);
    std::vector<vm::Received> arrivals;
    for (std::size_t i = 0; i < activity.writes.size(); ++i) {
        arrivals.push_back({activity.write_times.at(i), activity.writes[i]});
    }
    return arrivals;
}

std::optional<int> EmulatedAdapter::Opens(int) const { return hidraw_.Activity(number_).opens; }
std::optional<int> EmulatedAdapter::Closes(int) const { return std::nullopt; }

std::optional<int> EmulatedAdapter::InfoQueries() const {
    return hidraw_.Activity(number_).info_queries;
}
std::optional<int> EmulatedAdapter::ReportsRead() const {
    return hidraw_.Activity(number_).reports_read;
}

}  // namespace kovra::emulated
