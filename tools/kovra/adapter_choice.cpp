// SPDX-License-Identifier: MIT
#include "kovra/adapter_choice.h"

#include <cstdlib>

#include "link/adapter_ids.h"

namespace kovra::tool {
namespace {

// How much of the record's end is read: the adapter starts from its last
// line, and a line is six bytes.
constexpr std::size_t kRecordReadLimit = 4096;

}  // namespace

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
        if (file == nullptr || *file == '\0') return &*virtual_;
        std::string recorded;
        bool partial = false;
        bool missing = false;
        std::string why;
        if (!ReadUserFile(file, kRecordReadLimit, recorded, partial, missing, why)) {
            common::FailureFacts facts;
            facts.doing = common::Doing::kVirtualFile;
            facts.path = file;
            facts.error_text = why;
            error = common::Explain(facts);
            return nullptr;
        }
        if (!virtual_->UseRecord(file, recorded, partial, why)) {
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
