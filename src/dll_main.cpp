// SPDX-License-Identifier: MIT
// The loader's notifications to the DLL. On unload (process detach) the
// adapter handle and the interface set are released if still held; nothing
// is sent, so the adapter keeps its lines and LED as last sent. Every
// notification is answered with success.
//
// mingw's runtime calls DllMain before it runs the DLL's static destructors,
// so the process-wide instance's destructor then finds nothing to release.
//
// The DLL is linked without the C++ runtime library (it uses none of it: no
// strings, no exceptions), so that it stays the size of a driver's DLL. The
// two pieces of that runtime that the compiler itself refers to are here.
#include <windows.h>

#include <cstddef>
#include <cstdlib>

#include "library.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) kovra::ReleaseInstance();
    return TRUE;
}

// The deleting destructors of classes with virtual destructors name operator
// delete; nothing in the DLL is made with new, so they are never called.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

// A call of a pure virtual function, which only a fault in the DLL itself can
// make: the process ends at once, as at any crash, printing nothing.
extern "C" void __cxa_pure_virtual() { __builtin_trap(); }
