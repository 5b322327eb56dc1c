// SPDX-License-Identifier: MIT
// `kovra list`: the HID interfaces that the library's scan looks at.
#ifndef KOVRA_TOOL_LIST_H
#define KOVRA_TOOL_LIST_H

#include <ostream>

#include "link/hid_platform.h"

namespace kovra::tool {

// Runs the library's scan on platform and writes one line per interface in
// the scan window: its index, path, USB vendor:product, and whether it is an
// adapter and the one KOVRA_Open binds (the last found). Every handle the
// scan opens is closed again; nothing is sent. Returns the number of adapters.
int ListInterfaces(HidPlatform& platform, std::ostream& out);

}  // namespace kovra::tool

#endif
