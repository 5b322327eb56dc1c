// SPDX-License-Identifier: MIT
#include "alpaca/telescope.h"

#include <algorithm>
#include <cctype>

#include "common/causes.h"
#include "common/helpers.h"
#include "control/state_byte.h"
#include "guide_lines.h"

namespace kovra::alpaca {
namespace {

Outcome Error(int error, std::string message) { return {error, std::move(message), ""}; }

}  // namespace

Telescope::Telescope(Library& library, std::chrono::milliseconds max_pulse) noexcept
    : library_(library), max_pulse_(max_pulse) {}

Telescope::~Telescope() { (void)Disconnect(); }

bool Telescope::Bind() {
    connect_failure_.reset();
    guiding_failure_.reset();
    if (!library_.Open()) return false;
    connected_ = true;
    EndPulses();
    ra_.active = dec_.active = 0;
    if ((library_.record().shadow & kLineField) != 0 && !library_.AllDirDeassert()) {
        Fail("the adapter did not take the report that releases its lines");
        return false;
    }
    return true;
}

Outcome Telescope::Connect() {
    connecting_ = false;
    if (connected_) return {};
    if (Bind()) return {};
    // The refusal goes to this caller; the next IsPulseGuiding has nothing to add.
    guiding_failure_.reset();
    return Error(kNoAdapter, UnboundMessage());
}

void Telescope::BeginConnect() {
    if (!connected_) connecting_ = true;
}

bool Telescope::RunPendingConnect() {
    if (!connecting_) return false;
    connecting_ = false;
    if (!Bind()) {
        guiding_failure_.reset();
        connect_failure_ = UnboundMessage();
    }
    return true;
}

std::string Telescope::UnboundMessage() const {
    std::string why = why_unbound_ ? why_unbound_() : std::string();
    return why.empty() ? common::Explain({}) : why;
}

Outcome Telescope::Disconnect() {
    connecting_ = false;
    if (!connected_) return {};
    Outcome outcome;
    if ((library_.record().shadow & kLineField) != 0 && !library_.AllDirDeassert() &&
        (hurry_ || !library_.AllDirDeassert())) {
        outcome = Error(kAdapterFailed,
                        "the adapter did not take the report that releases its "
                        "lines; they may still be asserted");
    }
    library_.Close();
    connected_ = false;
    EndPulses();
    ra_.active = dec_.active = 0;
    return outcome;
}

// A mask of no line is a failure, never some line.
bool Telescope::Assert(std::uint8_t mask) {
    const GuideLine* line = LineOfMask(mask);
    return line != nullptr && (library_.*line->assert_line)();
}

bool Telescope::Deassert(std::uint8_t mask) {
    const GuideLine* line = LineOfMask(mask);
    return line != nullptr &&
           ((library_.*line->deassert_line)() || (!hurry_ && (library_.*line->deassert_line)()));
}

void Telescope::Hurry() noexcept { hurry_ = true; }

void Telescope::Fail(const std::string& what) {
    // The shadow already holds the lines released; one report carries them
    // all. Stopping, the adapter that just refused one is not waited for again.
    if (!hurry_) (void)library_.AllDirDeassert();
    library_.Close();
    connected_ = false;
    EndPulses();
    ra_.active = dec_.active = 0;
    guiding_failure_ = what + "; the adapter was let go (unplugged?), Connect binds it again";
}

void Telescope::EndPulse(Axis& axis, Clock::time_point when) {
    if (axis.pulse != 0 && pulse_count_ - axis.pulse < kPulsesKept)
        pulses_[PulseSlot(axis.pulse)].end = when;
    axis.pulse = 0;
}

void Telescope::EndPulses() {
    EndPulse(ra_, last_now_);
    EndPulse(dec_, last_now_);
}

Outcome Telescope::PulseGuide(int direction, int duration_ms, Clock::time_point now) {
    last_now_ = std::max(last_now_, now);
    if (!connected_) return Error(kNotConnected, "not connected");
    if (direction < 0 || direction > 3) {
        return Error(kInvalidValue,
                     "Direction must be 0 (north), 1 (south), 2 (east) or 3 "
                     "(west), not " +
                         std::to_string(direction));
    }
    if (duration_ms < 0 || duration_ms > max_pulse_.count()) {
        return Error(kInvalidValue, "Duration must be 0 to " + std::to_string(max_pulse_.count()) +
                                        " ms, not " + std::to_string(duration_ms));
    }
    if (duration_ms == 0) return {};

    Axis& axis = direction <= 1 ? dec_ : ra_;
    const bool plus = direction == 0 || direction == 2;
    const std::uint8_t mask = plus ? axis.plus_mask : axis.minus_mask;
    if (axis.active != 0 && axis.active != mask) {
        // A reversal: the opposite line goes first.
        if (!Deassert(axis.active)) {
            Fail("the adapter did not take a report");
            guiding_failure_.reset();
            return Error(kAdapterFailed,
                         "the adapter did not take the report that releases the "
                         "opposite line; it was let go (unplugged?)");
        }
        axis.active = 0;
    }
    if (axis.active != mask && !Assert(mask)) {
        Fail("the adapter did not take a report");
        guiding_failure_.reset();
        return Error(kAdapterFailed,
                     "the adapter did not take the report; it was let go (unplugged?)");
    }
    EndPulse(axis, now);
    axis.active = mask;
    axis.end = now + std::chrono::milliseconds(duration_ms);
    axis.pulse = ++pulse_count_;
    pulses_[PulseSlot(axis.pulse)] =
        PulseRecord{direction, duration_ms, now, std::nullopt, axis.pulse};
    return {};
}

Outcome Telescope::StopPulses() {
    if (!connected_) return Error(kNotConnected, "not connected");
    EndPulses();
    ra_.active = dec_.active = 0;
    if ((library_.record().shadow & kLineField) == 0) return {};
    if (library_.AllDirDeassert() || library_.AllDirDeassert()) return {};
    Fail("the adapter did not take the report that releases its lines");
    guiding_failure_.reset();
    return Error(kAdapterFailed,
                 "the adapter did not take the report that releases its lines; "
                 "it was let go (unplugged?)");
}

Outcome Telescope::Led(const std::string& word) {
    if (!connected_) return Error(kNotConnected, "not connected");
    const LedSetting* setting = LedSettingNamed(common::Lower(word));
    if (setting == nullptr) {
        return Error(kInvalidValue, "LED takes on, off, red or green, not '" + word + "'");
    }
    if (!(library_.*setting->call)()) {
        Fail("the adapter did not take a report");
        guiding_failure_.reset();
        return Error(kAdapterFailed,
                     "the adapter did not take the report; it was let go (unplugged?)");
    }
    return {};
}

void Telescope::Expire(Clock::time_point now) {
    last_now_ = std::max(last_now_, now);
    for (Axis* axis : {&ra_, &dec_}) {
        if (!connected_ || axis->active == 0 || axis->end > now) continue;
        const std::uint8_t mask = axis->active;
        axis->active = 0;
        EndPulse(*axis, now);
        if (!Deassert(mask)) Fail("the adapter did not take the report that ends a pulse");
    }
}

std::optional<Clock::time_point> Telescope::NextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const Axis* axis : {&ra_, &dec_}) {
        if (axis->active != 0 && (!next || axis->end < *next)) next = axis->end;
    }
    return next;
}

Outcome Telescope::TakePulseGuiding(bool& guiding) {
    guiding = false;
    if (guiding_failure_) {
        Outcome failure = Error(kAdapterFailed, *guiding_failure_);
        guiding_failure_.reset();
        return failure;
    }
    if (!connected_) return Error(kNotConnected, "not connected");
    guiding = ra_.active != 0 || dec_.active != 0;
    return {};
}

Outcome Telescope::TakeConnecting(bool& connecting) {
    connecting = connecting_;
    if (connect_failure_) {
        Outcome failure = Error(kNoAdapter, *connect_failure_);
        connect_failure_.reset();
        return failure;
    }
    return {};
}

DeviceSnapshot Telescope::snapshot() const {
    DeviceSnapshot s;
    s.connected = connected_;
    s.connecting = connecting_;
    s.state_byte = library_.record().shadow;
    s.guiding_failure = guiding_failure_.has_value();
    s.connect_failure = connect_failure_.has_value();
    s.guiding = ra_.active != 0 || dec_.active != 0;
    s.pulses = pulses_;
    s.pulse_count = pulse_count_;
    return s;
}

}  // namespace kovra::alpaca
