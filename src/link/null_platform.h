// SPDX-License-Identifier: MIT
// The backend for systems with neither hidraw nor Win32: there is no set of
// interfaces, so every open finds nothing. The library and the tool's
// virtual adapter still build and run there.
//
// On a handle it never makes (a caller may still put one in a record, as the
// benchmarks do) a write is accepted and dropped and a read gives the report
// 00 00 at once, so that what remains of a call's cost on it is the cost of
// the library's own logic.
#ifndef KOVRA_LINK_NULL_PLATFORM_H
#define KOVRA_LINK_NULL_PLATFORM_H

#include "link/hid_platform.h"

namespace kovra {

class NullPlatform final : public HidPlatform {
public:
    PlatformHandle CreateSet() noexcept override;
    void ReleaseSet(PlatformHandle set) noexcept override;
    bool InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept override;
    PlatformHandle Open(const char* path) noexcept override;
    bool Attributes(PlatformHandle device, DeviceIds& ids) noexcept override;
    bool WriteReport(PlatformHandle device, const Report& report) noexcept override;
    // Always a report of 0 when one is waited for, none queued.
    Take TakeReport(PlatformHandle device, Report& report, bool wait) noexcept override;
    void Close(PlatformHandle device) noexcept override;
    void Sleep(unsigned milliseconds) noexcept override;
};

}  // namespace kovra

#endif
