// SPDX-License-Identifier: MIT
#include "alpaca/discovery.h"

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <array>
#include <cstring>

#include "alpaca/os.h"

namespace kovra::alpaca {

namespace net = boost::asio;
using udp = net::ip::udp;
using boost::system::error_code;

namespace {

constexpr char kRequest[] = "alpacadiscovery";  // and a version byte, '1' so far
constexpr char kGroup[] = "ff12::a1:9aca";

}  // namespace

std::string DiscoveryAnswer(const char* data, std::size_t size, std::uint16_t alpaca_port) {
    const std::size_t prefix = sizeof kRequest - 1;
    if (size < prefix || std::memcmp(data, kRequest, prefix) != 0) return "";
    return "{\"AlpacaPort\":" + std::to_string(alpaca_port) + "}";
}

struct Discovery::Listener : std::enable_shared_from_this<Listener> {
    Listener(net::io_context& io, std::uint16_t alpaca) : socket(io), alpaca_port(alpaca) {}

    void Receive() {
        socket.async_receive_from(
            net::buffer(request), sender,
            [self = shared_from_this()](error_code ec, std::size_t n) {
                if (ec == net::error::operation_aborted || !self->socket.is_open()) return;
                if (!ec) {
                    const std::string answer =
                        DiscoveryAnswer(self->request.data(), n, self->alpaca_port);
                    error_code ignored;
                    // A datagram of a few bytes: the send does not wait.
                    if (!answer.empty())
                        self->socket.send_to(net::buffer(answer), self->sender, 0, ignored);
                }
                self->Receive();
            });
    }

    udp::socket socket;
    udp::endpoint sender;
    std::array<char, 1024> request{};
    std::uint16_t alpaca_port;
};

namespace {

void Bind(udp::socket& socket, const udp::endpoint& endpoint) {
    socket.open(endpoint.protocol());
    socket.set_option(net::socket_base::reuse_address(true));
    SharePort(static_cast<std::uintptr_t>(socket.native_handle()));
    if (endpoint.address().is_v6()) socket.set_option(net::ip::v6_only(true));
    socket.bind(endpoint);
}

}  // namespace

Discovery::Discovery(net::io_context& io, const net::ip::address& address, std::uint16_t port,
                     std::uint16_t alpaca_port) {
    auto first = std::make_shared<Listener>(io, alpaca_port);
    Bind(first->socket, udp::endpoint(address, port));
    if (address.is_v4()) first->socket.set_option(net::socket_base::broadcast(true));
    port_ = first->socket.local_endpoint().port();
    listeners_.push_back(first);

    // One interface: its broadcasts too, where the system needs a socket of their own.
    if (address.is_v4() && !address.is_unspecified() && !address.is_loopback()) {
        const std::string broadcast = BroadcastAddressOf(address.to_string());
        if (!broadcast.empty()) {
            auto cast = std::make_shared<Listener>(io, alpaca_port);
            error_code ec;
            const auto cast_address = net::ip::make_address(broadcast, ec);
            try {
                if (!ec) Bind(cast->socket, udp::endpoint(cast_address, port_));
                if (!ec) listeners_.push_back(cast);
            } catch (const boost::system::system_error&) {
                // Unicast discovery still works.
            }
        }
    }

    const bool wildcard = address.is_unspecified();
    if (wildcard || (address.is_v6() && !address.is_loopback())) {
        // The IPv6 group, on the wildcard of whichever family is not bound yet.
        auto other = std::make_shared<Listener>(io, alpaca_port);
        try {
            if (address.is_v4()) Bind(other->socket, udp::endpoint(udp::v6(), port_));
            const auto group = net::ip::make_address_v6(kGroup);
            (address.is_v4() ? other : first)
                ->socket.set_option(net::ip::multicast::join_group(group));
            if (address.is_v4()) listeners_.push_back(other);
            ipv6_ = true;
        } catch (const boost::system::system_error&) {
            // No IPv6 here: IPv4 alone is what Alpaca expects.
        }
    }
    for (auto& listener : listeners_) listener->Receive();
}

Discovery::~Discovery() { Close(); }

void Discovery::Close() {
    for (auto& listener : listeners_) {
        error_code ignored;
        listener->socket.close(ignored);
    }
}

}  // namespace kovra::alpaca
