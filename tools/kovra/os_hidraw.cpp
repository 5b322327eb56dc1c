// SPDX-License-Identifier: MIT
// The hidraw backend (Linux's hidraw nodes) on KOVRA_HIDRAW_DIR, and why no
// adapter was found there: a folder that cannot be listed, or nodes that
// would not open, with what their mode allows.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Whether the kernel says the node belongs to a device with the adapter's IDs
// (a uevent file is a few hundred bytes: a bound of 4 KiB).
bool SysfsSaysAdapter(const std::string& name) {
    std::string uevent;
    bool partial = false;
    bool missing = false;
    std::string error;
    if (!ReadUserFile("/sys/class/hidraw/" + name + "/device/uevent", 4096, uevent, partial,
                      missing, error)) {
        return false;
    }
    const std::size_t start = uevent.find("HID_ID=");
    if (start == std::string::npos) return false;
    const std::string line = uevent.substr(start, uevent.find('\n', start) - start);
    char ids[32];
    std::snprintf(ids, sizeof ids, "%08X:%08X", unsigned{kAdapterVendor},
                  unsigned{kAdapterProduct});
    return line.find(ids) != std::string::npos;
}

// Where the package, an administrator or a test installs the udev rule.
bool RuleInstalled() {
    static const char* const kPlaces[] = {
        "/etc/udev/rules.d/60-kovra.rules", "/run/udev/rules.d/60-kovra.rules",
        "/usr/lib/udev/rules.d/60-kovra.rules", "/lib/udev/rules.d/60-kovra.rules"};
    for (const char* place : kPlaces) {
        if (access(place, F_OK) == 0) return true;
    }
    return false;
}

// The groups that may read and write node, by name: its own group when its
// mode lets the group do both.
std::vector<std::string> GroupsAllowed(const std::string& node) {
    struct stat file {};
    if (stat(node.c_str(), &file) != 0 || (file.st_mode & 060) != 060) return {};
    const group* owner = getgrgid(file.st_gid);
    return {owner != nullptr ? owner->gr_name : std::to_string(file.st_gid)};
}

std::string UserName() {
    const passwd* user = getpwuid(getuid());
    return user != nullptr ? user->pw_name : std::to_string(getuid());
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
    common::FailureFacts facts;
    facts.doing = common::Doing::kOpen;
    facts.kind = common::ErrorKind::kPermission;
    facts.error_text = std::strerror(EACCES);
    facts.path = refused;
    facts.adapter_at_path = refused_adapter;
    facts.rule_installed = RuleInstalled();
    facts.groups = GroupsAllowed(refused);
    facts.user = UserName();
    return "no adapter found: " + common::Explain(facts);
}

}  // namespace kovra::tool
