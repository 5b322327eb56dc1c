// SPDX-License-Identifier: MIT
// Windows: the console's control events, the adapter lock and the build's
// Win32 backend.
#include "os.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "library.h"

namespace kovra::tool {
namespace {

std::atomic<bool> g_caught{false};
std::atomic<bool> g_catching{false};

// Runs on a thread of its own that the system starts for each event. For
// Ctrl-C and Ctrl-Break, returning TRUE keeps the process alive and the pulse
// loop sees the flag. For close, logoff and shutdown the system ends the
// process as soon as this returns, so it waits (within the few seconds the
// system allows) until the catcher is gone, that is, until the line has been
// deasserted.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    g_caught = true;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return TRUE;
    default:
        for (int i = 0; i < 400 && g_catching; ++i) ::Sleep(10);
        return TRUE;
    }
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
    g_caught = false;
    g_catching = true;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
    g_catching = false;
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool InterruptCatcher::Caught() const noexcept { return g_caught; }

// A named mutex in the session's namespace: a second taker on another
// thread or in another process waits zero milliseconds for it and is
// refused. A mutex whose holder died unreleased comes back abandoned, and is
// taken.
AdapterLock::AdapterLock() {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Local\\kovra-adapter");
    if (mutex == nullptr) {
        refusal_ = "cannot make the lock Local\\kovra-adapter (error " +
                   std::to_string(GetLastError()) + ")";
        return;
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        held_ = true;
        handle_ = reinterpret_cast<std::intptr_t>(mutex);
        return;
    }
    CloseHandle(mutex);
    refusal_ = waited == WAIT_TIMEOUT ? "the adapter is in use by another kovra process"
                                      : "cannot take the lock Local\\kovra-adapter (error " +
                                            std::to_string(GetLastError()) + ")";
}

AdapterLock::~AdapterLock() {
    if (!held_) return;
    HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

HidPlatform& RealAdapterPlatform() { return DefaultPlatform(); }

// Windows lists devices that cannot be opened as well; there is no
// permission to grant.
std::string WhyNoAdapter() { return ""; }

}  // namespace kovra::tool
