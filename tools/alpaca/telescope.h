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
//
// Connections are counted per client, as a hub that several programs share
// counts them: the adapter is bound when the first client connects and let
// go when the last one disconnects. A client that disconnects while others
// stay connected ends the pulses it started, and no other.
#ifndef KOVRA_TOOLS_ALPACA_TELESCOPE_H
#define KOVRA_TOOLS_ALPACA_TELESCOPE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "alpaca/device_types.h"
#include "library.h"

namespace kovra::alpaca {

// The most clients connected at once; one more is refused.
constexpr std::size_t kMaxClients = 256;

class Telescope {
public:
    Telescope(Library& library, std::chrono::milliseconds max_pulse) noexcept;
    ~Telescope();
    Telescope(const Telescope&) = delete;
    Telescope& operator=(const Telescope&) = delete;

    // Connected=true: the client is connected when this returns success,
    // the adapter bound now if no client had it. Idempotent. An adapter that
    // is bound with guide lines asserted (by an earlier program) has them
    // released, so that nothing moves that this device does not time.
    Outcome Connect(const ClientKey& client);
    // Connect(): marks the client connecting; RunPendingConnect binds the
    // adapter for it (at once when it is bound already).
    Outcome BeginConnect(const ClientKey& client);
    // Binds the adapter if BeginConnect asked for it; a failure is kept for
    // the next Connecting read. Returns whether there was anything to do.
    bool RunPendingConnect();
    // Connected=false and Disconnect(): the client is no longer connected
    // (a pending connect of its own is dropped). The last client's releases
    // every line, then the adapter; another's releases the lines of the
    // pulses it started. Idempotent.
    Outcome Disconnect(const ClientKey& client, Clock::time_point now);
    // Every client disconnected: every line released, the adapter let go.
    Outcome DisconnectAll(Clock::time_point now);
    // Whether the client is connected.
    bool IsConnected(const ClientKey& client) const;
    // The clients connected, in the order they connected.
    const std::vector<ClientKey>& clients() const { return clients_; }

    // PulseGuide(direction, duration): the line is asserted when this returns
    // success. Duration 0 does nothing.
    Outcome PulseGuide(int direction, int duration_ms, Clock::time_point now,
                       const ClientKey& client = {});
    // AbortSlew: nothing slews, so it stops every pulse; not connected, an error.
    Outcome StopPulses(Clock::time_point now);
    // Action("LED", word): on, off, red or green, in any casing.
    Outcome Led(const std::string& word, Clock::time_point now);

    // Releases the lines whose pulses have ended by now.
    void Expire(Clock::time_point now);
    // The earliest end of a running pulse.
    std::optional<Clock::time_point> NextDeadline() const;

    // How the adapter is known to have gone (its node unplugged) without a
    // report sent to it: called with the bound adapter's handle, true when it
    // has gone. None: it is known only from a report it does not take.
    void SetGoneCheck(std::function<bool(PlatformHandle)> gone) { gone_ = std::move(gone); }
    // While connected: whether the adapter has gone, and if so, every pulse
    // ended now, the adapter let go and the failure kept for IsPulseGuiding.
    // Returns whether it has gone.
    bool Watch(Clock::time_point now);
    bool Watched() const { return static_cast<bool>(gone_); }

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
        ClientKey owner{};        // the client that started it
    };
    // Whom a failure is told to.
    enum class Tell { kCaller, kNextRead };

    // Ends the record of the axis's pulse at when.
    void EndPulse(Axis& axis, Clock::time_point when);
    void EndPulses(Clock::time_point when);

    bool Bind();
    // Why the last bind failed; said once.
    std::string UnboundMessage();
    bool Assert(std::uint8_t mask);
    bool Deassert(std::uint8_t mask);
    // Closes the adapter, every client disconnected, every pulse ended now.
    void LetGo(Clock::time_point now);
    // Releases every line (once more unless hurried) and lets the adapter
    // go; an error when the release was not taken.
    Outcome Unbind(Clock::time_point now);
    // The adapter refused a report or went: what it still takes is
    // released, it is let go, every client reads as disconnected. The
    // failure, what it says and what to do, goes to the caller (the outcome
    // returned) or to the next IsPulseGuiding read; may_be_on, the lines
    // that may be asserted at the adapter if the release is not taken.
    Outcome Fail(const std::string& what, Clock::time_point now, Tell tell, std::uint8_t may_be_on);
    void KeepGuidingFailure(std::string text);

    Library& library_;
    std::chrono::milliseconds max_pulse_;
    bool connected_ = false;
    std::vector<ClientKey> clients_;  // connected
    std::vector<ClientKey> pending_;  // connecting
    std::atomic<bool> hurry_{false};
    Axis ra_{kRaPlus, kRaMinus};
    Axis dec_{kDecPlus, kDecMinus};
    std::uint64_t failures_ = 0;  // failures kept so far, for their serial numbers
    std::uint64_t guiding_failure_ = 0;
    std::string guiding_failure_text_;
    std::uint64_t connect_failure_ = 0;
    std::string connect_failure_text_;
    std::function<std::string()> why_unbound_;
    std::string bind_failure_;  // a bound adapter that refused its first report
    std::function<bool(PlatformHandle)> gone_;
    std::array<PulseRecord, kPulsesKept> pulses_{};
    std::uint64_t pulse_count_ = 0;
};

}  // namespace kovra::alpaca

#endif
