// SPDX-License-Identifier: MIT
// Windows: the console's control events, the adapter claim and the build's
// Win32 backend.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "kovra/os.h"
#include "library.h"

namespace kovra::tool {
namespace {

std::atomic<bool> g_caught{false};
std::atomic<bool> g_catching{false};
// A manual-reset event set by each event caught, so that a program waiting
// on it wakes; null while no catcher lives.
std::atomic<HANDLE> g_wake{nullptr};

// Runs on a thread of its own that the system starts for each event. For
// Ctrl-C and Ctrl-Break, returning TRUE keeps the process alive and the pulse
// loop sees the flag. For close, logoff and shutdown the system ends the
// process as soon as this returns, so it waits (within the few seconds the
// system allows) until the catcher is gone, that is, until the line has been
// deasserted.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    g_caught = true;
    if (const HANDLE wake = g_wake; wake != nullptr) SetEvent(wake);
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
    g_wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_catching = true;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
    g_catching = false;
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    if (const HANDLE wake = g_wake.exchange(nullptr); wake != nullptr) CloseHandle(wake);
}

std::intptr_t InterruptCatcher::WakeHandle() const noexcept {
    const HANDLE wake = g_wake;
    return wake == nullptr ? -1 : reinterpret_cast<std::intptr_t>(wake);
}

bool InterruptCatcher::Caught() const noexcept { return g_caught; }

bool InterruptCatcher::CaughtStop() const noexcept { return false; }

void InterruptCatcher::StopIfAsked() noexcept {}

void IgnoreBrokenPipes() {}

namespace {

std::string SystemMessage(DWORD error) {
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
    while (length > 0 &&
           (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.')) {
        --length;
    }
    if (length == 0) return "error " + std::to_string(error);
    return std::string(text, length);
}

}  // namespace

common::ErrorKind KindOfError(int error) {
    switch (static_cast<DWORD>(error)) {
    case 0: return common::ErrorKind::kNone;
    case ERROR_ACCESS_DENIED: return common::ErrorKind::kPermission;
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_INVALID_HANDLE: return common::ErrorKind::kGone;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT: return common::ErrorKind::kTimedOut;
    default: return common::ErrorKind::kOther;
    }
}

std::string TextOfError(int error) {
    return error == 0 ? "" : SystemMessage(static_cast<DWORD>(error));
}

bool ReadUserFile(const std::string& path, std::size_t limit, std::string& text, bool& partial,
                  bool& missing, std::string& error) {
    text.clear();
    partial = false;
    missing = false;
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) {
            missing = true;
            return true;
        }
        error = SystemMessage(why);
        return false;
    }
    struct Closer {
        HANDLE file;
        ~Closer() { CloseHandle(file); }
    } closer{file};
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        error = "not a regular file (a device or a pipe may never end)";
        return false;
    }
    if (static_cast<unsigned long long>(size.QuadPart) > limit) {
        partial = true;
        LARGE_INTEGER start{};
        start.QuadPart = size.QuadPart - static_cast<LONGLONG>(limit);
        if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
            error = SystemMessage(GetLastError());
            return false;
        }
    }
    char buffer[4096];
    while (text.size() < limit && !g_caught) {
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, limit - text.size()));
        DWORD got = 0;
        if (!ReadFile(file, buffer, want, &got, nullptr)) {
            error = SystemMessage(GetLastError());
            return false;
        }
        if (got == 0) break;
        text.append(buffer, got);
    }
    if (g_caught) {
        error = "interrupted";
        return false;
    }
    return true;
}

namespace {

constexpr char kClaimName[] = "Global\\kovra-adapter";

// A process other than this one that shows the library's mark of a bound
// adapter, the event Global\kovra-host-<pid>: its pid, or 0.
DWORD HostWithAdapter() {
    const HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE) return 0;
    DWORD found = 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(processes, &entry); more && found == 0;
         more = Process32Next(processes, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) continue;
        char name[64];
        std::snprintf(name, sizeof name, "Global\\kovra-host-%lu",
                      static_cast<unsigned long>(entry.th32ProcessID));
        const HANDLE mark = OpenEventA(SYNCHRONIZE, FALSE, name);
        if (mark == nullptr) continue;
        CloseHandle(mark);
        found = entry.th32ProcessID;
    }
    CloseHandle(processes);
    return found;
}

std::string Pid(DWORD pid) { return pid == 0 ? "" : " (pid " + std::to_string(pid) + ")"; }

}  // namespace

// A semaphore of one in the machine-wide namespace, so that a service and a
// desktop user see the same one; unlike a mutex it belongs to no thread, so
// a server's adapter thread may take it and its main thread let it go. It
// exists while a process holds a handle to it: a holder that dies takes it
// along.
bool AdapterClaim::Take(PlatformHandle) {
    if (held_ == 0) {
        const HANDLE claim = CreateSemaphoreA(nullptr, 1, 1, kClaimName);
        if (claim == nullptr) {
            refusal_ = std::string("cannot make the claim ") + kClaimName + " (error " +
                       std::to_string(GetLastError()) + ")";
            return false;
        }
        if (WaitForSingleObject(claim, 0) != WAIT_OBJECT_0) {
            CloseHandle(claim);
            refusal_ = "the adapter is in use by another kovra process" + Pid(HostWithAdapter());
            return false;
        }
        held_ = reinterpret_cast<std::intptr_t>(claim);
    }
    if (const DWORD host = HostWithAdapter(); host != 0) {
        refusal_ = "the adapter is in use by another program" + Pid(host);
        return false;
    }
    refusal_.clear();
    return true;
}

AdapterClaim::~AdapterClaim() {
    if (held_ == 0) return;
    const HANDLE claim = reinterpret_cast<HANDLE>(held_);
    ReleaseSemaphore(claim, 1, nullptr);
    CloseHandle(claim);
}

HidPlatform& RealAdapterPlatform() { return DefaultPlatform(); }

// Windows lists devices that cannot be opened as well; there is no
// permission to grant.
std::string WhyNoAdapter() { return ""; }

}  // namespace kovra::tool
