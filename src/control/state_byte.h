// SPDX-License-Identifier: MIT
// The layout of the state byte and the codes through which callers name the
// state of a line or of the LED.
#ifndef KOVRA_CONTROL_STATE_BYTE_H
#define KOVRA_CONTROL_STATE_BYTE_H

#include <cstdint>

namespace kovra {

constexpr std::uint8_t kRaMinus = 0x01;
constexpr std::uint8_t kRaPlus = 0x02;
constexpr std::uint8_t kDecMinus = 0x04;
constexpr std::uint8_t kDecPlus = 0x08;
constexpr std::uint8_t kLineField = 0x0F;  // the four guide lines
constexpr std::uint8_t kLedRed = 0x10;     // colour: set red, clear green
constexpr std::uint8_t kLedLit = 0x20;
constexpr std::uint8_t kLedField = kLedRed | kLedLit;
constexpr std::uint8_t kResetState = kLedField;  // lit red, all lines deasserted
// Bits 6 and 7: no line or LED; kept and reported back as they were sent.
constexpr std::uint8_t kSpareBits = static_cast<std::uint8_t>(~(kLineField | kLedField));

// DirectionCode values.
constexpr std::int32_t kDeasserted = 1;
constexpr std::int32_t kAsserted = 2;

// LedCode values run 1 to 4 over the LED field 0x00, 0x10, 0x20, 0x30.
constexpr std::int32_t kLedCodeFirst = 1;
constexpr std::int32_t kLedCodeLast = 4;

constexpr std::uint8_t SetBits(std::uint8_t state, std::uint8_t mask) {
    return static_cast<std::uint8_t>(state | mask);
}

constexpr std::uint8_t ClearBits(std::uint8_t state, std::uint8_t mask) {
    return static_cast<std::uint8_t>(state & ~mask);
}

// 1 clears the line, 2 sets it, anything else leaves it.
constexpr std::uint8_t ApplyDirection(std::uint8_t state, std::uint8_t mask, std::int32_t code) {
    if (code == kDeasserted) return ClearBits(state, mask);
    if (code == kAsserted) return SetBits(state, mask);
    return state;
}

// 1 to 4 replace the LED field; anything else leaves it.
constexpr std::uint8_t ApplyLed(std::uint8_t state, std::int32_t code) {
    if (code < kLedCodeFirst || code > kLedCodeLast) return state;
    const auto field = static_cast<std::uint8_t>((code - kLedCodeFirst) << 4);
    return SetBits(ClearBits(state, kLedField), field);
}

constexpr std::int32_t DecodeDirection(std::uint8_t state, std::uint8_t mask) {
    return (state & mask) == 0 ? kDeasserted : kAsserted;
}

constexpr std::int32_t DecodeLed(std::uint8_t state) {
    return kLedCodeFirst + ((state & kLedField) >> 4);
}

}  // namespace kovra

#endif
