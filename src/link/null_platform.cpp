// SPDX-License-Identifier: MIT
#include "link/null_platform.h"

namespace kovra {

PlatformHandle NullPlatform::CreateSet() noexcept { return kNoHandle; }

void NullPlatform::ReleaseSet(PlatformHandle) noexcept {}

bool NullPlatform::InterfacePath(PlatformHandle, int, PathBuffer&) noexcept { return false; }

PlatformHandle NullPlatform::Open(const char*) noexcept { return kNoHandle; }

bool NullPlatform::Attributes(PlatformHandle, DeviceIds&) noexcept { return false; }

bool NullPlatform::WriteReport(PlatformHandle, const Report&) noexcept { return true; }

HidPlatform::Take NullPlatform::TakeReport(PlatformHandle, Report& report, bool wait) noexcept {
    if (!wait) return Take::kNone;
    report[0] = 0x00;
    report[1] = 0x00;
    return Take::kReport;
}

void NullPlatform::Close(PlatformHandle) noexcept {}

void NullPlatform::Sleep(unsigned) noexcept {}

HidPlatform& DefaultPlatform() noexcept {
    static NullPlatform platform;
    return platform;
}

}  // namespace kovra
