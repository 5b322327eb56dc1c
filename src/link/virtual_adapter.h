// SPDX-License-Identifier: MIT
// An adapter that lives in the process: one present HID interface with the
// adapter's IDs, which keeps the state byte it was last sent (all eight bits)
// and reports it back in two-byte input reports. The kovra tool runs on it
// with --virtual and in its demo; it is not the exported library's backend.
//
// It can keep a record file so that several processes, one after the other,
// see one adapter: each output report it accepts is appended as a line
// "00 xx", and a new adapter on the file starts from the last line.
#ifndef KOVRA_LINK_VIRTUAL_ADAPTER_H
#define KOVRA_LINK_VIRTUAL_ADAPTER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "link/hid_platform.h"

namespace kovra {

// What the adapter saw: a report written to it, a report it gave, or a
// sleep of the caller's thread.
struct VirtualEvent {
    enum class Kind { kWrite, kRead, kSleep };
    Kind kind = Kind::kWrite;
    std::uint8_t report[kReportSize] = {0, 0};  // kWrite, kRead
    unsigned milliseconds = 0;                  // kSleep
};

class VirtualAdapter final : public HidPlatform {
public:
    // The device path of the one interface.
    static constexpr const char* kPath = "virtual:0";

    // real_time: Sleep suspends the thread; otherwise it only adds to
    // slept_ms(), so that tests need not wait.
    explicit VirtualAdapter(std::uint8_t state = 0, bool real_time = true) noexcept;

    // Starts from the last report in recorded, the end of the file at path as
    // the caller read it (empty when the file is missing), and records every
    // accepted write to path from now on. recorded may begin inside a line
    // when partial (the caller read only the file's end): that first piece is
    // passed over. Returns false, changing nothing, when a line is not a
    // report; error then says why. The adapter never reads the file itself:
    // the caller bounds the read, in size and time.
    bool UseRecord(const std::string& path, const std::string& recorded, bool partial,
                   std::string& error);

    // Called after each write, read and sleep; it must not throw.
    void SetObserver(std::function<void(const VirtualEvent&)> observer);

    std::uint8_t state() const noexcept { return state_; }
    unsigned long long slept_ms() const noexcept { return slept_ms_; }
    int open_handles() const noexcept { return open_handles_; }

    PlatformHandle CreateSet() noexcept override;
    void ReleaseSet(PlatformHandle set) noexcept override;
    bool InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept override;
    PlatformHandle Open(const char* path) noexcept override;
    bool Attributes(PlatformHandle device, DeviceIds& ids) noexcept override;
    // Accepts an unnumbered report (byte 0 is 0) and keeps byte 1. Fails when
    // the record file cannot be written: the byte is then not kept either.
    bool WriteReport(PlatformHandle device, const Report& report) noexcept override;
    // Keeps no queue: a report of its state is there whenever one is waited
    // for, and none is ever queued.
    Take TakeReport(PlatformHandle device, Report& report, bool wait) noexcept override;
    void Close(PlatformHandle device) noexcept override;
    void Sleep(unsigned milliseconds) noexcept override;
    // The errno of the record file's write that failed last, or EIO for a
    // report refused.
    int LastError() const noexcept override { return last_error_; }

private:
    bool IsOpen(PlatformHandle device) const noexcept;
    void Notify(VirtualEvent::Kind kind, const Report& report,
                unsigned milliseconds) const noexcept;

    // Atomic: a status call's reads and sleeps run beside a command's write.
    std::atomic<std::uint8_t> state_;
    bool real_time_;
    std::string record_path_;
    std::function<void(const VirtualEvent&)> observer_;
    std::atomic<unsigned long long> slept_ms_{0};
    std::atomic<int> last_error_{0};
    int open_handles_ = 0;
    std::uint32_t open_mask_ = 0;  // one bit per live device handle
    int live_sets_ = 0;
};

}  // namespace kovra

#endif
