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
#include <vector>

#include "alpaca/os.h"

namespace kovra::alpaca {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

class Session;

// At the limit, a connection that has waited this long for a request of its
// own (or for the rest of one) makes room for a new client. One younger is
// likely a request on its way, to be answered in a moment.
constexpr std::chrono::milliseconds kEvictAfter{200};
// After a last answer, what the client still sends is read and dropped for
// a while, so that closing does not reset the connection under the answer.
constexpr std::chrono::seconds kDrainWait{2};
constexpr std::size_t kDrainBytes = 1 << 20;
// What a refused client is told to wait before it tries again.
constexpr char kRetryAfter[] = "1";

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
        : io(context), acceptor(context), retry(context), handler(std::move(h)), limits(l) {
        served.reserve(static_cast<std::size_t>(l.connections));
    }

    net::io_context& io;
    tcp::acceptor acceptor;
    net::steady_timer retry;
    RequestHandler handler;
    HttpServer::Observer observer;
    HostRule host_allowed;
    HttpLimits limits;
    // The connections served, against the limit; each knows its place.
    std::vector<Session*> served;
    int draining = 0;  // connections answered for the last time, draining
    // What draining connections read, and drop: one thread reads into it.
    std::array<char, 4096> scratch{};
};

namespace {

// One connection. Its steps are named for what they wait for: do_read waits
// for a request, on_read has it (or the reason there is none), do_write
// sends the answer, on_write has sent it, do_drain reads and drops what
// comes after a last answer; fail ends the connection. Where it stands is
// state_ alone.
class Session : public std::enable_shared_from_this<Session> {
public:
    using Clock = std::chrono::steady_clock;
    enum class State {
        kReading,    // waiting for a request, or for the rest of one
        kAnswering,  // the handler has the request
        kWriting,    // the answer is being sent
        kDraining,   // answered for the last time; its place given up
    };

    Session(tcp::socket socket, std::shared_ptr<HttpServer::Shared> shared)
        : stream_(std::move(socket)), shared_(std::move(shared)) {}

    ~Session() {
        Unplace();
        if (state_ == State::kDraining) --shared_->draining;
    }

    // Serves the connection, in a place of its own.
    void Start() {
        place_ = shared_->served.size();
        shared_->served.push_back(this);
        do_read();
    }

    // Answers 429 at once, and closes: there is no place for it.
    void Refuse() {
        do_write(TextAnswer(429, "Too many connections: at most " +
                                     std::to_string(shared_->limits.connections) +
                                     " are served at once; try again in a second"),
                 true);
    }

    State state() const { return state_; }
    // When it began to wait for its request, while reading.
    Clock::time_point since() const { return since_; }

    // Closes a connection that is waiting for a request, to make room.
    void Evict() {
        Unplace();
        fail();
    }

private:
    // Gives up its place against the limit.
    void Unplace() {
        if (place_ == kNoPlace) return;
        auto& served = shared_->served;
        served[place_] = served.back();
        served[place_]->place_ = place_;
        served.pop_back();
        place_ = kNoPlace;
    }

    void do_read() {
        state_ = State::kReading;
        since_ = Clock::now();
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.header_bytes));
        parser_->body_limit(shared_->limits.body_bytes);
        parser_->eager(true);
        if (buffer_.size() > 0) {  // the next request came with the last one
            stream_.expires_after(shared_->limits.header_wait);
            on_read_some({}, 0);
            return;
        }
        // A new connection has a few seconds to send its request; one kept
        // open between requests may wait for the next one much longer.
        stream_.expires_after(requests_ == 0 ? shared_->limits.header_wait : shared_->limits.idle);
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](error_code ec, std::size_t n) {
                                    self->on_read_some(ec, n);
                                });
    }

    // Parses what has come so far without waiting for more: a request that
    // came whole, as most do, goes straight to its answer.
    void on_read_some(error_code ec, std::size_t n) {
        if (ec) {
            on_read(ec);
            return;
        }
        buffer_.commit(n);
        while (buffer_.size() > 0 && !parser_->is_done()) {
            const std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec || used == 0) break;
        }
        if (ec == http::error::need_more) ec = {};
        if (ec || parser_->is_done()) {
            on_read(ec);
        } else if (parser_->is_header_done()) {
            on_header({});
        } else {
            // Begun but not whole: the rest of its header has a few seconds.
            stream_.expires_after(shared_->limits.header_wait);
            http::async_read_header(
                stream_, buffer_, *parser_,
                [self = shared_from_this()](error_code e, std::size_t) { self->on_header(e); });
        }
    }

    // Once its header is complete, a request's body has the idle time.
    void on_header(error_code ec) {
        if (ec || parser_->is_done()) {
            on_read(ec);
            return;
        }
        stream_.expires_after(shared_->limits.idle);
        auto read_body = [self = shared_from_this()] {
            http::async_read(self->stream_, self->buffer_, *self->parser_,
                             [self](error_code e, std::size_t) { self->on_read(e); });
        };
        // A client that waits for leave to send its body gets it.
        if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
            static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                             [read_body](error_code written, std::size_t) {
                                 if (!written) read_body();
                             });
            return;
        }
        read_body();
    }

    void on_read(error_code ec) {
        ++requests_;
        if (ec == http::error::header_limit ||
            ec == beast::error_code(http::error::buffer_overflow)) {
            do_write(TextAnswer(431, "The request line and headers may be at most " +
                                         std::to_string(shared_->limits.header_bytes) + " bytes"),
                     true);
            return;
        }
        if (ec == http::error::body_limit) {
            do_write(TextAnswer(413, "The body may be at most " +
                                         std::to_string(shared_->limits.body_bytes) + " bytes"),
                     true);
            return;
        }
        // A client that leaves inside a request has nobody left to answer.
        if (ec && ec != http::error::end_of_stream && ec != http::error::partial_message &&
            ec.category() == beast::error_code(http::error::bad_method).category()) {
            do_write(TextAnswer(400, "Not an HTTP/1.1 request: " + ec.message()), true);
            return;
        }
        if (ec) {
            fail();  // the client left, went quiet for too long, or the server stops
            return;
        }
        auto& message = parser_->get();
        keep_alive_ = message.keep_alive();
        version_ = message.version();
        const auto method = message.method_string();
        const auto target = message.target();
        request_.method.assign(method.data(), method.size());
        request_.target.assign(target.data(), target.size());
        if (shared_->observer) started_ = Clock::now();
        const auto host = message.find(http::field::host);
        if (host != message.end() && !host->value().empty() && shared_->host_allowed &&
            !shared_->host_allowed(std::string_view(host->value().data(), host->value().size()))) {
            do_write(TextAnswer(421,
                                "This server answers only requests addressed to this "
                                "computer (by an address, localhost or its name), not to '" +
                                    std::string(host->value().data(), host->value().size()) +
                                    "'; kovra serve --allow-host NAME adds a name"),
                     true);
            return;
        }
        request_.body = std::move(message.body());
        if (request_.peer.empty()) request_.peer = Peer();  // asked once a connection
        state_ = State::kAnswering;
        const std::uint64_t request = requests_;
        shared_->handler(request_, [self = shared_from_this(), request](HttpAnswer answer) {
            // At once on the context's thread; from the mount thread, queued to it.
            net::io_context& io = self->shared_->io;
            if (io.get_executor().running_in_this_thread()) {
                self->on_answer(request, std::move(answer));
                return;
            }
            net::post(io, [self, request, answer = std::move(answer)]() mutable {
                self->on_answer(request, std::move(answer));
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

    // The first answer to the request being answered is sent; any other
    // (a handler's fault) is dropped, never sent for a later request.
    void on_answer(std::uint64_t request, HttpAnswer answer) {
        if (state_ != State::kAnswering || request != requests_) return;
        do_write(std::move(answer), !keep_alive_);
    }

    void do_write(HttpAnswer answer, bool close) {
        state_ = State::kWriting;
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
        if (answer.status == 429 || answer.status == 503)
            response_.set(http::field::retry_after, kRetryAfter);
        response_.body() = std::move(answer.body);
        response_.keep_alive(!close);
        response_.prepare_payload();
        // A client that does not take its answer in time loses its connection.
        stream_.expires_after(shared_->limits.write_wait);
        http::async_write(stream_, response_,
                          [self = shared_from_this(), close](error_code ec, std::size_t) {
                              self->on_write(ec, close);
                          });
    }

    void on_write(error_code ec, bool close) {
        if (ec) {
            fail();
        } else if (close) {
            do_drain();
        } else {
            do_read();
        }
    }

    void do_drain() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        Unplace();  // its place goes to the next client while it drains
        if (shared_->draining >= shared_->limits.draining) return;  // closed at once, reset or not
        state_ = State::kDraining;
        ++shared_->draining;
        stream_.expires_after(kDrainWait);
        on_drain({}, 0);
    }

    void on_drain(error_code ec, std::size_t n) {
        drained_ += n;
        if (ec || drained_ >= kDrainBytes) return;
        stream_.async_read_some(
            net::buffer(shared_->scratch),
            [self = shared_from_this()](error_code e, std::size_t m) { self->on_drain(e, m); });
    }

    // Ends the connection; it goes once nothing waits on it.
    void fail() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    static constexpr std::size_t kNoPlace = static_cast<std::size_t>(-1);

    beast::tcp_stream stream_;
    std::shared_ptr<HttpServer::Shared> shared_;
    State state_ = State::kReading;
    std::size_t place_ = kNoPlace;  // in shared_->served, while it has one
    Clock::time_point since_;
    std::uint64_t requests_ = 0;
    HttpRequest request_;  // the one being answered
    bool keep_alive_ = false;
    unsigned version_ = 11;
    std::string client_;  // its address and port, for the observer
    Clock::time_point started_;
    beast::flat_buffer buffer_{8 * 1024 + 64 * 1024 + 4096};
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    std::size_t drained_ = 0;
};

// Serves an accepted connection, makes room for it, or refuses it with an
// answer: it never waits unseen.
void Place(const std::shared_ptr<HttpServer::Shared>& shared, tcp::socket socket) {
    auto session = std::make_shared<Session>(std::move(socket), shared);
    if (static_cast<int>(shared->served.size()) < shared->limits.connections) {
        session->Start();
        return;
    }
    Session* longest = nullptr;
    for (Session* s : shared->served) {
        if (s->state() == Session::State::kReading &&
            (longest == nullptr || s->since() < longest->since()))
            longest = s;
    }
    if (longest != nullptr && Session::Clock::now() - longest->since() >= kEvictAfter) {
        longest->Evict();
        session->Start();
        return;
    }
    session->Refuse();
}

void Accept(const std::shared_ptr<HttpServer::Shared>& shared) {
    shared->acceptor.async_accept([shared](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !shared->acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors, say: wait a little rather than spin.
            shared->retry.expires_after(std::chrono::milliseconds(20));
            shared->retry.async_wait([shared](error_code wait) {
                if (!wait) Accept(shared);
            });
            return;
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        Place(shared, std::move(socket));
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

void HttpServer::Observe(Observer observer) { shared_->observer = std::move(observer); }

void HttpServer::AllowHosts(HostRule rule) { shared_->host_allowed = std::move(rule); }

std::uint16_t HttpServer::port() const { return shared_->acceptor.local_endpoint().port(); }

void HttpServer::Close() {
    error_code ignored;
    shared_->acceptor.close(ignored);
    shared_->retry.cancel();
}

}  // namespace kovra::alpaca
