// SPDX-License-Identifier: MIT
// The backend of this build, as the suites on real devices make it: the
// hidraw backend on /dev, or the hidapi backend (KOVRA_TEST_HIDAPI), each
// with the read bound given. One suite runs unchanged on either.
#ifndef KOVRA_TESTS_VM_BACKEND_UNDER_TEST_H
#define KOVRA_TESTS_VM_BACKEND_UNDER_TEST_H

#ifdef KOVRA_TEST_HIDAPI
#include "link/hidapi_platform.h"
#else
#include "link/hidraw_platform.h"
#endif

namespace kovra {

#ifdef KOVRA_TEST_HIDAPI
using BackendUnderTest = HidapiPlatform;
// Whether the backend's mark of a bound adapter holds the device's sysfs
// folder open: hidapi's makes no mark.
constexpr bool kMarksDeviceFolder = false;
inline HidapiPlatform MakeBackend(int read_bound_ms = HidapiPlatform::kDefaultIoBoundMs) {
    return HidapiPlatform(read_bound_ms);
}
#else
using BackendUnderTest = HidrawPlatform;
constexpr bool kMarksDeviceFolder = true;
inline HidrawPlatform MakeBackend(int read_bound_ms = HidrawPlatform::kDefaultIoBoundMs) {
    return HidrawPlatform("/dev", read_bound_ms);
}
#endif

}  // namespace kovra

#endif
