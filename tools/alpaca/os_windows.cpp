// SPDX-License-Identifier: MIT
// Windows.
#include <windows.h>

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

std::string UserConfigFolder() {
    const char* appdata = std::getenv("APPDATA");
    if (appdata != nullptr && *appdata != '\0') return std::string(appdata) + "\\kovra";
    return "";
}

}  // namespace kovra::alpaca
