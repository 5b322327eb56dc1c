// SPDX-License-Identifier: MIT
#include "setup_page.h"

#include <utility>

#include "common/helpers.h"

namespace kovra::alpaca {
namespace {

std::string Html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

bool IsSetupPath(const std::string& path) {
    return path == "/setup" || path == "/setup/v1/telescope/0/setup" || path == "/";
}

void ServeSetupPage(const CallPtr& call, const DeviceState& state, const ServerConfig& config) {
    if (!call->get) {
        call->Bad("The setup page is read with GET; there is nothing to set");
        return;
    }
    call->answer(SetupPage(state, config));
}

HttpAnswer SetupPage(const DeviceState& s, const ServerConfig& config) {
    static const struct {
        std::uint8_t mask;
        const char* name;
    } kLines[] = {{0x08, "Dec+ (north)"},
                  {0x04, "Dec&minus; (south)"},
                  {0x02, "RA+ (east)"},
                  {0x01, "RA&minus; (west)"}};
    std::string lines;
    for (const auto& line : kLines) {
        const bool on = (s.state & line.mask) != 0;
        lines += std::string("<tr><th>") + line.name + "</th><td class=\"" +
                 (on ? "on\">asserted" : "off\">released") + "</td></tr>\n";
    }
    const bool lit = (s.state & 0x20) != 0;
    const char* colour = (s.state & 0x10) != 0 ? "red" : "green";
    std::string led =
        lit ? std::string("lit ") + colour : std::string("unlit (") + colour + " selected)";
    auto optional = [](const std::optional<double>& v, const char* unit) {
        return v ? Html(common::Number(*v, "%.6f")) + unit : std::string("not configured");
    };
    std::string guide_rate = "not configured";
    if (config.guide_rate) {
        guide_rate =
            common::Number(*config.guide_rate, "%.7f") + " &deg;/s (" +
            common::Number(*config.guide_rate / common::kSiderealDegreesPerSecond, "%.2f") +
            "&times; sidereal)";
    }
    const std::string address = Html(config.bind_address) + ":" + std::to_string(config.port);

    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<title>" +
        Html(config.name) +
        " &ndash; kovra serve</title>\n"
        "<style>\n"
        "body{font-family:sans-serif;margin:2em;background:#f4f1ea;color:#222}\n"
        "h1{font-size:1.6em;margin-bottom:.2em}\n"
        "table{border-collapse:collapse;margin:1em 0;background:#fff}\n"
        "th,td{border:1px solid #999;padding:.3em .8em;text-align:left}\n"
        "th{background:#e0dccf}\n"
        ".on{background:#f6c453;font-weight:bold}.off{color:#555}\n"
        ".bound{color:#15701d;font-weight:bold}.unbound{color:#a12020;font-weight:bold}\n"
        "</style></head><body>\n"
        "<h1>" +
        Html(config.name) +
        "</h1>\n"
        "<p>ASCOM Alpaca Telescope <code>telescope/0</code> served by kovra serve " +
        Html(config.version) +
        ". A guide port: it can only pulse-guide, and it does not "
        "know where the mount points (RightAscension and Declination are not available).</p>\n"
        "<table>\n"
        "<tr><th>Adapter</th><td class=\"" +
        std::string(s.connected ? "bound\">bound (connected)" : "unbound\">not bound") +
        (config.use_virtual ? " &ndash; virtual adapter" : "") + "</td></tr>\n" +
        (s.connecting ? "<tr><th>Connecting</th><td>yes</td></tr>\n" : "") +
        "</table>\n<h2>Guide lines and LED, as last sent</h2>\n<table>\n" + lines +
        "<tr><th>LED</th><td>" + led +
        "</td></tr>\n"
        "</table>\n<h2>Configuration</h2>\n<table>\n"
        "<tr><th>Site longitude</th><td>" +
        optional(config.longitude, "&deg; east") +
        "</td></tr>\n"
        "<tr><th>Site latitude</th><td>" +
        optional(config.latitude, "&deg; north") +
        "</td></tr>\n"
        "<tr><th>Site elevation</th><td>" +
        optional(config.elevation, " m") +
        "</td></tr>\n"
        "<tr><th>Guide rate</th><td>" +
        guide_rate +
        "</td></tr>\n"
        "<tr><th>Longest pulse</th><td>" +
        std::to_string(config.max_pulse_ms) +
        " ms</td></tr>\n"
        "<tr><th>Served at</th><td>http://" +
        address +
        "/</td></tr>\n"
        "<tr><th>Discovery</th><td>UDP port " +
        std::to_string(config.discovery_port) + " on " + Html(config.bind_address) +
        "</td></tr>\n"
        "<tr><th>UniqueID</th><td><code>" +
        Html(config.unique_id) +
        "</code></td></tr>\n"
        "</table>\n"
        "<p>Nothing to set here: kovra serve is configured on its command line "
        "(<code>kovra serve --help</code>). There is no authentication: anyone who can reach "
        "this address can guide the mount.</p>\n"
        "</body></html>\n";
    return HttpAnswer{200, "text/html; charset=utf-8", std::move(page)};
}

}  // namespace kovra::alpaca
