// Finding the adapter among the HID interfaces, binding it into the record,
// and releasing it.
#ifndef KOVRA_LINK_BINDING_H
#define KOVRA_LINK_BINDING_H

#include <cstdint>

#include "control/adapter_record.h"
#include "link/hid_platform.h"

namespace kovra {

constexpr std::uint16_t kAdapterVendor = 0x134A;
constexpr std::uint16_t kAdapterProduct = 0x9020;
constexpr int kScanLimit = 45;  // interfaces 0 to 44 are looked at, no more

// Replaces the record's interface set with a new one and looks at each of its
// first kScanLimit interfaces, to the end even after a match. Each adapter
// found replaces the one bound before (whose handle is closed) and its state
// is fetched into the shadow; a failed fetch leaves the shadow and the
// binding as they are. Returns true when this call bound an adapter; an
// adapter bound earlier stays bound when none is found.
bool OpenAdapter(AdapterRecord& record, HidPlatform& platform) noexcept;

// Closes the adapter handle and releases the interface set, each only if
// held. Sends nothing; the shadow keeps its value.
void CloseAdapter(AdapterRecord& record, HidPlatform& platform) noexcept;

}  // namespace kovra

#endif
