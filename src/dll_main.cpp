// The loader's notifications to the DLL. On unload (process detach) the
// adapter handle and the interface set are released if still held; nothing
// is sent, so the adapter keeps its lines and LED as last sent. Every
// notification is answered with success.
#include <windows.h>

#include "library.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) kovra::ReleaseInstance();
    return TRUE;
}
