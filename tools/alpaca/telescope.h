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

// What the HTTP side may know without asking: published by the mount thread
// after every change.
struct DeviceSnapshot {
    bool connected = false;
    bool connecting = false;
    std::uint8_t state_byte = 0;   // the state byte as last sent or fetched
    bool guiding_failure = false;  // an IsPulseGuiding read will report a failure
    bool connect_failure = false;  // a Connecting read will report a failure
    bool guiding = false;          // a pulse is running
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
    // AbortSlew: nothing slews, so it stops every pulse.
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
    };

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
};

}  // namespace kovra::alpaca

#endif
