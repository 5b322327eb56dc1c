// SPDX-License-Identifier: MIT
// The adapter's USB IDs as the tests know them, written out here rather than
// taken from the library, so that a wrong constant there fails a test.
#ifndef KOVRA_TESTS_SUPPORT_ADAPTER_IDS_H
#define KOVRA_TESTS_SUPPORT_ADAPTER_IDS_H

#include <cstdint>

namespace kovra::test_support {

constexpr std::uint16_t kVendor = 0x134A;
constexpr std::uint16_t kProduct = 0x9020;

}  // namespace kovra::test_support

#endif
