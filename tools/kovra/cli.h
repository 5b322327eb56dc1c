// SPDX-License-Identifier: MIT
// The tool's command line: what each word means. Parsing checks every
// argument before anything is sent to an adapter. The help texts are in
// help.cpp.
#ifndef KOVRA_TOOL_CLI_H
#define KOVRA_TOOL_CLI_H

#include <string>
#include <vector>

#include "common/helpers.h"
#include "common/options.h"
#include "guide_lines.h"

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

struct Invocation {
    Command command = Command::kNone;
    Command help_for = Command::kNone;  // for kHelp: the command asked about
    bool use_virtual = false;
    bool json = false;
    const GuideLine* direction = nullptr;  // pulse, assert, deassert (null: all)
    unsigned milliseconds = 0;             // pulse
    const LedSetting* led = nullptr;       // led
    std::vector<std::string> serve_args;   // serve: every argument but the word, to its own parser
};

// The tool's own options. Parse, the help, the completion and the manual
// page read this table; serve's options are serve's own (alpaca/serve.h).
enum class ToolOptionId { kVirtual, kJson, kHelp, kVersion };

struct ToolOption {
    common::Option option;
    ToolOptionId id;
    Command only;          // the one command it goes with; kNone: any
    bool without_command;  // offered only before a command is given
};

const std::vector<ToolOption>& ToolOptions();

// What a command's first argument is, for the completion.
enum class FirstArgument { kNothing, kDirection, kDirectionOrAll, kLedWord, kCommand };

// The commands, in the order the help lists them.
struct CommandEntry {
    const char* word;
    Command command;
    const char* summary;  // the help's one line (or two, '\n' between)
    FirstArgument first;
};

const std::vector<CommandEntry>& Commands();

// Fills invocation from the arguments after the program name. Returns false
// with error set to one line saying what is wrong and what to do.
bool Parse(const std::vector<std::string>& args, Invocation& invocation, std::string& error);

// A command's help in parts (its usage line in arguments, whole: "kovra
// [--virtual] pulse DIRECTION MILLISECONDS"), and the tool's for
// Command::kNone; in help.cpp.
common::CommandHelp HelpOf(Command command);

// The help as --help prints it: HelpOf(command) laid out.
std::string HelpText(Command command);

}  // namespace kovra::tool

#endif
