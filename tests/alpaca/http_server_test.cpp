// SPDX-License-Identifier: MIT
// The HTTP server's connection policy with a small limit: busy connections
// are never closed for a newcomer (which is then answered 429), the one that
// has waited longest for a request makes room, and a new connection that
// sends no header in time is closed. The handler holds the requests to
// /hold unanswered, so that their connections stay busy.
#include "alpaca/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kovra::alpaca {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

class HttpServerTest : public ::testing::Test {
protected:
    HttpServerTest() { Start(2); }
    void Start(int connections) {
        HttpLimits limits;
        limits.connections = connections;
        limits.header_wait = 300ms;
        limits.write_wait = 300ms;
        server_.emplace(
            io_, tcp::endpoint(net::ip::address_v4::loopback(), 0),
            [this](const HttpRequest& request, Answer answer) {
                if (request.target == "/twice") {  // a faulty handler
                    answer(TextAnswer(200, "first"));
                    answer(TextAnswer(200, "second"));
                    return;
                }
                if (request.target != "/hold") {
                    answer(TextAnswer(200, "now"));
                    return;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                held_.push_back(std::move(answer));
            },
            limits);
        thread_ = std::thread([this] { io_.run(); });
    }
    void Stop() {
        if (!thread_.joinable()) return;
        net::post(io_, [this] {
            server_->Close();
            io_.stop();
        });
        thread_.join();
        server_.reset();
        io_.restart();
    }
    ~HttpServerTest() override { Stop(); }

    tcp::socket Connect() {
        tcp::socket socket(client_io_);
        socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), server_->port()));
        timeval wait{5, 0};
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return socket;
    }
    static void Send(tcp::socket& socket, const std::string& target) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
        net::write(socket, net::buffer(request));
    }
    // The status of the next answer; 0 when the server closed the connection
    // or sent nothing for 5 s. The answer's head in head, when given.
    static int Status(tcp::socket& socket, std::string* head = nullptr) {
        char data[512];
        boost::system::error_code ec;
        const std::size_t n = socket.read_some(net::buffer(data), ec);
        if (ec || n < 12) return 0;
        if (head != nullptr) head->assign(data, n);
        return std::stoi(std::string(data + 9, 3));
    }
    void WaitHeld(std::size_t count) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (held_.size() >= count) return;
            }
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the requests did not reach the handler";
    }
    void AnswerHeld() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& answer : held_) answer(TextAnswer(200, "late"));
        held_.clear();
    }

    net::io_context io_;
    net::io_context client_io_;
    std::optional<HttpServer> server_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Answer> held_;
};

TEST_F(HttpServerTest, ANewClientIsAnswered429OnlyWhenEveryConnectionIsBusy) {
    tcp::socket first = Connect(), second = Connect();
    Send(first, "/hold");
    Send(second, "/hold");
    WaitHeld(2);
    std::this_thread::sleep_for(300ms);  // long enough to be closed, were they not busy
    tcp::socket third = Connect();
    Send(third, "/now");
    std::string head;
    EXPECT_EQ(Status(third, &head), 429);
    EXPECT_NE(head.find("Retry-After: 1\r\n"), std::string::npos) << head;
    AnswerHeld();
    EXPECT_EQ(Status(first), 200);
    EXPECT_EQ(Status(second), 200);
}

TEST_F(HttpServerTest, TheConnectionWaitingLongestMakesRoom) {
    tcp::socket first = Connect();
    Send(first, "/now");
    ASSERT_EQ(Status(first), 200);
    std::this_thread::sleep_for(50ms);
    tcp::socket second = Connect();
    Send(second, "/now");
    ASSERT_EQ(Status(second), 200);
    std::this_thread::sleep_for(250ms);  // both idle long enough to make room

    tcp::socket third = Connect();
    Send(third, "/now");
    EXPECT_EQ(Status(third), 200);
    EXPECT_EQ(Status(first), 0);  // closed for it
    Send(second, "/now");
    EXPECT_EQ(Status(second), 200);
}

TEST_F(HttpServerTest, ASilentOrStalledNewConnectionIsClosedInTime) {
    Stop();
    Start(3);
    tcp::socket silent = Connect(), stalled = Connect(), kept = Connect();
    net::write(stalled, net::buffer(std::string("GET /now HTTP/1.1\r\nHo")));
    Send(kept, "/now");
    ASSERT_EQ(Status(kept), 200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Status(silent), 0);
    EXPECT_EQ(Status(stalled), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // One kept open between requests has the idle time, far longer.
    Send(kept, "/now");
    EXPECT_EQ(Status(kept), 200);
}

// A client that sends and never reads its answers loses its connection once
// an answer waits longer than the write deadline; its place is free again.
TEST_F(HttpServerTest, AClientThatNeverReadsItsAnswersIsClosed) {
    Stop();
    Start(1);
    tcp::socket flooder = Connect();
    std::string requests;
    while (requests.size() < (8u << 20)) requests += "GET /now HTTP/1.1\r\nHost: x\r\n\r\n";
    boost::system::error_code sent;
    std::thread flood([&] { net::write(flooder, net::buffer(requests), sent); });
    flood.join();  // ends once the server closes the connection
    EXPECT_TRUE(sent) << "the server took 8 MiB of requests from a client that reads nothing";
    tcp::socket next = Connect();
    Send(next, "/now");
    EXPECT_EQ(Status(next), 200);
}

// A handler that answers twice: the request gets the first answer, the
// next request its own, never the stray second.
TEST_F(HttpServerTest, OneAnswerPerRequest) {
    tcp::socket client = Connect();
    std::string head;
    Send(client, "/twice");
    ASSERT_EQ(Status(client, &head), 200);
    EXPECT_NE(head.find("first"), std::string::npos) << head;
    Send(client, "/now");
    ASSERT_EQ(Status(client, &head), 200);
    EXPECT_NE(head.find("now"), std::string::npos) << head;
}

// Clients that keep every place busy, asking again before they could be
// made to leave: a new client is answered at once (429, told when to try
// again), never left waiting unseen in the listen queue.
TEST_F(HttpServerTest, ClientsPollingFasterThanTheyCanBeEvictedLeaveNoClientUnanswered) {
    tcp::socket first = Connect(), second = Connect();
    std::atomic<bool> polling{true};
    std::thread poller([&] {
        while (polling) {
            for (tcp::socket* s : {&first, &second}) {
                Send(*s, "/now");
                if (Status(*s) != 200) return;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 5; ++i) {
        tcp::socket fresh = Connect();
        Send(fresh, "/now");
        std::string head;
        const int status = Status(fresh, &head);
        EXPECT_TRUE(status == 200 || status == 429) << head;
        if (status == 429) {
            EXPECT_NE(head.find("Retry-After:"), std::string::npos) << head;
        }
    }
    polling = false;
    poller.join();
}

}  // namespace
}  // namespace kovra::alpaca
