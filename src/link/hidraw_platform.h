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

// The device's own folder in sysfs, opened for a lock: /sys/dev/char/M:N
// leads there from the node's numbers, so every node of one device (a copy
// made with mknod, a container's own /dev) leads to one folder, and every
// mount namespace that shares the kernel's sysfs sees one inode. -1 when fd
// is no character device or there is no such folder.
int OpenDeviceFolder(int fd) noexcept;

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
    // One read of the non-blocking node; a wait polls, to the bound.
    Take TakeReport(PlatformHandle device, Report& report, bool wait) noexcept override;
    // The kernel's queue per open file: 63 reports, the newest dropped.
    int QueueDropsNewestAt() const noexcept override;
    void MarkBound(PlatformHandle device) noexcept override;
    void Close(PlatformHandle device) noexcept override;
    void Sleep(unsigned milliseconds) noexcept override;
    int LastError() const noexcept override;

private:
    // The device folders locked by MarkBound, by the device descriptor they
    // mark; closed with it. Changed only by MarkBound and Close, which never
    // run beside another member.
    struct Mark {
        int device = -1;
        int folder = -1;
    };
    std::string directory_;
    int io_bound_ms_;
    Mark marks_[4];
};

}  // namespace kovra

#endif
