// SPDX-License-Identifier: MIT
// The adapter a command drives: the virtual one inside kovra (keeping its
// reports in $KOVRA_VIRTUAL_FILE when that is set), or the real one, under
// the adapter lock for as long as this lives.
#ifndef KOVRA_TOOL_ADAPTER_CHOICE_H
#define KOVRA_TOOL_ADAPTER_CHOICE_H

#include <optional>
#include <string>

#include "link/hid_platform.h"
#include "link/virtual_adapter.h"
#include "os.h"

namespace kovra::tool {

class AdapterChoice {
public:
    // The platform to open, or null with error set to the one line to print
    // (the lock is held by another kovra process, the record file is bad).
    // Called once. The real adapter's lock, when lock is true, is taken
    // before anything opens it: the open's fetch must see the adapter as
    // another kovra process left it, not in the middle of that one's pulse.
    HidPlatform* Choose(bool use_virtual, bool lock, std::string& error);

private:
    std::optional<VirtualAdapter> virtual_;
    std::optional<AdapterLock> lock_;
};

}  // namespace kovra::tool

#endif
