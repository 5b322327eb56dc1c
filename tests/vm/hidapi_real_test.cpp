// SPDX-License-Identifier: MIT
// What is the hidapi backend's own, in a guest of the real kernel: through
// hidapi's hidraw flavour on uhid devices, the order of its set against the
// hidraw backend's rule on the same nodes, the threads hidapi starts, and
// hidapi finalised once nothing is held, by Close and by unloading the
// exported library; through its libusb flavour, what it does with the
// adapter as a USB gadget whose interface the kernel's usbhid holds.
// Outside such a guest the tests skip.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library.h"
#include "link/hidapi_platform.h"
#include "support/adapter_ids.h"
#include "support/hid_support.h"
#include "vm/gadget_device.h"
#include "vm/uhid_device.h"

namespace kovra {
namespace {

using test_support::kVendor;
using test_support::OpenDescriptors;
using uhid::Bytes;
using uhid::OtherDevice;
using uhid::UhidDevice;

class HidapiOnUhid : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef KOVRA_TEST_HIDAPI_LIBUSB
        GTEST_SKIP() << "hidapi's libusb flavour sees no uhid device";
#endif
        if (const char* why = uhid::SkipReason()) GTEST_SKIP() << why;
    }
};

// The hidraw backend's order: the hidraw<N> nodes of /dev by ascending N,
// written out again here.
std::vector<std::string> NodesByNumber() {
    std::vector<std::pair<long, std::string>> found;
    DIR* dir = opendir("/dev");
    while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name.rfind("hidraw", 0) == 0 && name.size() > 6) {
            found.emplace_back(std::stol(name.substr(6)), "/dev/" + name);
        }
    }
    if (dir != nullptr) closedir(dir);
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& node : found) paths.push_back(std::move(node.second));
    return paths;
}

std::vector<std::string> SetPaths(HidPlatform& platform) {
    std::vector<std::string> paths;
    const PlatformHandle set = platform.CreateSet();
    PathBuffer path;
    for (int index = 0; set != kNoHandle && platform.InterfacePath(set, index, path); ++index) {
        paths.push_back(path);
    }
    if (set != kNoHandle) platform.ReleaseSet(set);
    return paths;
}

int Threads() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

// The thread count once it is expected, or as it stands after 10 s: a
// thread that was joined may linger in /proc for a moment.
int ThreadsWithin(int expected) {
    for (int wait = 0; wait < 200 && Threads() != expected; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Threads();
}

// Whether one hidraw node is there within 60 s (usbhid bound again).
bool OneNodeWithin() {
    for (int wait = 0; wait < 1200; ++wait) {
        if (NodesByNumber().size() == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// hidapi lists the devices in udev's order, by device path, which for uhid
// devices follows the order they were made in; the kernel gives each new
// node the lowest free number. Devices unplugged and made again, and numbers
// past 9, pull the two orders apart: the set must follow the node numbers.
TEST_F(HidapiOnUhid, TheSetFollowsNodeNumbersAsTheHidrawBackendDoes) {
    std::vector<std::unique_ptr<UhidDevice>> devices;
    for (int i = 0; i < 12; ++i) {
        devices.push_back(std::make_unique<UhidDevice>(OtherDevice(kVendor, 0x9021)));
    }
    for (const int gone : {0, 3, 7}) devices[static_cast<std::size_t>(gone)].reset();
    for (int i = 0; i < 3; ++i) {
        devices.push_back(std::make_unique<UhidDevice>(OtherDevice(kVendor, 0x9021)));
    }
    ASSERT_EQ(devices.back()->number(), 7);  // made last, numbered among the first

    HidapiPlatform platform;
    const std::vector<std::string> expected = NodesByNumber();
    ASSERT_EQ(expected.size(), 12u);
    EXPECT_EQ(SetPaths(platform), expected);
    EXPECT_EQ(HidapiHeld(), 0);
}

// hidapi's hidraw flavour reads the nodes in the caller's thread: the
// library bound and in use runs no thread beyond the test's own (each uhid
// device has one). Once closed, hidapi holds nothing.
TEST_F(HidapiOnUhid, StartsNoThreadAndFinalisesHidapiWhenNothingIsHeld) {
    UhidDevice adapter;
    UhidDevice other(OtherDevice(kVendor, 0x0001));
    HidapiPlatform first_platform(200);
    HidapiPlatform second_platform(200);
    Library first(first_platform);
    Library second(second_platform);
    const int threads = Threads();
    const int descriptors = OpenDescriptors();

    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(second.Open());
    EXPECT_EQ(Threads(), threads);
    EXPECT_EQ(HidapiHeld(), 4);  // two sets, two devices
    // One closing leaves the other's hidapi as it was.
    first.Close();
    EXPECT_EQ(HidapiHeld(), 2);
    std::int32_t led = 0;
    EXPECT_TRUE(second.LEDStatus(&led));
    EXPECT_TRUE(second.RAPAssert());
    second.Close();
    EXPECT_EQ(HidapiHeld(), 0);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(Threads(), threads);
}

// The exported library on this backend, loaded and unloaded as a host does
// with the adapter bound: the unload closes it and leaves no descriptor;
// a new load binds it afresh.
TEST_F(HidapiOnUhid, UnloadingTheBoundLibraryLeavesNothingOpen) {
    UhidDevice adapter;
    const int descriptors = OpenDescriptors();
    const int threads = Threads();
    for (int load = 0; load < 2; ++load) {
        void* lib = dlopen(KOVRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto call = [lib](const char* name) {
            return reinterpret_cast<unsigned char (*)()>(dlsym(lib, name))();
        };
        EXPECT_EQ(call("KOVRA_Open"), 1) << "load " << load;
        EXPECT_EQ(call("KOVRA_DecMAssert"), 1) << "load " << load;
        EXPECT_EQ(OpenDescriptors(), descriptors + 1) << "load " << load;
        dlclose(lib);
        EXPECT_EQ(OpenDescriptors(), descriptors) << "load " << load;
        EXPECT_EQ(Threads(), threads) << "load " << load;
    }
    EXPECT_EQ(adapter.Outputs(2), (std::vector<Bytes>{{0x00, 0x04}, {0x00, 0x04}}));
}

// The libusb flavour on the gadget, whose interface usbhid holds when the
// library opens it: hidapi-libusb detaches usbhid (the hidraw node goes
// away), claims the interface and the adapter works through libusb; on
// Close it gives the interface back to usbhid and the node returns. While
// bound, hidapi runs two threads: libusb's event thread, from the first
// enumeration, and a read thread for the open device. hid_exit at Close
// ends both.
TEST(HidapiLibusbOnGadget, DetachesUsbhidWhileBoundAndGivesTheInterfaceBack) {
#ifndef KOVRA_TEST_HIDAPI_LIBUSB
    GTEST_SKIP() << "a case of hidapi's libusb flavour";
#endif
    if (const char* why = vm::SkipReason(vm::Rig::kGadget)) GTEST_SKIP() << why;
    gadget::GadgetDevice adapter(vm::DeviceOptions{});
    HidapiPlatform platform(200);
    Library library(platform);
    const int threads = Threads();
    ASSERT_EQ(NodesByNumber(), std::vector<std::string>{adapter.node()});

    ASSERT_TRUE(library.Open());
    EXPECT_TRUE(NodesByNumber().empty()) << adapter.node() << " is still there";
    EXPECT_EQ(Threads(), threads + 2);
    std::int32_t led = 0;
    EXPECT_TRUE(library.LEDStatus(&led));
    ASSERT_TRUE(library.RAMAssert());
    EXPECT_EQ(adapter.Outputs(1), (std::vector<Bytes>{{0x00, 0x01}}));

    library.Close();
    EXPECT_EQ(HidapiHeld(), 0);
    EXPECT_TRUE(OneNodeWithin()) << "no hidraw node came back";
    EXPECT_EQ(ThreadsWithin(threads), threads);
}

// The exported library on the libusb flavour, unloaded with the adapter
// bound: hid_exit at the unload ends hidapi's two threads, and usbhid gets
// the interface back.
TEST(HidapiLibusbOnGadget, UnloadingTheBoundLibraryEndsHidapisThreads) {
#ifndef KOVRA_TEST_HIDAPI_LIBUSB
    GTEST_SKIP() << "a case of hidapi's libusb flavour";
#endif
    if (const char* why = vm::SkipReason(vm::Rig::kGadget)) GTEST_SKIP() << why;
    gadget::GadgetDevice adapter(vm::DeviceOptions{});
    const int threads = Threads();
    void* lib = dlopen(KOVRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto call = [lib](const char* name) {
        return reinterpret_cast<unsigned char (*)()>(dlsym(lib, name))();
    };
    ASSERT_EQ(call("KOVRA_Open"), 1);
    EXPECT_EQ(call("KOVRA_LEDOn"), 1);
    EXPECT_EQ(Threads(), threads + 2);
    dlclose(lib);
    EXPECT_EQ(ThreadsWithin(threads), threads);
    EXPECT_TRUE(OneNodeWithin()) << "no hidraw node came back";
    EXPECT_EQ(adapter.Outputs(1), (std::vector<Bytes>{{0x00, 0x20}}));
}

// Unplugged (a USB disconnect) while bound through the libusb flavour:
// commands fail at once; hidapi still hands out what its read thread had
// queued before the disconnect, so a status call may answer from that, but
// the next one fails and writes nothing. Plugged in again, the dead handle
// stays dead until Close, which finalises hidapi; the next Open's fresh
// enumeration finds the adapter, with no udev daemon to report its return.
TEST(HidapiLibusbOnGadget, AnUnpluggedAdapterFailsCallsAndIsBoundAgainWhenBack) {
#ifndef KOVRA_TEST_HIDAPI_LIBUSB
    GTEST_SKIP() << "a case of hidapi's libusb flavour";
#endif
    if (const char* why = vm::SkipReason(vm::Rig::kGadget)) GTEST_SKIP() << why;
    vm::DeviceOptions options;
    options.reports = vm::Reports::kAnswering;
    gadget::GadgetDevice adapter(options);
    HidapiPlatform platform(200);
    Library library(platform);
    const int descriptors = OpenDescriptors();
    ASSERT_TRUE(library.Open());
    ASSERT_TRUE(library.RAMAssert());
    ASSERT_EQ(adapter.Outputs(1).size(), 1u);

    adapter.Unplug();
    EXPECT_FALSE(library.RAPAssert());
    EXPECT_FALSE(library.SetAll(1, 1, 1, 1, 1));
    std::int32_t led = 7;
    (void)library.LEDStatus(&led);  // may answer from hidapi's queue
    led = 7;
    EXPECT_FALSE(library.LEDStatus(&led));
    EXPECT_EQ(led, 7);
    EXPECT_FALSE(library.Open());  // nothing to find; the dead handle stays

    adapter.Replug();
    adapter.SetReports(vm::Reports::kStreaming);
    EXPECT_FALSE(library.RAMAssert());  // the old handle stays dead
    library.Close();
    EXPECT_EQ(HidapiHeld(), 0);
    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().shadow, 0x00);  // as it came back
    ASSERT_TRUE(library.DecPAssert());
    EXPECT_EQ(adapter.Outputs(2), (std::vector<Bytes>{{0x00, 0x01}, {0x00, 0x08}}));
    library.Close();
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace kovra
