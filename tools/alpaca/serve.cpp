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
#include "common/numbers.h"
#include "library.h"

namespace kovra::alpaca {
namespace {

namespace net = boost::asio;

using common::Complain;
using common::kExitFailed;
using common::kExitOk;

constexpr std::uint32_t kLongestMaxPulseMs = 3600000;
constexpr char kUniqueIdFile[] = "alpaca-unique-id";

// A whole number from low to high, in the one number grammar.
std::optional<std::uint32_t> Whole(const std::string& text, std::uint32_t low, std::uint32_t high) {
    const auto value = common::ParseUint32(text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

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

bool ParseServe(const std::vector<std::string>& args, ServeOptions& options, std::string& error) {
    ServerConfig& c = options.config;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        const std::size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "--virtual" || name == "--help" || name == "-h") {
            if (value) {
                error = name + " takes no value; see 'kovra serve --help'";
                return false;
            }
            (name == "--virtual" ? c.use_virtual : options.help) = true;
            continue;
        }
        static const char* const kValued[] = {"--port",      "--bind",       "--discovery-port",
                                              "--name",      "--longitude",  "--latitude",
                                              "--elevation", "--guide-rate", "--max-pulse",
                                              "--log",       "--log-file"};
        bool known = false;
        for (const char* v : kValued) known = known || name == v;
        if (!known) {
            error = (name.rfind("-", 0) == 0 ? "unknown option '" : "unexpected argument '") +
                    args[i] + "'; see 'kovra serve --help'";
            return false;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value; see 'kovra serve --help'";
                return false;
            }
            value = args[++i];
        }
        const std::string& v = *value;
        auto bad = [&](const std::string& what) {
            error = name + " takes " + what + ", not '" + v + "'";
            return false;
        };
        if (name == "--port" || name == "--discovery-port") {
            const auto port = Whole(v, 0, 65535);
            if (!port) return bad("a port number from 0 (any free port) to 65535");
            (name == "--port" ? c.port : c.discovery_port) = static_cast<std::uint16_t>(*port);
        } else if (name == "--bind") {
            boost::system::error_code ec;
            const auto address = net::ip::make_address(v, ec);
            if (ec) return bad("an IP address such as 127.0.0.1, 0.0.0.0 or 192.168.1.20");
            c.bind_address = address.to_string();
        } else if (name == "--name") {
            if (v.empty() || v.size() > 100) return bad("a name of 1 to 100 characters");
            c.name = v;
        } else if (name == "--longitude") {
            const auto d = common::ParseDouble(v);
            if (!d || *d < -180 || *d > 180) return bad("degrees from -180 to 180, east positive");
            c.longitude = d;
        } else if (name == "--latitude") {
            const auto d = common::ParseDouble(v);
            if (!d || *d < -90 || *d > 90) return bad("degrees from -90 to 90, north positive");
            c.latitude = d;
        } else if (name == "--elevation") {
            const auto d = common::ParseDouble(v);
            if (!d || *d < -300 || *d > 10000) return bad("metres from -300 to 10000");
            c.elevation = d;
        } else if (name == "--guide-rate") {
            const bool sidereal = !v.empty() && (v.back() == 'x' || v.back() == 'X');
            auto d = common::ParseDouble(sidereal ? v.substr(0, v.size() - 1) : v);
            if (d && sidereal) *d *= common::kSiderealDegreesPerSecond;
            if (!d || *d <= 0 || *d > 1) {
                return bad(
                    "degrees per second (0 to 1), or a multiple of the sidereal rate "
                    "such as 0.5x");
            }
            c.guide_rate = d;
        } else if (name == "--log") {
            if (!ParseLogLevel(v, options.log)) return bad("off, errors or requests");
        } else if (name == "--log-file") {
            if (v.empty()) return bad("a file name");
            options.log_file = v;
        } else {
            const auto ms = Whole(v, 1, kLongestMaxPulseMs);
            if (!ms) return bad("milliseconds from 1 to " + std::to_string(kLongestMaxPulseMs));
            c.max_pulse_ms = static_cast<int>(*ms);
        }
    }
    return true;
}

std::string ServeHelp() {
    return "Usage: kovra [--virtual] serve [OPTIONS]\n"
           "\n"
           "Serves the adapter as an ASCOM Alpaca Telescope, telescope/0, that can pulse-\n"
           "guide and nothing else, and answers Alpaca discovery. An Alpaca client (or\n"
           "ASCOM on Windows through its Alpaca dynamic clients) connects it and guides.\n"
           "The Telescope does not know where the mount points: RightAscension and\n"
           "Declination answer 'not implemented'. Tracking reads true, an assumption.\n"
           "Runs until Ctrl-C or SIGTERM, which release every guide line first.\n"
           "\n"
           "  --port N            HTTP port (default 11111; 0 picks a free one)\n"
           "  --bind ADDRESS      the address served, and discovery's (default 127.0.0.1,\n"
           "                      this computer only; 0.0.0.0 for every IPv4 interface,\n"
           "                      :: for every interface on IPv4 and IPv6).\n"
           "                      THERE IS NO AUTHENTICATION: whoever reaches the\n"
           "                      address can move the mount.\n"
           "  --discovery-port N  UDP port for Alpaca discovery (default 32227)\n"
           "  --name TEXT         the device name clients show (default \"kovra guide port\")\n"
           "  --longitude DEG     site longitude, east positive: SiteLongitude, SiderealTime\n"
           "  --latitude DEG      site latitude, north positive: SiteLatitude\n"
           "  --elevation M       site elevation in metres: SiteElevation\n"
           "  --guide-rate RATE   the mount's guide rate, in degrees per second or as a\n"
           "                      multiple of sidereal (0.5x): GuideRateRightAscension and\n"
           "                      GuideRateDeclination\n"
           "  --max-pulse MS      the longest pulse accepted (default 60000)\n"
           "  --log WHAT          off, errors (the default: requests refused or failed,\n"
           "                      and the adapter's failures) or requests (every request\n"
           "                      and every pulse): one line each on stderr, with the\n"
           "                      journal's level prefix\n"
           "  --log-file FILE     the log to FILE instead, rotated at 4 MiB (FILE.1)\n"
           "  --virtual           serve the virtual adapter inside kovra\n"
           "\n"
           "Pages: http://ADDRESS:PORT/setup shows the adapter, its lines and the LED.\n"
           "The LED is the Alpaca action LED: on, off, red or green.\n"
           "The UniqueID that clients know the device by is kept in the user's\n"
           "configuration folder (~/.config/kovra/alpaca-unique-id; on Windows\n"
           "%APPDATA%\\kovra\\alpaca-unique-id).\n";
}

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
