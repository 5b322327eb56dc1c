// SPDX-License-Identifier: MIT
// The tool's command line: what each word means. Parsing checks every
// argument before anything is sent to an adapter. The help texts are in
// help.cpp.
#ifndef KOVRA_TOOL_CLI_H
#define KOVRA_TOOL_CLI_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/helpers.h"
#include "library.h"

namespace kovra::tool {

using common::kExitFailed;
using common::kExitOk;
using common::kExitUsage;

constexpr unsigned kMaxPulseMs = 60000;

enum class Command {
    kNone,
    kHelp,
    kVersion,
    kStatus,
    kPulse,
    kAssert,
    kDeassert,
    kLed,
    kReset,
    kDemo,
    kList,
    kServe
};

struct Direction {
    const char* name;   // ra+, ra-, dec+, dec-
    const char* alias;  // east, west, north, south
    std::uint8_t mask;
    bool (Library::*assert_line)() noexcept;
    bool (Library::*deassert_line)() noexcept;
};

// The four lines, in the library's order: RA minus, RA plus, Dec minus, Dec plus.
extern const Direction kLineTable[4];

enum class LedWord { kOn, kOff, kRed, kGreen };

struct Invocation {
    Command command = Command::kNone;
    Command help_for = Command::kNone;  // for kHelp: the command asked about
    bool use_virtual = false;
    bool json = false;
    const Direction* direction = nullptr;  // pulse, assert, deassert (null: all)
    unsigned milliseconds = 0;             // pulse
    LedWord led = LedWord::kOn;
    std::vector<std::string> serve_args;  // serve: every argument but the word, to its own parser
};

// Fills invocation from the arguments after the program name. Returns false
// with error set to one line saying what is wrong and what to do.
bool Parse(const std::vector<std::string>& args, Invocation& invocation, std::string& error);

// The tool's help (for Command::kNone) or a command's; in help.cpp.
std::string HelpText(Command command);

}  // namespace kovra::tool

#endif
