// A platform that does nothing and always succeeds: what remains of a call's
// cost on it is the cost of the library's own logic.
#ifndef KOVRA_BENCH_NULL_PLATFORM_H
#define KOVRA_BENCH_NULL_PLATFORM_H

#include "link/hid_platform.h"

namespace kovra::bench {

class NullPlatform final : public HidPlatform {
public:
    PlatformHandle CreateSet() noexcept override { return 1; }
    void ReleaseSet(PlatformHandle) noexcept override {}
    bool InterfacePath(PlatformHandle, int, std::string&) noexcept override { return false; }
    PlatformHandle Open(const std::string&) noexcept override { return 3; }
    bool Attributes(PlatformHandle, DeviceIds&) noexcept override { return false; }
    bool WriteReport(PlatformHandle, const Report&) noexcept override { return true; }
    bool ReadReport(PlatformHandle, Report& report) noexcept override {
        report[1] = 0x21;
        return true;
    }
    void Close(PlatformHandle) noexcept override {}
    void Sleep(unsigned) noexcept override {}
};

}  // namespace kovra::bench

#endif
