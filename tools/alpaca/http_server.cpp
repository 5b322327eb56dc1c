// SPDX-License-Identifier: MIT
#include "alpaca/http_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <ctime>
#include <optional>
#include <utility>

#include "alpaca/os.h"

namespace kovra::alpaca {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

class Session;

// Connections past the limit, when every connection held is busy with a
// request, are read (briefly) and answered 429; past this many of those as
// well, they are closed unanswered.
constexpr int kMaxRefusing = 16;
constexpr std::chrono::seconds kRefusingWait{5};
// At the limit, a connection that has waited this long for a request of its
// own (or for the rest of one) makes room for a new client. One younger is
// likely a request on its way, to be answered in a moment: the new client
// waits that moment in the listen queue instead.
constexpr std::chrono::milliseconds kEvictAfter{200};
// After a last answer, what the client still sends is read and dropped for
// a while, so that closing does not reset the connection under the answer.
constexpr std::chrono::seconds kDrainWait{2};
constexpr std::size_t kDrainBytes = 1 << 20;
constexpr int kMaxDraining = 256;

// The Date header's form (RFC 9110's IMF-fixdate), made once a second.
const std::string& HttpDate() {
    static std::time_t made = 0;
    static std::string date;
    const std::time_t now = std::time(nullptr);
    if (now != made || date.empty()) {
        char text[64];
        const std::tm* utc = std::gmtime(&now);  // the context's thread alone calls it
        if (utc != nullptr && std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", utc))
            date = text;
        made = now;
    }
    return date;
}

}  // namespace

struct HttpServer::Shared {
    Shared(net::io_context& context, RequestHandler h, HttpLimits l)
        : io(context), acceptor(context), retry(context), handler(std::move(h)), limits(l) {}

    net::io_context& io;
    tcp::acceptor acceptor;
    net::steady_timer retry;
    RequestHandler handler;
    HttpServer::Observer observer;
    HttpLimits limits;
    int live = 0;      // connections served, against the limit
    int refusing = 0;  // connections past the limit, being answered 429
    int draining = 0;  // connections answered for the last time, draining
    // The connections served that are not busy with a request (waiting for
    // one, or reading it), the longest waiting first: at the limit, the
    // first makes room for a new client. Linked through the sessions
    // themselves, so that taking a place allocates nothing.
    Session* first_waiting = nullptr;
    Session* last_waiting = nullptr;
    std::optional<tcp::socket> queued;  // accepted, waiting for room
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    using Clock = std::chrono::steady_clock;

    Session(tcp::socket socket, std::shared_ptr<HttpServer::Shared> shared, bool over_limit)
        : stream_(std::move(socket)),
          shared_(std::move(shared)),
          over_limit_(over_limit),
          buffer_(shared_->limits.header_bytes + shared_->limits.body_bytes + 4096) {}

    ~Session() {
        Unlist();
        Release();
        if (over_limit_) --shared_->refusing;
        if (draining_) --shared_->draining;
    }

    void Start() { Read(); }
    // When it began to wait for a request, while it is in the waiting list.
    Clock::time_point since() const { return since_; }

    // Closes a connection that is not busy, to make room for a new one.
    void Evict() {
        Unlist();
        Release();
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

private:
    // Gives up its place against the limit, to a queued client at once.
    void Release() {
        if (!counted_ || over_limit_) return;
        counted_ = false;
        --shared_->live;
        if (shared_->queued) shared_->retry.cancel();
    }

    void List() {
        if (over_limit_ || listed_) return;
        before_ = shared_->last_waiting;
        after_ = nullptr;
        (before_ != nullptr ? before_->after_ : shared_->first_waiting) = this;
        shared_->last_waiting = this;
        listed_ = true;
        since_ = std::chrono::steady_clock::now();
    }

    void Unlist() {
        if (!listed_) return;
        (before_ != nullptr ? before_->after_ : shared_->first_waiting) = after_;
        (after_ != nullptr ? after_->before_ : shared_->last_waiting) = before_;
        listed_ = false;
    }

    void Read() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.header_bytes));
        parser_->body_limit(shared_->limits.body_bytes);
        List();
        if (over_limit_) {
            stream_.expires_after(kRefusingWait);
            ReadHeader();
            return;
        }
        if (buffer_.size() > 0) {  // the next request came with the last one
            stream_.expires_after(shared_->limits.header_wait);
            ParseBuffered();
            return;
        }
        // A new connection has a few seconds to send its request; one kept
        // open between requests may wait for the next one much longer.
        stream_.expires_after(fresh_ ? shared_->limits.header_wait : shared_->limits.idle);
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](error_code ec, std::size_t n) {
                                    if (ec) {
                                        self->OnRead(ec);
                                        return;
                                    }
                                    self->buffer_.commit(n);
                                    self->ParseBuffered();
                                });
    }

    // Parses what has come so far without waiting for more: a request that
    // came whole, as most do, goes straight to its answer.
    void ParseBuffered() {
        error_code ec;
        parser_->eager(true);
        while (buffer_.size() > 0 && !parser_->is_done()) {
            const std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec || used == 0) break;
        }
        if (ec == http::error::need_more) ec = {};
        if (ec || parser_->is_done()) {
            OnRead(ec);
        } else if (parser_->is_header_done()) {
            AfterHeader();
        } else {
            // Begun but not whole: the rest of its header has a few seconds.
            stream_.expires_after(shared_->limits.header_wait);
            ReadHeader();
        }
    }

    // Once a request has begun, its header must be complete within a few
    // seconds; its body then has the idle time.
    void ReadHeader() {
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](error_code ec, std::size_t) {
                                    if (ec) {
                                        self->OnRead(ec);
                                        return;
                                    }
                                    self->AfterHeader();
                                });
    }

    void AfterHeader() {
        if (parser_->is_done()) {
            OnRead({});
            return;
        }
        if (!over_limit_) stream_.expires_after(shared_->limits.idle);
        // A client that waits for leave to send its body gets it.
        if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
            static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                             [self = shared_from_this()](error_code written, std::size_t) {
                                 if (!written) self->ReadBody();
                             });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
    }

    void OnRead(error_code ec) {
        Unlist();  // busy with the answer, or ending
        fresh_ = false;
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
        // A client that leaves inside a request has nobody left to answer.
        if (ec && ec != http::error::end_of_stream && ec != http::error::partial_message &&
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
        const auto method = message.method_string();
        const auto target = message.target();
        request_.method.assign(method.data(), method.size());
        request_.target.assign(target.data(), target.size());
        request_.body = std::move(message.body());
        if (request_.peer.empty()) request_.peer = Peer();  // asked once a connection
        if (shared_->observer) started_ = Clock::now();
        shared_->handler(request_, [self = shared_from_this()](HttpAnswer answer) {
            // At once on the context's thread; from the mount thread, queued to it.
            net::io_context& io = self->shared_->io;
            if (io.get_executor().running_in_this_thread()) {
                self->Send(std::move(answer), !self->keep_alive_);
                return;
            }
            net::post(io, [self, answer = std::move(answer)]() mutable {
                self->Send(std::move(answer), !self->keep_alive_);
            });
        });
    }

    // The client's address and port, or "?".
    std::string Peer() {
        error_code ec;
        const auto remote = stream_.socket().remote_endpoint(ec);
        return ec ? std::string("?")
                  : remote.address().to_string() + ":" + std::to_string(remote.port());
    }

    void Send(HttpAnswer answer, bool close) {
        if (shared_->observer) {
            if (client_.empty()) client_ = Peer();  // asked once a connection
            // Refused before a request was read: no method, no time taken.
            if (request_.method.empty()) started_ = Clock::now();
            shared_->observer(HttpServer::Exchange{client_, request_.method, request_.target,
                                                   answer, Clock::now() - started_});
            request_.method.clear();
            request_.target.clear();
        }
        response_ = {};
        response_.version(version_);
        response_.result(answer.status);
        response_.set(http::field::server, "kovra");
        response_.set(http::field::date, HttpDate());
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
        // Done with: its place goes to the next client while it drains.
        Release();
        if (shared_->draining >= kMaxDraining) return;  // closed at once, reset or not
        draining_ = true;
        ++shared_->draining;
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
    HttpRequest request_;  // the one being answered
    std::string client_;   // its address and port, for the observer
    Clock::time_point started_;
    std::shared_ptr<HttpServer::Shared> shared_;
    bool over_limit_;
    bool counted_ = true;    // in shared_->live, until evicted or draining
    bool draining_ = false;  // in shared_->draining
    bool fresh_ = true;      // no request read yet
    bool listed_ = false;    // in the shared waiting list, between before_ and after_
    Session* before_ = nullptr;
    Session* after_ = nullptr;
    Clock::time_point since_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    bool keep_alive_ = false;
    unsigned version_ = 11;
    std::array<char, 4096> drain_{};
    std::size_t drained_ = 0;
};

void Accept(const std::shared_ptr<HttpServer::Shared>& shared);

// Serves an accepted connection, makes room for it, or refuses it. False
// when it is kept in shared->queued until the retry timer, accepting nothing
// more meanwhile.
bool Place(const std::shared_ptr<HttpServer::Shared>& shared, tcp::socket socket) {
    error_code ignored;
    if (shared->live >= shared->limits.connections && shared->first_waiting != nullptr) {
        Session& longest = *shared->first_waiting;
        const auto due = longest.since() + kEvictAfter;
        if (Session::Clock::now() < due) {
            shared->queued.emplace(std::move(socket));
            shared->retry.expires_at(due);
            // Cancelled when a place comes free before then.
            shared->retry.async_wait([shared](error_code) {
                if (!shared->queued || !shared->acceptor.is_open()) return;
                tcp::socket next = std::move(*shared->queued);
                shared->queued.reset();
                if (Place(shared, std::move(next))) Accept(shared);
            });
            return false;
        }
        longest.Evict();
    }
    const bool over = shared->live >= shared->limits.connections;
    if (over && shared->refusing >= kMaxRefusing) {
        socket.close(ignored);
    } else {
        ++(over ? shared->refusing : shared->live);
        std::make_shared<Session>(std::move(socket), shared, over)->Start();
    }
    return true;
}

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
        if (Place(shared, std::move(socket))) Accept(shared);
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

void HttpServer::Observe(Observer observer) { shared_->observer = std::move(observer); }

std::uint16_t HttpServer::port() const { return shared_->acceptor.local_endpoint().port(); }

void HttpServer::Close() {
    error_code ignored;
    shared_->acceptor.close(ignored);
    shared_->retry.cancel();
    shared_->queued.reset();
}

}  // namespace kovra::alpaca
