// SPDX-License-Identifier: MIT
#include "link/report_exchange.h"

namespace kovra {
namespace {

bool Failed(Failure* failure, FailedStep step, int error) noexcept {
    if (failure != nullptr) *failure = {step, error};
    return false;
}

}  // namespace

bool SendState(const AdapterRecord& record, HidPlatform& platform, std::uint8_t state,
               Failure* failure) noexcept {
    if (record.adapter == kNoHandle) return Failed(failure, FailedStep::kNotBound, 0);
    const Report report = {0x00, state};
    if (platform.WriteReport(record.adapter, report)) return true;
    return Failed(failure, FailedStep::kWrite, platform.LastError());
}

bool FetchState(const AdapterRecord& record, HidPlatform& platform, std::uint8_t& state,
                Failure* failure) noexcept {
    if (record.adapter == kNoHandle) return Failed(failure, FailedStep::kNotBound, 0);
    Report report = {0, 0};
    if (!platform.ReadReport(record.adapter, report)) {
        return Failed(failure, FailedStep::kRead, platform.LastError());
    }
    platform.Sleep(kFetchSettleMs);
    // A failed second read leaves the first report in the buffer.
    (void)platform.ReadReport(record.adapter, report);
    state = report[1];
    return true;
}

}  // namespace kovra
