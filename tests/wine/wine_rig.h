// SPDX-License-Identifier: MIT
// A rig that shows emulated HID devices to a Windows program under Wine, so
// that the built DLL is tested through Wine's own SetupAPI, HID and file
// services, from its scan down to the bytes on the device.
//
// The devices are emulated hidraw nodes (emulated_hidraw/), served from this
// process. For Wine's HID bus to find them the rig, as root and in this
// process's private mount namespace, mounts:
//   - a small fake sysfs over /sys/class/hidraw: for each node a hidraw
//     device whose parents are a HID device (IDs, name, serial number) and a
//     USB interface, all that Wine's udev backend reads;
//   - a fresh /dev, the nodes bound onto /dev/hidraw0 ... /dev/hidrawN;
//   - a Wine prefix of its own: an overlay of a prefix made before (a
//     Windows build folder's), with Wine's SDL backend turned off, since Wine
//     then never starts its hidraw backend. The overlay's changes live in
//     memory and the made prefix is never written.
// Then it runs the host program (tests/windows/remote_host.cpp) under Wine
// and gives it orders. Stopping it ends the program, stops the prefix's
// wineserver with all its processes, and unmounts everything.
//
// There are no hot-plug events this way: the devices are fixed when the host
// program starts. Wine's own HID devices (a mouse and a keyboard) are listed
// beside them.
//
// In a guest of the real kernel (tests/vm/guest) the rig can instead leave
// the system's own devices to Wine (OnSystemDevices): no fake sysfs and no
// fresh /dev, so Wine's udev bus finds real hidraw nodes (a USB gadget's)
// and, with a udev daemon running, sees them come and go. The host program
// and the DLL are then copied into memory first: run from the guest's 9p
// view of the host, a PE file's mapped pages read as zeros.
#ifndef KOVRA_TESTS_WINE_WINE_RIG_H
#define KOVRA_TESTS_WINE_WINE_RIG_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulated_hidraw/emulated_hidraw.h"

namespace kovra::wine {

// What the rig takes from a Windows build folder.
struct WindowsBuild {
    std::string folder;
    std::string host() const;    // the remote host program
    std::string dll() const;     // HarrowfenKOVRA_DLL.dll
    std::string prefix() const;  // the Wine prefix made when it was configured
};

// Call first in main(), before any thread starts. Moves the rest of the
// program into a private mount namespace and a PID namespace of its own, so
// that every mount and every Wine process goes when the program ends, even
// when it is killed. Returns in the process that runs the tests; the process
// that called it waits there and exits with that process's status.
void PrepareRigProcess(int argc, char** argv);

// nullptr when a rig can run on this build; otherwise why not, to skip with.
const char* SkipReason(const WindowsBuild& build);

// One HID interface as the host program saw it listed by SetupAPI.
struct ListedInterface {
    std::string path;
    std::uint16_t vendor = 0, product = 0;
    std::string serial;
};

class WineRig {
public:
    explicit WineRig(WindowsBuild build);
    // A rig on the system's own HID devices, of which it waits for
    // system_devices besides Wine's own at Start.
    static std::unique_ptr<WineRig> OnSystemDevices(WindowsBuild build, int system_devices);
    // Ends the host program, stops the wineserver and unmounts everything.
    ~WineRig();
    WineRig(const WineRig&) = delete;
    WineRig& operator=(const WineRig&) = delete;

    // Adds an emulated device before Start and returns its node number. Its
    // serial number is serial, or Serial(node) when that is empty; Wine puts
    // it in the device path, and orders the paths by it.
    int AddDevice(const emulated::NodeOptions& options, const std::string& serial = "");
    static std::string Serial(int node);
    // The node whose serial number a listed interface has; -1 for none.
    int NodeOf(const ListedInterface& interface) const;

    // Mounts the fake sysfs, /dev and prefix (on system devices: the prefix
    // only), starts the host program and waits until SetupAPI lists every
    // device. Throws std::runtime_error.
    void Start();

    // Sends one order to the host program and returns its answer, without
    // the leading "= ". Throws std::runtime_error when none comes.
    std::string Order(const std::string& order);
    // Each word of the answer.
    std::vector<std::string> OrderWords(const std::string& order);

    // The host program's listing, in SetupAPI's order.
    std::vector<ListedInterface> List();

    // The emulated nodes; none on system devices.
    emulated::EmulatedHidraw& nodes() { return *nodes_; }
    // What the host program and Wine wrote to standard error so far.
    std::string HostLog() const;

private:
    // Order, with an answer due within bound_seconds.
    std::string OrderWithin(const std::string& order, int bound_seconds);
    void MountFakeSysfs();
    void MountFreshDev();
    void MountPrefix();
    void Stop() noexcept;

    WindowsBuild build_;
    std::unique_ptr<emulated::EmulatedHidraw> nodes_;
    std::vector<emulated::NodeOptions> devices_;
    std::vector<std::string> serials_;
    std::string work_;                 // a tmpfs of the rig's own
    std::vector<std::string> mounts_;  // outside work_, unmounted in reverse
    int system_devices_ = -1;          // -1: the devices are emulated
    pid_t host_ = -1;
    int to_host_ = -1;
    int from_host_ = -1;
    std::string pending_;  // read from the host, not yet a whole line
};

}  // namespace kovra::wine

#endif
