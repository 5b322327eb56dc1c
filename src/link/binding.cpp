#include "link/binding.h"

#include <string>

#include "link/report_exchange.h"

namespace kovra {
namespace {

void ReleaseInterfaces(AdapterRecord& record, HidPlatform& platform) noexcept {
    if (record.interfaces == kNoHandle) return;
    platform.ReleaseSet(record.interfaces);
    record.interfaces = kNoHandle;
}

}  // namespace

bool OpenAdapter(AdapterRecord& record, HidPlatform& platform) noexcept {
    bool bound = false;
    ReleaseInterfaces(record, platform);
    record.interfaces = platform.CreateSet();
    if (record.interfaces == kNoHandle) return false;

    std::string path;
    for (int index = 0; index < kScanLimit; ++index) {
        if (!platform.InterfacePath(record.interfaces, index, path)) continue;
        const PlatformHandle device = platform.Open(path);
        if (device == kNoHandle) continue;  // refuses read and write access
        DeviceIds ids;
        if (!platform.Attributes(device, ids) || ids.vendor != kAdapterVendor ||
            ids.product != kAdapterProduct) {
            platform.Close(device);
            continue;
        }
        if (record.adapter != kNoHandle) platform.Close(record.adapter);
        record.adapter = device;
        // A failed fetch leaves the shadow as it was; the adapter stays bound.
        (void)FetchState(record, platform, record.state);
        bound = true;
    }
    return bound;
}

void CloseAdapter(AdapterRecord& record, HidPlatform& platform) noexcept {
    if (record.adapter != kNoHandle) {
        platform.Close(record.adapter);
        record.adapter = kNoHandle;
    }
    ReleaseInterfaces(record, platform);
}

}  // namespace kovra
