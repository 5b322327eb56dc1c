// SPDX-License-Identifier: MIT
#include "vm/test_adapter.h"

#include "vm/gadget_device.h"
#include "vm/uhid_device.h"

namespace kovra::vm {

const char* RigName(Rig rig) { return rig == Rig::kUhid ? "Uhid" : "Gadget"; }

const char* SkipReason(Rig rig) {
    return rig == Rig::kUhid ? uhid::SkipReason() : gadget::SkipReason();
}

std::unique_ptr<TestAdapter> MakeAdapter(Rig rig, const DeviceOptions& options) {
    if (rig == Rig::kUhid) return std::make_unique<uhid::UhidDevice>(options);
    return std::make_unique<gadget::GadgetDevice>(options);
}

}  // namespace kovra::vm
