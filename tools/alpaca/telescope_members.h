// SPDX-License-Identifier: MIT
// The Telescope's members, by the lower-case names of the Device API: for
// each, the named function that answers a GET and the one that answers a
// PUT. Parameters are checked here; whatever touches the adapter becomes a
// job for the mount thread and is answered when the job is done; reads of
// the device's state come from what the mount thread last published, so
// they are answered while a job waits on the adapter. A handler sees only
// the mount thread and the configuration, never the service that routes to
// it.
#ifndef KOVRA_TOOLS_ALPACA_TELESCOPE_MEMBERS_H
#define KOVRA_TOOLS_ALPACA_TELESCOPE_MEMBERS_H

#include <string>

#include "alpaca/envelope.h"
#include "alpaca/mount_thread.h"
#include "alpaca/server_config.h"

namespace kovra::alpaca {

// What a member's handler may use.
struct MemberContext {
    MountThread& mount_thread;
    const ServerConfig& config;
};

using MemberHandler = void (*)(const MemberContext&, const CallPtr&);

// A member's handlers; null for a method the member does not answer.
struct Member {
    const char* name;  // as in the path: lower case
    MemberHandler get;
    MemberHandler put;
};

// The member of that name, or null when the Telescope has none.
const Member* FindTelescopeMember(const std::string& member);

}  // namespace kovra::alpaca

#endif
