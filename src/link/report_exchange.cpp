// SPDX-License-Identifier: MIT
#include "link/report_exchange.h"

namespace kovra {

bool SendState(const AdapterRecord& record, HidPlatform& platform, std::uint8_t state) noexcept {
    if (record.adapter == kNoHandle) return false;
    const Report report = {0x00, state};
    return platform.WriteReport(record.adapter, report);
}

bool FetchState(const AdapterRecord& record, HidPlatform& platform, std::uint8_t& state) noexcept {
    if (record.adapter == kNoHandle) return false;
    Report report = {0, 0};
    if (!platform.ReadReport(record.adapter, report)) return false;
    platform.Sleep(kFetchSettleMs);
    // A failed second read leaves the first report in the buffer.
    (void)platform.ReadReport(record.adapter, report);
    state = report[1];
    return true;
}

}  // namespace kovra
