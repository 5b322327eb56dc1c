// SPDX-License-Identifier: MIT
// The Linux backend, unmodified, on the real kernel's hidraw nodes in a guest
// (tests/vm/guest), found by the default scan of /dev, through the kernel's
// own HID core, input queues, permissions and unplug. The cases that the
// emulated nodes share (support/hidraw_cases.h) and the ones here run on both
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
#include "support/hidraw_cases.h"
#include "support/status_codes.h"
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

// The shared cases' rig: the adapter as this rig makes it, uhid devices
// around it.
class RealRig : public hidraw_cases::HidrawRig {
public:
    explicit RealRig(Rig rig) : rig_(rig) {}
    std::unique_ptr<TestAdapter> Adapter(const DeviceOptions& options) override {
        return MakeAdapter(rig_, options);
    }
    std::unique_ptr<TestAdapter> Device(const DeviceOptions& options) override {
        return std::make_unique<UhidDevice>(options);
    }
    std::unique_ptr<TestAdapter> Keyboard() override {
        return std::make_unique<UhidDevice>(uhid::Keyboard());
    }
    std::unique_ptr<HidPlatform> Backend(std::optional<int> read_bound_ms) override {
        return std::make_unique<BackendUnderTest>(read_bound_ms ? MakeBackend(*read_bound_ms)
                                                                : MakeBackend());
    }
    bool Renumbers() const override { return true; }
    bool HasDeviceFolders() const override { return kMarksDeviceFolder; }
    std::unique_ptr<TestAdapter> RefusingDevice(const DeviceOptions&) override { return nullptr; }
    int OpenCloseCycles() const override { return 100; }

private:
    Rig rig_;
};

template <Rig kRig>
const char* RigSkipReason() {
    if (const char* why = uhid::SkipReason()) return why;
    return vm::SkipReason(kRig);
}

template <Rig kRig>
std::unique_ptr<hidraw_cases::HidrawRig> MakeRig() {
    return std::make_unique<RealRig>(kRig);
}

const hidraw_cases::RigParam kUhidRig{"Uhid", RigSkipReason<Rig::kUhid>, MakeRig<Rig::kUhid>};
const hidraw_cases::RigParam kGadgetRig{"Gadget", RigSkipReason<Rig::kGadget>,
                                        MakeRig<Rig::kGadget>};

}  // namespace

namespace hidraw_cases {
KOVRA_HIDRAW_CASES_ON(RealHidraw, ::testing::Values(kUhidRig, kGadgetRig));
}  // namespace hidraw_cases

namespace {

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
    // usbhid's write time-out is 5 s: at least 4 s on the guest's clock, and
    // a bound far above it that still catches a write that never fails.
    EXPECT_GT(seconds, 4.0);
    EXPECT_LT(seconds, 50.0);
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
