// SPDX-License-Identifier: MIT
#include "control/guide_control.h"

#include "control/state_byte.h"
#include "link/report_exchange.h"

namespace kovra {

// Commands edit the record's shadow byte and send all of it, so a change to one line carries the
// other lines and the LED along. Status reads go the other way, replacing the shadow with the
// fetched byte before decoding it.
bool RunCommand(AdapterRecord& record, HidPlatform& platform, StateChange change,
                Failure* failure) noexcept {
    // Clearing first means a bit in both masks ends up set: 0x31 with clear 0x01 and set 0x02
    // becomes 0x32.
    record.shadow = SetBits(ClearBits(record.shadow, change.clear), change.set);
    return SendState(record, platform, record.shadow, failure);
}

bool SetAll(AdapterRecord& record, HidPlatform& platform, std::int32_t ram, std::int32_t rap,
            std::int32_t dec_minus, std::int32_t dec_plus, std::int32_t led,
            Failure* failure) noexcept {
    // Starting from the shadow lets out-of-range codes and bits 6 and 7 keep their current values.
    std::uint8_t state = record.shadow;
    state = ApplyDirection(state, kRaMinus, ram);
    state = ApplyDirection(state, kRaPlus, rap);
    state = ApplyDirection(state, kDecMinus, dec_minus);
    state = ApplyDirection(state, kDecPlus, dec_plus);
    state = ApplyLed(state, led);
    record.shadow = state;
    return SendState(record, platform, record.shadow, failure);
}

bool ReadStatus(AdapterRecord& record, HidPlatform& platform, std::int32_t* ram, std::int32_t* rap,
                std::int32_t* dec_minus, std::int32_t* dec_plus, std::int32_t* led) noexcept {
    std::uint8_t state = 0;
    if (!FetchState(record, platform, state)) return false;
    // Later commands build on this byte, so they preserve what the adapter reported.
    record.shadow = state;
    WriteCodes(state, ram, rap, dec_minus, dec_plus, led);
    return true;
}

void WriteCodes(std::uint8_t state, std::int32_t* ram, std::int32_t* rap, std::int32_t* dec_minus,
                std::int32_t* dec_plus, std::int32_t* led) noexcept {
    if (ram != nullptr) *ram = DecodeDirection(state, kRaMinus);
    if (rap != nullptr) *rap = DecodeDirection(state, kRaPlus);
    if (dec_minus != nullptr) *dec_minus = DecodeDirection(state, kDecMinus);
    if (dec_plus != nullptr) *dec_plus = DecodeDirection(state, kDecPlus);
    // For example, 0x22 gives 1 + (0x20 >> 4) = 3, lit green.
    if (led != nullptr) *led = DecodeLed(state);
}

}  // namespace kovra
