// SPDX-License-Identifier: MIT
// The one seam between the library and a platform's HID services. Everything
// above it (the protocol, the scan, the commands) is written once against
// this table; each backend implements it in one file.
//
// No member throws, prints or starts a thread. Handles are opaque values that
// only the backend that made them interprets; kNoHandle is never valid.
//
// Threads: the library calls ReadReport, WriteReport, Sleep and LastError on
// one device from several threads at once (a status call's reads beside a
// command's write; never two writes at once); every other member only while
// no other member runs on the same platform.
#ifndef KOVRA_LINK_HID_PLATFORM_H
#define KOVRA_LINK_HID_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kovra {

// An opaque platform handle: a file descriptor, a Windows HANDLE or a set
// object, as the backend chooses. kNoHandle is never a valid one.
using PlatformHandle = std::intptr_t;
constexpr PlatformHandle kNoHandle = -1;

// Report lengths include the leading report-number byte.
constexpr int kReportSize = 2;
using Report = std::uint8_t[kReportSize];

// Room for a device path and the NUL that ends it. Linux's PATH_MAX: longer
// paths cannot be opened there, and Windows' HID interface paths are a few
// hundred characters at most. Held in place, so that the scan keeps the path
// it is at without allocating.
constexpr std::size_t kPathRoom = 4096;
using PathBuffer = char[kPathRoom];

// Copies the length characters at text, and an ending NUL, into path.
// Returns false, leaving path empty, when they do not fit.
inline bool CopyPath(const char* text, std::size_t length, PathBuffer& path) noexcept {
    if (length >= kPathRoom) {
        path[0] = '\0';
        return false;
    }
    std::memcpy(path, text, length);
    path[length] = '\0';
    return true;
}
inline bool CopyPath(const char* text, PathBuffer& path) noexcept {
    return CopyPath(text, std::strlen(text), path);
}

struct DeviceIds {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

class HidPlatform {
public:
    virtual ~HidPlatform() = default;

    // Creates the set of HID interfaces present now. Returns its handle, or
    // kNoHandle when it cannot be created. The set stays as it was made
    // until ReleaseSet, whatever is plugged in or out meanwhile.
    virtual PlatformHandle CreateSet() noexcept = 0;

    // Releases a set made by CreateSet. Called once per set.
    virtual void ReleaseSet(PlatformHandle set) noexcept = 0;

    // Stores the device path of the interface at index in path, ended by a
    // NUL. Returns false when the set has no interface there or its path
    // cannot be had or does not fit; path is then unspecified. Any buffer it
    // needs is released on return.
    virtual bool InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept = 0;

    // Opens path (ended by a NUL) for reading and writing, shared with other
    // openers for both. Returns the device handle, or kNoHandle when the
    // device refuses. Not bounded by the library on any system: it takes as
    // long as the system's open of the device does.
    virtual PlatformHandle Open(const char* path) noexcept = 0;

    // Stores the device's USB vendor and product IDs. Returns false when they
    // cannot be read; ids is then not written.
    virtual bool Attributes(PlatformHandle device, DeviceIds& ids) noexcept = 0;

    // Writes the output report as it stands, in one write. Returns true when
    // the platform accepted it. How long it may wait is the backend's: the
    // Win32 backend gives up after its I/O bound (1000 ms); on Linux a hidraw
    // write is bounded by the kernel's USB time-out for the output transfer,
    // not by the library.
    virtual bool WriteReport(PlatformHandle device, const Report& report) noexcept = 0;

    // Reads the newest input report into report: byte 0 the report number,
    // byte 1 the data. The system queues the reports a device sends on each
    // open handle; this takes every report queued now, without waiting, and
    // keeps the last. With none queued it waits, up to the backend's read
    // bound, for the next one. Where the system drops the newest report of a
    // full queue and the queue may have been full, the last one queued may
    // itself be old: it then waits, up to the bound, for the next report and
    // keeps that one, else the last one queued. Returns false when no report
    // came within the bound or a read failed; report is then left as it was.
    //
    // Written once, in link (hid_platform.cpp), over TakeReport and
    // QueueDropsNewestAt: a backend gives those two and leaves this alone.
    // Test doubles that model the whole contract may replace it.
    virtual bool ReadReport(PlatformHandle device, Report& report) noexcept;

    // One input report, the oldest queued on the handle, into report (byte 0
    // the report number, byte 1 the data; a longer report cut to two bytes,
    // an unnumbered one given report number 0). wait false: only a report
    // queued now, never waiting. wait true: waits up to the backend's read
    // bound for one. kNone when there was none (for a wait, LastError then
    // gives the time-out error); kFailed when a read failed (the device is
    // gone). report is written only for kReport. ReadReport waits in its
    // first take only, so that where a read must be begun to be asked (an
    // overlapped read on Windows) the one begun is the wait. The default
    // fails: a platform gives this or replaces ReadReport.
    enum class Take { kReport, kNone, kFailed };
    virtual Take TakeReport(PlatformHandle device, Report& report, bool wait) noexcept;

    // How many reports the system queues on a handle when it drops the
    // newest report of a full queue (the Linux kernel's hidraw: 63); 0 when
    // it drops the oldest, or keeps no queue.
    virtual int QueueDropsNewestAt() const noexcept { return 0; }

    // Marks device, an open adapter that binding has just made the bound one,
    // as held by this process, so that other programs on the machine can see
    // that a host has the adapter. Never refuses, never waits and changes
    // nothing about the device: a mark that cannot be made is left out. The
    // mark goes with the device when it is closed. Backends without a way to
    // mark a device do nothing.
    virtual void MarkBound(PlatformHandle device) noexcept { (void)device; }

    // Closes a device handle made by Open. Called once per handle.
    virtual void Close(PlatformHandle device) noexcept = 0;

    // Suspends the calling thread for at least milliseconds.
    virtual void Sleep(unsigned milliseconds) noexcept = 0;

    // The system's error for the member that last returned a failure on the
    // calling thread (errno, or GetLastError on Windows), read straight after
    // it: 0 when the backend has none to give. A read that no report came to
    // within its bound gives the system's time-out error (ETIMEDOUT,
    // ERROR_TIMEOUT).
    virtual int LastError() const noexcept { return 0; }
};

// The backend of this build's exported library, made on first use. Each
// backend file defines it; the build links exactly one of them.
HidPlatform& DefaultPlatform() noexcept;

}  // namespace kovra

#endif
