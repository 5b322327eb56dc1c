// SPDX-License-Identifier: MIT
// What `kovra serve` needs from the operating system beyond sockets. One
// implementation per system, chosen by the build: os_posix.cpp, os_windows.cpp.
#ifndef KOVRA_TOOLS_ALPACA_OS_H
#define KOVRA_TOOLS_ALPACA_OS_H

#include <cstdint>
#include <string>

namespace kovra::alpaca {

// Whether the HTTP listener sets SO_REUSEADDR: on POSIX systems it lets a
// restarted server bind past old connections in TIME_WAIT; on Windows it
// would let another program take the port over, so it is not set there.
bool ListenerReusesAddress();

// Lets other programs bind the discovery port beside this one: SO_REUSEPORT
// where the system has it (SO_REUSEADDR is set by the caller everywhere).
void SharePort(std::uintptr_t native_socket);

// The IPv4 broadcast address of the interface that has address (dotted),
// for discovery bound to one interface: on Linux a socket bound to a unicast
// address does not get broadcasts, one bound to the broadcast address does.
// Empty where none is needed or known.
std::string BroadcastAddressOf(const std::string& address);

// The folder for kovra's own settings in the user's configuration folder
// ($XDG_CONFIG_HOME/kovra or ~/.config/kovra; %APPDATA%\kovra on Windows),
// not made yet; empty when the system says of none.
std::string UserConfigFolder();

}  // namespace kovra::alpaca

#endif
