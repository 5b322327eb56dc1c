// The Linux backend, unmodified, through its real open, ioctl, poll, read,
// write and close, against emulated hidraw nodes that this process serves
// from a FUSE file system.
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulated_hidraw/emulated_hidraw.h"
#include "library.h"
#include "link/hidraw_platform.h"
#include "support/adapter_ids.h"

namespace kovra {
namespace {

using emulated::Bytes;
using emulated::EmulatedHidraw;
using emulated::OpenDescriptors;
using emulated::NodeOptions;

using test_support::kProduct;
using test_support::kVendor;

NodeOptions Adapter(std::uint8_t state = 0) {
    NodeOptions options;
    options.state = state;
    return options;
}

NodeOptions Device(std::uint16_t vendor, std::uint16_t product) {
    NodeOptions options;
    options.vendor = vendor;
    options.product = product;
    return options;
}

struct Codes {
    std::int32_t ram = 7, rap = 7, dec_minus = 7, dec_plus = 7, led = 7;
    bool operator==(const Codes& other) const {
        return ram == other.ram && rap == other.rap && dec_minus == other.dec_minus &&
               dec_plus == other.dec_plus && led == other.led;
    }
};

std::ostream& operator<<(std::ostream& out, const Codes& c) {
    return out << "{" << c.ram << ", " << c.rap << ", " << c.dec_minus << ", " << c.dec_plus
               << ", " << c.led << "}";
}

bool ReadStatus(Library& library, Codes& codes) {
    return library.Status(&codes.ram, &codes.rap, &codes.dec_minus, &codes.dec_plus, &codes.led);
}

class LinuxBackend : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = emulated::SkipReason()) GTEST_SKIP() << why;
        hidraw_ = std::make_unique<EmulatedHidraw>();
    }

    EmulatedHidraw& hidraw() { return *hidraw_; }
    std::vector<Bytes> Writes(int node) { return hidraw_->Activity(node).writes; }

private:
    std::unique_ptr<EmulatedHidraw> hidraw_;
};

// The scan goes through 45 nodes in ascending node number: an adapter at
// position 44 is bound, one at 45 is not; every scanned node of the same
// vendor is opened, asked for its IDs and closed again.
class ScanLimit : public LinuxBackend, public ::testing::WithParamInterface<int> {};

TEST_P(ScanLimit, BindsAnAdapterAmongTheFirst45NodesOnly) {
    const int adapter_at = GetParam();
    const bool reachable = adapter_at < 45;
    for (int i = 0; i < 50; ++i) {
        hidraw().AddNode(i == adapter_at ? Adapter(0x05) : Device(kVendor, 0x9021));
    }
    HidrawPlatform platform(hidraw().directory());
    Library library(platform);
    const int before = OpenDescriptors();

    EXPECT_EQ(library.Open(), reachable);
    EXPECT_EQ(OpenDescriptors(), before + (reachable ? 1 : 0));
    for (int i = 0; i < 50; ++i) {
        const auto activity = hidraw().Activity(i);
        EXPECT_EQ(activity.opens, i < 45 ? 1 : 0) << "hidraw" << i;
        EXPECT_EQ(activity.info_queries, i < 45 ? 1 : 0) << "hidraw" << i;
        EXPECT_EQ(activity.reports_read > 0, reachable && i == adapter_at) << "hidraw" << i;
        EXPECT_TRUE(activity.writes.empty()) << "hidraw" << i;
    }
    EXPECT_EQ(library.record().state, reachable ? 0x05 : 0x00);
    EXPECT_EQ(library.RAPAssert(), reachable);
    const std::vector<Bytes> sent = {{0x00, 0x07}};
    EXPECT_EQ(Writes(adapter_at), reachable ? sent : std::vector<Bytes>{});
    library.Close();
    EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(LinuxBackend, ScanLimit, ::testing::Values(44, 45),
                         [](const auto& param_info) { return "AdapterAt" + std::to_string(param_info.param); });

// Both IDs must match, compared as unsigned 16-bit values: the kernel's
// struct hidraw_devinfo has them signed, so product 0x9020 reads as -28640.
// The adapter comes first, so that a decoy taken for it would be bound instead.
TEST_F(LinuxBackend, MatchesBothIdsIncludingAProductThatIsNegativeAsSigned) {
    hidraw().AddNode(Adapter(0x2A));
    const NodeOptions decoys[] = {
        Device(kVendor, 0x1020),  // the product without its sign bit
        Device(kVendor, 0x9021),  Device(0x134B, kProduct),
        Device(0x934A, kProduct),  // the vendor with a sign bit
        Device(kProduct, kVendor),
    };
    for (const NodeOptions& decoy : decoys) hidraw().AddNode(decoy);
    HidrawPlatform platform(hidraw().directory());
    Library library(platform);

    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().state, 0x2A);
    ASSERT_TRUE(library.LEDOff());
    EXPECT_EQ(Writes(0), (std::vector<Bytes>{{0x00, 0x0A}}));
    for (int i = 1; i <= 5; ++i) {
        const auto activity = hidraw().Activity(i);
        EXPECT_EQ(activity.info_queries, 1) << "hidraw" << i;
        EXPECT_EQ(activity.reports_read, 0) << "hidraw" << i;
        EXPECT_TRUE(activity.writes.empty()) << "hidraw" << i;
    }
}

TEST_F(LinuxBackend, OfTwoAdaptersTheLaterIsBoundAndTheEarliersDescriptorClosed) {
    hidraw().AddNode(Device(kVendor, 0x0001));
    hidraw().AddNode(Adapter(0x11));
    hidraw().AddNode(Device(0x046D, 0xC077));
    hidraw().AddNode(Adapter(0x22));
    HidrawPlatform platform(hidraw().directory());
    Library library(platform);
    const int before = OpenDescriptors();

    ASSERT_TRUE(library.Open());
    EXPECT_EQ(OpenDescriptors(), before + 1);
    EXPECT_GT(hidraw().Activity(1).reports_read, 0);  // fetched from, then closed
    EXPECT_EQ(library.record().state, 0x22);

    ASSERT_TRUE(library.RAMAssert());
    EXPECT_TRUE(Writes(1).empty());
    EXPECT_EQ(Writes(3), (std::vector<Bytes>{{0x00, 0x23}}));
    library.Close();
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(LinuxBackend, CommandsWriteTheReportNumberAndTheByteAndStatusReadsTheAdapter) {
    const int adapter = hidraw().AddNode(Adapter(0x00));
    HidrawPlatform platform(hidraw().directory());
    Library library(platform);
    ASSERT_TRUE(library.Open());

    ASSERT_TRUE(library.SetAll(2, 1, 7, 2, 3));
    ASSERT_TRUE(library.LEDRed());
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x29}, {0x00, 0x39}}));

    // The adapter reports what it was sent.
    Codes codes;
    ASSERT_TRUE(ReadStatus(library, codes));
    EXPECT_EQ(codes, (Codes{2, 1, 1, 2, 4}));

    // A byte that the adapter reports by itself, bits 6 and 7 included,
    // becomes the shadow and goes back with the next command.
    hidraw().SetState(adapter, 0xC5);
    ASSERT_TRUE(ReadStatus(library, codes));
    EXPECT_EQ(codes, (Codes{2, 1, 2, 1, 1}));
    EXPECT_EQ(library.record().state, 0xC5);
    ASSERT_TRUE(library.RAPAssert());
    EXPECT_EQ(Writes(adapter).back(), (Bytes{0x00, 0xC7}));

    // Of the two reports a status call reads, the second counts.
    hidraw().Script(adapter, {0x05, 0x3A});
    ASSERT_TRUE(ReadStatus(library, codes));
    EXPECT_EQ(codes, (Codes{1, 2, 1, 2, 4}));
}

TEST_F(LinuxBackend, AnAdapterThatStopsSendingFailsStatusCallsAfterTheReadBound) {
    const int adapter = hidraw().AddNode(Adapter(0x01));
    HidrawPlatform platform(hidraw().directory(), 50);
    Library library(platform);
    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().state, 0x01);

    hidraw().SetSending(adapter, false);
    Codes codes;
    EXPECT_FALSE(ReadStatus(library, codes));
    std::int32_t led = 7;
    EXPECT_FALSE(library.LEDStatus(&led));
    EXPECT_EQ(codes, Codes{});
    EXPECT_EQ(led, 7);

    // Still usable: commands go out, and status calls work once it sends again.
    EXPECT_EQ(library.record().state, 0x01);
    ASSERT_TRUE(library.LEDOn());
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x21}}));
    hidraw().SetSending(adapter, true);
    ASSERT_TRUE(library.LEDStatus(&led));
    EXPECT_EQ(led, 3);
}

TEST_F(LinuxBackend, AnAdapterUnpluggedMidSessionFailsCallsAndIsBoundAgainWhenBack) {
    const int adapter = hidraw().AddNode(Adapter(0x00));
    hidraw().AddNode(Device(kVendor, 0x0001));
    HidrawPlatform platform(hidraw().directory());
    Library library(platform);
    const int before = OpenDescriptors();
    ASSERT_TRUE(library.Open());
    ASSERT_TRUE(library.RAMAssert());

    hidraw().Unplug(adapter);
    EXPECT_FALSE(library.RAPAssert());
    EXPECT_FALSE(library.SetAll(1, 1, 1, 1, 1));
    Codes codes;
    EXPECT_FALSE(ReadStatus(library, codes));
    EXPECT_EQ(codes, Codes{});
    EXPECT_FALSE(library.Open());  // nothing to find; the dead handle stays
    EXPECT_FALSE(library.Reset());

    hidraw().Replug(adapter);
    EXPECT_FALSE(library.RAMAssert());  // the old descriptor stays dead
    library.Close();
    EXPECT_EQ(OpenDescriptors(), before);
    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().state, 0x00);  // as it came back
    ASSERT_TRUE(library.DecPAssert());
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x01}, {0x00, 0x08}}));
    library.Close();
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(LinuxBackend, ANodeThatRefusesReadAndWriteAccessIsPassedOver) {
    const int adapter = hidraw().AddNode(Adapter(0x01));
    NodeOptions refusing = Adapter(0x02);
    refusing.refuse_open = true;
    const int refuser = hidraw().AddNode(refusing);
    HidrawPlatform platform(hidraw().directory());
    Library library(platform);

    ASSERT_TRUE(library.Open());
    EXPECT_EQ(hidraw().Activity(refuser).refused_opens, 1);
    EXPECT_EQ(library.record().state, 0x01);
    ASSERT_TRUE(library.RAPAssert());
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x03}}));

    // With the refusing one alone, nothing is bound.
    library.Close();
    hidraw().Unplug(adapter);
    EXPECT_FALSE(library.Open());
}

TEST_F(LinuxBackend, ASilentAdapterIsBoundAndTheShadowKeptWhenItsStateCannotBeFetched) {
    NodeOptions silent = Adapter(0x30);
    silent.sending = false;
    const int adapter = hidraw().AddNode(silent);
    HidrawPlatform platform(hidraw().directory(), 50);
    Library library(platform);
    EXPECT_FALSE(library.RAMAssert());  // unbound: only the shadow changes

    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().state, 0x01);
    ASSERT_TRUE(library.DecMAssert());
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x05}}));
}

// A folder that cannot be listed to its end (readdir fails part-way: EIO, or
// EOVERFLOW on 32-bit builds without 64-bit offsets) is an error, not a
// shorter folder: the set is not made, Open opens nothing and returns 0, even
// with the adapter among the entries listed before the failure. An adapter
// bound before stays bound, as after any Open that finds none.
TEST_F(LinuxBackend, AListingThatFailsPartWayFailsTheOpenAndOpensNothing) {
    hidraw().AddNode(Device(0x046D, 0xC077));
    const int adapter = hidraw().AddNode(Adapter(0x21));  // listed first: newest first
    HidrawPlatform platform(hidraw().directory());
    Library library(platform);
    struct Row {
        int error;
        int nodes_listed;
    };
    for (const Row row : {Row{EIO, 0}, Row{EIO, 1}, Row{EOVERFLOW, 1}}) {
        SCOPED_TRACE(testing::Message() << "errno " << row.error << " after "
                                        << row.nodes_listed << " node(s)");
        hidraw().FailListing(row.error, row.nodes_listed);
        const int opens = hidraw().Activity(adapter).opens;
        EXPECT_FALSE(library.Open());
        EXPECT_EQ(library.record().interfaces, kNoHandle);
        EXPECT_EQ(hidraw().Activity(adapter).opens, opens);
        EXPECT_FALSE(library.RAMAssert());
    }
    EXPECT_TRUE(Writes(adapter).empty());

    hidraw().FailListing(0);
    ASSERT_TRUE(library.Open());
    hidraw().FailListing(EIO, 2);
    EXPECT_FALSE(library.Open());
    ASSERT_TRUE(library.RAPAssert());  // still bound from the Open before
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x23}}));
}

// A silent adapter and a short read bound keep each cycle short: every open
// binds it, fails its fetch at once and the close releases it.
TEST_F(LinuxBackend, LeavesNoDescriptorOpenAfter1000OpenAndCloseCycles) {
    hidraw().AddNode(Device(kVendor, 0x0001));
    NodeOptions refusing = Adapter();
    refusing.refuse_open = true;
    hidraw().AddNode(refusing);
    NodeOptions silent = Adapter();
    silent.sending = false;
    const int adapter = hidraw().AddNode(silent);
    HidrawPlatform platform(hidraw().directory(), 1);
    Library library(platform);
    const int before = OpenDescriptors();

    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_TRUE(library.Open()) << "cycle " << cycle;
        library.Close();
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(hidraw().Activity(0).opens, 1000);
    EXPECT_EQ(hidraw().Activity(adapter).opens, 1000);
}

}  // namespace
}  // namespace kovra

int main(int argc, char** argv) {
    // Before any thread starts: unshare refuses a process with threads.
    kovra::emulated::PrepareTestProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
