// SPDX-License-Identifier: MIT
// The command and status calls, on a record and a platform given by the
// caller so that any number of independent instances can exist.
#ifndef KOVRA_CONTROL_GUIDE_CONTROL_H
#define KOVRA_CONTROL_GUIDE_CONTROL_H

#include <cstdint>

#include "link/adapter_record.h"
#include "link/failure.h"
#include "link/hid_platform.h"

namespace kovra {

// The change a command makes to the shadow before sending it.
struct StateChange {
    std::uint8_t set = 0;    // bits to set
    std::uint8_t clear = 0;  // bits to clear (applied first)
};

// Applies change to the shadow, keeps it there, and sends the shadow.
// Returns whether the send succeeded; a failed send keeps the change and
// says why in failure when given.
bool RunCommand(AdapterRecord& record, HidPlatform& platform, StateChange change,
                Failure* failure = nullptr) noexcept;

// Applies the four DirectionCodes and the LedCode in that order and sends
// the shadow once, whether or not anything changed.
bool SetAll(AdapterRecord& record, HidPlatform& platform, std::int32_t ram, std::int32_t rap,
            std::int32_t dec_minus, std::int32_t dec_plus, std::int32_t led,
            Failure* failure = nullptr) noexcept;

// Fetches the adapter's state, makes it the shadow and writes the codes
// through the non-null pointers. On a failed fetch returns false and writes
// nothing, shadow included.
bool ReadStatus(AdapterRecord& record, HidPlatform& platform, std::int32_t* ram, std::int32_t* rap,
                std::int32_t* dec_minus, std::int32_t* dec_plus, std::int32_t* led) noexcept;

// Writes the codes of state through the non-null pointers.
void WriteCodes(std::uint8_t state, std::int32_t* ram, std::int32_t* rap, std::int32_t* dec_minus,
                std::int32_t* dec_plus, std::int32_t* led) noexcept;

}  // namespace kovra

#endif
