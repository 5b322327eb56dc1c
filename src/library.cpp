// SPDX-License-Identifier: MIT
#include "library.h"

#include "control/guide_control.h"
#include "control/state_byte.h"
#include "link/binding.h"

namespace kovra {

bool Library::Open() noexcept { return OpenAdapter(record_, platform_); }
void Library::Close() noexcept { CloseAdapter(record_, platform_); }

bool Library::Reset() noexcept { return RunCommand(record_, platform_, {kResetState, 0xFF}); }
bool Library::RAMAssert() noexcept { return RunCommand(record_, platform_, {kRaMinus, 0}); }
bool Library::RAMDeassert() noexcept { return RunCommand(record_, platform_, {0, kRaMinus}); }
bool Library::RAPAssert() noexcept { return RunCommand(record_, platform_, {kRaPlus, 0}); }
bool Library::RAPDeassert() noexcept { return RunCommand(record_, platform_, {0, kRaPlus}); }
bool Library::DecMAssert() noexcept { return RunCommand(record_, platform_, {kDecMinus, 0}); }
bool Library::DecMDeassert() noexcept { return RunCommand(record_, platform_, {0, kDecMinus}); }
bool Library::DecPAssert() noexcept { return RunCommand(record_, platform_, {kDecPlus, 0}); }
bool Library::DecPDeassert() noexcept { return RunCommand(record_, platform_, {0, kDecPlus}); }
bool Library::AllDirDeassert() noexcept { return RunCommand(record_, platform_, {0, kLineField}); }
bool Library::LEDOn() noexcept { return RunCommand(record_, platform_, {kLedLit, 0}); }
bool Library::LEDOff() noexcept { return RunCommand(record_, platform_, {0, kLedLit}); }
bool Library::LEDRed() noexcept { return RunCommand(record_, platform_, {kLedRed, 0}); }
bool Library::LEDGreen() noexcept { return RunCommand(record_, platform_, {0, kLedRed}); }

bool Library::SetAll(std::int32_t ram, std::int32_t rap, std::int32_t dec_minus,
                     std::int32_t dec_plus, std::int32_t led) noexcept {
    return kovra::SetAll(record_, platform_, ram, rap, dec_minus, dec_plus, led);
}

bool Library::RAMStatus(std::int32_t* ram) noexcept {
    return ReadStatus(record_, platform_, ram, nullptr, nullptr, nullptr, nullptr);
}
bool Library::RAPStatus(std::int32_t* rap) noexcept {
    return ReadStatus(record_, platform_, nullptr, rap, nullptr, nullptr, nullptr);
}
bool Library::DecMStatus(std::int32_t* dec_minus) noexcept {
    return ReadStatus(record_, platform_, nullptr, nullptr, dec_minus, nullptr, nullptr);
}
bool Library::DecPStatus(std::int32_t* dec_plus) noexcept {
    return ReadStatus(record_, platform_, nullptr, nullptr, nullptr, dec_plus, nullptr);
}
bool Library::LEDStatus(std::int32_t* led) noexcept {
    return ReadStatus(record_, platform_, nullptr, nullptr, nullptr, nullptr, led);
}
bool Library::Status(std::int32_t* ram, std::int32_t* rap, std::int32_t* dec_minus,
                     std::int32_t* dec_plus, std::int32_t* led) noexcept {
    return ReadStatus(record_, platform_, ram, rap, dec_minus, dec_plus, led);
}

}  // namespace kovra
