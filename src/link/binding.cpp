// SPDX-License-Identifier: MIT
#include "link/binding.h"

#include "link/report_exchange.h"

namespace kovra {
namespace {

// Resetting the field to kNoHandle makes a repeated call do nothing, which keeps to one ReleaseSet
// per set.
void ReleaseInterfaces(AdapterRecord& record, HidPlatform& platform) noexcept {
    if (record.interfaces == kNoHandle) return;
    platform.ReleaseSet(record.interfaces);
    record.interfaces = kNoHandle;
}

}  // namespace

bool OpenAdapter(AdapterRecord& record, HidPlatform& platform, Failure* failure) noexcept {
    bool bound = false;
    ReleaseInterfaces(record, platform);
    record.interfaces = platform.CreateSet();
    if (record.interfaces == kNoHandle) {
        if (failure != nullptr) *failure = {FailedStep::kListInterfaces, platform.LastError()};
        return false;
    }

    int refused = 0;  // the error of the last open refused
    Failure fetch;
    ScanInterfaces(platform, record.interfaces, [&](const ScannedInterface& seen) noexcept {
        // Read at once, before a later platform call can replace the error. If one interface
        // refuses with 13 and the rest open without matching, the failure reports 13.
        if (seen.device == kNoHandle) refused = platform.LastError();
        if (!seen.is_adapter) return false;
        // With adapters at indexes 3 and 7, the first is bound, then closed here when the second
        // takes its place.
        if (record.adapter != kNoHandle) platform.Close(record.adapter);
        record.adapter = seen.device;
        platform.MarkBound(record.adapter);
        // A failed fetch leaves the shadow as it was; the adapter stays bound.
        fetch = {};
        (void)FetchState(record, platform, record.shadow, &fetch);
        bound = true;
        return true;
    });
    if (failure != nullptr) {
        // Judged by this scan alone: an adapter still bound from an earlier call does not prevent
        // kNoAdapter.
        if (!bound)
            *failure = {FailedStep::kNoAdapter, refused};
        else if (fetch.step != FailedStep::kNone)
            *failure = fetch;
    }
    return bound;
}

// Can be repeated, as when the destructor runs after an explicit close, since both handles are
// reset once released.
void CloseAdapter(AdapterRecord& record, HidPlatform& platform) noexcept {
    if (record.adapter != kNoHandle) {
        platform.Close(record.adapter);
        record.adapter = kNoHandle;
    }
    ReleaseInterfaces(record, platform);
}

}  // namespace kovra
