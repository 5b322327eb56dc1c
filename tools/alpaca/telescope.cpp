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

// Keeps three things in step: the clients that hold the adapter, the line asserted on each axis
// and the time its pulse must end. A client gets in through Connect, or through pending_ and
// RunPendingConnect, and either path binds the adapter if it is not bound. PulseGuide then asserts
// a line and sets a deadline, NextDeadline tells when to call Expire, and Expire releases the
// line. Where a refused report goes to Fail, the adapter is closed and all connected clients are
// dropped, so the calling method must return or check connected_ before it touches a line again.
Outcome Error(int error, std::string message) { return {error, std::move(message), ""}; }

// What to do when a line may still be asserted at the adapter.
constexpr char kMayBeAsserted[] =
    "; a guide line may still be asserted: run 'kovra deassert all' or unplug the adapter";

bool Has(const std::vector<ClientKey>& keys, const ClientKey& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void Remove(std::vector<ClientKey>& keys, const ClientKey& key) {
    keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
}

Outcome TooManyClients() {
    return Error(kInvalidOperation, "already " + std::to_string(kMaxClients) +
                                        " clients are connected: one must disconnect first");
}

}  // namespace

Telescope::Telescope(Library& library, std::chrono::milliseconds max_pulse) noexcept
    : library_(library), max_pulse_(max_pulse) {}

Telescope::~Telescope() { (void)DisconnectAll(Clock::now()); }

bool Telescope::IsConnected(const ClientKey& client) const {
    return connected_ && Has(clients_, client);
}

void Telescope::KeepGuidingFailure(std::string text) {
    guiding_failure_ = ++failures_;
    guiding_failure_text_ = std::move(text);
}

bool Telescope::Bind() {
    // A serial number of 0 means no failure, so a new attempt to bind withdraws what earlier ones
    // left to be read. The counter failures_ is not reset, so a later failure gets a new number.
    connect_failure_ = guiding_failure_ = 0;
    if (!library_.Open()) return false;
    // Set before the release below is tried: if that is refused, Fail goes through LetGo, which
    // closes the library and sets this back to false. No pulse is running at this point, so the
    // empty time passed to Fail ends no record.
    connected_ = true;
    ra_.active = dec_.active = 0;
    if ((library_.record().shadow & kLineField) != 0 && !library_.AllDirDeassert()) {
        // Told to whoever connects, as a connect failure.
        bind_failure_ = Fail("the adapter did not take the report that releases its lines",
                             Clock::time_point{}, Tell::kCaller, kLineField)
                            .message;
        return false;
    }
    return true;
}

std::string Telescope::UnboundMessage() {
    if (!bind_failure_.empty()) return std::move(bind_failure_);
    std::string why = why_unbound_ ? why_unbound_() : std::string();
    return why.empty() ? common::Explain({}) : why;
}

Outcome Telescope::Connect(const ClientKey& client) {
    // Dropped first, so that a client which began an asynchronous connect is not counted twice
    // against kMaxClients. Other pending clients stay pending, and RunPendingConnect takes them in
    // without a second bind.
    Remove(pending_, client);
    if (IsConnected(client)) return {};
    if (clients_.size() + pending_.size() >= kMaxClients) return TooManyClients();
    if (!connected_ && !Bind()) return Error(kNoAdapter, UnboundMessage());
    clients_.push_back(client);
    return {};
}

Outcome Telescope::BeginConnect(const ClientKey& client) {
    if (connected_) return Connect(client);  // nothing to bind: connected at once
    if (Has(pending_, client)) return {};
    if (clients_.size() + pending_.size() >= kMaxClients) return TooManyClients();
    pending_.push_back(client);
    return {};
}

bool Telescope::RunPendingConnect() {
    if (pending_.empty()) return false;
    // One bind serves all the pending clients. If it fails they share one kept failure, and the
    // list is emptied in both cases, so that connecting reads false afterwards and the bind is not
    // repeated until a client asks again.
    if (connected_ || Bind()) {
        for (const ClientKey& client : pending_) {
            if (!Has(clients_, client)) clients_.push_back(client);
        }
    } else {
        connect_failure_ = ++failures_;
        connect_failure_text_ = UnboundMessage();
    }
    pending_.clear();
    return true;
}

Outcome Telescope::Disconnect(const ClientKey& client, Clock::time_point now) {
    Remove(pending_, client);
    if (!connected_) return {};
    Remove(clients_, client);
    if (clients_.empty()) return Unbind(now);
    // The others stay connected: only the pulses this client started end.
    for (Axis* axis : {&ra_, &dec_}) {
        // The owner is whoever started the pulse now running. If another client has replaced this
        // client's pulse on the axis, that pulse goes on.
        if (axis->active == 0 || axis->owner != client) continue;
        const std::uint8_t mask = axis->active;
        axis->active = 0;
        EndPulse(*axis, now);
        if (!Deassert(mask)) {
            // Returns without looking at the other axis, since Fail has already ended its pulse
            // and closed the adapter.
            return Fail("the adapter did not take the report that ends the pulse", now,
                        Tell::kCaller, mask);
        }
    }
    return {};
}

Outcome Telescope::DisconnectAll(Clock::time_point now) {
    pending_.clear();
    clients_.clear();
    return connected_ ? Unbind(now) : Outcome{};
}

Outcome Telescope::Unbind(Clock::time_point now) {
    Outcome outcome;
    // The shadow shows whether a line is still asserted, and with none no report is sent.
    // Otherwise the error needs a first refusal and then either hurry_ or a second refusal:
    // refused once and then taken counts as released. The adapter is let go either way.
    if ((library_.record().shadow & kLineField) != 0 && !library_.AllDirDeassert() &&
        (hurry_ || !library_.AllDirDeassert())) {
        outcome = Error(kAdapterFailed,
                        std::string("the adapter did not take the report that releases its lines") +
                            kMayBeAsserted);
    }
    LetGo(now);
    return outcome;
}

void Telescope::LetGo(Clock::time_point now) {
    library_.Close();
    connected_ = false;
    clients_.clear();
    EndPulses(now);
    ra_.active = dec_.active = 0;
}

// A mask of no line is a failure, never some line.
bool Telescope::Assert(std::uint8_t mask) {
    const GuideLine* line = LineOfMask(mask);
    return line != nullptr && (library_.*line->assert_line)();
}

bool Telescope::Deassert(std::uint8_t mask) {
    const GuideLine* line = LineOfMask(mask);
    // A release gets a second try unless the server is stopping, while Assert tries once: a line
    // that stays on moves the mount, but one that did not go on is simply a failed pulse.
    return line != nullptr &&
           ((library_.*line->deassert_line)() || (!hurry_ && (library_.*line->deassert_line)()));
}

void Telescope::Hurry() noexcept { hurry_ = true; }

Outcome Telescope::Fail(const std::string& what, Clock::time_point now, Tell tell,
                        std::uint8_t may_be_on) {
    // The shadow already holds the lines released; one report carries them
    // all. Stopping, the adapter that just refused one is not waited for again.
    const bool released = !hurry_ && library_.AllDirDeassert();
    LetGo(now);
    std::string text = what + "; it was let go (unplugged?)";
    if (!released && may_be_on != 0) text += kMayBeAsserted;
    text += "; Connect binds it again";
    if (tell == Tell::kCaller) return Error(kAdapterFailed, text);
    KeepGuidingFailure(std::move(text));
    return {};
}

bool Telescope::Watch(Clock::time_point now) {
    if (!connected_ || !gone_ || !gone_(library_.record().adapter)) return false;
    // Its node has gone: there is nothing left to send a release to, and
    // its lines went with it.
    LetGo(now);
    KeepGuidingFailure(
        "the adapter was unplugged: every pulse ended then and it was let go; Connect binds it "
        "again once it is back");
    return true;
}

void Telescope::EndPulse(Axis& axis, Clock::time_point when) {
    // pulses_ keeps the last kPulsesKept records, and a long pulse on one axis can be outlived by
    // many short ones on the other. Once that many newer pulses have started, the slot belongs to
    // another pulse and must not be written.
    if (axis.pulse != 0 && pulse_count_ - axis.pulse < kPulsesKept) {
        PulseRecord& record = pulses_[PulseSlot(axis.pulse)];
        // Keeps a record from ending before it starts, should the time passed in be the earlier
        // one.
        record.end = std::max(when, record.start);
    }
    axis.pulse = 0;
}

void Telescope::EndPulses(Clock::time_point when) {
    EndPulse(ra_, when);
    EndPulse(dec_, when);
}

Outcome Telescope::PulseGuide(int direction, int duration_ms, Clock::time_point now,
                              const ClientKey& client) {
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

    // Directions 0 and 1 use the declination axis, 2 and 3 the right ascension axis, and the even
    // ones take the plus line. Direction 3 thus gives ra_ and its minus_mask.
    Axis& axis = direction <= 1 ? dec_ : ra_;
    const bool plus = direction == 0 || direction == 2;
    const std::uint8_t mask = plus ? axis.plus_mask : axis.minus_mask;
    if (axis.active != 0 && axis.active != mask) {
        // A reversal: the opposite line goes first.
        const std::uint8_t opposite = axis.active;
        if (!Deassert(opposite)) {
            return Fail("the adapter did not take the report that releases the opposite line", now,
                        Tell::kCaller, ra_.active | dec_.active);
        }
        axis.active = 0;
    }
    // A pulse in the direction already running sends no report, so the line stays on without a
    // gap. Its end counts from now: 500 ms asked for 200 ms into a 1000 ms pulse ends at 700 ms,
    // not at 1000 or 1500. The old record is closed and the new pulse gets its own serial number
    // and owner.
    if (axis.active != mask && !Assert(mask)) {
        return Fail("the adapter did not take the report that asserts the line", now, Tell::kCaller,
                    ra_.active | dec_.active);
    }
    EndPulse(axis, now);
    axis.active = mask;
    axis.end = now + std::chrono::milliseconds(duration_ms);
    axis.pulse = ++pulse_count_;
    axis.owner = client;
    pulses_[PulseSlot(axis.pulse)] =
        PulseRecord{direction, duration_ms, now, std::nullopt, axis.pulse};
    return {};
}

Outcome Telescope::StopPulses(Clock::time_point now) {
    if (!connected_) return Error(kNotConnected, "not connected");
    // Read before the axes are cleared below. The pulses of all clients are stopped here, not just
    // those of the one that asked.
    const std::uint8_t were_on = ra_.active | dec_.active;
    EndPulses(now);
    ra_.active = dec_.active = 0;
    if ((library_.record().shadow & kLineField) == 0) return {};
    if (library_.AllDirDeassert() || library_.AllDirDeassert()) return {};
    return Fail("the adapter did not take the report that releases its lines", now, Tell::kCaller,
                were_on | kLineField);
}

Outcome Telescope::Led(const std::string& word, Clock::time_point now) {
    if (!connected_) return Error(kNotConnected, "not connected");
    const LedSetting* setting = LedSettingNamed(common::Lower(word));
    if (setting == nullptr) {
        return Error(kInvalidValue, "LED takes on, off, red or green, not '" + word + "'");
    }
    if (!(library_.*setting->call)()) {
        // A refused LED report counts as a lost adapter like any other: running pulses end and the
        // clients are disconnected.
        return Fail("the adapter did not take the report that sets the LED", now, Tell::kCaller,
                    ra_.active | dec_.active);
    }
    return {};
}

void Telescope::Expire(Clock::time_point now) {
    for (Axis* axis : {&ra_, &dec_}) {
        // connected_ is tested again for the second axis because Fail on the first may have let
        // the adapter go. A pulse whose end equals now has expired.
        if (!connected_ || axis->active == 0 || axis->end > now) continue;
        const std::uint8_t mask = axis->active;
        axis->active = 0;
        EndPulse(*axis, now);
        if (!Deassert(mask)) {
            (void)Fail("the adapter did not take the report that ends a pulse", now,
                       Tell::kNextRead, mask);
        }
    }
}

std::optional<Clock::time_point> Telescope::NextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const Axis* axis : {&ra_, &dec_}) {
        if (axis->active != 0 && (!next || axis->end < *next)) next = axis->end;
    }
    return next;
}

DeviceSnapshot Telescope::snapshot() const {
    DeviceSnapshot s;
    s.connected = connected_;
    s.connecting = !pending_.empty();
    s.state_byte = library_.record().shadow;
    s.guiding = ra_.active != 0 || dec_.active != 0;
    s.clients = static_cast<int>(clients_.size());
    s.guiding_failure = guiding_failure_;
    // Bind clears the number but leaves the old text in place, so the text is copied just when the
    // number says it is current.
    if (guiding_failure_ != 0) s.guiding_failure_text = guiding_failure_text_;
    s.connect_failure = connect_failure_;
    if (connect_failure_ != 0) s.connect_failure_text = connect_failure_text_;
    s.pulses = pulses_;
    s.pulse_count = pulse_count_;
    return s;
}

}  // namespace kovra::alpaca
