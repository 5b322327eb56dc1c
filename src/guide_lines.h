// SPDX-License-Identifier: MIT
// The four guide lines and the LED settings as callers of a Library name and
// drive them: for each line its bit in the state byte, its assert and
// deassert calls and its names; for each LED word its call; and the one
// vocabulary of their states. Those who show them (the tool, the Alpaca
// Telescope, its setup page and log, the manuals) take these words and add
// only words of their own.
#ifndef KOVRA_GUIDE_LINES_H
#define KOVRA_GUIDE_LINES_H

#include <cstdint>
#include <string>

#include "control/state_byte.h"
#include "library.h"

namespace kovra {

using LibraryCall = bool (Library::*)() noexcept;

struct GuideLine {
    std::uint8_t mask;  // its bit in the state byte
    LibraryCall assert_line;
    LibraryCall deassert_line;
    const char* name;       // ra-, ra+, dec-, dec+
    const char* direction;  // west, east, south, north
};

// In the library's order: RA minus, RA plus, Dec minus, Dec plus.
inline constexpr GuideLine kGuideLines[4] = {
    {kRaMinus, &Library::RAMAssert, &Library::RAMDeassert, "ra-", "west"},
    {kRaPlus, &Library::RAPAssert, &Library::RAPDeassert, "ra+", "east"},
    {kDecMinus, &Library::DecMAssert, &Library::DecMDeassert, "dec-", "south"},
    {kDecPlus, &Library::DecPAssert, &Library::DecPDeassert, "dec+", "north"},
};

// The line whose bit mask is, or null for any other mask: none, several
// lines' bits, or a bit of no line.
constexpr const GuideLine* LineOfMask(std::uint8_t mask) {
    for (const GuideLine& line : kGuideLines) {
        if (line.mask == mask) return &line;
    }
    return nullptr;
}

// The line named word (a name or a direction, in lower case), or null.
inline const GuideLine* LineNamed(const std::string& word) {
    for (const GuideLine& line : kGuideLines) {
        if (word == line.name || word == line.direction) return &line;
    }
    return nullptr;
}

struct LedSetting {
    const char* word;  // on, off, red, green
    LibraryCall call;
};

inline constexpr LedSetting kLedSettings[4] = {
    {"on", &Library::LEDOn},
    {"off", &Library::LEDOff},
    {"red", &Library::LEDRed},
    {"green", &Library::LEDGreen},
};

// The setting named word (in lower case), or null.
inline const LedSetting* LedSettingNamed(const std::string& word) {
    for (const LedSetting& setting : kLedSettings) {
        if (word == setting.word) return &setting;
    }
    return nullptr;
}

// A line's state in words: "asserted" (its bit set) or "deasserted".
constexpr const char* LineStateWord(bool asserted) { return asserted ? "asserted" : "deasserted"; }

// The LED field of a state byte in words: "lit red", "lit green",
// "off (red selected)" or "off (green selected)".
constexpr const char* LedStateWords(std::uint8_t state) {
    const bool red = (state & kLedRed) != 0;
    if ((state & kLedLit) == 0) return red ? "off (red selected)" : "off (green selected)";
    return red ? "lit red" : "lit green";
}

}  // namespace kovra

#endif
