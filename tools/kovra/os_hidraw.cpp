// SPDX-License-Identifier: MIT
// Linux: the hidraw backend on KOVRA_HIDRAW_DIR, and why no adapter was
// found there: a folder that cannot be listed, or nodes that would not open.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kovra/os.h"
#include "link/adapter_ids.h"
#include "link/hidraw_platform.h"

namespace kovra::tool {
namespace {

std::string HidrawDirectory() {
    const char* dir = std::getenv("KOVRA_HIDRAW_DIR");
    return dir != nullptr && *dir != '\0' ? dir : "/dev";
}

// Whether the kernel says the node belongs to a device with the adapter's IDs.
bool SysfsSaysAdapter(const std::string& name) {
    std::ifstream uevent("/sys/class/hidraw/" + name + "/device/uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        if (line.rfind("HID_ID=", 0) == 0) {
            char ids[32];
            std::snprintf(ids, sizeof ids, "%08X:%08X", unsigned{kAdapterVendor},
                          unsigned{kAdapterProduct});
            return line.find(ids) != std::string::npos;
        }
    }
    return false;
}

}  // namespace

int ClaimDescriptor(PlatformHandle device, bool& opened) {
    opened = false;
    return static_cast<int>(device);
}

HidPlatform& RealAdapterPlatform() {
    static HidrawPlatform platform(HidrawDirectory());
    return platform;
}

std::string WhyNoAdapter() {
    const std::string dir = HidrawDirectory();
    std::vector<std::string> nodes;
    if (const int error = ListHidrawNodes(dir, nodes); error != 0) {
        return "cannot list " + dir + ": " + std::strerror(error);
    }
    std::string refused;
    bool refused_adapter = false;
    for (const std::string& path : nodes) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
            continue;
        }
        if (errno != EACCES && errno != EPERM) continue;
        const bool adapter = dir == "/dev" && SysfsSaysAdapter(path.substr(dir.size() + 1));
        if (refused.empty() || (adapter && !refused_adapter)) {
            refused = path;
            refused_adapter = adapter;
        }
    }
    if (refused.empty()) return "";
    const std::string what =
        refused_adapter ? "the adapter is at " + refused + ", but it" : refused;
    return "no adapter found: " + what +
           " could not be opened for lack of permission: install the udev rule "
           "60-kovra.rules (see the README) and replug the adapter";
}

}  // namespace kovra::tool
