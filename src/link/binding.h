// SPDX-License-Identifier: MIT
// Finding the adapter among the HID interfaces, binding it into the record,
// and releasing it.
#ifndef KOVRA_LINK_BINDING_H
#define KOVRA_LINK_BINDING_H

#include <cstdint>

#include "link/adapter_ids.h"
#include "link/adapter_record.h"
#include "link/failure.h"
#include "link/hid_platform.h"

namespace kovra {

constexpr int kScanLimit = 45;  // interfaces 0 to 44 are looked at, no more

// What the scan saw at one index of an interface set.
struct ScannedInterface {
    int index = 0;
    const char* path = nullptr;         // ended by a NUL; valid during the visit only
    PlatformHandle device = kNoHandle;  // kNoHandle when the interface would not open
    bool has_ids = false;               // Attributes read the IDs
    DeviceIds ids;
    bool is_adapter = false;  // the adapter's vendor and product
};

// The scan: looks at the first kScanLimit interfaces of set in order, to the
// end, skipping indexes without a path; opens each and reads its IDs. Calls
// visit(const ScannedInterface&) for each, which returns true when it takes
// over the device handle and false to have it closed here, at once.
template <typename Visitor>
void ScanInterfaces(HidPlatform& platform, PlatformHandle set, Visitor&& visit) {
    PathBuffer path;
    for (int index = 0; index < kScanLimit; ++index) {
        if (!platform.InterfacePath(set, index, path)) continue;
        ScannedInterface seen;
        seen.index = index;
        seen.path = path;
        seen.device = platform.Open(path);  // kNoHandle: refuses read and write access
        if (seen.device != kNoHandle) {
            seen.has_ids = platform.Attributes(seen.device, seen.ids);
            seen.is_adapter = seen.has_ids && seen.ids.vendor == kAdapterVendor &&
                              seen.ids.product == kAdapterProduct;
        }
        const bool kept = visit(static_cast<const ScannedInterface&>(seen));
        if (seen.device != kNoHandle && !kept) platform.Close(seen.device);
    }
}

// Replaces the record's interface set with a new one and looks at each of its
// first kScanLimit interfaces, to the end even after a match. Each adapter
// found replaces the one bound before (whose handle is closed) and its state
// is fetched into the shadow; a failed fetch leaves the shadow and the
// binding as they are. Returns true when this call bound an adapter; an
// adapter bound earlier stays bound when none is found.
// failure, when given, says why none was bound (the set could not be made;
// no adapter, with the error of the last open refused), or that the fetch of
// the adapter bound last failed; it is left alone when nothing failed.
bool OpenAdapter(AdapterRecord& record, HidPlatform& platform, Failure* failure = nullptr) noexcept;

// Closes the adapter handle and releases the interface set, each only if
// held. Sends nothing; the shadow keeps its value.
void CloseAdapter(AdapterRecord& record, HidPlatform& platform) noexcept;

}  // namespace kovra

#endif
