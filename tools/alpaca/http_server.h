// SPDX-License-Identifier: MIT
// HTTP/1.1 for the Alpaca routes, over Boost.Beast on one Asio context:
// persistent connections, and the limits a server on a network needs.
//
// A request line and headers of at most 8 KiB, a body of at most 64 KiB. A
// new connection, or a request once begun, has 5 s to complete its request
// line and headers; a connection kept open between requests is closed after
// 30 s of silence; an answer the client does not take within 5 s closes its
// connection. Each connection is served one request at a time, in order:
// what a client sends ahead waits in its own socket, costing the server
// nothing, and every connection with a request ready gets its turn before
// any gets a second.
//
// At most 1024 connections are served at once by default (all of them take
// under 7 MiB), and as many again may be draining after a last answer. The
// listener is always accepted from at once. At the limit, a new client
// closes the connection that has waited longest for a request of its own
// (or for the rest of one) if it has waited 0.2 s; one younger is likely a
// request on its way. Otherwise the new client is answered 429 with
// Retry-After at once, never left waiting unseen.
//
// Requests whose Host is not allowed are answered 421 and reach no handler.
#ifndef KOVRA_TOOLS_ALPACA_HTTP_SERVER_H
#define KOVRA_TOOLS_ALPACA_HTTP_SERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "alpaca/message.h"

namespace kovra::alpaca {

struct HttpLimits {
    std::size_t header_bytes = 8 * 1024;
    std::size_t body_bytes = 64 * 1024;
    int connections = 1024;
    int draining = 1024;  // answered for the last time, still being read from
    std::chrono::milliseconds header_wait{5000};
    std::chrono::milliseconds idle{30000};
    std::chrono::milliseconds write_wait{5000};
};

class HttpServer {
public:
    // Listens on endpoint; throws boost::system::system_error when it cannot.
    // The handler runs on the context's thread; the answer may come from any
    // thread.
    HttpServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
               RequestHandler handler, HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // One exchange as the log sees it: the client's address and port, the
    // request (method empty when it could not be read) and its answer.
    struct Exchange {
        const std::string& client;
        const std::string& method;
        const std::string& target;
        const HttpAnswer& answer;
        std::chrono::steady_clock::duration took;
    };
    using Observer = std::function<void(const Exchange&)>;
    // Called on the context's thread as each answer is sent.
    void Observe(Observer observer);

    // Whether a request's Host header (as sent, port and all) is one this
    // server answers to; a request without one is answered. Unset, every
    // Host is.
    using HostRule = std::function<bool(std::string_view host)>;
    void AllowHosts(HostRule rule);

    std::uint16_t port() const;
    // Stops accepting; open connections end with the context.
    void Close();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace kovra::alpaca

#endif
