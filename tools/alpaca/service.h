// SPDX-License-Identifier: MIT
// The Alpaca routes of `kovra serve`: the Device API for telescope/0, the
// Management API and the setup pages. Requests are parsed and checked here
// and answered in Alpaca's envelope; whatever touches the adapter becomes a
// job for the mount thread, and is answered when the job is done. Reads of
// the device's state come from what the mount thread last published. This
// side never calls the library.
#ifndef KOVRA_TOOLS_ALPACA_SERVICE_H
#define KOVRA_TOOLS_ALPACA_SERVICE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mount.h"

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
};

struct HttpRequest {
    std::string method;  // as sent: GET, PUT, ...
    std::string target;  // path and query
    std::string body;
};

struct HttpAnswer {
    unsigned status = 200;
    std::string content_type = "application/json";
    std::string body;
};

class AlpacaService {
public:
    using Answer = std::function<void(HttpAnswer)>;

    AlpacaService(Mount& mount, ServerConfig config);

    // Answers exactly once: before it returns, or later from the mount thread.
    void Handle(const HttpRequest& request, Answer answer);

    // The ports bound, for the pages and the answers that name them.
    void SetServedPorts(std::uint16_t port, std::uint16_t discovery_port);
    const ServerConfig& config() const { return config_; }

    static HttpAnswer Text(unsigned status, std::string text);

    struct Call;

private:
    void HandleDevice(const std::shared_ptr<Call>& call, const std::string& member);
    void HandleManagement(const std::shared_ptr<Call>& call, const std::string& path);
    HttpAnswer SetupPage() const;
    std::uint32_t NextTransaction();

    Mount& mount_;
    ServerConfig config_;
    std::atomic<std::uint32_t> transaction_{0};
};

}  // namespace kovra::alpaca

#endif
