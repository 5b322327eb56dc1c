// SPDX-License-Identifier: MIT
// The Windows backend: HID interfaces listed by SetupAPI, their IDs from the
// HID class services, and reports carried by overlapped file I/O so that no
// read or write waits longer than the bound, on the caller's own thread.
#ifndef KOVRA_LINK_WIN32_PLATFORM_H
#define KOVRA_LINK_WIN32_PLATFORM_H

#include "link/hid_platform.h"

namespace kovra {

class Win32Platform final : public HidPlatform {
public:
    static constexpr unsigned kDefaultIoBoundMs = 1000;

    // io_bound_ms: how long a read or a write waits for the device before it
    // is cancelled and counts as failed.
    explicit Win32Platform(unsigned io_bound_ms = kDefaultIoBoundMs) noexcept;

    PlatformHandle CreateSet() noexcept override;
    void ReleaseSet(PlatformHandle set) noexcept override;
    bool InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept override;
    PlatformHandle Open(const char* path) noexcept override;
    bool Attributes(PlatformHandle device, DeviceIds& ids) noexcept override;
    bool WriteReport(PlatformHandle device, const Report& report) noexcept override;
    Take TakeReport(PlatformHandle device, Report& report, bool wait) noexcept override;
    // The event Global\kovra-host-<pid>, held until the device is closed.
    void MarkBound(PlatformHandle device) noexcept override;
    void Close(PlatformHandle device) noexcept override;
    void Sleep(unsigned milliseconds) noexcept override;
    int LastError() const noexcept override;

private:
    unsigned io_bound_ms_;
    // The device marked as bound, and the named event that marks it.
    PlatformHandle marked_ = kNoHandle;
    void* mark_ = nullptr;
};

}  // namespace kovra

#endif
