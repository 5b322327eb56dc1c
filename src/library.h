// SPDX-License-Identifier: MIT
// One instance of the library's API: an adapter record on a platform. The
// exported C functions forward to one process-wide instance; tests make as
// many as they like, each on its own platform.
//
// Threads: any of the calls may come from any thread, at the same time as
// any other. Open and Close run alone: they wait for the calls under way and
// the others wait for them. Commands run one at a time, each making its
// report from the shadow as the command before left it, and sending it
// before the next begins. A status call holds nothing a command needs while
// it reads and waits, so commands go on beside it; it makes its byte the
// shadow only if no command was sent while it fetched (the shadow is then
// newer than the byte).
#ifndef KOVRA_LIBRARY_H
#define KOVRA_LIBRARY_H

#include <cstdint>

#include "control/guide_control.h"
#include "link/adapter_record.h"
#include "link/failure.h"
#include "link/hid_platform.h"
#include "lock.h"

namespace kovra {

class Library {
public:
    explicit Library(HidPlatform& platform) noexcept : platform_(platform) {}
    // Unload: releases whatever is still held, sending nothing.
    ~Library() { Close(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Forgets the last failure first: after a true result, LastFailure()
    // says kRead when the adapter was bound but its state could not be read.
    bool Open() noexcept;
    void Close() noexcept;
    // Close, unless another thread is inside a call: for the loader's unload
    // notification, when other threads may have ended while holding the
    // lock. Returns whether it closed.
    bool TryClose() noexcept;

    bool Reset() noexcept;
    bool RAMAssert() noexcept;
    bool RAMDeassert() noexcept;
    bool RAPAssert() noexcept;
    bool RAPDeassert() noexcept;
    bool DecMAssert() noexcept;
    bool DecMDeassert() noexcept;
    bool DecPAssert() noexcept;
    bool DecPDeassert() noexcept;
    bool AllDirDeassert() noexcept;
    bool LEDOn() noexcept;
    bool LEDOff() noexcept;
    bool LEDRed() noexcept;
    bool LEDGreen() noexcept;
    bool SetAll(std::int32_t ram, std::int32_t rap, std::int32_t dec_minus, std::int32_t dec_plus,
                std::int32_t led) noexcept;

    bool RAMStatus(std::int32_t* ram) noexcept;
    bool RAPStatus(std::int32_t* rap) noexcept;
    bool DecMStatus(std::int32_t* dec_minus) noexcept;
    bool DecPStatus(std::int32_t* dec_plus) noexcept;
    bool LEDStatus(std::int32_t* led) noexcept;
    bool Status(std::int32_t* ram, std::int32_t* rap, std::int32_t* dec_minus,
                std::int32_t* dec_plus, std::int32_t* led) noexcept;

    // Why the last call that failed did, whichever thread made it: its step
    // and the system's error. kNone when nothing has failed since Open.
    Failure LastFailure() const noexcept;
    // The shadow state byte, read under the lock.
    std::uint8_t Shadow() const noexcept;

    // The record itself, without the lock: for a caller that is the only
    // thread using this instance (the tool, tests).
    const AdapterRecord& record() const noexcept { return record_; }
    AdapterRecord& record() noexcept { return record_; }

private:
    bool Command(StateChange change) noexcept;
    bool Fetch(std::int32_t* ram, std::int32_t* rap, std::int32_t* dec_minus,
               std::int32_t* dec_plus, std::int32_t* led) noexcept;
    void Fail(const Failure& failure) noexcept;

    HidPlatform& platform_;
    AdapterRecord record_;
    // Exclusive for Open and Close, which change the handles; shared for
    // every command and status call, so that no handle closes under them.
    mutable Lock binding_;
    // The shadow, the count of commands sent and the last failure; a command
    // holds it while it makes and writes its report.
    mutable Lock state_;
    unsigned long long commands_ = 0;
    Failure failure_;
};

// Releases what the exported functions' instance holds, if it was made,
// sending nothing; for the loader's unload notification. The instance's own
// destructor then finds nothing left to release. Leaves it to the system
// when another thread is inside a call.
void ReleaseInstance() noexcept;

}  // namespace kovra

#endif
