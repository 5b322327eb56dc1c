// SPDX-License-Identifier: MIT
// The routes of `kovra serve`: the Device API for telescope/0, the
// Management API and the setup page. A request's envelope is opened and
// checked (envelope.h), then it goes to the member it names
// (telescope_members.h), to the management answers here, or to the setup
// page (setup_page.h). This side never calls the library.
#ifndef KOVRA_TOOLS_ALPACA_SERVICE_H
#define KOVRA_TOOLS_ALPACA_SERVICE_H

#include <cstdint>
#include <string>

#include "envelope.h"
#include "message.h"
#include "mount.h"
#include "server_config.h"

namespace kovra::alpaca {

class AlpacaService {
public:
    AlpacaService(Mount& mount, ServerConfig config);

    // Answers exactly once: before it returns, or later from the mount thread.
    void Handle(const HttpRequest& request, Answer answer);

    // The ports bound, for the pages and the answers that name them.
    void SetServedPorts(std::uint16_t port, std::uint16_t discovery_port);
    const ServerConfig& config() const { return config_; }

private:
    void HandleDevice(const CallPtr& call, const std::string& name);
    void HandleManagement(const CallPtr& call, const std::string& path);

    Mount& mount_;
    ServerConfig config_;
    TransactionCounter transactions_;
};

}  // namespace kovra::alpaca

#endif
