// SPDX-License-Identifier: MIT
// How `kovra serve` was configured: from its command line, and the ports it
// bound.
#ifndef KOVRA_TOOLS_ALPACA_SERVER_CONFIG_H
#define KOVRA_TOOLS_ALPACA_SERVER_CONFIG_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovra::alpaca {

struct ServerConfig {
    std::string name = "kovra guide port";
    std::string version = "unknown";
    std::string bind_address = "127.0.0.1";
    std::uint16_t port = 11111;            // 0: any free port
    std::uint16_t discovery_port = 32227;  // 0: any free port
    bool use_virtual = false;
    std::optional<double> longitude;   // degrees, east positive
    std::optional<double> latitude;    // degrees, north positive
    std::optional<double> elevation;   // metres
    std::optional<double> guide_rate;  // degrees per second, both axes
    int max_pulse_ms = 60000;
    std::string unique_id;
    // Names answered to beside addresses, localhost and this computer's own
    // (--allow-host, repeatable).
    std::vector<std::string> allowed_hosts;
};

}  // namespace kovra::alpaca

#endif
