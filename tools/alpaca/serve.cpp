// SPDX-License-Identifier: MIT
// `kovra serve` from its command line to its stop: reads the options, builds
// the pieces on the adapter the tool chose (the Telescope on the library,
// the mount thread that alone calls it, the routes, the HTTP server that
// answers only this computer's names, discovery, the log), prints where it
// can be reached, and runs the one network thread until the interrupt, which
// releases every line before anything else stops.
#include "alpaca/serve.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>

#include "alpaca/discovery.h"
#include "alpaca/host_rule.h"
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
    if (!config.use_virtual && CanTellAdapterGone()) telescope.SetGoneCheck(AdapterGone);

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
    // Every connection served needs a descriptor, as do those being answered
    // for the last time, and the server's own (adapter, discovery, log):
    // where the system allows fewer, fewer connections are served.
    HttpLimits limits;
    constexpr int kOwnDescriptors = 64;
    const int wanted = limits.connections + limits.draining + kOwnDescriptors;
    const int allowed = RaiseDescriptorLimit(wanted);
    if (allowed < wanted) {
        const int usable = std::max(allowed - kOwnDescriptors, 48);
        limits.connections = usable * 2 / 3;
        limits.draining = usable - limits.connections;
    }
    try {
        http.emplace(
            io, net::ip::tcp::endpoint(address, config.port),
            [&service](const HttpRequest& request, Answer answer) {
                service.Handle(request, std::move(answer));
            },
            limits);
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
    const HostNames own = ThisComputersNames();
    std::vector<std::string> names = OwnNames(own.host, own.full);
    names.insert(names.end(), config.allowed_hosts.begin(), config.allowed_hosts.end());
    http->AllowHosts([rule = HostRule(names)](std::string_view host) { return rule.Allows(host); });
    if (options.log != LogLevel::kOff) {
        http->Observe([&log](const HttpServer::Exchange& e) {
            log.Request(e.client, e.method, e.target, e.answer, e.took);
        });
    }

    // Bound to every interface, the addresses another computer can open.
    std::vector<std::string> hosts;
    auto bracketed = [](const std::string& a) {
        return a.find(':') != std::string::npos ? "[" + a + "]" : a;
    };
    if (address.is_unspecified()) {
        for (const auto& a : InterfaceAddresses(false)) hosts.push_back(a);
        if (address.is_v6()) {
            for (const auto& a : InterfaceAddresses(true)) hosts.push_back(bracketed(a));
        }
    }
    if (hosts.empty()) hosts.push_back(bracketed(config.bind_address));
    const std::string port = std::to_string(http->port());
    const std::string& host = hosts.front();
    std::cout << "kovra serve: Alpaca Telescope \"" << config.name << "\" at http://" << host << ":"
              << port << "/api/v1/telescope/0/ (setup page http://" << host << ":" << port
              << "/setup)";
    for (std::size_t i = 1; i < hosts.size(); ++i)
        std::cout << (i == 1 ? "; also http://" : ", http://") << hosts[i] << ":" << port << "/";
    const std::string bound =
        address.is_v6() ? "[" + config.bind_address + "]" : config.bind_address;
    std::cout << "\n"
              << "kovra serve: discovery on UDP " << bound << ":" << discovery->port()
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
