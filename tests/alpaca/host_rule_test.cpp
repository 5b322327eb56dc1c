// SPDX-License-Identifier: MIT
// Which Host headers serve answers to: addresses, localhost, this
// computer's names and the operator's; nothing that merely contains one.
#include "alpaca/host_rule.h"

#include <gtest/gtest.h>

namespace kovra::alpaca {
namespace {

// One rule judges each row, so the table pins both the parsing (port, brackets, final dot, letter
// case) and the whole-name match.
TEST(HostRule, AnswersOnlyThisComputersNamesAndAddresses) {
    // Only the full name is given, yet the rows scope and SCOPE.local must pass: the short forms
    // are derived from it.
    const HostRule rule(OwnNames("scope.example.org", "scope.example.org"));
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:11111", true},
        {"192.168.1.20.", true},
        {"[::1]", true},
        {"[::1]:11111", true},
        {"[fe80::1%25eth0]:80", true},
        {"::1", true},
        {"localhost", true},
        {"LocalHost:8080", true},
        {"pad.localhost", true},
        {"scope", true},
        {"SCOPE.local", true},
        {"scope.example.org:11111", true},
        {"scope.example.org.", true},
        {"rebind.test", false},
        {"x", false},
        {"", false},
        {":80", false},
        {"scope.evil.org", false},
        {"scope.example.org.evil.org", false},
        {"127.0.0.1.nip.io", false},
        {"localhost.example.com", false},
        {"0x7f.1", false},
        {"127.0.0.1:80x", false},
        {"127.0.0.1:", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[scope]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(rule.Allows(c.host), c.allowed) << c.host;
}

TEST(HostRule, OwnNamesOfABareHostName) {
    // Compared exactly, order and duplicates included: pi stays twice, and the empty second
    // argument leaves no empty entry.
    EXPECT_EQ(OwnNames("pi", ""), (std::vector<std::string>{"pi", "pi", "pi.local"}));
    // Here the configured name has the capitals and final dot, so the rule must normalize its own
    // list, not just the header.
    EXPECT_TRUE(HostRule({"Telescope.Example.ORG."}).Allows("telescope.example.org:1"));
}

}  // namespace
}  // namespace kovra::alpaca
