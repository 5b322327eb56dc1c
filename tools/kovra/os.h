// SPDX-License-Identifier: MIT
// What the tool needs from the operating system beyond the HID backend:
// catching a signal that would end or stop the process during a pulse, a
// claim that keeps a second kovra process off the adapter (and the tool off
// it while a host has it), the real adapter's platform, and what got in the
// way when no adapter was found. Chosen by the build, by system and then by
// backend: on Windows, os_windows.cpp (the Win32 backend's too); elsewhere
// os_posix.cpp (signals, the adapter claim, bounded reads of the user's
// files) and the file of the build's backend, whatever the system:
// os_hidraw.cpp, os_hidapi.cpp or os_null.cpp (the adapter's platform, what
// the claim locks, and why no adapter was found).
#ifndef KOVRA_TOOLS_KOVRA_OS_H
#define KOVRA_TOOLS_KOVRA_OS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/causes.h"
#include "link/hid_platform.h"

namespace kovra::tool {

// While one lives, a signal that would end or stop the process does not: it
// is only noted, so that the tool can deassert a line first. POSIX: every
// catchable signal whose default action ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the real-time ones and the rest; a fault
// that the kernel reports still ends it at once), and SIGTSTP, SIGTTIN and
// SIGTTOU; SIGPIPE is ignored instead (IgnoreBrokenPipes). Windows: the
// console's Ctrl-C, Ctrl-Break and close events. One at a time. SIGKILL and
// SIGSTOP cannot be caught.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    // True once such a signal has arrived.
    bool Caught() const noexcept;
    // What a program that sleeps waits on to wake when one arrives, at once
    // or long before: POSIX, the read end of a pipe that turns readable (a
    // byte a signal, never drained by the catcher); Windows, an event that is
    // set. -1 when the system could not make one.
    std::intptr_t WakeHandle() const noexcept;
    // True when the first one caught would have stopped the process.
    bool CaughtStop() const noexcept;
    // When it was a stop signal: stops the process by it now, as the shell
    // expects of a job, and returns once the process is continued.
    void StopIfAsked() noexcept;
};

// Output to a pipe whose reader has gone then fails with EPIPE, a write
// error, instead of ending the process.
void IgnoreBrokenPipes();

// A file that the user names, read with a bound: the last limit bytes at
// most of a regular file (partial is then true). Anything else (a device
// such as /dev/zero, a pipe, a folder) could be endless or never answer, and
// is refused without a read. A read interrupted by a signal that a catcher
// caught ends it. Returns false with error set to the reason, without the
// path ("not a regular file ...", the system's words), on failure; missing is set, and true
// returned with text empty, when there is no such file.
bool ReadUserFile(const std::string& path, std::size_t limit, std::string& text, bool& partial,
                  bool& missing, std::string& error);

// A kovra process's claim on the real adapter, for the whole machine: taken
// on the adapter that the library has just opened, before its state is
// fetched and before any report is sent, and held for as long as the command
// drives it (a long-running command, for its whole run). Two processes on one
// adapter would each keep a shadow of its state, and one would send back a
// line that the other has deasserted. Taken at once or not at all: it never
// waits. Released when the adapter is closed or the claim destroyed, and when
// the process ends, however it ends.
//
// Linux: an exclusive flock on the descriptor that the library opened and
// one on the device's own folder in sysfs (/sys/dev/char/M:N), so that
// another node of the same device, in another folder or in a container's own
// /dev, is refused too (a host's library holds shared ones, which refuse
// it); there is no lock file. A mount namespace with a sysfs of its own sees
// other inodes, and is not kept off. Windows: the named semaphore Global\kovra-adapter, and no
// process showing the library's mark of a bound adapter (Global\kovra-host-<pid>).
class AdapterClaim {
public:
    AdapterClaim() = default;
    ~AdapterClaim();
    AdapterClaim(const AdapterClaim&) = delete;
    AdapterClaim& operator=(const AdapterClaim&) = delete;

    // Claims device, an open adapter. Returns false when another process has
    // it; Refusal() then says why in one line, such as "the adapter is in use
    // by another kovra process (pid 4242)" or "... by another program (pid
    // 4242)".
    bool Take(PlatformHandle device);
    const std::string& Refusal() const noexcept { return refusal_; }

private:
    std::intptr_t held_ = 0;  // Windows: the semaphore, once taken
    int opened_ = -1;         // POSIX: a descriptor the claim opened for its lock
    int folder_ = -1;         // POSIX: the device's sysfs folder, locked
    std::string refusal_;
};

// The platform on which the real adapter is looked for.
HidPlatform& RealAdapterPlatform();

// POSIX: the descriptor that the claim locks for device, an open adapter of
// RealAdapterPlatform(): the library's own where the handle is one (hidraw);
// a descriptor of the device's node opened for the lock, with opened set,
// where it is not (hidapi's hidraw flavour); -1 where the platform's own open
// is exclusive already (hidapi's libusb flavour claims the USB interface) or
// there is no node to lock.
int ClaimDescriptor(PlatformHandle device, bool& opened);

// When no adapter was found: one line on what got in the way and what to do
// about it ("cannot list /dev: Permission denied", or a HID node that could
// not be opened for lack of permission), or an empty string when nothing is
// known.
std::string WhyNoAdapter();

// The system's error (errno; a Win32 error code on Windows) sorted for the
// table of causes, and in the system's words.
common::ErrorKind KindOfError(int error);
std::string TextOfError(int error);

}  // namespace kovra::tool

#endif
