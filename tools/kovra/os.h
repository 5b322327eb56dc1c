// SPDX-License-Identifier: MIT
// What the tool needs from the operating system beyond the HID backend:
// catching an interrupt during a pulse, a lock that keeps a second kovra
// process off the adapter, the real adapter's platform, and what got in the
// way when no adapter was found. Chosen by the build: os_windows.cpp on
// Windows; elsewhere os_posix.cpp (signals, the adapter lock) and the
// file of the build's backend, os_hidraw.cpp or os_null.cpp.
#ifndef KOVRA_TOOLS_KOVRA_OS_H
#define KOVRA_TOOLS_KOVRA_OS_H

#include <cstdint>
#include <string>

#include "link/hid_platform.h"

namespace kovra::tool {

// While one lives, an interrupt (Ctrl-C, Ctrl-\, SIGINT, SIGQUIT, SIGTERM,
// SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break and close events) does
// not end the process: it is only noted, so that the tool can deassert a line
// first. One at a time. SIGKILL cannot be caught.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    // True once an interrupt has arrived.
    bool Caught() const noexcept;
};

// A claim on the adapter for the whole machine (on Windows, the session),
// held by a command for as long as it drives the real adapter; a long-running
// command holds one for its whole run. Two kovra processes on one adapter
// would each keep a shadow of its state, and one would send back a line that
// the other has deasserted. Taken at once or not at all: it never waits.
// Released when destroyed, or when the process ends, however it ends.
//
// Linux: flock on kovra.lock in /run/lock, or in $XDG_RUNTIME_DIR when no
// lock file can be made in /run/lock; in $KOVRA_LOCK_DIR instead, when set.
// Windows: the named mutex Local\kovra-adapter; destroy the lock on the
// thread that made it.
class AdapterLock {
public:
    AdapterLock();
    ~AdapterLock();
    AdapterLock(const AdapterLock&) = delete;
    AdapterLock& operator=(const AdapterLock&) = delete;

    bool Held() const noexcept { return held_; }
    // When not held, one line that says why, such as "the adapter is in use
    // by another kovra process (pid 4242)".
    const std::string& Refusal() const noexcept { return refusal_; }

private:
    bool held_ = false;
    std::intptr_t handle_ = -1;  // the lock file's descriptor, or the mutex
    std::string refusal_;
};

// The platform on which the real adapter is looked for.
HidPlatform& RealAdapterPlatform();

// When no adapter was found: one line on what got in the way and what to do
// about it ("cannot list /dev: Permission denied", or a HID node that could
// not be opened for lack of permission), or an empty string when nothing is
// known.
std::string WhyNoAdapter();

}  // namespace kovra::tool

#endif
