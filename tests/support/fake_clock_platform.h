// SPDX-License-Identifier: MIT
// A real backend with a fake clock, for tests of real platform code that
// would otherwise wait: every call goes to the backend but Sleep, which
// records the wait and runs a hook instead of suspending the thread.
#ifndef KOVRA_TESTS_SUPPORT_FAKE_CLOCK_PLATFORM_H
#define KOVRA_TESTS_SUPPORT_FAKE_CLOCK_PLATFORM_H

#include <functional>
#include <string>
#include <vector>

#include "link/hid_platform.h"

namespace kovra::test_support {

class FakeClockPlatform final : public HidPlatform {
public:
    explicit FakeClockPlatform(HidPlatform& real) : real_(real) {}
    std::vector<unsigned> sleeps;
    std::function<void()> while_asleep;

    PlatformHandle CreateSet() noexcept override { return real_.CreateSet(); }
    void ReleaseSet(PlatformHandle set) noexcept override { real_.ReleaseSet(set); }
    bool InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept override {
        return real_.InterfacePath(set, index, path);
    }
    PlatformHandle Open(const char* path) noexcept override { return real_.Open(path); }
    bool Attributes(PlatformHandle device, DeviceIds& ids) noexcept override {
        return real_.Attributes(device, ids);
    }
    bool WriteReport(PlatformHandle device, const Report& report) noexcept override {
        return real_.WriteReport(device, report);
    }
    bool ReadReport(PlatformHandle device, Report& report) noexcept override {
        return real_.ReadReport(device, report);
    }
    void Close(PlatformHandle device) noexcept override { real_.Close(device); }
    void Sleep(unsigned milliseconds) noexcept override {
        sleeps.push_back(milliseconds);
        if (while_asleep) while_asleep();
    }

private:
    HidPlatform& real_;
};

}  // namespace kovra::test_support

#endif
