// SPDX-License-Identifier: MIT
// Alpaca discovery: a datagram that starts with "alpacadiscovery" is answered
// to its sender with {"AlpacaPort":N}, from the address HTTP is served on.
// What is heard follows the HTTP bind: on loopback, 127.0.0.1 and loopback's
// broadcast 127.255.255.255 (so only this computer finds it); on one
// interface's address, that address, its subnet's broadcast and
// 255.255.255.255 as they arrive on that interface; on 0.0.0.0, IPv4 on
// every interface; on ::, IPv4 on every interface and IPv6 with the group
// ff12::a1:9aca joined on each; on one IPv6 address, that address and the
// group on its interface. It never calls the library.
#ifndef KOVRA_TOOLS_ALPACA_DISCOVERY_H
#define KOVRA_TOOLS_ALPACA_DISCOVERY_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kovra::alpaca {

class Discovery {
public:
    // Throws boost::system::system_error when the port cannot be bound on
    // address; the IPv6 group is left out, silently, where it cannot be had.
    Discovery(boost::asio::io_context& io, const boost::asio::ip::address& address,
              std::uint16_t port, std::uint16_t alpaca_port);
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    std::uint16_t port() const { return port_; }
    // Whether the IPv6 group is joined too.
    bool ipv6() const { return ipv6_; }
    void Close();

    struct Listener;

private:
    // A socket on endpoint, heard only on the named interface where one is
    // given; answers go from the first socket of the same family. False where it cannot be
    // had; the first throws instead.
    bool Add(boost::asio::io_context& io, const boost::asio::ip::udp::endpoint& endpoint,
             std::uint16_t alpaca_port, const std::string& interface_name);
    bool JoinGroup(boost::asio::io_context& io, const boost::asio::ip::address& address);

    std::vector<std::shared_ptr<Listener>> listeners_;
    std::uint16_t port_ = 0;
    bool ipv6_ = false;
};

// The answer to a discovery request, or an empty string for a datagram that
// is not one.
std::string DiscoveryAnswer(const char* data, std::size_t size, std::uint16_t alpaca_port);

}  // namespace kovra::alpaca

#endif
