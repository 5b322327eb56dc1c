// SPDX-License-Identifier: MIT
// Windows.
#include <cstdlib>

#include "alpaca/os.h"

namespace kovra::alpaca {

bool ListenerReusesAddress() { return false; }

// Windows shares a UDP port among sockets that all set SO_REUSEADDR.
void SharePort(std::uintptr_t) {}

// A socket bound to an interface's address gets its broadcasts on Windows.
std::string BroadcastAddressOf(const std::string&) { return ""; }

std::string UserConfigFolder() {
    const char* appdata = std::getenv("APPDATA");
    if (appdata != nullptr && *appdata != '\0') return std::string(appdata) + "\\kovra";
    return "";
}

}  // namespace kovra::alpaca
