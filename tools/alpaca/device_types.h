// SPDX-License-Identifier: MIT
// The plain types that the Telescope and the HTTP side share: ASCOM's error
// numbers, a member's outcome, the record of a pulse and the snapshot of the
// device that the mount thread publishes. Nothing here reaches the library,
// so the envelope, the log and the setup page need only this.
#ifndef KOVRA_TOOLS_ALPACA_DEVICE_TYPES_H
#define KOVRA_TOOLS_ALPACA_DEVICE_TYPES_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "control/state_byte.h"

namespace kovra::alpaca {

using Clock = std::chrono::steady_clock;

// ASCOM error numbers this device answers with.
constexpr int kNotImplemented = 0x400;
constexpr int kInvalidValue = 0x401;
constexpr int kNotConnected = 0x407;
constexpr int kInvalidOperation = 0x40B;
constexpr int kActionNotImplemented = 0x40C;
constexpr int kAdapterFailed = 0x500;  // the adapter stopped taking commands, or went
constexpr int kNoAdapter = 0x501;      // Connect found no adapter

// An ASCOM member's outcome: error 0 is success; value is the answer of the
// members that have one (Action).
struct Outcome {
    int error = 0;
    std::string message;
    std::string value;

    bool ok() const { return error == 0; }
};

// A client as the device counts its connections: "ClientID 7", or the
// address and port of the connection of a client that sends no ClientID.
using ClientKey = std::string;

// The guide line of each direction, by ASCOM's number.
constexpr std::uint8_t kLineMasks[] = {kDecPlus, kDecMinus, kRaPlus, kRaMinus};

// A pulse as this device ran it: the length asked for, and the line's time
// from its assert to its release (or to the pulse that replaced it on its
// axis, or to the moment the adapter was found gone).
struct PulseRecord {
    int direction = 0;  // ASCOM's number
    int asked_ms = 0;
    Clock::time_point start{};
    std::optional<Clock::time_point> end;  // none while it runs
    std::uint64_t serial = 0;              // from 1
};
constexpr std::size_t kPulsesKept = 10;
// The place in a ring of kPulsesKept of the pulse with serial number serial.
constexpr std::size_t PulseSlot(std::uint64_t serial) {
    return static_cast<std::size_t>((serial - 1) % kPulsesKept);
}

// What the HTTP side may know without asking: published by the mount thread
// after every change.
struct DeviceSnapshot {
    bool connected = false;  // the adapter is bound, for at least one client
    bool connecting = false;
    std::uint8_t state_byte = 0;  // the state byte as last sent or fetched
    bool guiding = false;         // a pulse is running
    int clients = 0;              // the clients connected
    // A failure the next IsPulseGuiding (or Connecting) read reports, once:
    // its serial number (0 for none, else from 1, new for each failure) and text.
    std::uint64_t guiding_failure = 0;
    std::string guiding_failure_text;
    std::uint64_t connect_failure = 0;
    std::string connect_failure_text;
    // The last pulses, at pulse_count % kPulsesKept the next one's place.
    std::array<PulseRecord, kPulsesKept> pulses{};
    std::uint64_t pulse_count = 0;
};

}  // namespace kovra::alpaca

#endif
