// SPDX-License-Identifier: MIT
// The hidapi backend's order of interfaces: paths by text, runs of digits by
// the numbers they spell, for each flavour's kind of path.
#include <gtest/gtest.h>

#include <string>

#include "link/hidapi_platform.h"

namespace kovra {
namespace {

struct OrderCase {
    const char* before;
    const char* after;
};

class PathOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PathOrder, PutsTheFirstBeforeTheSecondAndNotTheOtherWayRound) {
    const OrderCase& c = GetParam();
    EXPECT_TRUE(PathBefore(c.before, c.after)) << c.before << " before " << c.after;
    EXPECT_FALSE(PathBefore(c.after, c.before)) << c.after << " not before " << c.before;
}

INSTANTIATE_TEST_SUITE_P(
    HidapiPlatform, PathOrder,
    ::testing::Values(
        // hidraw nodes: by node number, as the hidraw backend scans them.
        OrderCase{"/dev/hidraw0", "/dev/hidraw1"}, OrderCase{"/dev/hidraw9", "/dev/hidraw10"},
        OrderCase{"/dev/hidraw10", "/dev/hidraw11"}, OrderCase{"/dev/hidraw99", "/dev/hidraw100"},
        // libusb: bus, ports, configuration and interface, each a number.
        OrderCase{"1-2:1.0", "1-10:1.0"}, OrderCase{"1-1:1.0", "1-1:1.1"},
        OrderCase{"1-1.2:1.0", "1-1.10:1.0"}, OrderCase{"1-9:1.0", "2-1:1.0"},
        // macOS: IOKit registry entry IDs.
        OrderCase{"DevSrvsID:4294968419", "DevSrvsID:42949684190"},
        // Where the text differs, the text decides; equal numbers spelt
        // apart fall back to the plain text, so that the order is total.
        OrderCase{"/dev/hidraw", "/dev/hidraw0"}, OrderCase{"/dev/a9", "/dev/b1"},
        OrderCase{"07", "7"}, OrderCase{"hidraw007x", "hidraw7y"}),
    [](const ::testing::TestParamInfo<OrderCase>& p) { return "Case" + std::to_string(p.index); });

TEST(PathOrder, HoldsNoPathBeforeItself) {
    for (const char* path : {"", "/dev/hidraw3", "1-1:1.0", "007"}) {
        EXPECT_FALSE(PathBefore(path, path)) << path;
    }
}

}  // namespace
}  // namespace kovra
