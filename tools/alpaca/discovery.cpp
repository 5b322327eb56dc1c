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
    Listener(net::io_context& io, std::uint16_t alpaca, std::shared_ptr<Listener> replier)
        : socket(io), alpaca_port(alpaca), reply(std::move(replier)) {}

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
                    udp::socket& out = self->reply ? self->reply->socket : self->socket;
                    if (!answer.empty() && out.is_open())
                        out.send_to(net::buffer(answer), self->sender, 0, ignored);
                }
                self->Receive();
            });
    }

    udp::socket socket;
    udp::endpoint sender;
    std::array<char, 1024> request{};
    std::uint16_t alpaca_port;
    // Where a broadcast or the group is heard on a socket of its own, the
    // answer goes from the socket on the served address, so that its sender
    // address is the one HTTP answers on.
    std::shared_ptr<Listener> reply;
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

bool Discovery::Add(net::io_context& io, const udp::endpoint& endpoint, std::uint16_t alpaca_port,
                    const std::string& interface_name) {
    // The other family's wildcard answers from itself.
    auto replier = listeners_.empty() ? nullptr : listeners_.front();
    if (replier && replier->socket.local_endpoint().protocol() != endpoint.protocol())
        replier = nullptr;
    auto listener = std::make_shared<Listener>(io, alpaca_port, replier);
    try {
        Bind(listener->socket, endpoint);
        if (!interface_name.empty() &&
            !ReceiveOnlyOn(static_cast<std::uintptr_t>(listener->socket.native_handle()),
                           interface_name))
            return false;  // it would hear other interfaces, and announce an address they lack
    } catch (const boost::system::system_error&) {
        if (listeners_.empty()) throw;
        return false;  // the served address alone still answers unicast
    }
    listeners_.push_back(listener);
    return true;
}

bool Discovery::JoinGroup(net::io_context& io, const net::ip::address& address) {
    auto group = net::ip::make_address_v6(kGroup);
    if (address.is_unspecified()) {
        // The wildcard hears the group on every interface that joined it.
        udp::socket& socket = listeners_.back()->socket;
        bool joined = false;
        std::vector<unsigned> interfaces = MulticastInterfaces();
        if (interfaces.empty()) interfaces.push_back(0);  // the system's choice
        for (unsigned index : interfaces) {
            error_code ec;
            socket.set_option(net::ip::multicast::join_group(group, index), ec);
            joined = joined || !ec;
        }
        return joined;
    }
    // One address: the group on its interface only, on a socket bound to the
    // group, since one bound to a unicast address does not get it.
    const Interface where = InterfaceOf(address.to_string());
    if (where.index == 0) return false;
    group.scope_id(where.index);
    if (!Add(io, udp::endpoint(group, port_), listeners_.front()->alpaca_port, "")) return false;
    error_code ec;
    listeners_.back()->socket.set_option(net::ip::multicast::join_group(group, where.index), ec);
    if (ec) listeners_.pop_back();
    return !ec;
}

Discovery::Discovery(net::io_context& io, const net::ip::address& address, std::uint16_t port,
                     std::uint16_t alpaca_port) {
    // IPv4 first: it is the discovery every client does. On the IPv6
    // wildcard, where HTTP takes both families, the IPv4 wildcard too.
    const bool dual = address.is_v6() && address.is_unspecified();
    Add(io, udp::endpoint(dual ? net::ip::address(net::ip::address_v4::any()) : address, port),
        alpaca_port, "");
    if (!address.is_v6()) {
        error_code ignored;
        listeners_.front()->socket.set_option(net::socket_base::broadcast(true), ignored);
    }
    port_ = listeners_.front()->socket.local_endpoint().port();

    if (address.is_v4() && address.is_loopback()) {
        // Clients on this computer broadcast to loopback's own broadcast address.
        Add(io, udp::endpoint(net::ip::make_address_v4("127.255.255.255"), port_), alpaca_port, "");
    } else if (address.is_v4() && !address.is_unspecified()) {
        // One interface: its subnet's broadcasts, and the broadcasts to all
        // that arrive on it, where the system needs sockets of their own.
        const Interface where = InterfaceOf(address.to_string());
        if (!where.broadcast.empty()) {
            error_code ec;
            const auto cast = net::ip::make_address(where.broadcast, ec);
            if (!ec) Add(io, udp::endpoint(cast, port_), alpaca_port, where.name);
            Add(io, udp::endpoint(net::ip::address_v4::broadcast(), port_), alpaca_port,
                where.name);
        }
    }

    // The IPv6 group only where HTTP listens on IPv6: an answer heard over
    // IPv6 is an address to connect to over IPv6.
    if (dual) {
        if (Add(io, udp::endpoint(udp::v6(), port_), alpaca_port, "")) {
            ipv6_ = JoinGroup(io, address);
        }
    } else if (address.is_v6() && !address.is_loopback()) {
        ipv6_ = JoinGroup(io, address);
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
