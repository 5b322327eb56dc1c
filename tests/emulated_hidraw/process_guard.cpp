// SPDX-License-Identifier: MIT
#include "emulated_hidraw/process_guard.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace kovra::emulated {
namespace {

constexpr int kSlots = 16;
constexpr std::size_t kPathMax = 256;

// A slot is claimed, then its path written, then it is marked ready; the
// signal handler reads only ready slots.
enum SlotState : int { kFree, kClaimed, kReady };
char g_paths[kSlots][kPathMax];
std::atomic<int> g_slots[kSlots];

bool g_prepared = false;
char g_reason[160] = "the test program did not call PrepareTestProcess()";

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS,  SIGFPE, SIGILL, SIGTRAP,
                                 SIGSYS,  SIGINT,  SIGTERM, SIGHUP, SIGQUIT};

void ForceUnmountAndDie(int signal_number) {
    for (int i = 0; i < kSlots; ++i) {
        if (g_slots[i].load() != kReady) continue;
        umount2(g_paths[i], MNT_FORCE | MNT_DETACH);
        rmdir(g_paths[i]);
    }
    // The handler was installed with SA_RESETHAND: this raise takes the
    // default action, and the process dies of the signal it got.
    raise(signal_number);
}

void InstallHandlers() noexcept {
    // An alternate stack, so that a stack overflow still reaches the handler.
    static char alternate[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = ForceUnmountAndDie;
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_ONSTACK | SA_NODEFER);
    sigemptyset(&action.sa_mask);
    for (const int signal_number : kFatalSignals) sigaction(signal_number, &action, nullptr);
}

}  // namespace

bool PrepareTestProcess() noexcept {
    InstallHandlers();
    if (unshare(CLONE_NEWNS) != 0) {
        std::snprintf(g_reason, sizeof g_reason,
                      "cannot make a private mount namespace (%s); FUSE mounts need root",
                      std::strerror(errno));
        return false;
    }
    // The type is ignored for a propagation change; a name keeps checkers quiet.
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::snprintf(g_reason, sizeof g_reason, "cannot make / private in the new namespace (%s)",
                      std::strerror(errno));
        return false;
    }
    g_prepared = true;
    return true;
}

const char* SkipReason() noexcept {
    if (access("/dev/fuse", F_OK) != 0) return "/dev/fuse is missing: FUSE is not available here";
    if (geteuid() != 0) return "not root: serving emulated hidraw nodes needs root";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "/dev/fuse cannot be opened for reading and writing";
    return g_prepared ? nullptr : g_reason;
}

int GuardMount(const char* path) noexcept {
    if (std::strlen(path) >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].compare_exchange_strong(expected, kClaimed)) continue;
        std::strcpy(g_paths[i], path);
        g_slots[i].store(kReady);
        return i;
    }
    return -1;
}

void UnguardMount(int slot) noexcept {
    if (slot >= 0 && slot < kSlots) g_slots[slot].store(kFree);
}

}  // namespace kovra::emulated
