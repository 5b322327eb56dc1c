// SPDX-License-Identifier: MIT
#include "http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <optional>
#include <utility>

#include "os.h"

namespace kovra::alpaca {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// Connections past the limit are read (briefly) and answered 429; past
// this many of those as well, they are closed unanswered.
constexpr int kMaxRefusing = 16;
constexpr std::chrono::seconds kRefusingWait{5};
// After a last answer, what the client still sends is read and dropped for
// a while, so that closing does not reset the connection under the answer.
constexpr std::chrono::seconds kDrainWait{2};
constexpr std::size_t kDrainBytes = 1 << 20;

}  // namespace

struct HttpServer::Shared {
    Shared(net::io_context& context, RequestHandler h, HttpLimits l)
        : io(context), acceptor(context), retry(context), handler(std::move(h)), limits(l) {}

    net::io_context& io;
    tcp::acceptor acceptor;
    net::steady_timer retry;
    RequestHandler handler;
    HttpLimits limits;
    int live = 0;      // connections served, against the limit
    int refusing = 0;  // connections past the limit, being answered 429
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<HttpServer::Shared> shared, bool over_limit)
        : stream_(std::move(socket)),
          shared_(std::move(shared)),
          over_limit_(over_limit),
          buffer_(shared_->limits.header_bytes + shared_->limits.body_bytes + 4096) {}

    ~Session() {
        if (over_limit_) {
            --shared_->refusing;
        } else {
            --shared_->live;
        }
    }

    void Start() { Read(); }

private:
    void Read() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.header_bytes));
        parser_->body_limit(shared_->limits.body_bytes);
        stream_.expires_after(over_limit_ ? kRefusingWait : shared_->limits.idle);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
    }

    void OnRead(error_code ec) {
        if (ec == http::error::header_limit ||
            ec == beast::error_code(http::error::buffer_overflow)) {
            Send(TextAnswer(431, "The request line and headers may be at most " +
                                     std::to_string(shared_->limits.header_bytes) + " bytes"),
                 true);
            return;
        }
        if (ec == http::error::body_limit) {
            Send(TextAnswer(413, "The body may be at most " +
                                     std::to_string(shared_->limits.body_bytes) + " bytes"),
                 true);
            return;
        }
        if (ec && ec != http::error::end_of_stream &&
            ec.category() == beast::error_code(http::error::bad_method).category()) {
            Send(TextAnswer(400, "Not an HTTP/1.1 request: " + ec.message()), true);
            return;
        }
        if (ec) {
            // The client left, went quiet for too long, or the server stops.
            error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        if (over_limit_) {
            Send(TextAnswer(429, "Too many connections: at most " +
                                     std::to_string(shared_->limits.connections) +
                                     "; try again later"),
                 true);
            return;
        }
        auto& message = parser_->get();
        keep_alive_ = message.keep_alive();
        version_ = message.version();
        HttpRequest request{std::string(message.method_string()), std::string(message.target()),
                            std::move(message.body())};
        auto self = shared_from_this();
        auto executor = stream_.get_executor();
        shared_->handler(request, [self, executor](HttpAnswer answer) {
            // At once on the context's thread; from the mount thread, queued to it.
            net::dispatch(executor, [self, answer = std::move(answer)]() mutable {
                self->Send(std::move(answer), !self->keep_alive_);
            });
        });
    }

    void Send(HttpAnswer answer, bool close) {
        response_ = {};
        response_.version(version_);
        response_.result(answer.status);
        response_.set(http::field::server, "kovra");
        response_.set(http::field::content_type, answer.content_type);
        response_.body() = std::move(answer.body);
        response_.keep_alive(!close);
        response_.prepare_payload();
        stream_.expires_after(shared_->limits.idle);
        http::async_write(stream_, response_,
                          [self = shared_from_this(), close](error_code ec, std::size_t) {
                              if (ec) return;
                              if (close) {
                                  self->Drain();
                              } else {
                                  self->Read();
                              }
                          });
    }

    void Drain() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kDrainWait);
        DrainSome();
    }

    void DrainSome() {
        stream_.async_read_some(net::buffer(drain_),
                                [self = shared_from_this()](error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (!ec && self->drained_ < kDrainBytes) self->DrainSome();
                                });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<HttpServer::Shared> shared_;
    bool over_limit_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    bool keep_alive_ = false;
    unsigned version_ = 11;
    std::array<char, 4096> drain_{};
    std::size_t drained_ = 0;
};

void Accept(const std::shared_ptr<HttpServer::Shared>& shared) {
    shared->acceptor.async_accept([shared](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !shared->acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors, say: wait a little rather than spin.
            shared->retry.expires_after(std::chrono::milliseconds(100));
            shared->retry.async_wait([shared](error_code wait) {
                if (!wait) Accept(shared);
            });
            return;
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const bool over = shared->live >= shared->limits.connections;
        if (over && shared->refusing >= kMaxRefusing) {
            socket.close(ignored);
        } else {
            ++(over ? shared->refusing : shared->live);
            std::make_shared<Session>(std::move(socket), shared, over)->Start();
        }
        Accept(shared);
    });
}

}  // namespace

HttpServer::HttpServer(net::io_context& io, const tcp::endpoint& endpoint, RequestHandler handler,
                       HttpLimits limits)
    : shared_(std::make_shared<Shared>(io, std::move(handler), limits)) {
    tcp::acceptor& acceptor = shared_->acceptor;
    acceptor.open(endpoint.protocol());
    if (ListenerReusesAddress()) acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
    Accept(shared_);
}

HttpServer::~HttpServer() { Close(); }

std::uint16_t HttpServer::port() const { return shared_->acceptor.local_endpoint().port(); }

void HttpServer::Close() {
    error_code ignored;
    shared_->acceptor.close(ignored);
    shared_->retry.cancel();
}

}  // namespace kovra::alpaca
