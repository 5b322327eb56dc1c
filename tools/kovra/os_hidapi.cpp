// SPDX-License-Identifier: MIT
// The hidapi backend, and why no adapter was found through it: an interface
// that hidapi lists with the adapter's IDs but that would not open.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kovra/os.h"
#include "link/adapter_ids.h"
#include "link/binding.h"
#include "link/hidapi_platform.h"

namespace kovra::tool {

int ClaimDescriptor(PlatformHandle device, bool& opened) {
    opened = false;
    std::string path;
    // The libusb flavour's interface claim keeps every other process off
    // already, and leaves no node to lock.
    if (!HidapiPlatform::DevicePath(device, path) || path.empty() || path[0] != '/') return -1;
    // A descriptor of its own on the node that hidapi opened: an flock on it
    // conflicts with every other process's, whichever descriptor holds them.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    opened = fd >= 0;
    return fd;
}

HidPlatform& RealAdapterPlatform() {
    static HidapiPlatform platform;
    return platform;
}

std::string WhyNoAdapter() {
    HidapiPlatform& platform = static_cast<HidapiPlatform&>(RealAdapterPlatform());
    const PlatformHandle set = platform.CreateSet();
    if (set == kNoHandle) return "no adapter found: hidapi could not be initialised";
    std::string refused;
    DeviceIds ids;
    PathBuffer path;
    for (int index = 0; index < kScanLimit && HidapiPlatform::ListedIds(set, index, ids); ++index) {
        if (ids.vendor != kAdapterVendor || ids.product != kAdapterProduct) continue;
        if (!platform.InterfacePath(set, index, path)) continue;
        const PlatformHandle device = platform.Open(path);
        if (device != kNoHandle) {
            platform.Close(device);
            continue;
        }
        refused = path;
    }
    platform.ReleaseSet(set);
    if (refused.empty()) return "";
    // hidapi's hidraw flavour lists device nodes: then the node's mode can
    // tell a lack of permission.
    if (access(refused.c_str(), F_OK) == 0 && access(refused.c_str(), R_OK | W_OK) != 0 &&
        (errno == EACCES || errno == EPERM)) {
        return "no adapter found: the adapter is at " + refused +
               ", but it could not be opened for lack of permission: install the udev rule "
               "60-kovra.rules (see the README) and replug the adapter";
    }
    // The libusb flavour lists USB interfaces ("1-1:1.0"): it opens the
    // USB device node, and claims the interface from whoever holds it.
    return "no adapter found: the adapter is at " + refused +
           ", but hidapi could not open it: its USB device node (/dev/bus/usb) may not be "
           "writable for this user, or another program holds the interface";
}

}  // namespace kovra::tool
