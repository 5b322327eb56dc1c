// SPDX-License-Identifier: MIT
// The exported C functions: thin forwards to the process-wide instance on
// this build's default platform.
#include <atomic>

#include "kovra.h"
#include "library.h"

namespace {

// The instance once made, for ReleaseInstance; null before. Constant-
// initialised, so no global constructor runs.
std::atomic<kovra::Library*> made{nullptr};
// 0 before the instance is made, 1 while one thread makes it, 2 after.
std::atomic<int> making{0};

// Destroyed when the library is unloaded, which releases whatever is still
// held. Reached first by one thread alone (Instance), since the Windows build
// compiles without the compiler's thread-safe guard for statics.
kovra::Library& Made() noexcept {
    static kovra::Library library(kovra::DefaultPlatform());
    return library;
}

// Made on first use by the first thread to ask; any others that ask at the
// same moment wait the few stores that making it takes (nothing in it waits
// for a device or the system).
kovra::Library& Instance() noexcept {
    if (kovra::Library* const library = made.load(std::memory_order_acquire)) return *library;
    int expected = 0;
    if (making.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        kovra::Library& library = Made();
        made.store(&library, std::memory_order_release);
        making.store(2, std::memory_order_release);
        return library;
    }
    while (making.load(std::memory_order_acquire) != 2) {
    }
    return *made.load(std::memory_order_acquire);
}

unsigned char Result(bool ok) noexcept { return ok ? 1 : 0; }

}  // namespace

namespace kovra {

void ReleaseInstance() noexcept {
    // A thread stopped inside a call (the process is ending) may hold the
    // lock for ever: the system then releases the handles itself.
    if (Library* const library = made.load(std::memory_order_acquire)) (void)library->TryClose();
}

}  // namespace kovra

extern "C" {

KOVRA_API unsigned char KOVRA_CALL KOVRA_Open(void) { return Result(Instance().Open()); }
KOVRA_API void KOVRA_CALL KOVRA_Close(void) { Instance().Close(); }
KOVRA_API unsigned char KOVRA_CALL KOVRA_Reset(void) { return Result(Instance().Reset()); }
KOVRA_API unsigned char KOVRA_CALL KOVRA_RAMAssert(void) { return Result(Instance().RAMAssert()); }
KOVRA_API unsigned char KOVRA_CALL KOVRA_RAMDeassert(void) {
    return Result(Instance().RAMDeassert());
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_RAPAssert(void) { return Result(Instance().RAPAssert()); }
KOVRA_API unsigned char KOVRA_CALL KOVRA_RAPDeassert(void) {
    return Result(Instance().RAPDeassert());
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_DecMAssert(void) {
    return Result(Instance().DecMAssert());
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_DecMDeassert(void) {
    return Result(Instance().DecMDeassert());
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_DecPAssert(void) {
    return Result(Instance().DecPAssert());
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_DecPDeassert(void) {
    return Result(Instance().DecPDeassert());
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_AllDirDeassert(void) {
    return Result(Instance().AllDirDeassert());
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_LEDOn(void) { return Result(Instance().LEDOn()); }
KOVRA_API unsigned char KOVRA_CALL KOVRA_LEDOff(void) { return Result(Instance().LEDOff()); }
KOVRA_API unsigned char KOVRA_CALL KOVRA_LEDRed(void) { return Result(Instance().LEDRed()); }
KOVRA_API unsigned char KOVRA_CALL KOVRA_LEDGreen(void) { return Result(Instance().LEDGreen()); }
KOVRA_API unsigned char KOVRA_CALL KOVRA_SetAll(int32_t ram, int32_t rap, int32_t decM,
                                                int32_t decP, int32_t led) {
    return Result(Instance().SetAll(ram, rap, decM, decP, led));
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_RAMStatus(int32_t* ram) {
    return Result(Instance().RAMStatus(ram));
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_RAPStatus(int32_t* rap) {
    return Result(Instance().RAPStatus(rap));
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_DecMStatus(int32_t* decM) {
    return Result(Instance().DecMStatus(decM));
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_DecPStatus(int32_t* decP) {
    return Result(Instance().DecPStatus(decP));
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_LEDStatus(int32_t* led) {
    return Result(Instance().LEDStatus(led));
}
KOVRA_API unsigned char KOVRA_CALL KOVRA_Status(int32_t* ram, int32_t* rap, int32_t* decM,
                                                int32_t* decP, int32_t* led) {
    return Result(Instance().Status(ram, rap, decM, decP, led));
}

}  // extern "C"
