// SPDX-License-Identifier: MIT
// The Linux backend's cases that every rig of hidraw nodes can show, written
// once: the emulated nodes (tests/emulated_hidraw), the uhid device and the
// USB gadget in a guest (tests/vm). A rig makes the adapter under test, the
// devices around it and the backend that scans its nodes; what only one rig
// can observe (the emulated nodes' counts of ID queries and reads, the
// kernel's notes of opens and closes) is checked where the rig gives it.
//
// Include it in one file of a test program and instantiate the suites
// Hidraw, ScanLimit and StatusAnswer there with that program's rigs
// (kovra::hidraw_cases::RigParam values).
#ifndef KOVRA_TESTS_SUPPORT_HIDRAW_CASES_H
#define KOVRA_TESTS_SUPPORT_HIDRAW_CASES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "library.h"
#include "link/hid_platform.h"
#include "support/adapter_ids.h"
#include "support/hid_support.h"
#include "support/status_codes.h"
#include "support/status_table.h"
#include "vm/test_adapter.h"

namespace kovra::hidraw_cases {

using test_support::Codes;
using test_support::kProduct;
using test_support::kVendor;
using test_support::OpenDescriptors;
using test_support::ReadStatus;
using vm::Bytes;
using vm::DeviceOptions;
using vm::Reports;
using vm::TestAdapter;

class HidrawRig {
public:
    virtual ~HidrawRig() = default;
    // The adapter under test.
    virtual std::unique_ptr<TestAdapter> Adapter(const DeviceOptions& options) = 0;
    // A device around it, of the kind the rig can make many of at once.
    virtual std::unique_ptr<TestAdapter> Device(const DeviceOptions& options) = 0;
    // A keyboard of another vendor.
    virtual std::unique_ptr<TestAdapter> Keyboard() = 0;
    // The backend of this build on the rig's nodes, with the read bound
    // given, or its default.
    virtual std::unique_ptr<HidPlatform> Backend(std::optional<int> read_bound_ms = {}) = 0;
    // Whether an adapter plugged in again while a descriptor of its old node
    // is still open comes back under another number (the kernel keeps the
    // old minor taken; the emulated nodes come back under their name).
    virtual bool Renumbers() const = 0;
    // A device around the adapter whose node refuses to be opened, or
    // nullptr where the rig cannot make one for this process (root opens any
    // real node).
    virtual std::unique_ptr<TestAdapter> RefusingDevice(const DeviceOptions& options) = 0;
    // How many open and close cycles the descriptor check runs: as many as
    // the rig makes in a few seconds.
    virtual int OpenCloseCycles() const = 0;
    // Whether the library's mark of a bound adapter holds the device's sysfs
    // folder open (the hidraw backend, where the kernel gives the nodes one).
    virtual bool HasDeviceFolders() const { return false; }
    // The descriptors open on sysfs folders now; 0 where there are none.
    int Folders() const { return HasDeviceFolders() ? test_support::SysfsDescriptors() : 0; }
};

struct RigParam {
    const char* name;
    // Why the rig cannot run here, or nullptr.
    const char* (*skip_reason)();
    std::unique_ptr<HidrawRig> (*make)();
};

inline void PrintTo(const RigParam& param, std::ostream* out) { *out << param.name; }

inline const RigParam& RigOf(const RigParam& param) { return param; }
template <typename... Rest>
const RigParam& RigOf(const std::tuple<RigParam, Rest...>& param) {
    return std::get<0>(param);
}

// A case with a rig (and maybe more) as its parameter.
template <typename Param>
class OnRig : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        const RigParam& param = RigOf(this->GetParam());
        if (const char* why = param.skip_reason()) GTEST_SKIP() << why;
        rig_ = param.make();
    }
    HidrawRig& rig() { return *rig_; }

private:
    std::unique_ptr<HidrawRig> rig_;
};

inline DeviceOptions AdapterOptions(std::uint8_t state, Reports reports = Reports::kStreaming) {
    DeviceOptions options;
    options.state = state;
    options.reports = reports;
    return options;
}

// A device of the adapter's kind with other IDs, that sends nothing.
inline DeviceOptions OtherDevice(std::uint16_t vendor, std::uint16_t product) {
    DeviceOptions options;
    options.vendor = vendor;
    options.product = product;
    options.reports = Reports::kSilent;
    return options;
}

// The kernel's notes of opens and closes, and the emulated nodes' counts,
// where the rig gives them.
#define KOVRA_EXPECT_SEEN(adapter, what, expected)            \
    do {                                                      \
        if (const auto seen = (adapter).what) {               \
            EXPECT_EQ(*seen, (expected)) << (adapter).node(); \
        }                                                     \
    } while (false)

using Hidraw = OnRig<RigParam>;

// The scan goes through 45 nodes in ascending node number (hidraw10 after
// hidraw9, whatever order the folder lists them in): an adapter at position
// 44 is bound, one at 45 is not; every node scanned is opened, asked for its
// IDs and closed again, and only the adapter bound is read from.
using ScanLimit = OnRig<std::tuple<RigParam, int>>;

TEST_P(ScanLimit, BindsAnAdapterAmongTheFirst45NodesOnly) {
    const std::size_t adapter_at = static_cast<std::size_t>(std::get<1>(GetParam()));
    const bool reachable = adapter_at < 45;
    std::vector<std::unique_ptr<TestAdapter>> devices;
    for (std::size_t i = 0; i < 50; ++i) {
        if (i == adapter_at) {
            devices.push_back(rig().Adapter(AdapterOptions(0x05)));
        } else {
            devices.push_back(rig().Device(OtherDevice(kVendor, 0x9021)));
        }
        // The lowest free number comes next: the scan order is this order.
        ASSERT_EQ(devices[i]->number(), static_cast<int>(i));
    }
    const auto platform = rig().Backend();
    Library library(*platform);
    const int folders_before = rig().Folders();
    const int before = OpenDescriptors() - folders_before;

    EXPECT_EQ(library.Open(), reachable);
    const int folders = rig().Folders();
    EXPECT_EQ(OpenDescriptors() - folders, before + (reachable ? 1 : 0));
    EXPECT_EQ(folders, folders_before + (reachable && rig().HasDeviceFolders() ? 1 : 0));
    EXPECT_EQ(library.record().shadow, reachable ? 0x05 : 0x00);
    EXPECT_EQ(library.RAPAssert(), reachable);
    library.Close();
    EXPECT_EQ(rig().Folders(), folders_before);
    EXPECT_EQ(OpenDescriptors() - folders_before, before);
    for (std::size_t i = 0; i < 50; ++i) {
        const int scanned = i < 45 ? 1 : 0;
        KOVRA_EXPECT_SEEN(*devices[i], Opens(scanned), scanned);
        KOVRA_EXPECT_SEEN(*devices[i], Closes(scanned), scanned);
        KOVRA_EXPECT_SEEN(*devices[i], InfoQueries(), scanned);
        if (const auto read = devices[i]->ReportsRead()) {
            EXPECT_EQ(*read > 0, reachable && i == adapter_at) << devices[i]->node();
        }
        if (i != adapter_at) {
            EXPECT_TRUE(devices[i]->Outputs().empty()) << devices[i]->node();
        }
    }
    const std::vector<Bytes> sent = {{0x00, 0x07}};
    EXPECT_EQ(devices[adapter_at]->Outputs(reachable ? 1 : 0),
              reachable ? sent : std::vector<Bytes>{});
}

// Both IDs must match, compared as unsigned 16-bit values: the kernel's
// struct hidraw_devinfo has them signed, so product 0x9020 reads as -28640.
// The adapter comes first, so that a decoy taken for it would be bound
// instead.
TEST_P(Hidraw, MatchesBothIdsIncludingAProductThatIsNegativeAsSigned) {
    const auto adapter = rig().Adapter(AdapterOptions(0x2A));
    const DeviceOptions decoy_options[] = {
        OtherDevice(kVendor, 0x1020),  // the product without its sign bit
        OtherDevice(kVendor, 0x9021),   OtherDevice(0x134B, kProduct),
        OtherDevice(0x934A, kProduct),  // the vendor with a sign bit
        OtherDevice(kProduct, kVendor),
    };
    std::vector<std::unique_ptr<TestAdapter>> decoys;
    for (const DeviceOptions& options : decoy_options) decoys.push_back(rig().Device(options));
    const auto platform = rig().Backend();
    Library library(*platform);

    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().shadow, 0x2A);
    ASSERT_TRUE(library.LEDOff());
    EXPECT_EQ(adapter->Outputs(1), (std::vector<Bytes>{{0x00, 0x0A}}));
    for (const auto& decoy : decoys) {
        KOVRA_EXPECT_SEEN(*decoy, Opens(1), 1);
        KOVRA_EXPECT_SEEN(*decoy, InfoQueries(), 1);
        KOVRA_EXPECT_SEEN(*decoy, ReportsRead(), 0);
        EXPECT_TRUE(decoy->Outputs().empty()) << decoy->node();
    }
}

// Among other HID devices (a keyboard of another vendor): the later adapter
// is bound, the earlier one is fetched from and closed again. (In a guest
// the console's keyboard handler holds the keyboard open, so the kernel
// tells it of no open or close of its hidraw node.)
TEST_P(Hidraw, OfTwoAdaptersTheLaterIsBoundAndTheEarliersDescriptorClosed) {
    const auto other = rig().Device(OtherDevice(kVendor, 0x0001));
    const auto first = rig().Device(AdapterOptions(0x11));
    const auto keyboard = rig().Keyboard();
    const auto second = rig().Adapter(AdapterOptions(0x22));
    const auto platform = rig().Backend();
    Library library(*platform);
    const int folders_before = rig().Folders();
    const int before = OpenDescriptors() - folders_before;

    ASSERT_TRUE(library.Open());
    // The mark on the device's folder, where there is one: the bound
    // adapter's alone, the earlier one's closed with it.
    const int folders = rig().Folders();
    EXPECT_EQ(folders, folders_before + (rig().HasDeviceFolders() ? 1 : 0));
    EXPECT_EQ(OpenDescriptors() - folders, before + 1);
    EXPECT_EQ(library.record().shadow, 0x22);
    KOVRA_EXPECT_SEEN(*first, Closes(1), 1);
    if (const auto read = first->ReportsRead()) {
        EXPECT_GT(*read, 0);  // fetched from, then closed
    }
    KOVRA_EXPECT_SEEN(*second, Opens(1), 1);
    KOVRA_EXPECT_SEEN(*second, Closes(), 0);

    ASSERT_TRUE(library.RAMAssert());
    EXPECT_EQ(second->Outputs(1), (std::vector<Bytes>{{0x00, 0x23}}));
    EXPECT_TRUE(first->Outputs().empty());
    EXPECT_TRUE(keyboard->Outputs().empty());
    library.Close();
    EXPECT_EQ(rig().Folders(), folders_before);
    EXPECT_EQ(OpenDescriptors() - folders_before, before);
    KOVRA_EXPECT_SEEN(*second, Closes(1), 1);
}

// Commands write the report number and the byte; a status call reads the
// adapter, whether it streams its state or answers each command with it (the
// kernel queues the answers, and of the two reports a status call reads the
// second counts).
TEST_P(Hidraw, CommandsWriteTheReportNumberAndTheByteAndStatusReadsTheAdapter) {
    for (const Reports reports : {Reports::kStreaming, Reports::kAnswering}) {
        const bool streaming = reports == Reports::kStreaming;
        SCOPED_TRACE(streaming ? "streaming" : "answering");
        const auto adapter = rig().Adapter(AdapterOptions(0x00, reports));
        const auto platform = rig().Backend(200);
        Library library(*platform);
        ASSERT_TRUE(library.Open());  // answering: no answer to the fetch, the shadow stays
        EXPECT_EQ(library.record().shadow, 0x00);

        ASSERT_TRUE(library.SetAll(2, 1, 7, 2, 3));
        ASSERT_TRUE(library.LEDRed());
        EXPECT_EQ(adapter->Outputs(2), (std::vector<Bytes>{{0x00, 0x29}, {0x00, 0x39}}));
        // The adapter reports what it was sent.
        Codes codes;
        ASSERT_TRUE(ReadStatus(library, codes));
        EXPECT_EQ(codes, (Codes{2, 1, 1, 2, 4}));

        // A byte that the adapter reports by itself, bits 6 and 7 included,
        // becomes the shadow and goes back with the next command.
        if (streaming) {
            adapter->SetState(0xC5);
        } else {
            adapter->SetReports(Reports::kSilent);
            adapter->Send(0xC5);
            adapter->Send(0xC5);
        }
        ASSERT_TRUE(ReadStatus(library, codes));
        EXPECT_EQ(codes, (Codes{2, 1, 2, 1, 1}));
        EXPECT_EQ(library.record().shadow, 0xC5);
        ASSERT_TRUE(library.RAPAssert());
        EXPECT_EQ(adapter->Outputs(3).back(), (Bytes{0x00, 0xC7}));

        if (!streaming) {
            adapter->Send(0x05);
            adapter->Send(0x3A);
            ASSERT_TRUE(ReadStatus(library, codes));
            EXPECT_EQ(codes, (Codes{1, 2, 1, 2, 4}));
        }
    }
}

// A silent adapter is bound; its state cannot be fetched, so the shadow is
// kept, and its status calls fail within the read bound until it sends.
TEST_P(Hidraw, ASilentAdapterIsBoundAndItsStatusFailsWithinTheReadBound) {
    const auto adapter = rig().Adapter(AdapterOptions(0x30, Reports::kSilent));
    const auto platform = rig().Backend(50);
    Library library(*platform);
    EXPECT_FALSE(library.RAMAssert());  // unbound: only the shadow changes

    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().shadow, 0x01);
    Codes codes;
    EXPECT_FALSE(ReadStatus(library, codes));
    EXPECT_EQ(codes, Codes{});
    ASSERT_TRUE(library.DecMAssert());
    EXPECT_EQ(adapter->Outputs(1), (std::vector<Bytes>{{0x00, 0x05}}));

    // Once it sends (the state it was sent), status calls work.
    adapter->SetReports(Reports::kStreaming);
    ASSERT_TRUE(ReadStatus(library, codes));
    EXPECT_EQ(codes, (Codes{2, 1, 2, 1, 1}));
}

TEST_P(Hidraw, AnAdapterUnpluggedMidSessionFailsCallsAndIsBoundAgainWhenBack) {
    const auto adapter = rig().Adapter(AdapterOptions(0x00, Reports::kAnswering));
    const auto other = rig().Device(OtherDevice(kVendor, 0x0001));
    const auto platform = rig().Backend(200);
    Library library(*platform);
    const int before = OpenDescriptors();
    ASSERT_TRUE(library.Open());
    ASSERT_TRUE(library.RAMAssert());
    ASSERT_EQ(adapter->Outputs(1).size(), 1u);  // answered, and the answer queued

    const int unplugged_number = adapter->number();
    adapter->Unplug();
    EXPECT_FALSE(library.RAPAssert());
    EXPECT_FALSE(library.SetAll(1, 1, 1, 1, 1));
    // The kernel may still hold the answer to the last command that reached
    // the adapter and hand it out, but the read after it fails (EIO): the
    // call fails and writes nothing, then and later.
    for (int call = 0; call < 2; ++call) {
        Codes codes;
        EXPECT_FALSE(ReadStatus(library, codes)) << "call " << call;
        EXPECT_EQ(codes, Codes{}) << "call " << call;
    }
    EXPECT_FALSE(library.Open());  // nothing to find; the dead handle stays
    EXPECT_FALSE(library.Reset());

    adapter->Replug();
    adapter->SetReports(Reports::kStreaming);
    if (rig().Renumbers()) {
        EXPECT_NE(adapter->number(), unplugged_number);
    }
    EXPECT_FALSE(library.RAMAssert());  // the old descriptor stays dead
    library.Close();
    EXPECT_EQ(OpenDescriptors(), before);
    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().shadow, 0x00);  // as it came back
    ASSERT_TRUE(library.DecPAssert());
    EXPECT_EQ(adapter->Outputs(2), (std::vector<Bytes>{{0x00, 0x01}, {0x00, 0x08}}));
    library.Close();
    EXPECT_EQ(OpenDescriptors(), before);
}

// A silent adapter and a short read bound keep each cycle short: every open
// binds it, fails its fetch at once and the close releases it; a node that
// refuses to open costs no descriptor either.
TEST_P(Hidraw, LeavesNoDescriptorOpenAfterManyOpenAndCloseCycles) {
    const auto other = rig().Device(OtherDevice(kVendor, 0x0001));
    const auto refusing = rig().RefusingDevice(AdapterOptions(0x00));
    const auto adapter = rig().Adapter(AdapterOptions(0x00, Reports::kSilent));
    const auto platform = rig().Backend(1);
    Library library(*platform);
    const int cycles = rig().OpenCloseCycles();
    const int before = OpenDescriptors();

    for (int cycle = 0; cycle < cycles; ++cycle) {
        ASSERT_TRUE(library.Open()) << "cycle " << cycle;
        library.Close();
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(other->Opens(cycles), cycles);
    KOVRA_EXPECT_SEEN(*adapter, Opens(cycles), cycles);
    KOVRA_EXPECT_SEEN(*adapter, Closes(cycles), cycles);
}

#undef KOVRA_EXPECT_SEEN

// The status table (support/status_table.h).
using StatusAnswer = OnRig<std::tuple<RigParam, test_support::StatusCase>>;

TEST_P(StatusAnswer, IsTheAdaptersStateAsOfTheCall) {
    const test_support::StatusCase& c = std::get<1>(GetParam());
    const auto adapter = rig().Adapter(c.adapter);
    const auto platform = rig().Backend(c.read_bound_ms);
    Library library(*platform);
    test_support::CheckStatusAnswer(c, library, *adapter);
}

// Instantiates the suites above on these rigs (a ::testing::Values of
// RigParam), under the given prefix.
#define KOVRA_HIDRAW_CASES_ON(prefix, rigs)                                         \
    INSTANTIATE_TEST_SUITE_P(prefix, Hidraw, rigs, [](const auto& param_info) {     \
        return std::string(param_info.param.name);                                  \
    });                                                                             \
    INSTANTIATE_TEST_SUITE_P(                                                       \
        prefix, ScanLimit, ::testing::Combine(rigs, ::testing::Values(44, 45)),     \
        [](const auto& param_info) {                                                \
            return std::string(std::get<0>(param_info.param).name) + "AdapterAt" +  \
                   std::to_string(std::get<1>(param_info.param));                   \
        });                                                                         \
    INSTANTIATE_TEST_SUITE_P(                                                       \
        prefix, StatusAnswer,                                                       \
        ::testing::Combine(rigs, ::testing::ValuesIn(test_support::StatusCases())), \
        [](const auto& param_info) {                                                \
            return std::string(std::get<0>(param_info.param).name) +                \
                   std::get<1>(param_info.param).name;                              \
        })

}  // namespace kovra::hidraw_cases

#endif
