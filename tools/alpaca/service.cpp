// SPDX-License-Identifier: MIT
#include "alpaca/service.h"

#include <array>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "alpaca/setup_page.h"
#include "alpaca/telescope_members.h"
#include "common/helpers.h"

namespace kovra::alpaca {

// Routes a request by its path and sees that it gets an answer. Handle opens the call, cuts off
// the query and tries the prefixes and fixed paths in turn. Device paths go on to HandleDevice,
// which looks up the member and runs its GET or PUT handler, and management paths to
// HandleManagement, which answers from the configuration. The setup page and its state are drawn
// from what the mount thread last published. A path that matches nothing gets a 404, and an
// exception thrown on the way becomes a 500.
AlpacaService::AlpacaService(MountThread& mount_thread, ServerConfig config)
    : mount_thread_(mount_thread), config_(std::move(config)) {}

// Puts the bound ports in place of the configured ones, where 0 stands for any free port; without
// this the setup page would print port 0. Nothing here locks config_, so call it before requests
// are handled.
void AlpacaService::SetServedPorts(std::uint16_t port, std::uint16_t discovery_port) {
    config_.port = port;
    config_.discovery_port = discovery_port;
}

void AlpacaService::Handle(const HttpRequest& request, Answer answer) {
    // The call takes the answer; the catch keeps a copy of its own. The
    // session takes one answer per request, so the copy is heard only when
    // the call's was not sent.
    const Answer fallback = answer;
    try {
        // A null call ends the request here, with nothing routed. The path is a view into
        // request.target, so it is copied to a string wherever it is handed on.
        const CallPtr call = OpenCall(request, std::move(answer), transactions_);
        if (!call) return;
        const std::string_view path =
            std::string_view(request.target).substr(0, request.target.find('?'));

        if (path.rfind("/api/", 0) == 0) {
            // /api/v1/telescope/0/member, every part in lower case: split in
            // place, as every device request is.
            std::array<std::string_view, 5> parts;
            std::size_t count = 0;
            std::size_t start = 1;
            // With <=, a trailing slash yields one more, empty part: /api/v1/telescope/0/ gives
            // five parts with parts[4] empty, which is refused below.
            while (start <= path.size()) {
                std::size_t end = path.find('/', start);
                if (end == std::string_view::npos) end = path.size();
                // Parts past the fifth are counted but not stored, so
                // /api/v1/telescope/0/connected/x ends with count 6 and is refused rather than cut
                // short.
                if (count < parts.size()) parts[count] = path.substr(start, end - start);
                ++count;
                start = end + 1;
            }
            auto text = [](std::string_view part) { return std::string(part); };
            if (count != 5 || parts[4].empty()) {
                call->Bad("Not a device API path: " + text(path) +
                          " (the form is /api/v1/telescope/0/member)");
            } else if (parts[1] != "v1") {
                call->Bad("API version " + text(parts[1]) +
                          " is not served: this device serves v1");
            } else if (parts[2] != "telescope") {
                call->Bad("No device of type '" + text(parts[2]) +
                          "' is served here (device types are lower case): only telescope");
            } else if (parts[3] != "0") {
                call->Bad("No telescope number " + text(parts[3]) + " is served here: only 0");
            } else {
                HandleDevice(call, text(parts[4]));
            }
            return;
        }
        if (path.rfind("/management/", 0) == 0) {
            HandleManagement(call, std::string(path));
            return;
        }
        if (path == "/setup/state") {
            ServeSetupState(call, mount_thread_.Published(), Clock::now());
            return;
        }
        if (path == "/favicon.ico") {
            call->answer(Favicon());
            return;
        }
        if (IsSetupPath(std::string(path))) {
            ServeSetupPage(call, mount_thread_.Published(), config_);
            return;
        }
        call->answer(TextAnswer(404, "Nothing is served at " + std::string(path) +
                                         "; this is an Alpaca device: see /setup"));
    } catch (const std::exception& e) {
        // A fault of the server, not of the request.
        fallback(TextAnswer(500, std::string("Internal error: ") + e.what()));
    }
}

void AlpacaService::HandleManagement(const CallPtr& call, const std::string& path) {
    if (path != "/management/apiversions" && path != "/management/v1/description" &&
        path != "/management/v1/configureddevices") {
        call->answer(TextAnswer(404, "Nothing is served at " + path +
                                         ": the management API has /management/apiversions, "
                                         "/management/v1/description and "
                                         "/management/v1/configureddevices"));
        return;
    }
    // Tested after the path, so an unknown path gets the 404 whatever its method.
    if (!call->get) {
        call->Bad("The management API is read with GET");
        return;
    }
    call->get = true;
    if (path == "/management/apiversions") {
        call->Value(Json::array({1}));
    } else if (path == "/management/v1/description") {
        std::string location;
        // The optionals are tested for presence, not value, so a site at 0, 0 is still reported.
        // With either one missing, Location stays empty.
        if (config_.latitude && config_.longitude) {
            location = common::Number(*config_.latitude, "%.4f") + ", " +
                       common::Number(*config_.longitude, "%.4f");
        }
        call->Value(Json{{"ServerName", "kovra serve"},
                         {"Manufacturer", "kovra"},
                         {"ManufacturerVersion", config_.version},
                         {"Location", location}});
    } else {
        call->Value(Json::array({Json{{"DeviceName", config_.name},
                                      {"DeviceType", "Telescope"},
                                      {"DeviceNumber", 0},
                                      {"UniqueID", config_.unique_id}}}));
    }
}

void AlpacaService::HandleDevice(const CallPtr& call, const std::string& name) {
    const Member* member = FindTelescopeMember(name);
    if (member == nullptr) {
        call->Bad("Telescope has no member '" + name + "' (member names are lower case)");
        return;
    }
    // A member without a handler for this method has an empty function here, and the answer then
    // names the other method.
    const MemberHandler& handler = call->get ? member->get : member->put;
    if (!handler) {
        call->Bad(std::string(call->get ? "PUT" : "GET") + " is the method for " + name);
        return;
    }
    // The context is a temporary that ends with this statement, so a handler that answers later
    // must not keep a reference to it.
    handler(MemberContext{mount_thread_, config_}, call);
}

}  // namespace kovra::alpaca
