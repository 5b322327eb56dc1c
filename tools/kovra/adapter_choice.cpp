// SPDX-License-Identifier: MIT
#include "kovra/adapter_choice.h"

#include <cstdlib>

namespace kovra::tool {

HidPlatform* AdapterChoice::Choose(bool use_virtual, bool lock, std::string& error) {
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
    if (!lock) return &RealAdapterPlatform();
    lock_.emplace();
    if (!lock_->Held()) {
        error = lock_->Refusal();
        return nullptr;
    }
    return &RealAdapterPlatform();
}

}  // namespace kovra::tool
