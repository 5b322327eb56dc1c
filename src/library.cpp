// SPDX-License-Identifier: MIT
#include "library.h"

#include "control/state_byte.h"
#include "link/binding.h"
#include "link/report_exchange.h"

namespace kovra {

// Holds binding_ exclusively for the whole scan but state_ only for moments, so LastFailure, which
// takes state_ alone, can answer while a slow scan runs.
bool Library::Open() noexcept {
    Exclusive binding(binding_);
    {
        Exclusive state(state_);
        failure_ = {};
    }
    Failure failure;
    const bool bound = OpenAdapter(record_, platform_, &failure);
    // Tested apart from bound, because OpenAdapter also fills failure when it binds an adapter
    // whose state could not be fetched.
    if (failure.step != FailedStep::kNone) Fail(failure);
    return bound;
}

void Library::Close() noexcept {
    Exclusive binding(binding_);
    CloseAdapter(record_, platform_);
}

bool Library::TryClose() noexcept {
    // No guard object owns binding_ here, so each path after a successful TryAcquire must reach
    // Release; CloseAdapter is noexcept and cannot skip it.
    if (!binding_.TryAcquire()) return false;
    CloseAdapter(record_, platform_);
    binding_.Release();
    return true;
}

// Takes binding_ before state_, the order every method needing both keeps; reversing it in one
// place could deadlock.
bool Library::Command(StateChange change) noexcept {
    Shared binding(binding_);
    Exclusive state(state_);
    // Counted before the outcome is known, so a failed command too keeps an overlapping Fetch from
    // storing its byte.
    ++commands_;
    Failure failure;
    if (RunCommand(record_, platform_, change, &failure)) return true;
    // Written directly rather than through Fail, which would take state_ a second time.
    failure_ = failure;
    return false;
}

bool Library::Fetch(std::int32_t* ram, std::int32_t* rap, std::int32_t* dec_minus,
                    std::int32_t* dec_plus, std::int32_t* led) noexcept {
    Shared binding(binding_);
    unsigned long long commands_before;
    {
        Exclusive state(state_);
        // Snapshot for the comparison after the read: if it is 7 and a command makes it 8
        // meanwhile, the byte still goes to the caller but not into the shadow.
        commands_before = commands_;
    }
    std::uint8_t fetched = 0;
    Failure failure;
    if (!FetchState(record_, platform_, fetched, &failure)) {
        Fail(failure);
        return false;
    }
    {
        Exclusive state(state_);
        // A command sent meanwhile made the shadow newer than the byte.
        if (commands_ == commands_before) record_.shadow = fetched;
    }
    WriteCodes(fetched, ram, rap, dec_minus, dec_plus, led);
    return true;
}

void Library::Fail(const Failure& failure) noexcept {
    Exclusive state(state_);
    failure_ = failure;
}

Failure Library::LastFailure() const noexcept {
    Exclusive state(state_);
    return failure_;
}

std::uint8_t Library::Shadow() const noexcept {
    Shared binding(binding_);  // Open fetches into the shadow under this alone
    Exclusive state(state_);
    return record_.shadow;
}

// The pair is the bits to set, then the bits to clear; 0xFF covers the whole byte, so nothing of
// the old state is kept.
bool Library::Reset() noexcept { return Command({kResetState, 0xFF}); }
bool Library::RAMAssert() noexcept { return Command({kRaMinus, 0}); }
bool Library::RAMDeassert() noexcept { return Command({0, kRaMinus}); }
bool Library::RAPAssert() noexcept { return Command({kRaPlus, 0}); }
bool Library::RAPDeassert() noexcept { return Command({0, kRaPlus}); }
bool Library::DecMAssert() noexcept { return Command({kDecMinus, 0}); }
bool Library::DecMDeassert() noexcept { return Command({0, kDecMinus}); }
bool Library::DecPAssert() noexcept { return Command({kDecPlus, 0}); }
bool Library::DecPDeassert() noexcept { return Command({0, kDecPlus}); }
bool Library::AllDirDeassert() noexcept { return Command({0, kLineField}); }
bool Library::LEDOn() noexcept { return Command({kLedLit, 0}); }
bool Library::LEDOff() noexcept { return Command({0, kLedLit}); }
// Changes the colour bit alone: an unlit LED stays unlit with red selected. Green is the same bit
// cleared.
bool Library::LEDRed() noexcept { return Command({kLedRed, 0}); }
bool Library::LEDGreen() noexcept { return Command({0, kLedRed}); }

bool Library::SetAll(std::int32_t ram, std::int32_t rap, std::int32_t dec_minus,
                     std::int32_t dec_plus, std::int32_t led) noexcept {
    Shared binding(binding_);
    Exclusive state(state_);
    ++commands_;
    Failure failure;
    // Qualified because the member SetAll hides the namespace function of that name.
    if (kovra::SetAll(record_, platform_, ram, rap, dec_minus, dec_plus, led, &failure)) {
        return true;
    }
    failure_ = failure;
    return false;
}

// Fetches the whole state byte and passes null for the codes not wanted.
bool Library::RAMStatus(std::int32_t* ram) noexcept {
    return Fetch(ram, nullptr, nullptr, nullptr, nullptr);
}
bool Library::RAPStatus(std::int32_t* rap) noexcept {
    return Fetch(nullptr, rap, nullptr, nullptr, nullptr);
}
bool Library::DecMStatus(std::int32_t* dec_minus) noexcept {
    return Fetch(nullptr, nullptr, dec_minus, nullptr, nullptr);
}
bool Library::DecPStatus(std::int32_t* dec_plus) noexcept {
    return Fetch(nullptr, nullptr, nullptr, dec_plus, nullptr);
}
bool Library::LEDStatus(std::int32_t* led) noexcept {
    return Fetch(nullptr, nullptr, nullptr, nullptr, led);
}
// All five codes come from one fetched byte, whereas separate status calls may straddle a command.
bool Library::Status(std::int32_t* ram, std::int32_t* rap, std::int32_t* dec_minus,
                     std::int32_t* dec_plus, std::int32_t* led) noexcept {
    return Fetch(ram, rap, dec_minus, dec_plus, led);
}

}  // namespace kovra
