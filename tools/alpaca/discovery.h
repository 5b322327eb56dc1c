// SPDX-License-Identifier: MIT
// Alpaca discovery: a datagram that starts with "alpacadiscovery" is answered
// to its sender with {"AlpacaPort":N}. It listens on the HTTP server's own
// address, so a server on loopback is found only from its own computer (and
// on one interface's address, that interface's broadcasts too); on the IPv4
// wildcard it also listens on IPv6 and joins the group ff12::a1:9aca
// where the host has IPv6. It never calls the library.
#ifndef KOVRA_TOOLS_ALPACA_DISCOVERY_H
#define KOVRA_TOOLS_ALPACA_DISCOVERY_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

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
    std::vector<std::shared_ptr<Listener>> listeners_;
    std::uint16_t port_ = 0;
    bool ipv6_ = false;
};

// The answer to a discovery request, or an empty string for a datagram that
// is not one.
std::string DiscoveryAnswer(const char* data, std::size_t size, std::uint16_t alpaca_port);

}  // namespace kovra::alpaca

#endif
