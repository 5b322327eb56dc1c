// SPDX-License-Identifier: MIT
// The Linux backend, unmodified, on the real kernel's hidraw nodes in a guest
// (tests/vm/guest), found by the default scan of /dev, through the kernel's
// own HID core, input queues, permissions and unplug. Each case runs on both
// rigs (vm/test_adapter.h): the adapter as a uhid device and as a USB gadget
// (through usbcore and usbhid); the other devices around it are uhid
// devices. Cases that only USB can show run on the gadget alone. Outside
// such a guest the tests skip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library.h"
#include "support/adapter_ids.h"
#include "support/hid_support.h"
#include "support/status_codes.h"
#include "support/status_table.h"
#include "vm/backend_under_test.h"
#include "vm/gadget_device.h"
#include "vm/test_adapter.h"
#include "vm/uhid_device.h"

namespace kovra {
namespace {

using test_support::kProduct;
using test_support::kVendor;
using test_support::OpenDescriptors;
using test_support::Codes;
using test_support::ReadStatus;
using uhid::Bytes;
using uhid::DeviceOptions;
using uhid::OtherDevice;
using uhid::Reports;
using uhid::UhidDevice;
using vm::MakeAdapter;
using vm::Rig;
using vm::TestAdapter;

constexpr char kAsUserFlag[] = "--open-as-user";

DeviceOptions Adapter(std::uint8_t state, Reports reports = Reports::kStreaming) {
    DeviceOptions options;
    options.state = state;
    options.reports = reports;
    return options;
}

// The decoys are uhid devices on every rig.
void SkipUnlessRig(Rig rig) {
    if (const char* why = uhid::SkipReason()) GTEST_SKIP() << why;
    if (const char* why = vm::SkipReason(rig)) GTEST_SKIP() << why;
}

// A case with the rig as its parameter: adapter() makes the adapter.
class RealHidraw : public ::testing::TestWithParam<Rig> {
protected:
    void SetUp() override { SkipUnlessRig(GetParam()); }
    std::unique_ptr<TestAdapter> adapter(const DeviceOptions& options) const {
        return MakeAdapter(GetParam(), options);
    }
};

const auto kRigs = ::testing::Values(Rig::kUhid, Rig::kGadget);
std::string RigCaseName(const ::testing::TestParamInfo<Rig>& info) {
    return vm::RigName(info.param);
}

// The scan goes through 45 nodes in ascending node number (hidraw10 after
// hidraw9, whatever order /dev lists them in): an adapter at position 44 is
// bound, one at 45 is not; every node scanned is opened and closed again.
class ScanLimit : public ::testing::TestWithParam<std::tuple<Rig, int>> {
protected:
    void SetUp() override { SkipUnlessRig(std::get<0>(GetParam())); }
};

TEST_P(ScanLimit, BindsAnAdapterAmongTheFirst45NodesOnly) {
    const std::size_t adapter_at = static_cast<std::size_t>(std::get<1>(GetParam()));
    const bool reachable = adapter_at < 45;
    std::vector<std::unique_ptr<TestAdapter>> devices;
    for (std::size_t i = 0; i < 50; ++i) {
        if (i == adapter_at) {
            devices.push_back(MakeAdapter(std::get<0>(GetParam()), Adapter(0x05)));
        } else {
            devices.push_back(std::make_unique<UhidDevice>(OtherDevice(kVendor, 0x9021)));
        }
        // The kernel gives the lowest free number: the scan order is this order.
        ASSERT_EQ(devices[i]->number(), static_cast<int>(i));
    }
    auto platform = MakeBackend();
    Library library(platform);
    const int before = OpenDescriptors();

    EXPECT_EQ(library.Open(), reachable);
    EXPECT_EQ(OpenDescriptors(), before + (reachable ? 1 : 0));
    EXPECT_EQ(library.record().shadow, reachable ? 0x05 : 0x00);
    EXPECT_EQ(library.RAPAssert(), reachable);
    library.Close();
    EXPECT_EQ(OpenDescriptors(), before);
    for (std::size_t i = 0; i < 50; ++i) {
        const int scanned = i < 45 ? 1 : 0;
        if (const auto opens = devices[i]->Opens(scanned)) {
            EXPECT_EQ(*opens, scanned) << i;
        }
        if (const auto closes = devices[i]->Closes(scanned)) {
            EXPECT_EQ(*closes, scanned) << i;
        }
        if (i != adapter_at) {
            EXPECT_TRUE(devices[i]->Outputs().empty()) << "hidraw" << i;
        }
    }
    const std::vector<Bytes> sent = {{0x00, 0x07}};
    EXPECT_EQ(devices[adapter_at]->Outputs(reachable ? 1 : 0),
              reachable ? sent : std::vector<Bytes>{});
}

INSTANTIATE_TEST_SUITE_P(RealHidraw, ScanLimit,
                         ::testing::Combine(kRigs, ::testing::Values(44, 45)),
                         [](const auto& param_info) {
                             return std::string(vm::RigName(std::get<0>(param_info.param))) +
                                    "AdapterAt" + std::to_string(std::get<1>(param_info.param));
                         });

// The kernel's struct hidraw_devinfo has the IDs signed: product 0x9020 reads
// as -28640. The adapter comes first, so that a decoy taken for it would be
// bound instead.
TEST_P(RealHidraw, MatchesBothIdsIncludingAProductThatIsNegativeAsSigned) {
    const auto made = adapter(Adapter(0x2A));
    TestAdapter& adapter = *made;
    const DeviceOptions decoy_options[] = {
        OtherDevice(kVendor, 0x1020),  // the product without its sign bit
        OtherDevice(kVendor, 0x9021),   OtherDevice(0x134B, kProduct),
        OtherDevice(0x934A, kProduct),  // the vendor with a sign bit
        OtherDevice(kProduct, kVendor),
    };
    std::vector<std::unique_ptr<UhidDevice>> decoys;
    for (const DeviceOptions& options : decoy_options) {
        decoys.push_back(std::make_unique<UhidDevice>(options));
    }
    auto platform = MakeBackend();
    Library library(platform);

    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().shadow, 0x2A);
    ASSERT_TRUE(library.LEDOff());
    EXPECT_EQ(adapter.Outputs(1), (std::vector<Bytes>{{0x00, 0x0A}}));
    for (const auto& decoy : decoys) {
        EXPECT_EQ(decoy->Opens(1), 1) << decoy->node();
        EXPECT_TRUE(decoy->Outputs().empty()) << decoy->node();
    }
}

// Among other HID devices (a keyboard of another vendor): the later adapter
// is bound, the earlier one is fetched from and closed again. (The console's
// keyboard handler holds the keyboard open, so the kernel tells it of no
// open or close of its hidraw node.)
TEST_P(RealHidraw, OfTwoAdaptersTheLaterIsBoundAndTheEarliersDescriptorClosed) {
    UhidDevice other(OtherDevice(kVendor, 0x0001));
    UhidDevice first(Adapter(0x11));
    UhidDevice keyboard(uhid::Keyboard());
    const auto made = adapter(Adapter(0x22));
    TestAdapter& second = *made;
    auto platform = MakeBackend();
    Library library(platform);
    const int before = OpenDescriptors();

    ASSERT_TRUE(library.Open());
    EXPECT_EQ(OpenDescriptors(), before + 1);
    EXPECT_EQ(library.record().shadow, 0x22);
    EXPECT_EQ(first.Closes(1), 1);
    if (const auto opens = second.Opens(1)) {
        EXPECT_EQ(*opens, 1);
    }
    if (const auto closes = second.Closes()) {
        EXPECT_EQ(*closes, 0);
    }

    ASSERT_TRUE(library.RAMAssert());
    EXPECT_EQ(second.Outputs(1), (std::vector<Bytes>{{0x00, 0x23}}));
    EXPECT_TRUE(first.Outputs().empty());
    EXPECT_TRUE(keyboard.Outputs().empty());
    library.Close();
    EXPECT_EQ(OpenDescriptors(), before);
    if (const auto closes = second.Closes(1)) {
        EXPECT_EQ(*closes, 1);
    }
}

// An adapter that answers each command with its new state: the kernel queues
// the answers, and of the two reports a status call reads the second counts.
TEST_P(RealHidraw, CommandsWriteTheReportNumberAndTheByteAndStatusReadsTheAdapter) {
    const auto made = adapter(Adapter(0x00, Reports::kAnswering));
    TestAdapter& adapter = *made;
    auto platform = MakeBackend(200);
    Library library(platform);
    ASSERT_TRUE(library.Open());  // no answer to the fetch: the shadow stays
    EXPECT_EQ(library.record().shadow, 0x00);

    ASSERT_TRUE(library.SetAll(2, 1, 7, 2, 3));
    ASSERT_TRUE(library.LEDRed());
    EXPECT_EQ(adapter.Outputs(2), (std::vector<Bytes>{{0x00, 0x29}, {0x00, 0x39}}));
    Codes codes;
    ASSERT_TRUE(ReadStatus(library, codes));
    EXPECT_EQ(codes, (Codes{2, 1, 1, 2, 4}));

    // A byte that the adapter reports by itself, bits 6 and 7 included,
    // becomes the shadow and goes back with the next command.
    adapter.SetReports(Reports::kSilent);
    adapter.Send(0xC5);
    adapter.Send(0xC5);
    ASSERT_TRUE(ReadStatus(library, codes));
    EXPECT_EQ(codes, (Codes{2, 1, 2, 1, 1}));
    EXPECT_EQ(library.record().shadow, 0xC5);
    ASSERT_TRUE(library.RAPAssert());
    EXPECT_EQ(adapter.Outputs(3).back(), (Bytes{0x00, 0xC7}));

    adapter.Send(0x05);
    adapter.Send(0x3A);
    ASSERT_TRUE(ReadStatus(library, codes));
    EXPECT_EQ(codes, (Codes{1, 2, 1, 2, 4}));
}

TEST_P(RealHidraw, ASilentAdapterIsBoundAndItsStatusFailsWithinTheReadBound) {
    const auto made = adapter(Adapter(0x30, Reports::kSilent));
    TestAdapter& adapter = *made;
    auto platform = MakeBackend(50);
    Library library(platform);
    EXPECT_FALSE(library.RAMAssert());  // unbound: only the shadow changes

    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().shadow, 0x01);
    Codes codes;
    EXPECT_FALSE(ReadStatus(library, codes));
    EXPECT_EQ(codes, Codes{});
    ASSERT_TRUE(library.DecMAssert());
    EXPECT_EQ(adapter.Outputs(1), (std::vector<Bytes>{{0x00, 0x05}}));

    // Once it sends (the state it was sent), status calls work.
    adapter.SetReports(Reports::kStreaming);
    ASSERT_TRUE(ReadStatus(library, codes));
    EXPECT_EQ(codes, (Codes{2, 1, 2, 1, 1}));
}

TEST_P(RealHidraw, AnAdapterUnpluggedMidSessionFailsCallsAndIsBoundAgainWhenBack) {
    const auto made = adapter(Adapter(0x00, Reports::kAnswering));
    TestAdapter& adapter = *made;
    UhidDevice other(OtherDevice(kVendor, 0x0001));
    auto platform = MakeBackend(200);
    Library library(platform);
    const int before = OpenDescriptors();
    ASSERT_TRUE(library.Open());
    ASSERT_TRUE(library.RAMAssert());
    ASSERT_EQ(adapter.Outputs(1).size(), 1u);  // answered, and the answer queued

    const int unplugged_number = adapter.number();
    adapter.Unplug();
    EXPECT_FALSE(library.RAPAssert());
    EXPECT_FALSE(library.SetAll(1, 1, 1, 1, 1));
    // The kernel still holds the answer to the last command that reached the
    // adapter and hands it out, but the read after it fails (EIO): the call
    // fails and writes nothing, then and later.
    for (int call = 0; call < 2; ++call) {
        Codes codes;
        EXPECT_FALSE(ReadStatus(library, codes)) << "call " << call;
        EXPECT_EQ(codes, Codes{}) << "call " << call;
    }
    EXPECT_FALSE(library.Open());  // nothing to find; the dead handle stays
    EXPECT_FALSE(library.Reset());

    adapter.Replug();
    adapter.SetReports(Reports::kStreaming);
    // The old descriptor keeps its minor taken: the adapter comes back under
    // another number.
    EXPECT_NE(adapter.number(), unplugged_number);
    EXPECT_FALSE(library.RAMAssert());  // the old descriptor stays dead
    library.Close();
    EXPECT_EQ(OpenDescriptors(), before);
    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().shadow, 0x00);  // as it came back
    ASSERT_TRUE(library.DecPAssert());
    EXPECT_EQ(adapter.Outputs(2), (std::vector<Bytes>{{0x00, 0x01}, {0x00, 0x08}}));
    library.Close();
    EXPECT_EQ(OpenDescriptors(), before);
}

// The status table (support/status_table.h) on each rig.
class StatusAnswer : public ::testing::TestWithParam<std::tuple<Rig, test_support::StatusCase>> {
protected:
    void SetUp() override { SkipUnlessRig(std::get<0>(GetParam())); }
};

TEST_P(StatusAnswer, IsTheAdaptersStateAsOfTheCall) {
    const test_support::StatusCase& c = std::get<1>(GetParam());
    const auto made = MakeAdapter(std::get<0>(GetParam()), c.adapter);
    auto platform = MakeBackend(c.read_bound_ms);
    Library library(platform);
    test_support::CheckStatusAnswer(c, library, *made);
}

INSTANTIATE_TEST_SUITE_P(RealHidraw, StatusAnswer,
                         ::testing::Combine(kRigs,
                                            ::testing::ValuesIn(test_support::StatusCases())),
                         [](const auto& param_info) {
                             return std::string(vm::RigName(std::get<0>(param_info.param))) +
                                    std::get<1>(param_info.param).name;
                         });

// What the scan of a process that is not root gets; run through setpriv.
struct UserRun {
    int exit_status = -1;
    std::string output;
};

UserRun OpenAsUser() {
    char self[4096] = {};
    UserRun run;
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return run;
    int out[2];
    if (pipe(out) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self,
               kAsUserFlag, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buffer[256];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The scan as the process that OpenAsUser starts: prints what it bound.
int OpenAsUserMain() {
    auto platform = MakeBackend(200);
    Library library(platform);
    const bool bound = library.Open();
    const unsigned fetched = library.record().shadow;
    const bool sent = bound && library.RAPAssert();
    std::printf("uid %d bound %d state %02x sent %d\n", static_cast<int>(getuid()), bound, fetched,
                sent);
    return bound ? 0 : 1;
}

// A node that a process that is not root may not open for reading and
// writing (mode 0600, root's, as the kernel makes it) is passed over: the
// adapter whose node was opened up is bound, though the other one is later
// in the scan.
TEST_P(RealHidraw, ANodeThatRefusesReadAndWriteAccessIsPassedOver) {
    const auto made = adapter(Adapter(0x01));
    TestAdapter& open_to_all = *made;
    UhidDevice refusing(Adapter(0x02));
    ASSERT_LT(open_to_all.number(), refusing.number());
    ASSERT_EQ(chmod(open_to_all.node().c_str(), 0666), 0);

    UserRun run = OpenAsUser();
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.output, "uid 65534 bound 1 state 01 sent 1\n");
    EXPECT_EQ(open_to_all.Outputs(1), (std::vector<Bytes>{{0x00, 0x03}}));
    EXPECT_TRUE(refusing.Outputs().empty());
    EXPECT_EQ(refusing.Opens(), 0);

    // With the refusing one alone, nothing is bound.
    open_to_all.Unplug();
    run = OpenAsUser();
    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_EQ(run.output, "uid 65534 bound 0 state 00 sent 0\n");
    EXPECT_EQ(refusing.Opens(), 0);
}

// A silent adapter and a short read bound keep each cycle short: every open
// binds it, fails its fetch at once and the close releases it.
TEST_P(RealHidraw, LeavesNoDescriptorOpenAfter100OpenAndCloseCycles) {
    UhidDevice other(OtherDevice(kVendor, 0x0001));
    const auto made = adapter(Adapter(0x00, Reports::kSilent));
    TestAdapter& adapter = *made;
    auto platform = MakeBackend(1);
    Library library(platform);
    const int before = OpenDescriptors();

    for (int cycle = 0; cycle < 100; ++cycle) {
        ASSERT_TRUE(library.Open()) << "cycle " << cycle;
        library.Close();
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(other.Opens(100), 100);
    if (const auto opens = adapter.Opens(100)) {
        EXPECT_EQ(*opens, 100);
    }
    if (const auto closes = adapter.Closes(100)) {
        EXPECT_EQ(*closes, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(RealHidraw, RealHidraw, kRigs, RigCaseName);

// A gadget whose firmware stops reading its OUT endpoint: the gadget queues
// a few output reports, then usbhid's time-out fails each write, and the
// call with it; once the firmware reads again, what it had queued arrives
// and the next call works. The time-out measured is printed.
TEST(UsbGadget, AWedgedOutEndpointFailsCommandsAfterTheGadgetsQueueUntilItReadsAgain) {
    SkipUnlessRig(Rig::kGadget);
    gadget::GadgetDevice adapter(Adapter(0x00));
    auto platform = MakeBackend(200);
    Library library(platform);
    ASSERT_TRUE(library.Open());
    adapter.SetWedged(true);

    int queued = 0;
    std::chrono::steady_clock::duration failed_after{};
    for (; queued < 8; ++queued) {
        const auto started = std::chrono::steady_clock::now();
        const bool sent = queued % 2 == 0 ? library.LEDOn() : library.LEDOff();
        if (!sent) {
            failed_after = std::chrono::steady_clock::now() - started;
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(failed_after).count();
    std::printf("gadget: %d output reports queued; the next write failed after %.2f s\n", queued,
                seconds);
    EXPECT_EQ(queued, 4);
    EXPECT_GT(seconds, 4.0);
    EXPECT_LT(seconds, 10.0);
    EXPECT_TRUE(adapter.Outputs().empty());

    adapter.SetWedged(false);
    EXPECT_EQ(adapter.Outputs(4).size(), 4u);
    ASSERT_TRUE(library.RAPAssert());
    const auto outputs = adapter.Outputs(5);
    ASSERT_EQ(outputs.size(), 5u);
    EXPECT_EQ(outputs.front(), (Bytes{0x00, 0x20}));
    EXPECT_EQ(outputs.back()[1] & 0x02, 0x02);  // RA+ asserted
}

}  // namespace
}  // namespace kovra

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kovra::kAsUserFlag) == 0) {
        return kovra::OpenAsUserMain();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
