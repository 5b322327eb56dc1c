// SPDX-License-Identifier: MIT
// The one record the library keeps about its adapter: the platform handles of
// the bound adapter and of the interface set, and the shadow of the adapter's
// output state.
#ifndef KOVRA_LINK_ADAPTER_RECORD_H
#define KOVRA_LINK_ADAPTER_RECORD_H

#include <cstdint>

#include "link/hid_platform.h"

namespace kovra {

struct AdapterRecord {
    PlatformHandle adapter = kNoHandle;     // the bound adapter, open for reading and writing
    PlatformHandle interfaces = kNoHandle;  // the set of HID interfaces the last scan made
    std::uint8_t state = 0;                 // shadow of the adapter's output state byte
};

}  // namespace kovra

#endif
