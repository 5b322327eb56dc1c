// SPDX-License-Identifier: MIT
// Which names `kovra serve` answers to. A web page that a browser fetched
// from a name of the attacker's, later pointed at this computer (DNS
// rebinding), reaches the server as same-origin, and would move the mount:
// its requests carry that name in their Host header. So a request is
// answered only when its Host is an IP address, localhost (or a name under
// .localhost, which browsers keep on loopback themselves), one of this
// computer's own names, or a name the operator allowed.
#ifndef KOVRA_TOOLS_ALPACA_HOST_RULE_H
#define KOVRA_TOOLS_ALPACA_HOST_RULE_H

#include <string>
#include <string_view>
#include <vector>

namespace kovra::alpaca {

class HostRule {
public:
    // names: the names allowed beside addresses and localhost, in any casing.
    explicit HostRule(const std::vector<std::string>& names);

    // Whether host (a Host header: a name or an address, with or without a
    // port; an IPv6 address in brackets) is answered.
    bool Allows(std::string_view host) const;

private:
    std::vector<std::string> names_;  // lower case, without a final dot
};

// This computer's own names: its host name as the system gives it, that
// name's first label alone and with .local (as mDNS announces it), and its
// fully qualified name where the resolver knows one.
std::vector<std::string> OwnNames(const std::string& host_name, const std::string& full_name);

}  // namespace kovra::alpaca

#endif
