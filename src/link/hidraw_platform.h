// SPDX-License-Identifier: MIT
// The Linux backend: HID interfaces are the hidraw<N> nodes of a device
// directory, reached through open, ioctl, poll, read and write alone (no
// sysfs, no udev), so that it works wherever the nodes are visible.
#ifndef KOVRA_LINK_HIDRAW_PLATFORM_H
#define KOVRA_LINK_HIDRAW_PLATFORM_H

#include <string>
#include <vector>

#include "link/hid_platform.h"

namespace kovra {

// The N of a node named "hidraw<N>", or -1 for any other name: the one rule
// for which directory entries are hidraw nodes.
long HidrawNodeNumber(const char* name) noexcept;

// Lists the hidraw<N> nodes of directory into paths (directory + "/" + name),
// in ascending N. Returns 0, or the errno of the listing that failed (ENOMEM
// when out of memory): a folder that cannot be listed to its end is an error,
// never a shorter list. paths is then unspecified.
int ListHidrawNodes(const std::string& directory, std::vector<std::string>& paths) noexcept;

class HidrawPlatform final : public HidPlatform {
public:
    static constexpr int kDefaultIoBoundMs = 1000;

    // directory: where the hidraw<N> nodes are. io_bound_ms: how long a read
    // waits for an input report before it counts as failed, and how long any
    // call interrupted by signals is tried again.
    explicit HidrawPlatform(std::string directory = "/dev",
                            int io_bound_ms = kDefaultIoBoundMs) noexcept;

    // kNoHandle when the directory cannot be listed to its end.
    PlatformHandle CreateSet() noexcept override;
    void ReleaseSet(PlatformHandle set) noexcept override;
    bool InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept override;
    PlatformHandle Open(const char* path) noexcept override;
    bool Attributes(PlatformHandle device, DeviceIds& ids) noexcept override;
    bool WriteReport(PlatformHandle device, const Report& report) noexcept override;
    bool ReadReport(PlatformHandle device, Report& report) noexcept override;
    void MarkBound(PlatformHandle device) noexcept override;
    void Close(PlatformHandle device) noexcept override;
    void Sleep(unsigned milliseconds) noexcept override;

private:
    std::string directory_;
    int io_bound_ms_;
};

}  // namespace kovra

#endif
