// SPDX-License-Identifier: MIT
// The null backend, on whichever system a build chose it: no real adapter
// can be found, and there is nothing to say about why.
#include "kovra/os.h"

namespace kovra::tool {

HidPlatform& RealAdapterPlatform() { return DefaultPlatform(); }

std::string WhyNoAdapter() { return ""; }

int ClaimDescriptor(PlatformHandle, bool& opened) {
    opened = false;
    return -1;
}

}  // namespace kovra::tool
