// SPDX-License-Identifier: MIT
// The adapter's USB vendor and product IDs: what the scan matches, what the
// virtual adapter reports and what the tool looks for in the kernel's view.
#ifndef KOVRA_LINK_ADAPTER_IDS_H
#define KOVRA_LINK_ADAPTER_IDS_H

#include <cstdint>

namespace kovra {

constexpr std::uint16_t kAdapterVendor = 0x134A;
constexpr std::uint16_t kAdapterProduct = 0x9020;

}  // namespace kovra

#endif
