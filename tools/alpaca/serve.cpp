// SPDX-License-Identifier: MIT
#include "alpaca/serve.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>

#include "alpaca/discovery.h"
#include "alpaca/http_server.h"
#include "alpaca/mount_thread.h"
#include "alpaca/os.h"
#include "alpaca/service.h"
#include "alpaca/telescope.h"
#include "common/helpers.h"
#include "library.h"

namespace kovra::alpaca {
namespace {

namespace net = boost::asio;

using common::Complain;
using common::kExitFailed;
using common::kExitOk;

constexpr char kUniqueIdFile[] = "alpaca-unique-id";

bool IsUniqueId(const std::string& text) {
    if (text.size() < 12 || text.size() > 64) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    return true;
}

std::string NewUniqueId() {
    // A version 4 UUID: 122 random bits.
    std::random_device source;
    unsigned char bytes[16];
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(source() & 0xFF);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string id;
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        id += hex;
    }
    return id;
}

}  // namespace

std::string LoadUniqueId(const std::string& folder, std::string& warning) {
    namespace fs = std::filesystem;
    if (folder.empty()) {
        warning =
            "no configuration folder is known (HOME is not set), so the UniqueID is "
            "new at every start";
        return NewUniqueId();
    }
    const fs::path file = fs::path(folder) / kUniqueIdFile;
    {
        std::ifstream in(file);
        std::string line;
        if (in && std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (IsUniqueId(line)) return line;
        }
    }
    const std::string id = NewUniqueId();
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << id << "\n";
        out.close();
        if (!out) ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec) fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        warning = "cannot keep the UniqueID in " + file.string() + ", so it is new at every start";
    }
    return id;
}

std::string LoadUserUniqueId(std::string& warning) {
    return LoadUniqueId(UserConfigFolder(), warning);
}

int RunServe(const ServeOptions& options, HidPlatform& platform, const Interrupt& interrupt,
             const std::function<std::string()>& why_unbound) {
    const ServerConfig& config = options.config;
    Library library(platform);
    Telescope telescope(library, std::chrono::milliseconds(config.max_pulse_ms));
    telescope.SetWhyUnbound(why_unbound);

    net::io_context io;
    RequestLog log(options.log, options.log_file);
    if (!log.ok()) {
        Complain("cannot write the log to " + options.log_file);
        return kExitFailed;
    }
    // Ended pulses are logged on the context's thread: the mount thread never waits on output.
    MountThread::PulseEnded ended;
    if (options.log == LogLevel::kRequests) {
        ended = [&io, &log](const PulseRecord& pulse) {
            net::post(io, [&log, pulse] { log.Pulse(pulse); });
        };
    }
    MountThread mount_thread(telescope,
                             ended);  // from here on, only the mount thread calls the library
    AlpacaService service(mount_thread, config);
    struct StopFirst {
        MountThread& mount_thread;
        ~StopFirst() { mount_thread.Stop(); }  // before the service goes, even on an exception
    } stop_first{mount_thread};

    const auto address = net::ip::make_address(config.bind_address);
    std::optional<HttpServer> http;
    std::optional<Discovery> discovery;
    try {
        http.emplace(io, net::ip::tcp::endpoint(address, config.port),
                     [&service](const HttpRequest& request, Answer answer) {
                         service.Handle(request, std::move(answer));
                     });
    } catch (const boost::system::system_error& e) {
        Complain("cannot serve HTTP on " + config.bind_address + " port " +
                 std::to_string(config.port) + ": " + e.code().message() +
                 "; choose another with --port, or stop the program that has it");
        return kExitFailed;
    }
    try {
        discovery.emplace(io, address, config.discovery_port, http->port());
    } catch (const boost::system::system_error& e) {
        Complain("cannot answer discovery on " + config.bind_address + " UDP port " +
                 std::to_string(config.discovery_port) + ": " + e.code().message() +
                 "; choose another with --discovery-port");
        return kExitFailed;
    }
    service.SetServedPorts(http->port(), discovery->port());
    if (options.log != LogLevel::kOff) {
        http->Observe([&log](const HttpServer::Exchange& e) {
            log.Request(e.client, e.method, e.target, e.answer, e.took);
        });
    }

    const std::string host =
        address.is_v6() ? "[" + config.bind_address + "]" : config.bind_address;
    std::cout << "kovra serve: Alpaca Telescope \"" << config.name << "\" at http://" << host << ":"
              << http->port() << "/api/v1/telescope/0/ (setup page http://" << host << ":"
              << http->port() << "/setup)\n"
              << "kovra serve: discovery on UDP " << host << ":" << discovery->port()
              << (discovery->ipv6() ? " and IPv6 group ff12::a1:9aca" : "") << "\n"
              << "kovra serve: " << (config.use_virtual ? "virtual adapter; " : "")
              << "not connected until a client connects; Ctrl-C stops, releasing every line"
              << std::endl;

    net::steady_timer timer(io);
    auto stop = [&] {
        mount_thread.Stop();  // every line released, before anything else
        http->Close();
        discovery->Close();
        // The answers that the stop gave the jobs it ended are queued to
        // this context: written before it stops, not dropped.
        timer.expires_after(std::chrono::milliseconds(300));
        timer.async_wait([&](boost::system::error_code) { io.stop(); });
    };
    // The interrupt wakes the context; a signal handler may do next to
    // nothing, so without its handle the flag is polled instead.
    std::function<void()> poll = [&] {
        timer.expires_after(std::chrono::milliseconds(20));
        timer.async_wait([&](boost::system::error_code ec) {
            if (ec) return;
            if (interrupt.caught()) {
                stop();
            } else {
                poll();
            }
        });
    };
    if (!WhenReady(io, interrupt.wake, stop)) poll();
    io.run();
    mount_thread.Stop();
    std::cout << "kovra serve: stopped; every line released" << std::endl;
    return kExitOk;
}

}  // namespace kovra::alpaca
