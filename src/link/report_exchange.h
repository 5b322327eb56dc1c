// SPDX-License-Identifier: MIT
// Carrying the state byte to and from the bound adapter in two-byte reports.
#ifndef KOVRA_LINK_REPORT_EXCHANGE_H
#define KOVRA_LINK_REPORT_EXCHANGE_H

#include <cstdint>

#include "link/adapter_record.h"
#include "link/failure.h"
#include "link/hid_platform.h"

namespace kovra {

// The wait between the two reads of a fetch: the adapter needs it to report
// the state it was last sent.
constexpr unsigned kFetchSettleMs = 300;

// Writes 0x00 and state in one output report. Returns false when no adapter
// is bound or the write failed, and then says why in failure when given.
bool SendState(const AdapterRecord& record, HidPlatform& platform, std::uint8_t state,
               Failure* failure = nullptr) noexcept;

// Reads a report, waits kFetchSettleMs, reads again, and stores byte 1 of the
// second report, or of the first when the second read failed. Returns false,
// at once and without writing state, when no adapter is bound or the first
// read failed, and then says why in failure when given.
bool FetchState(const AdapterRecord& record, HidPlatform& platform, std::uint8_t& state,
                Failure* failure = nullptr) noexcept;

}  // namespace kovra

#endif
