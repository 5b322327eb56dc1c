// SPDX-License-Identifier: MIT
// What `kovra serve` needs from the operating system beyond sockets. One
// implementation per system, chosen by the build: os_posix.cpp, os_windows.cpp.
#ifndef KOVRA_TOOLS_ALPACA_OS_H
#define KOVRA_TOOLS_ALPACA_OS_H

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kovra::alpaca {

// Whether the HTTP listener sets SO_REUSEADDR: on POSIX systems it lets a
// restarted server bind past old connections in TIME_WAIT; on Windows it
// would let another program take the port over, so it is not set there.
bool ListenerReusesAddress();

// Lets other programs bind the discovery port beside this one: SO_REUSEPORT
// where the system has it (SO_REUSEADDR is set by the caller everywhere).
void SharePort(std::uintptr_t native_socket);

// The network interface that has address (as text, IPv4 or IPv6): its name,
// its index and, for IPv4, its broadcast address (empty where it has none).
// Discovery bound to one interface needs them: on Linux a socket bound to a
// unicast address gets neither the subnet's broadcasts nor 255.255.255.255.
// An empty name where none is needed or known.
struct Interface {
    std::string name;
    unsigned index = 0;
    std::string broadcast;
};
Interface InterfaceOf(const std::string& address);

// The indexes of the interfaces that can take IPv6 multicast, for joining
// the discovery group on each; empty where the system does not say.
std::vector<unsigned> MulticastInterfaces();

// Limits a socket to datagrams that arrived on the named interface
// (SO_BINDTODEVICE); false where the system cannot.
bool ReceiveOnlyOn(std::uintptr_t native_socket, const std::string& interface_name);

// Calls woken on io's thread once handle turns ready, as the tool's
// interrupt catcher's wake handle does when a signal arrives: POSIX, a
// descriptor that is readable; Windows, an event that is set. Nothing is
// read from it. The handle stays the caller's: the wait works on a copy,
// which goes with the context. False when it cannot be waited on.
bool WhenReady(boost::asio::io_context& io, std::intptr_t handle, std::function<void()> woken);

// Whether this build can tell that the adapter has gone from the library's
// handle of it, without a report sent: POSIX with the hidraw backend, whose
// handles are descriptors of the adapter's node; not on Windows.
bool CanTellAdapterGone();

// Whether the adapter of that handle (the library's, of the bound adapter)
// has gone: its node reports a hang-up or an error, as a hidraw node does
// once its device is unplugged. Never waits. False where it cannot tell.
bool AdapterGone(std::intptr_t handle);

// This computer's host name as the system gives it, and its fully
// qualified name where the resolver knows one (empty where not).
struct HostNames {
    std::string host;
    std::string full;
};
HostNames ThisComputersNames();

// The addresses of this computer's interfaces that are up, loopback last,
// IPv4 or IPv6 ones (v6, without link-local ones); for the start-up line of
// a server bound to every interface.
std::vector<std::string> InterfaceAddresses(bool v6);

// Raises the limit on open descriptors towards wanted where the system
// lets it; returns the limit now in force (wanted where there is none).
int RaiseDescriptorLimit(int wanted);

// The folder for kovra's own settings in the user's configuration folder
// ($XDG_CONFIG_HOME/kovra or ~/.config/kovra; %APPDATA%\kovra on Windows),
// not made yet; empty when the system says of none.
std::string UserConfigFolder();

}  // namespace kovra::alpaca

#endif
