// SPDX-License-Identifier: MIT
// POSIX systems.
#include <sys/socket.h>

#include <cstdlib>

#include "os.h"

namespace kovra::alpaca {

bool ListenerReusesAddress() { return true; }

void SharePort(std::uintptr_t native_socket) {
    int on = 1;
    (void)setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
}

std::string UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kovra";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home) + "/.config/kovra";
    return "";
}

}  // namespace kovra::alpaca
