// SPDX-License-Identifier: MIT
// POSIX systems.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "alpaca/os.h"

namespace kovra::alpaca {

// Answers the server's questions to the system with POSIX calls: socket options, interfaces, host
// names, the descriptor limit and the settings folder. The functions keep no state of their own
// between calls. Those that look through the interfaces walk a getifaddrs list, which they free
// before returning, and compare or return addresses in the numeric form that Text gives.
bool ListenerReusesAddress() { return true; }

void SharePort(std::uintptr_t native_socket) {
    int on = 1;
    (void)setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
}

namespace {

// Gives the address without port or zone. Other families, such as the link-layer entries that
// getifaddrs lists on Linux, give an empty string, which callers skip. The pointer must not be
// null.
std::string Text(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN];
    const void* bytes = nullptr;
    if (address->sa_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    } else if (address->sa_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    } else {
        return "";
    }
    if (inet_ntop(address->sa_family, bytes, text, sizeof text) == nullptr) return "";
    return text;
}

}  // namespace

Interface InterfaceOf(const std::string& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    Interface found;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_name == nullptr) continue;
        // Scoped IPv6 addresses are written with their zone ("fe80::1%eth0").
        const std::string own = Text(i->ifa_addr);
        // The match is on text: fe80::1 on eth0 is found as "fe80::1" or "fe80::1%eth0", but not
        // in a longer spelling. Without a zone, the first interface listed with that address is
        // taken.
        if (own.empty() || (address != own && address != own + "%" + i->ifa_name)) continue;
        found.name = i->ifa_name;
        found.index = if_nametoindex(i->ifa_name);
        // On Linux ifa_broadaddr shares its storage with the peer address of a point-to-point
        // link, so the flag must be tested before it is read as a broadcast address.
        if (i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_BROADCAST) != 0 &&
            i->ifa_broadaddr != nullptr)
            found.broadcast = Text(i->ifa_broadaddr);
        break;
    }
    freeifaddrs(list);
    return found;
}

std::vector<unsigned> MulticastInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::vector<unsigned> indexes;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6) continue;
        if ((i->ifa_flags & IFF_MULTICAST) == 0 || (i->ifa_flags & IFF_UP) == 0) continue;
        const unsigned index = if_nametoindex(i->ifa_name);
        // An interface is listed once for each of its addresses, so repeats are dropped. Index 0
        // means that if_nametoindex failed, and counts as known so that it is dropped too: 2, 2,
        // 0, 3 gives 2, 3.
        bool known = index == 0;
        for (unsigned k : indexes) known = known || k == index;
        if (!known) indexes.push_back(index);
    }
    freeifaddrs(list);
    return indexes;
}

bool ReceiveOnlyOn(std::uintptr_t native_socket, const std::string& interface_name) {
#ifdef SO_BINDTODEVICE
    // The length includes the terminating null, so "eth0" is passed as 5 bytes.
    return setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_BINDTODEVICE,
                      interface_name.c_str(),
                      static_cast<socklen_t>(interface_name.size() + 1)) == 0;
#else
    (void)native_socket;
    (void)interface_name;
    return false;
#endif
}

bool WhenReady(boost::asio::io_context& io, std::intptr_t handle, std::function<void()> woken) {
    if (handle < 0) return false;
    // The stream_descriptor closes what it holds when destroyed; a duplicate keeps the caller's
    // handle open. Close-on-exec keeps the duplicate out of programs started later.
    const int copy = fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    auto descriptor = std::make_shared<boost::asio::posix::stream_descriptor>(io, copy);
    // The handler holds the shared pointer, which keeps the descriptor alive until the wait ends.
    // The wait is for one event: woken is called at most once, and not when the wait fails or is
    // cancelled.
    descriptor->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                           [descriptor, woken = std::move(woken)](boost::system::error_code ec) {
                               if (!ec) woken();
                           });
    return true;
}

// The hidraw backend's handles are the descriptors of the adapter's node;
// the build says which backend it has.
#ifdef KOVRA_ALPACA_DESCRIPTOR_HANDLES
bool CanTellAdapterGone() { return true; }

bool AdapterGone(std::intptr_t handle) {
    // With no events asked for, waiting input does not count as gone, and the zero timeout makes
    // poll return at once. poll ignores a negative descriptor, so that gives false.
    pollfd node{static_cast<int>(handle), 0, 0};
    // Hang-up and error are reported whatever is asked for.
    return poll(&node, 1, 0) == 1 && (node.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
#else
bool CanTellAdapterGone() { return false; }

bool AdapterGone(std::intptr_t) { return false; }
#endif

HostNames ThisComputersNames() {
    HostNames names;
    // Zero-filled, with the last byte withheld from gethostname, so the name is terminated even if
    // it was cut short.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return names;
    names.host = host;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    // A failed lookup leaves only the full name empty; the host name is still returned.
    if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
        if (found != nullptr && found->ai_canonname != nullptr) names.full = found->ai_canonname;
        freeaddrinfo(found);
    }
    return names;
}

std::vector<std::string> InterfaceAddresses(bool v6) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    // Loopback addresses are gathered apart and appended at the end; each group keeps the system's
    // order.
    std::vector<std::string> addresses, loopback;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0) continue;
        if (i->ifa_addr->sa_family != (v6 ? AF_INET6 : AF_INET)) continue;
        if (v6 &&
            IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr))
            continue;
        const std::string text = Text(i->ifa_addr);
        if (text.empty()) continue;
        ((i->ifa_flags & IFF_LOOPBACK) != 0 ? loopback : addresses).push_back(text);
    }
    freeifaddrs(list);
    addresses.insert(addresses.end(), loopback.begin(), loopback.end());
    return addresses;
}

int RaiseDescriptorLimit(int wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
    const auto want = static_cast<rlim_t>(wanted);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
        rlimit raised = limit;
        // Only the soft limit is raised, and no further than the hard one: wanted 4096 with soft
        // 1024 and hard 2048 gives 2048. If setrlimit fails, limit keeps the old values, so the
        // result is still the limit in force.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= want) return wanted;
    return static_cast<int>(limit.rlim_cur);
}

std::string UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative path is passed over in favour of HOME: "conf" with HOME at /home/user gives
    // /home/user/.config/kovra.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kovra";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home) + "/.config/kovra";
    return "";
}

}  // namespace kovra::alpaca
