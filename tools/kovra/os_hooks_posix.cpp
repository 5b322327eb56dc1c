// POSIX: signals. The adapter's platform and the no-adapter hint are in the
// file of this build's backend (os_hooks_hidraw.cpp, os_hooks_null.cpp).
#include "os_hooks.h"

#include <signal.h>

#include <cstddef>

namespace kovra::tool {
namespace {

volatile sig_atomic_t g_caught = 0;

extern "C" void OnInterrupt(int) { g_caught = 1; }

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

}  // namespace

InterruptCatcher::InterruptCatcher() {
    g_caught = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked call returns early
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

InterruptCatcher::~InterruptCatcher() {
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], &g_previous[i], nullptr);
    }
}

bool InterruptCatcher::Caught() const noexcept { return g_caught != 0; }

}  // namespace kovra::tool
