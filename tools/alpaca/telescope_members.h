// SPDX-License-Identifier: MIT
// The Telescope's members, by the lower-case names of the Device API: for
// each, what a GET and what a PUT does. Parameters are checked here; whatever
// touches the adapter becomes a job for the mount thread and is answered when
// the job is done, reads of the device's state come from what the mount
// thread last published. A handler sees only the mount thread and the
// configuration, never the service that routes to it.
#ifndef KOVRA_TOOLS_ALPACA_TELESCOPE_MEMBERS_H
#define KOVRA_TOOLS_ALPACA_TELESCOPE_MEMBERS_H

#include <functional>
#include <string>

#include "envelope.h"
#include "mount.h"
#include "server_config.h"

namespace kovra::alpaca {

// What a member's handler may use.
struct MemberContext {
    Mount& mount;
    const ServerConfig& config;
};

using MemberHandler = std::function<void(const MemberContext&, const CallPtr&)>;

// A member's handlers; null for a method the member does not answer.
struct Member {
    MemberHandler get;
    MemberHandler put;
};

// The member of that name, or null when the Telescope has none.
const Member* FindTelescopeMember(const std::string& member);

}  // namespace kovra::alpaca

#endif
