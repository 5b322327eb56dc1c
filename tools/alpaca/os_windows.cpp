// SPDX-License-Identifier: MIT
// Windows.
#include <windows.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <boost/asio/windows/object_handle.hpp>

#include <cstdlib>
#include <memory>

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

bool WhenReady(boost::asio::io_context& io, std::intptr_t handle, std::function<void()> woken) {
    if (handle == -1 || handle == 0) return false;
    HANDLE copy = nullptr;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, reinterpret_cast<HANDLE>(handle), self, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return false;
    }
    auto event = std::make_shared<boost::asio::windows::object_handle>(io, copy);
    event->async_wait([event, woken = std::move(woken)](boost::system::error_code ec) {
        if (!ec) woken();
    });
    return true;
}

// A HID handle reports nothing when its device goes: the next report
// written to it fails instead.
bool CanTellAdapterGone() { return false; }

bool AdapterGone(std::intptr_t) { return false; }

HostNames ThisComputersNames() {
    HostNames names;
    char text[256] = {};
    DWORD size = sizeof text;
    if (GetComputerNameExA(ComputerNameDnsHostname, text, &size)) names.host = text;
    size = sizeof text;
    if (GetComputerNameExA(ComputerNameDnsFullyQualified, text, &size)) names.full = text;
    return names;
}

// The addresses the host name resolves to: the system's own list.
std::vector<std::string> InterfaceAddresses(bool v6) {
    std::vector<std::string> addresses;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return addresses;
    addrinfo hints{};
    hints.ai_family = v6 ? AF_INET6 : AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0) return addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes = v6 ? static_cast<const void*>(
                                     &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr)
                               : &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        if (inet_ntop(a->ai_family, bytes, text, sizeof text) != nullptr) addresses.push_back(text);
    }
    freeaddrinfo(found);
    addresses.push_back(v6 ? "::1" : "127.0.0.1");
    return addresses;
}

// Windows has no such limit on sockets.
int RaiseDescriptorLimit(int wanted) { return wanted; }

std::string UserConfigFolder() {
    const char* appdata = std::getenv("APPDATA");
    if (appdata != nullptr && *appdata != '\0') return std::string(appdata) + "\\kovra";
    return "";
}

}  // namespace kovra::alpaca
