// SPDX-License-Identifier: MIT
// The loader's notifications to the DLL. On unload (process detach) the
// adapter handle and the interface set are released if still held; nothing
// is sent, so the adapter keeps its lines and LED as last sent. Every
// notification is answered with success.
//
// mingw's runtime calls DllMain before it runs the DLL's static destructors,
// so the process-wide instance's destructor then finds nothing to release.
#include <windows.h>

#include "library.h"

namespace __gnu_cxx {
// libstdc++'s release of its emergency exception-object pool, linked into the
// DLL with the rest of the runtime; it would otherwise outlive every unload.
void __freeres() noexcept;
}  // namespace __gnu_cxx

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason != DLL_PROCESS_DETACH) return TRUE;
    kovra::ReleaseInstance();
    // A FreeLibrary while the host goes on (not the process ending): give
    // back what the runtime holds, so that each reload does not cost memory.
    if (reserved == nullptr) __gnu_cxx::__freeres();
    return TRUE;
}
