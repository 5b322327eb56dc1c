// SPDX-License-Identifier: MIT
// One instance of the library's API: an adapter record on a platform. The
// exported C functions forward to one process-wide instance; tests make as
// many as they like, each on its own platform.
#ifndef KOVRA_LIBRARY_H
#define KOVRA_LIBRARY_H

#include <cstdint>

#include "link/adapter_record.h"
#include "link/hid_platform.h"

namespace kovra {

class Library {
public:
    explicit Library(HidPlatform& platform) noexcept : platform_(platform) {}
    // Unload: releases whatever is still held, sending nothing.
    ~Library() { Close(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Open() noexcept;
    void Close() noexcept;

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

    const AdapterRecord& record() const noexcept { return record_; }
    AdapterRecord& record() noexcept { return record_; }

private:
    HidPlatform& platform_;
    AdapterRecord record_;
};

// Releases what the exported functions' instance holds, if it was made,
// sending nothing; for the loader's unload notification. The instance's own
// destructor then finds nothing left to release.
void ReleaseInstance() noexcept;

}  // namespace kovra

#endif
