// SPDX-License-Identifier: MIT
// HTTP/1.1 for the Alpaca routes, over Boost.Beast on one Asio context:
// persistent connections, and the limits a server on a network needs. A
// request line and headers of at most 8 KiB, a body of at most 64 KiB, at
// most 64 connections. A new connection, or a request once begun, has 5 s
// to complete its request line and headers; a connection kept open between
// requests is closed after 30 s of silence. At 64 connections a new client
// closes the one that has waited longest for a request of its own (at least
// 0.2 s; one younger is likely a request on its way, and the new client
// waits for it in the listen queue), so that idle or stalled clients never
// lock a guider out; only when every one is busy with a request is it
// answered 429. A connection answered for the last time gives up its place. Past a limit the
// request is answered with a 4xx and the connection closes.
#ifndef KOVRA_TOOLS_ALPACA_HTTP_SERVER_H
#define KOVRA_TOOLS_ALPACA_HTTP_SERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "alpaca/message.h"

namespace kovra::alpaca {

struct HttpLimits {
    std::size_t header_bytes = 8 * 1024;
    std::size_t body_bytes = 64 * 1024;
    int connections = 64;
    std::chrono::milliseconds header_wait{5000};
    std::chrono::milliseconds idle{30000};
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

    std::uint16_t port() const;
    // Stops accepting; open connections end with the context.
    void Close();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace kovra::alpaca

#endif
