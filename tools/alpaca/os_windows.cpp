// SPDX-License-Identifier: MIT
// Windows.
#include <cstdlib>

#include "alpaca/os.h"

namespace kovra::alpaca {

bool ListenerReusesAddress() { return false; }

// Windows shares a UDP port among sockets that all set SO_REUSEADDR.
void SharePort(std::uintptr_t) {}

// A socket bound to an interface's address gets its broadcasts on Windows.
Interface InterfaceOf(const std::string&) { return {}; }

// The IPv6 group is joined on the system's choice of interface.
std::vector<unsigned> MulticastInterfaces() { return {}; }

bool ReceiveOnlyOn(std::uintptr_t, const std::string&) { return false; }

std::string UserConfigFolder() {
    const char* appdata = std::getenv("APPDATA");
    if (appdata != nullptr && *appdata != '\0') return std::string(appdata) + "\\kovra";
    return "";
}

}  // namespace kovra::alpaca
