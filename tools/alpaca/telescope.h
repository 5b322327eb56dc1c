// SPDX-License-Identifier: MIT
// The Telescope behind `kovra serve`: a guide port that can pulse-guide and
// nothing else. It owns the guide lines through one library instance and
// keeps each axis's pulse end time; it is driven by one thread only (the
// mount thread), which passes the time in, so tests run it on a fake clock.
//
// Directions as ASCOM numbers them: North 0 (Dec+), South 1 (Dec-),
// East 2 (RA+), West 3 (RA-). The two axes pulse independently; a new pulse
// on a pulsing axis replaces the running one, releasing the opposite line
// first on a reversal, so that the two lines of one axis are never asserted
// together.
#ifndef KOVRA_TOOLS_ALPACA_TELESCOPE_H
#define KOVRA_TOOLS_ALPACA_TELESCOPE_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "control/state_byte.h"
#include "library.h"

namespace kovra::alpaca {

using Clock = std::chrono::steady_clock;

// ASCOM error numbers this device answers with.
constexpr int kNotImplemented = 0x400;
constexpr int kInvalidValue = 0x401;
constexpr int kNotConnected = 0x407;
constexpr int kInvalidOperation = 0x40B;
constexpr int kActionNotImplemented = 0x40C;
constexpr int kAdapterFailed = 0x500;  // the adapter stopped taking commands
constexpr int kNoAdapter = 0x501;      // Connect found no adapter

// An ASCOM member's outcome: error 0 is success; value is the answer of the
// members that have one (Action).
struct Outcome {
    int error = 0;
    std::string message;
    std::string value;

    bool ok() const { return error == 0; }
};

// The guide line of each direction, by ASCOM's number.
constexpr std::uint8_t kLineMasks[] = {kDecPlus, kDecMinus, kRaPlus, kRaMinus};

// A pulse as this device ran it: the length asked for, and the line's time
// from its assert to its release (or to the pulse that replaced it on its axis).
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
    bool connected = false;
    bool connecting = false;
    std::uint8_t state_byte = 0;   // the state byte as last sent or fetched
    bool guiding_failure = false;  // an IsPulseGuiding read will report a failure
    bool connect_failure = false;  // a Connecting read will report a failure
    bool guiding = false;          // a pulse is running
    // The last pulses, at pulse_count % kPulsesKept the next one's place.
    std::array<PulseRecord, kPulsesKept> pulses{};
    std::uint64_t pulse_count = 0;
};

class Telescope {
public:
    Telescope(Library& library, std::chrono::milliseconds max_pulse) noexcept;
    ~Telescope();
    Telescope(const Telescope&) = delete;
    Telescope& operator=(const Telescope&) = delete;

    // Connected=true: binds the adapter now. Idempotent. An adapter that is
    // bound with guide lines asserted (by an earlier program) has them
    // released, so that nothing moves that this device does not time.
    Outcome Connect();
    // Connect(): marks the device connecting; RunPendingConnect binds it.
    void BeginConnect();
    // Binds the adapter if BeginConnect asked for it; a failure is kept for
    // the next TakeConnecting. Returns whether there was anything to do.
    bool RunPendingConnect();
    // Connected=false and Disconnect(): releases every line, then the
    // adapter. Idempotent; a pending connect is dropped.
    Outcome Disconnect();

    // PulseGuide(direction, duration): the line is asserted when this returns
    // success. Duration 0 does nothing.
    Outcome PulseGuide(int direction, int duration_ms, Clock::time_point now);
    // AbortSlew: nothing slews, so it stops every pulse; not connected, an error.
    Outcome StopPulses();
    // Action("LED", word): on, off, red or green, in any casing.
    Outcome Led(const std::string& word);

    // Releases the lines whose pulses have ended by now.
    void Expire(Clock::time_point now);
    // The earliest end of a running pulse.
    std::optional<Clock::time_point> NextDeadline() const;

    // IsPulseGuiding: whether a line is asserted; once after the adapter
    // failed, that failure instead.
    Outcome TakePulseGuiding(bool& guiding);
    // Connecting: whether a Connect is under way; once after a Connect that
    // found no adapter, that failure instead.
    Outcome TakeConnecting(bool& connecting);

    DeviceSnapshot snapshot() const;

    // What a failed bind says: the cause and its remedy (the adapter is in
    // use, or a node could not be opened for lack of permission), or an
    // empty string when nothing is known. Called on the thread that binds.
    void SetWhyUnbound(std::function<std::string()> why) { why_unbound_ = std::move(why); }

    // The server is stopping: from now on a report the adapter did not take
    // is not tried again, so that a stop waits for one write's time-out at
    // most (the kernel's, some 5 s on USB). Any thread may call it.
    void Hurry() noexcept;

private:
    struct Axis {
        std::uint8_t plus_mask;
        std::uint8_t minus_mask;
        std::uint8_t active = 0;  // the mask of the asserted line, 0 for none
        Clock::time_point end{};
        std::uint64_t pulse = 0;  // its pulse's serial number, from 1; 0 for none
    };

    // Ends the record of the axis's pulse at when; the lines released with
    // no time given end at the latest time passed in.
    void EndPulse(Axis& axis, Clock::time_point when);
    void EndPulses();

    bool Bind();
    std::string UnboundMessage() const;
    bool Assert(std::uint8_t mask);
    bool Deassert(std::uint8_t mask);
    // The adapter refused a report: release what it still takes, let it go,
    // and read as disconnected.
    void Fail(const std::string& what);

    Library& library_;
    std::chrono::milliseconds max_pulse_;
    bool connected_ = false;
    bool connecting_ = false;
    std::atomic<bool> hurry_{false};
    Axis ra_{kRaPlus, kRaMinus};
    Axis dec_{kDecPlus, kDecMinus};
    std::optional<std::string> guiding_failure_;
    std::optional<std::string> connect_failure_;
    std::function<std::string()> why_unbound_;
    std::array<PulseRecord, kPulsesKept> pulses_{};
    std::uint64_t pulse_count_ = 0;
    Clock::time_point last_now_{};
};

}  // namespace kovra::alpaca

#endif
