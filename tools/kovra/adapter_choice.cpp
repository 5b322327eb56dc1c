// SPDX-License-Identifier: MIT
#include "kovra/adapter_choice.h"

#include <cstdlib>

#include "link/adapter_ids.h"

namespace kovra::tool {

bool ClaimingPlatform::Attributes(PlatformHandle device, DeviceIds& ids) noexcept {
    DeviceIds read;
    if (!real_.Attributes(device, read)) return false;
    const bool adapter = read.vendor == kAdapterVendor && read.product == kAdapterProduct;
    if (adapter) {
        try {
            refused_ = !claim_.Take(device);
        } catch (...) {  // out of memory for the message: not claimed
            refused_ = true;
        }
        if (refused_) return false;
    }
    ids = read;
    return true;
}

HidPlatform* AdapterChoice::Choose(bool use_virtual, bool claim, std::string& error) {
    if (use_virtual) {
        virtual_.emplace();
        const char* file = std::getenv("KOVRA_VIRTUAL_FILE");
        std::string why;
        if (file != nullptr && *file != '\0' && !virtual_->UseRecordFile(file, why)) {
            error = "KOVRA_VIRTUAL_FILE: " + why + "; fix the file or remove it";
            return nullptr;
        }
        return &*virtual_;
    }
    if (!claim) return &RealAdapterPlatform();
    claiming_.emplace(RealAdapterPlatform());
    return &*claiming_;
}

}  // namespace kovra::tool
