// SPDX-License-Identifier: MIT
// POSIX systems.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include "alpaca/os.h"

namespace kovra::alpaca {

bool ListenerReusesAddress() { return true; }

void SharePort(std::uintptr_t native_socket) {
    int on = 1;
    (void)setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
}

std::string BroadcastAddressOf(const std::string& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string broadcast;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_BROADCAST) == 0 || i->ifa_broadaddr == nullptr) continue;
        char text[INET_ADDRSTRLEN];
        const auto* own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &own->sin_addr, text, sizeof text) == nullptr) continue;
        if (address != text) continue;
        const auto* cast = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr);
        if (inet_ntop(AF_INET, &cast->sin_addr, text, sizeof text) != nullptr) broadcast = text;
        break;
    }
    freeifaddrs(list);
    return broadcast;
}

std::string UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kovra";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home) + "/.config/kovra";
    return "";
}

}  // namespace kovra::alpaca
