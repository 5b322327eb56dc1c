// SPDX-License-Identifier: MIT
#include "alpaca/setup_page.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "common/helpers.h"
#include "control/state_byte.h"
#include "guide_lines.h"

namespace kovra::alpaca {
namespace {

// Builds the setup page as HTML, the state that the page polls as JSON, and the page's icon.
// SetupPage writes the rows once from a snapshot, and the script in kHandPad then repaints them
// from what ServeSetupState answers. The two meet in the row ids (adapter, led, and line- with a
// direction word), so a change to an id, a JSON key or a direction word must be made on both
// sides. The functions take snapshot and configuration as arguments and keep no state between
// calls. Text from the configuration passes through Html before it enters the page.
std::string Html(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Each character is looked at once, so the & of an entity just written is not escaped
        // again: a<b&c becomes a&lt;b&amp;c. A single quote passes unchanged, so the result
        // belongs between tags or in a double-quoted attribute.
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

// The hand pad: every button is a PUT to the device's own Alpaca API, so the
// page has no control path of its own; the state is read from /setup/state
// twice a second. Nothing is loaded from elsewhere.
// clang-format off
constexpr char kHandPad[] = R"page(<h2>Hand pad</h2>
<p class="row"><button id="connect">Connect</button> <button id="disconnect">Disconnect</button>
<label>Pulse <input id="length" type="number" min="1" value="500" inputmode="numeric"> ms</label></p>
<div id="pad"><span></span><button id="north">North</button><span></span>
<button id="east">East</button><button id="stop">Stop</button><button id="west">West</button>
<span></span><button id="south">South</button><span></span></div>
<p class="row">LED: <button id="led-on">on</button> <button id="led-off">off</button>
<button id="led-red">red</button> <button id="led-green">green</button></p>
<p class="row"><label id="night-switch"><input id="night" type="checkbox"> Night (red)</label></p>
<p id="message"></p>
<h2>Last pulses</h2>
<svg id="timeline" viewBox="0 0 600 70" preserveAspectRatio="xMinYMin meet">
<text x="4" y="22" font-size="12">RA</text><text x="4" y="52" font-size="12">Dec</text></svg>
<table id="pulses"><tr><th>Direction</th><th>Asked</th><th>Measured</th><th>Started</th></tr></table>
<script>
"use strict";
const api = "/api/v1/telescope/0/";
const $ = (id) => document.getElementById(id);
// A client of its own: its Connect and Disconnect count as this page's.
const clientId = String(1 + Math.floor(Math.random() * 2147483646));
let transaction = 0;
const night = $("night");
night.checked = localStorage.getItem("kovra-night") === "1";
document.body.classList.toggle("night", night.checked);
night.onchange = () => {
  localStorage.setItem("kovra-night", night.checked ? "1" : "0");
  document.body.classList.toggle("night", night.checked);
};
async function put(member, fields) {
  const body = new URLSearchParams(fields);
  body.set("ClientID", clientId);
  body.set("ClientTransactionID", String(++transaction));
  try {
    const response = await fetch(api + member, {method: "PUT", body});
    const answer = response.ok ? await response.json() : null;
    $("message").textContent = answer ? answer.ErrorMessage : await response.text();
  } catch (e) {
    $("message").textContent = "server unreachable: " + e.message;
  }
  refresh();
}
const directions = {north: 0, south: 1, east: 2, west: 3};
for (const name in directions) {
  $(name).onclick = () => put("pulseguide", {Direction: directions[name], Duration: $("length").value});
}
$("stop").onclick = () => put("abortslew", {});
$("connect").onclick = () => put("connected", {Connected: "True"});
$("disconnect").onclick = () => put("connected", {Connected: "False"});
for (const word of ["on", "off", "red", "green"]) {
  $("led-" + word).onclick = () => put("action", {Action: "LED", Parameters: word});
}
function svg(kind, attributes) {
  const element = document.createElementNS("http://www.w3.org/2000/svg", kind);
  for (const key in attributes) element.setAttribute(key, attributes[key]);
  return element;
}
function show(id, className, text) {
  const cell = $(id).cells[1];
  cell.className = className;
  cell.textContent = text;
}
function draw(s) {
  show("adapter", s.Connected ? "bound" : "unbound", s.Connected ? "bound (connected)" : "not bound");
  for (const name in s.Lines) {
    show("line-" + name, s.Lines[name] ? "on" : "off", s.Lines[name] ? "asserted" : "deasserted");
  }
  show("led", "", s.LedLit ? "lit " + s.LedColour : "off (" + s.LedColour + " selected)");
  const table = $("pulses");
  while (table.rows.length > 1) table.deleteRow(1);
  const timeline = $("timeline");
  for (const old of timeline.querySelectorAll("rect")) old.remove();
  const span = 10000, width = 560;  // the last 10 s, newest at the right
  for (const p of s.Pulses) {
    const row = table.insertRow();
    row.insertCell().textContent = p.Direction;
    row.insertCell().textContent = p.AskedMs + " ms";
    row.insertCell().textContent = p.MeasuredMs === null ? "running" : p.MeasuredMs.toFixed(2) + " ms";
    row.insertCell().textContent = (p.AgoMs / 1000).toFixed(1) + " s ago";
    const length = p.MeasuredMs === null ? p.AgoMs : p.MeasuredMs;
    const x = 36 + width * (1 - p.AgoMs / span);
    const ra = p.Direction === "east" || p.Direction === "west";
    if (x + width * length / span < 36) continue;
    timeline.appendChild(svg("rect", {x: Math.max(36, x), y: ra ? 10 : 40, height: 16,
      width: Math.max(2, width * length / span), class: ra ? "ra" : "dec"}));
  }
}
// A poll that fails, or has no answer by the one after next, says so:
// within two polls of serve going away.
async function refresh() {
  try {
    const response = await fetch("/setup/state", {cache: "no-store", signal: AbortSignal.timeout(900)});
    if (!response.ok) throw new Error("HTTP " + response.status);
    draw(await response.json());
  } catch (e) {
    show("adapter", "unbound", "server unreachable");
  }
}
setInterval(refresh, 500);
refresh();
</script>
)page";
// clang-format on

}  // namespace

// The two short paths are compared exactly and the long one in lower case, so /Setup does not
// match but /setup/v1/Telescope/0/setup does.
bool IsSetupPath(const std::string& path) {
    // Alpaca's own path in any casing: clients write the device type as they like.
    return path == "/setup" || common::Lower(path) == "/setup/v1/telescope/0/setup" || path == "/";
}

// Works from the snapshot alone and asks nothing of the mount. The caller passes the time in, so
// the ages of all pulses are measured against one instant.
void ServeSetupState(const CallPtr& call, const DeviceSnapshot& s, Clock::time_point now) {
    if (!call->get) {
        call->Bad("The setup page's state is read with GET");
        return;
    }
    // By ASCOM's direction number: north, south, east, west.
    auto direction = [](int d) { return LineOfMask(kLineMasks[d & 3])->direction; };
    Json lines = Json::object();
    // The keys are the direction words, which the script appends to line- to find the table row. A
    // set bit means that the line is asserted.
    for (int d = 0; d < 4; ++d) lines[direction(d)] = (s.state_byte & kLineMasks[d]) != 0;
    // Made an array from the start, so that without pulses the answer holds [] and not null, which
    // the script's loop over Pulses could not iterate.
    Json pulses = Json::array();
    // pulse_count may exceed what the snapshot has room for, so the smaller of the two bounds the
    // loop.
    const std::uint64_t kept = std::min<std::uint64_t>(s.pulse_count, kPulsesKept);
    for (std::uint64_t i = 0; i < kept; ++i) {  // the newest first
        // Pulses are numbered from 1, and the newest has the number pulse_count. With a count of 3
        // the loop asks for the slots of 3, 2 and 1; as i stays below the count, the subtraction
        // cannot reach 0 or wrap.
        const PulseRecord& p = s.pulses[PulseSlot(s.pulse_count - i)];
        auto ms = [](Clock::duration d) {
            return std::chrono::duration<double, std::milli>(d).count();
        };
        // A pulse without an end gets a null length, which the script shows as running and draws
        // with its age as length. For example, a 500 ms pulse that began 1200 ms ago and lasted
        // 500.4 ms gives MeasuredMs 500.4 and AgoMs 1200. On the ten-second timeline its bar
        // starts at 36 + 560 * 0.88 = 528.8 and is about 28 wide.
        pulses.push_back({{"Direction", direction(p.direction)},
                          {"AskedMs", p.asked_ms},
                          {"MeasuredMs", p.end ? Json(ms(*p.end - p.start)) : Json(nullptr)},
                          {"AgoMs", ms(now - p.start)}});
    }
    // LedColour is the selected colour even while the LED is dark, and the script then words it as
    // off with that colour selected.
    const Json state = {{"Connected", s.connected},
                        {"Connecting", s.connecting},
                        {"Lines", lines},
                        {"LedLit", (s.state_byte & kLedLit) != 0},
                        {"LedColour", (s.state_byte & kLedRed) != 0 ? "red" : "green"},
                        {"Pulses", pulses}};
    call->answer(HttpAnswer{200, "application/json", state.dump(), 0, 0, {}});
}

void ServeSetupPage(const CallPtr& call, const DeviceSnapshot& snapshot,
                    const ServerConfig& config) {
    if (!call->get) {
        call->Bad("The setup page is read with GET; there is nothing to set");
        return;
    }
    // Drawn anew for each GET, so the page shows the published state even before its script has
    // polled.
    call->answer(SetupPage(snapshot, config));
}

// Writes the icon byte by byte into a string. The sizes and offsets in its headers must agree with
// what is appended after them, so a change to one part has to be carried through to the others.
HttpAnswer Favicon() {
    // One 16 x 16 image of 32 bits a pixel, as ICO files hold it: the
    // directory, a bitmap header of twice the height (the colours, then a
    // mask of one bit a pixel, here all zero: the alpha decides), bottom row
    // first.
    constexpr int kSide = 16;
    // The pixels take 16 * 16 * 4 = 1024 bytes. A mask row needs 2 bytes for its 16 bits but is
    // padded to 4, as bitmap rows are, which makes 64 bytes in all.
    constexpr std::uint32_t kPixels = kSide * kSide * 4, kMask = kSide * 4;
    // The 40-byte header, the pixels and the mask: 40 + 1024 + 64 = 1128 bytes, the size that the
    // directory entry states.
    constexpr std::uint32_t kBitmap = 40 + kPixels + kMask;
    std::string ico;
    // Low byte first, as the format wants, whatever the byte order of the machine.
    auto u16 = [&ico](std::uint32_t v) {
        ico += static_cast<char>(v & 0xFF);
        ico += static_cast<char>((v >> 8) & 0xFF);
    };
    // Low half first, so kBitmap, 1128 or 0x468, is written as 68 04 00 00.
    auto u32 = [&u16](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // The comma operator runs its operands from left to right, so the fields land in the order
    // they are read here.
    u16(0), u16(1), u16(1);  // an icon file, one image
    // Width and height take one byte each. The 16-bit zero after them fills two single-byte
    // fields, the palette size and a reserved byte.
    ico += static_cast<char>(kSide), ico += static_cast<char>(kSide), u16(0);
    // The bitmap starts at byte 22, after the 6-byte file header and the single 16-byte directory
    // entry.
    u16(1), u16(32), u32(kBitmap), u32(6 + 16);            // planes, bits, size, where
    u32(40), u32(kSide), u32(kSide * 2), u16(1), u16(32);  // the bitmap's header
    // The fields above come to 16 bytes, and these six zero words bring the header to the 40 it
    // declares.
    for (int i = 0; i < 6; ++i) u32(0);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // The centre lies between pixels 7 and 8, which makes the picture symmetrical, so the
            // bottom-up order of rows does not show.
            const double dx = x - 7.5, dy = y - 7.5;
            const double r = std::sqrt(dx * dx + dy * dy);
            // Pixel (7,7) is about 0.7 from the centre and belongs to the dot, (4,7) at about 3.5
            // falls in the gap, and (1,7) at about 6.5 is on the ring. The outermost rows and
            // columns stay empty, as their nearest pixels are just over 7.5 away.
            const bool ring = r >= 4.5 && r <= 7.5, dot = r <= 2.5;
            // Alpha FF, red D0, green 20 and blue 20 go out as the bytes 20 20 D0 FF. A zero word
            // is a fully transparent pixel.
            u32(ring || dot ? 0xFFD02020u : 0u);  // BGRA, read as one little-endian word
        }
    }
    // The mask is all zero but must be there: without it the file would be 64 bytes shorter than
    // its directory entry says.
    ico.append(kMask, '\0');
    return HttpAnswer{200, "image/x-icon", std::move(ico), 0, 0, {}};
}

// Draws the whole page into one string. Values from the configuration are escaped on the way in,
// while fixed words that already hold entities are added as they are.
HttpAnswer SetupPage(const DeviceSnapshot& s, const ServerConfig& config) {
    // The page's own order (ASCOM's: north, south, east, west) and words.
    static const struct {
        std::uint8_t mask;
        // Already HTML, so it is not passed through Html, which would show the entity's letters in
        // place of the minus sign.
        const char* name;
    } kLines[] = {
        {kDecPlus, "Dec+"}, {kDecMinus, "Dec&minus;"}, {kRaPlus, "RA+"}, {kRaMinus, "RA&minus;"}};
    std::string lines;
    for (const auto& line : kLines) {
        const bool on = (s.state_byte & line.mask) != 0;
        // The result of the lookup is used unchecked, so a mask added to the table above must be
        // one that LineOfMask knows.
        const std::string direction = LineOfMask(line.mask)->direction;
        // The heading cell must stay first and the state cell second: the script rewrites cells[1]
        // of the row with this id, both its class and its text.
        lines += "<tr id=\"line-" + direction + "\"><th>" + line.name + " (" + direction +
                 ")</th><td class=\"" + (on ? "on" : "off") + "\">" + LineStateWord(on) +
                 "</td></tr>\n";
    }
    const std::string led = LedStateWords(s.state_byte);
    // Presence decides, not value: a latitude of 0 prints as 0.000000 degrees north, not as
    // unconfigured. The unit holds an entity, so just the number is escaped.
    auto optional = [](const std::optional<double>& v, const char* unit) {
        return v ? Html(common::Number(*v, "%.6f")) + unit : std::string("not configured");
    };
    std::string guide_rate = "not configured";
    // Shown in degrees per second and as a multiple of the sidereal rate: half of it, about
    // 0.0020890 degrees per second, reads as 0.50.
    if (config.guide_rate) {
        guide_rate =
            common::Number(*config.guide_rate, "%.7f") + " &deg;/s (" +
            common::Number(*config.guide_rate / common::kSiderealDegreesPerSecond, "%.2f") +
            "&times; sidereal)";
    }
    // Escaped here, so it goes into the page below as it stands. The port is the one in config,
    // which is the bound port once SetServedPorts has run.
    const std::string address = Html(config.bind_address) + ":" + std::to_string(config.port);

    // The tables that the script repaints come before kHandPad, so their rows are in the document
    // when its script runs. The colours are CSS variables: the night class sets them on body,
    // nearer to the content than :root, and so overrides both the day and the dark set. A new
    // colour needs a value in all three sets, or night mode would take it over from day or dark.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<link rel=\"icon\" href=\"/favicon.ico\">\n"
        "<title>" +
        Html(config.name) +
        " &ndash; kovra serve</title>\n"
        "<style>\n"
        // Day, dark (as the system prefers) and night: red on black, kept
        // by the page's switch, for eyes used to the dark.
        ":root{--bg:#f4f1ea;--fg:#222;--panel:#fff;--head:#e0dccf;--rule:#999;--on:#f6c453;"
        "--ok:#15701d;--bad:#a12020;--ra:#2a6fb0;--dec:#c0572a;color-scheme:light dark}\n"
        "@media (prefers-color-scheme:dark){:root{--bg:#121417;--fg:#d8d8d8;--panel:#1c1f24;"
        "--head:#2a2e35;--rule:#555;--on:#7a5a12;--ok:#7bd17f;--bad:#ff8080;--ra:#5f9fe0;"
        "--dec:#e0875f}}\n"
        "body.night{--bg:#000;--fg:#d01010;--panel:#0c0000;--head:#200000;--rule:#600000;"
        "--on:#700000;--ok:#ff3030;--bad:#ff3030;--ra:#b00000;--dec:#800000}\n"
        "body{font-family:sans-serif;margin:2em;background:var(--bg);color:var(--fg)}\n"
        "@media (max-width:600px){body{margin:.6em}}\n"
        "h1{font-size:1.6em;margin-bottom:.2em}\n"
        "table{border-collapse:collapse;margin:1em 0;background:var(--panel);max-width:100%}\n"
        "th,td{border:1px solid var(--rule);padding:.3em .8em;text-align:left;"
        "overflow-wrap:anywhere}\n"
        "th{background:var(--head)}\n"
        ".on{background:var(--on);font-weight:bold}.off{opacity:.8}\n"
        ".bound{color:var(--ok);font-weight:bold}.unbound{color:var(--bad);font-weight:bold}\n"
        "button,input{font:inherit;min-height:44px;min-width:44px;color:var(--fg);"
        "background:var(--panel);border:1px solid var(--rule);border-radius:4px}\n"
        "input[type=number]{width:6em;box-sizing:border-box}\n"
        "input[type=checkbox]{min-width:24px;min-height:24px;margin:0 .5em 0 0}\n"
        "#night-switch{display:inline-flex;align-items:center;min-height:44px;min-width:44px}\n"
        ".row{display:flex;flex-wrap:wrap;gap:.4em;align-items:center}\n"
        "#pad{display:grid;grid-template-columns:repeat(3,minmax(44px,6em));gap:.4em;"
        "margin:1em 0}\n"
        "#pad button{min-height:56px}#message{color:var(--bad)}\n"
        "#timeline{width:100%;max-width:600px;background:var(--panel);"
        "border:1px solid var(--rule)}#timeline text{fill:var(--fg)}\n"
        ".ra{fill:var(--ra)}.dec{fill:var(--dec)}\n"
        "</style></head><body>\n"
        "<h1>" +
        Html(config.name) +
        "</h1>\n"
        "<p>ASCOM Alpaca Telescope <code>telescope/0</code> served by kovra serve " +
        Html(config.version) +
        ". A guide port: it can only pulse-guide, and it does not "
        "know where the mount points (RightAscension and Declination are not available).</p>\n"
        "<table>\n"
        "<tr id=\"adapter\"><th>Adapter</th><td class=\"" +
        std::string(s.connected ? "bound\">bound (connected)" : "unbound\">not bound") +
        (config.use_virtual ? " &ndash; virtual adapter" : "") + "</td></tr>\n" +
        (s.connecting ? "<tr><th>Connecting</th><td>yes</td></tr>\n" : "") +
        "</table>\n<h2>Guide lines and LED, as last sent</h2>\n<table>\n" + lines +
        "<tr id=\"led\"><th>LED</th><td>" + led +
        "</td></tr>\n"
        "</table>\n" +
        kHandPad +
        "<h2>Configuration</h2>\n<table>\n"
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
    // The charset agrees with the page's meta tag. The configured texts go out as the bytes they
    // were given, so they read correctly when they are UTF-8.
    return HttpAnswer{200, "text/html; charset=utf-8", std::move(page), 0, 0, {}};
}

}  // namespace kovra::alpaca
