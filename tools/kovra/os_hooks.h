// What the tool needs from the operating system beyond the HID backend:
// catching an interrupt during a pulse, the real adapter's platform, and a
// hint when no adapter was found. Chosen by the build: os_hooks_windows.cpp
// on Windows; elsewhere os_hooks_posix.cpp (signals) and the file of the
// build's backend, os_hooks_hidraw.cpp or os_hooks_null.cpp.
#ifndef KOVRA_TOOL_OS_HOOKS_H
#define KOVRA_TOOL_OS_HOOKS_H

#include <string>

#include "link/hid_platform.h"

namespace kovra::tool {

// While one lives, an interrupt (Ctrl-C, SIGINT, SIGTERM, SIGHUP; on Windows
// the console's Ctrl-C, Ctrl-Break and close events) does not end the
// process: it is only noted, so that the tool can deassert a line first.
// One at a time.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    // True once an interrupt has arrived.
    bool Caught() const noexcept;
};

// The platform on which the real adapter is looked for.
HidPlatform& RealAdapterPlatform();

// When no adapter was found: one sentence on what got in the way (a HID node
// that could not be opened for lack of permission) and what to do about it,
// or an empty string when nothing is known.
std::string NoAdapterHint();

}  // namespace kovra::tool

#endif
