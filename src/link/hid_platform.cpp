// SPDX-License-Identifier: MIT
// The read of the newest report, written once for every backend over the
// one primitive each gives (TakeReport) and how its system's queue behaves
// when full (QueueDropsNewestAt).
#include "link/hid_platform.h"

namespace kovra {
namespace {

// A queue that drops its oldest holds no more than this many (hidapi keeps
// some 30, Windows at most 512): the drain stops here even if reports come
// as fast as it reads them.
constexpr int kDrainLimit = 1024;

}  // namespace

HidPlatform::Take HidPlatform::TakeReport(PlatformHandle, Report&, bool) noexcept {
    return Take::kFailed;
}

bool HidPlatform::ReadReport(PlatformHandle device, Report& report) noexcept {
    const int drops_newest_at = QueueDropsNewestAt();
    const int limit = drops_newest_at > 0 ? drops_newest_at : kDrainLimit;
    // Every report queued now, the last one kept; the first take waits, up to
    // the bound, when none is queued. Reads go into a copy, so that a failure
    // leaves report as it was.
    Report newest = {0, 0};
    int taken = 0;
    while (taken < limit) {
        Report next = {0, 0};
        const Take take = TakeReport(device, next, taken == 0);
        if (take == Take::kFailed) return false;
        if (take == Take::kNone) break;
        newest[0] = next[0];
        newest[1] = next[1];
        ++taken;
    }
    if (taken == 0) return false;  // none within the bound
    // As many as a queue that drops the newest holds: it may have been full
    // and dropped newer ones, so the next report is the one to have, else the
    // last one queued.
    if (drops_newest_at > 0 && taken == drops_newest_at) {
        Report next = {0, 0};
        const Take take = TakeReport(device, next, true);
        if (take == Take::kFailed) return false;
        if (take == Take::kReport) {
            newest[0] = next[0];
            newest[1] = next[1];
        }
    }
    report[0] = newest[0];
    report[1] = newest[1];
    return true;
}

}  // namespace kovra
