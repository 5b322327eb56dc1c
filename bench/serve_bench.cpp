// SPDX-License-Identifier: MIT
// `kovra serve` over loopback against an emulated hidraw node: how soon a
// PulseGuide's line is asserted at the node, how exact its length is (idle,
// and while 8 keep-alive clients read IsPulseGuiding as fast as they can),
// its throughput beside a bare Beast handler, and its resident size after a
// million requests. Times at the node are the emulated node's own arrival
// times of each write, on the monotonic clock.
//
// Needs root and /dev/fuse (a private mount namespace, as the tests).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alpaca/serve_process.h"
#include "emulated_hidraw/emulated_hidraw.h"

namespace {

using kovra::alpaca::testing::HttpClient;
using kovra::test_support::ScratchDir;
using kovra::alpaca::testing::ServeProcess;
using kovra::emulated::EmulatedHidraw;
using Steady = std::chrono::steady_clock;

const std::string kApi = "/api/v1/telescope/0/";

struct Rig {
    explicit Rig(std::vector<std::string> extra = {})
        : node(nodes.AddNode(Streaming())),
          server(KOVRA_TOOL_PATH, Extra(std::move(extra), scratch), Environment(nodes, scratch)) {
        HttpClient client(server.port());
        client.Request("PUT", kApi + "connected", "Connected=True");
    }
    // An adapter that streams its state, as the real one does.
    static kovra::emulated::NodeOptions Streaming() {
        kovra::emulated::NodeOptions options;
        options.report_interval = std::chrono::milliseconds(2);
        return options;
    }
    // "LOGFILE" in extra stands for a file in the scratch folder.
    static std::vector<std::string> Extra(std::vector<std::string> extra,
                                          const ScratchDir& scratch) {
        for (auto& e : extra) {
            if (e == "LOGFILE") e = scratch.path() + "/serve.log";
        }
        return extra;
    }
    static std::vector<std::string> Environment(const EmulatedHidraw& nodes,
                                                const ScratchDir& scratch) {
        std::vector<std::string> environment = kovra::alpaca::testing::OwnFolders(scratch);
        environment.push_back("KOVRA_HIDRAW_DIR=" + nodes.directory());
        return environment;
    }

    ScratchDir scratch{"kovra-serve-bench"};
    EmulatedHidraw nodes;
    int node;
    ServeProcess server;
};

std::unique_ptr<Rig> g_rig;  // ended before main returns, with the server

Rig& TheRig() {
    if (!g_rig) g_rig = std::make_unique<Rig>();
    return *g_rig;
}

// A second server that logs every request and pulse to a file.
std::unique_ptr<Rig> g_logging_rig;

Rig& TheLoggingRig() {
    if (!g_logging_rig)
        g_logging_rig = std::make_unique<Rig>(
            std::vector<std::string>{"--log", "requests", "--log-file", "LOGFILE"});
    return *g_logging_rig;
}

double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

double Micros(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

bool Guiding(HttpClient& client) {
    return client.Request("GET", kApi + "ispulseguiding").body.find("\"Value\":true") !=
           std::string::npos;
}

// 8 keep-alive clients reading IsPulseGuiding as fast as they can, while it lives.
class Load {
public:
    Load(std::uint16_t port, int clients, const std::string& path = kApi + "ispulseguiding") {
        for (int i = 0; i < clients; ++i) {
            threads_.emplace_back([this, port, path] {
                HttpClient client(port);
                const auto limit = Steady::now() + std::chrono::minutes(5);
                while (!stop_ && Steady::now() < limit) {
                    if (client.Request("GET", path).status != 200) break;
                    ++requests_;
                }
            });
        }
    }
    ~Load() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    long requests() const { return requests_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> requests_{0};
    std::vector<std::thread> threads_;
};

// Request sent -> assert written at the node.
void BM_PulseGuideLatency(benchmark::State& state) {
    Rig& rig = TheRig();
    HttpClient client(rig.server.port());
    std::vector<double> samples;
    for (auto _ : state) {
        const std::size_t before = rig.nodes.Activity(rig.node).write_times.size();
        const auto sent = Steady::now();
        client.Request("PUT", kApi + "pulseguide", "Direction=2&Duration=1");
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        while (Guiding(client)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto activity = rig.nodes.Activity(rig.node);
        if (activity.write_times.size() < before + 2) {
            state.SkipWithError("the pulse did not reach the node");
            return;
        }
        samples.push_back(Micros(activity.write_times[before] - sent));
    }
    state.counters["p50_us"] = Percentile(samples, 0.5);
    state.counters["p99_us"] = Percentile(samples, 0.99);
}
BENCHMARK(BM_PulseGuideLatency)->Iterations(1000)->Unit(benchmark::kMillisecond);

// |measured - requested| at the node; args: requested ms, reading clients,
// and whether the server logs every request.
void BM_PulseLengthError(benchmark::State& state) {
    Rig& rig = state.range(2) != 0 ? TheLoggingRig() : TheRig();
    const int ms = static_cast<int>(state.range(0));
    HttpClient client(rig.server.port());
    std::unique_ptr<Load> load;
    if (state.range(1) > 0) load = std::make_unique<Load>(rig.server.port(), 8);
    std::vector<double> errors;
    for (auto _ : state) {
        const std::size_t before = rig.nodes.Activity(rig.node).write_times.size();
        client.Request("PUT", kApi + "pulseguide", "Direction=0&Duration=" + std::to_string(ms));
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        while (rig.nodes.Activity(rig.node).write_times.size() < before + 2) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto times = rig.nodes.Activity(rig.node).write_times;
        const double length = Micros(times[before + 1] - times[before]);
        errors.push_back(std::abs(length - ms * 1000.0));
    }
    state.counters["p50_us"] = Percentile(errors, 0.5);
    state.counters["p99_us"] = Percentile(errors, 0.99);
    if (load)
        state.counters["reads_per_s"] =
            benchmark::Counter(static_cast<double>(load->requests()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PulseLengthError)
    ->Args({10, 0, 0})
    ->Args({100, 0, 0})
    ->Args({10, 8, 0})
    ->Args({100, 8, 0})
    ->Args({100, 8, 1})
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PulseLengthError)
    ->Args({1000, 0, 0})
    ->Args({1000, 8, 0})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// RA and Dec pulsed at once (two PUTs back to back, the same length):
// each axis's |measured - requested| at the node; arg: requested ms.
void BM_TwoAxisPulseLengthError(benchmark::State& state) {
    Rig& rig = TheRig();
    const int ms = static_cast<int>(state.range(0));
    HttpClient client(rig.server.port());
    std::vector<double> errors;
    for (auto _ : state) {
        const std::size_t before = rig.nodes.Activity(rig.node).write_times.size();
        const std::string length = "&Duration=" + std::to_string(ms);
        client.Request("PUT", kApi + "pulseguide", "Direction=2" + length);
        client.Request("PUT", kApi + "pulseguide", "Direction=0" + length);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        while (rig.nodes.Activity(rig.node).write_times.size() < before + 4) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto activity = rig.nodes.Activity(rig.node);
        for (const std::uint8_t mask : {std::uint8_t{0x02}, std::uint8_t{0x08}}) {
            std::optional<Steady::time_point> on;
            for (std::size_t i = before; i < activity.writes.size(); ++i) {
                const bool set = (activity.writes[i].back() & mask) != 0;
                if (set && !on) on = activity.write_times[i];
                if (!set && on) {
                    errors.push_back(std::abs(Micros(activity.write_times[i] - *on) - ms * 1000.0));
                    break;
                }
            }
        }
    }
    state.counters["p50_us"] = Percentile(errors, 0.5);
    state.counters["p99_us"] = Percentile(errors, 0.99);
    state.counters["worst_us"] = Percentile(errors, 1.0);
}
BENCHMARK(BM_TwoAxisPulseLengthError)
    ->Arg(100)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A fresh client's first answer (connect, GET name) while 200 other
// connections are held open: half silent, half stopped inside a request header.
void BM_FirstAnswerWhileHeld(benchmark::State& state) {
    Rig& rig = TheRig();
    const std::string half = "PUT " + kApi + "pulseguide HTTP/1.1\r\nContent-Len";
    std::vector<int> held;
    for (int i = 0; i < 200; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(rig.server.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            state.SkipWithError("cannot hold 200 connections");
            return;
        }
        if (i % 2 != 0) (void)send(fd, half.data(), half.size(), MSG_NOSIGNAL);
        held.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Steady::now();
        HttpClient fresh(rig.server.port());
        if (fresh.Request("GET", kApi + "name").status != 200) {
            state.SkipWithError("the fresh client was not served");
            return;
        }
        samples.push_back(Micros(Steady::now() - start));
    }
    for (int fd : held) close(fd);
    state.counters["p50_us"] = Percentile(samples, 0.5);
    state.counters["worst_us"] = Percentile(samples, 1.0);
}
BENCHMARK(BM_FirstAnswerWhileHeld)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// A crowd of connections on one thread of the benchmark's own, each doing
// one thing over and over, and connecting again whenever the server closes
// it: idle (one request answered, then silence), half-sent (stopped inside
// a request header), polling (a GET every 100 ms), or flooding (pipelined
// GETs, 64 KiB at a time, never reading an answer).
class Crowd {
public:
    enum Kind { kIdle, kHalfSent, kPolling, kFlooding };

    Crowd(std::uint16_t port, int count, Kind kind) : port_(port), kind_(kind) {
        std::string get = "GET " + kApi + "ispulseguiding HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        while (flood_.size() < 64 * 1024) flood_ += get;
        for (int i = 0; i < count; ++i) members_.push_back(std::make_shared<Member>(io_));
        for (auto& m : members_) Open(m);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Crowd() {
        io_.stop();
        thread_.join();
    }
    // Connections open now, and answers read by polling members.
    int open() const { return open_; }
    long answers() const { return answers_; }

private:
    struct Member {
        explicit Member(boost::asio::io_context& io) : socket(io), timer(io) {}
        boost::asio::ip::tcp::socket socket;
        boost::asio::steady_timer timer;
        std::array<char, 4096> in{};
        bool counted = false;
    };
    using Ptr = std::shared_ptr<Member>;

    void Again(const Ptr& m) {
        boost::system::error_code ignored;
        m->socket.close(ignored);
        if (m->counted) --open_;
        m->counted = false;
        m->timer.expires_after(std::chrono::milliseconds(10));
        m->timer.async_wait([this, m](boost::system::error_code ec) {
            if (!ec) Open(m);
        });
    }
    void Open(const Ptr& m) {
        m->socket.async_connect({boost::asio::ip::address_v4::loopback(), port_},
                                [this, m](boost::system::error_code ec) {
                                    if (ec) return Again(m);
                                    m->counted = true;
                                    ++open_;
                                    m->socket.set_option(boost::asio::ip::tcp::no_delay(true));
                                    if (kind_ == kFlooding) return Flood(m);
                                    static const std::string kHalf =
                                        "PUT " + kApi + "pulseguide HTTP/1.1\r\nContent-Len";
                                    Write(m, kind_ == kHalfSent ? kHalf : Get());
                                });
    }
    static const std::string& Get() {
        static const std::string get =
            "GET " + kApi + "ispulseguiding HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        return get;
    }
    void Write(const Ptr& m, const std::string& text) {
        boost::asio::async_write(m->socket, boost::asio::buffer(text),
                                 [this, m](boost::system::error_code ec, std::size_t) {
                                     if (ec) return Again(m);
                                     Read(m);
                                 });
    }
    // The answers are small: one read has one. Idle and half-sent members
    // read until the server closes them.
    void Read(const Ptr& m) {
        m->socket.async_read_some(boost::asio::buffer(m->in),
                                  [this, m](boost::system::error_code ec, std::size_t) {
                                      if (ec) return Again(m);
                                      if (kind_ != kPolling) return Read(m);
                                      ++answers_;
                                      m->timer.expires_after(std::chrono::milliseconds(100));
                                      m->timer.async_wait([this, m](boost::system::error_code e) {
                                          if (!e) Write(m, Get());
                                      });
                                  });
    }
    void Flood(const Ptr& m) {
        boost::asio::async_write(m->socket, boost::asio::buffer(flood_),
                                 [this, m](boost::system::error_code ec, std::size_t) {
                                     if (ec) return Again(m);
                                     Flood(m);
                                 });
    }

    std::uint16_t port_;
    Kind kind_;
    std::string flood_;
    boost::asio::io_context io_;
    std::vector<Ptr> members_;
    std::atomic<int> open_{0};
    std::atomic<long> answers_{0};
    std::thread thread_;
};

// A fresh client's Connect and 20 PulseGuide calls, each timed from the
// request sent (for the first, from before the connection is made) to its
// answer, while 1,000 other connections do one thing (arg: a Crowd::Kind,
// or -1 for none). An answer that does not come within 2 s, or that is not
// 200, counts as none; p99_ms is then the 2 s it waited.
void BM_GuiderBesideACrowd(benchmark::State& state) {
    Rig& rig = TheRig();
    std::unique_ptr<Crowd> crowd;
    if (state.range(0) >= 0)
        crowd = std::make_unique<Crowd>(rig.server.port(), 1000,
                                        static_cast<Crowd::Kind>(state.range(0)));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the crowd in place
    std::vector<double> samples;
    long unanswered = 0, refused = 0;
    for (auto _ : state) {
        auto start = Steady::now();
        std::unique_ptr<HttpClient> client;
        try {
            client = std::make_unique<HttpClient>(rig.server.port());
        } catch (const std::exception&) {
            ++unanswered;
            continue;
        }
        client->Timeout(std::chrono::milliseconds(2000));
        for (int i = 0; i <= 20; ++i) {
            if (i > 0) start = Steady::now();
            const auto answer =
                i == 0 ? client->Request("PUT", kApi + "connected", "Connected=True")
                       : client->Request("PUT", kApi + "pulseguide",
                                         "Direction=" + std::to_string(i % 4) + "&Duration=1");
            if (answer.status != 200) {
                ++(answer.status < 0 ? unanswered : refused);
                samples.push_back(2000e3);
                break;
            }
            samples.push_back(Micros(Steady::now() - start));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.counters["p50_ms"] = Percentile(samples, 0.5) / 1000;
    state.counters["p99_ms"] = Percentile(samples, 0.99) / 1000;
    state.counters["worst_ms"] = Percentile(samples, 1.0) / 1000;
    state.counters["unanswered"] = static_cast<double>(unanswered);
    state.counters["refused"] = static_cast<double>(refused);
    if (crowd) state.counters["crowd_open"] = crowd->open();
}
BENCHMARK(BM_GuiderBesideACrowd)
    ->ArgName("crowd")
    ->Arg(-1)
    ->Arg(Crowd::kIdle)
    ->Arg(Crowd::kHalfSent)
    ->Arg(Crowd::kPolling)
    ->Arg(Crowd::kFlooding)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The resident size a held connection costs: a fresh server's, before and
// after n connections (arg) have each had one answer and wait for the next.
void BM_HeldConnectionSize(benchmark::State& state) {
    Rig& rig = TheRig();
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ScratchDir own("kovra-serve-bench");
        ServeProcess server(KOVRA_TOOL_PATH, {"--virtual"}, Rig::Environment(rig.nodes, own));
        {
            HttpClient warm(server.port());  // the first connection's one-time costs
            warm.Request("GET", kApi + "name");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long before = server.ResidentKiB();
        std::vector<std::unique_ptr<HttpClient>> held;
        for (int i = 0; i < count; ++i) {
            held.push_back(std::make_unique<HttpClient>(server.port()));
            if (held.back()->Request("GET", kApi + "name").status != 200) {
                state.SkipWithError("a held connection was not served");
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long after = server.ResidentKiB();
        state.counters["per_connection_KiB"] =
            static_cast<double>(after - before) / static_cast<double>(count);
    }
}
BENCHMARK(BM_HeldConnectionSize)
    ->Arg(60)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The user CPU time in a /proc stat file, in seconds: the time spent in
// the server's own code and its libraries, not in the kernel.
double ProcUserSeconds(const std::string& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 14; ++i) {
        if (i == 14) ticks = std::stod(field);  // utime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A bare Beast handler: one thread, the same limits and socket options as
// kovra serve, a constant body.
class BareServer {
public:
    BareServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        Accept();
        thread_ = std::thread([this] {
            tid_ = static_cast<long>(syscall(SYS_gettid));
            io_.run();
        });
        while (tid_ == 0) std::this_thread::yield();
    }
    // The user CPU time its thread has used.
    double UserSeconds() const {
        return ProcUserSeconds("/proc/self/task/" + std::to_string(tid_) + "/stat");
    }
    ~BareServer() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void Accept() {
        acceptor_.async_accept(
            [this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
                if (ec) return;
                socket.set_option(boost::asio::ip::tcp::no_delay(true));
                std::make_shared<Session>(std::move(socket))->Read();
                Accept();
            });
    }
    struct Session : std::enable_shared_from_this<Session> {
        explicit Session(boost::asio::ip::tcp::socket s) : stream(std::move(s)) {}
        void Read() {
            parser.emplace();
            parser->header_limit(8 * 1024);
            parser->body_limit(64 * 1024);
            stream.expires_after(std::chrono::seconds(30));
            boost::beast::http::async_read(
                stream, buffer, *parser,
                [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                    if (ec) return;
                    self->Write(self->parser->get().keep_alive());
                });
        }
        void Write(bool keep_alive) {
            response = {};
            response.result(boost::beast::http::status::ok);
            response.set(boost::beast::http::field::server, "bare");
            response.set(boost::beast::http::field::content_type, "application/json");
            response.body() =
                "{\"Value\":false,\"ClientTransactionID\":0,"
                "\"ServerTransactionID\":1,\"ErrorNumber\":0,\"ErrorMessage\":\"\"}";
            response.keep_alive(keep_alive);
            response.prepare_payload();
            boost::beast::http::async_write(
                stream, response,
                [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                    if (!ec) self->Read();
                });
        }
        boost::beast::tcp_stream stream;
        boost::beast::flat_buffer buffer;
        std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
        boost::beast::http::response<boost::beast::http::string_body> response;
    };

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<long> tid_{0};
    std::thread thread_;
};

// Requests per second; requests counts them.
double Rate(std::uint16_t port, std::chrono::milliseconds time, long& requests) {
    const auto start = Steady::now();
    long answered = 0;
    {
        Load load(port, 8);
        std::this_thread::sleep_for(time);
        answered = load.requests();
    }
    requests += answered;
    return static_cast<double>(answered) /
           std::chrono::duration<double>(Steady::now() - start).count();
}

// GET ispulseguiding, 8 clients: kovra serve and the bare handler in turns.
// Beside the rates, the user CPU time each server spends per request
// (kovra serve's whole process): its own code's cost, which a busy machine
// disturbs less than it does the rates, as those are mostly the kernel's.
void BM_Throughput(benchmark::State& state) {
    Rig& rig = TheRig();
    BareServer bare;
    const std::string kovra_stat = "/proc/" + std::to_string(rig.server.pid()) + "/stat";
    const double kovra_cpu = ProcUserSeconds(kovra_stat), bare_cpu = bare.UserSeconds();
    double served = 0, constant = 0;
    long kovra_requests = 0, bare_requests = 0;
    for (auto _ : state) {
        served += Rate(rig.server.port(), std::chrono::milliseconds(1500), kovra_requests);
        constant += Rate(bare.port(), std::chrono::milliseconds(1500), bare_requests);
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["kovra_per_s"] = served / rounds;
    state.counters["bare_per_s"] = constant / rounds;
    state.counters["ratio"] = served / constant;
    state.counters["kovra_user_us"] = (ProcUserSeconds(kovra_stat) - kovra_cpu) * 1e6 /
                                      static_cast<double>(std::max(kovra_requests, 1L));
    state.counters["bare_user_us"] =
        (bare.UserSeconds() - bare_cpu) * 1e6 / static_cast<double>(std::max(bare_requests, 1L));
}
BENCHMARK(BM_Throughput)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident size of a fresh, connected server after 1,000 and after 1,000,000
// requests. It has an adapter of its own: the rig's server holds the rig's.
void BM_ResidentSize(benchmark::State& state) {
    for (auto _ : state) {
        ScratchDir own("kovra-serve-bench");
        EmulatedHidraw nodes;
        nodes.AddNode(Rig::Streaming());
        ServeProcess server(KOVRA_TOOL_PATH, {}, Rig::Environment(nodes, own));
        const auto connected =
            HttpClient(server.port()).Request("PUT", kApi + "connected", "Connected=True");
        if (connected.body.find("\"ErrorNumber\":0,") == std::string::npos) {
            state.SkipWithError(("the server did not connect: " + connected.body).c_str());
            return;
        }
        auto run = [&](long total) {
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i) {
                threads.emplace_back([&server, total, i] {
                    HttpClient client(server.port());
                    static const char* const kPaths[] = {"ispulseguiding", "name", "devicestate",
                                                         "utcdate", "connected"};
                    for (long n = i; n < total; n += 8) {
                        // Every answer a success: nothing refused, nothing logged.
                        client.Request("GET", kApi + kPaths[n % 5] +
                                                  "?ClientTransactionID=" + std::to_string(n));
                    }
                });
            }
            for (auto& t : threads) t.join();
        };
        run(1000);
        const long after_thousand = server.ResidentKiB();
        run(999000);
        const long after_million = server.ResidentKiB();
        state.counters["rss_1k_KiB"] = static_cast<double>(after_thousand);
        state.counters["rss_1M_KiB"] = static_cast<double>(after_million);
        state.counters["growth_KiB"] = static_cast<double>(after_million - after_thousand);
    }
}
BENCHMARK(BM_ResidentSize)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    kovra::emulated::PrepareTestProcess();
    // A crowd of 1,000 connections and the benchmark's own.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
        files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
        (void)setrlimit(RLIMIT_NOFILE, &files);
    }
    if (const char* why = kovra::emulated::SkipReason()) {
        std::fprintf(stderr, "kovra_serve_bench: %s\n", why);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_rig.reset();
    g_logging_rig.reset();
    return 0;
}
