// SPDX-License-Identifier: MIT
#include "alpaca/host_rule.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

#include "common/helpers.h"

namespace kovra::alpaca {
namespace {

// Decides whether a Host header names this computer. Allowed names and the host asked about go
// through the same Normal, so a plain comparison is enough at the end. Allows first tells
// bracketed and bare IPv6 from a name with an optional port, then tries the name as an IPv4
// address, as localhost and against the list.
std::string Normal(std::string_view name) {
    std::string lower = common::Lower(std::string(name));
    if (!lower.empty() && lower.back() == '.') lower.pop_back();
    return lower;
}

bool IsPort(std::string_view text) {
    // One to five digits; the empty text after the colon in "localhost:" is no port, so that host
    // is refused.
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsAddress(const std::string& text, bool v6) {
    boost::system::error_code ec;
    if (v6) {
        (void)boost::asio::ip::make_address_v6(text, ec);
    } else {
        (void)boost::asio::ip::make_address_v4(text, ec);
    }
    return !ec;
}

}  // namespace

HostRule::HostRule(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (!name.empty()) names_.push_back(Normal(name));
    }
}

bool HostRule::Allows(std::string_view host) const {
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        // After the bracket comes nothing or a port: "[::1]:80" passes this check, "[::1]80" does
        // not.
        if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1)))) return false;
        std::string inside(host.substr(1, close - 1));
        const std::size_t zone = inside.find("%25");  // a zone, escaped as in a URL
        if (zone != std::string::npos) inside.replace(zone, 3, "%");
        return IsAddress(inside, true);
    }
    std::string_view name = host;
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        // More than one colon cannot be a name and a port, so the whole text must be an address:
        // in "::1" the first colon is at 0, the last at 1.
        if (host.find(':') != colon) return IsAddress(std::string(host), true);  // bare IPv6
        if (!IsPort(host.substr(colon + 1))) return false;
        name = host.substr(0, colon);
    }
    const std::string normal = Normal(name);
    // Also keeps an allowed name of "." from matching, since that is stored as an empty string.
    if (normal.empty()) return false;
    if (IsAddress(normal, false)) return true;
    if (normal == "localhost") return true;
    constexpr std::string_view kLocalhost = ".localhost";
    // Strictly longer, so something must stand before the suffix: "a.localhost" passes,
    // ".localhost" alone does not.
    if (normal.size() > kLocalhost.size() &&
        normal.compare(normal.size() - kLocalhost.size(), kLocalhost.size(), kLocalhost) == 0)
        return true;
    return std::find(names_.begin(), names_.end(), normal) != names_.end();
}

std::vector<std::string> OwnNames(const std::string& host_name, const std::string& full_name) {
    std::vector<std::string> names;
    if (!host_name.empty()) {
        // "mount.lan" gives "mount.lan", "mount" and "mount.local"; without a dot the first two
        // are the same, which the search in Allows does not mind.
        const std::string first = host_name.substr(0, host_name.find('.'));
        names = {host_name, first, first + ".local"};
    }
    if (!full_name.empty()) names.push_back(full_name);
    return names;
}

}  // namespace kovra::alpaca
