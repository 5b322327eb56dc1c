// SPDX-License-Identifier: MIT
#include "kovra/cli.h"

#include <cctype>

#include "common/numbers.h"

namespace kovra::tool {
namespace {

using common::Lower;

struct CommandName {
    const char* word;
    Command command;
};

constexpr CommandName kCommands[] = {
    {"status", Command::kStatus},     {"pulse", Command::kPulse}, {"assert", Command::kAssert},
    {"deassert", Command::kDeassert}, {"led", Command::kLed},     {"reset", Command::kReset},
    {"demo", Command::kDemo},         {"help", Command::kHelp},   {"list", Command::kList},
    {"serve", Command::kServe},
};

const char* WordOf(Command command) {
    for (const auto& c : kCommands) {
        if (c.command == command) return c.word;
    }
    return "";
}

const GuideLine* FindDirection(const std::string& word) { return LineNamed(Lower(word)); }

// A whole number from 1 to kMaxPulseMs.
bool ParseMilliseconds(const std::string& word, unsigned& ms) {
    const auto value = common::ParseUint32(word);
    if (!value || *value < 1 || *value > kMaxPulseMs) return false;
    ms = *value;
    return true;
}

// "-5" is an argument (a negative number), "--json" or "-h" an option.
bool LooksLikeOption(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]));
}

std::string SeeHelp(Command command) {
    return std::string("; see 'kovra ") + WordOf(command) + " --help'";
}

const char kDirectionWords[] = "ra+, ra-, dec+, dec- or east, west, north, south";

}  // namespace

bool Parse(const std::vector<std::string>& args, Invocation& inv, std::string& error) {
    // serve has options of its own, with values: they go to its parser whole.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") break;
        if (LooksLikeOption(args[i])) continue;
        if (args[i] != "serve") break;
        inv.command = Command::kServe;
        inv.serve_args = args;
        inv.serve_args.erase(inv.serve_args.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    std::vector<std::string> words;
    bool help = false;
    bool version = false;
    bool options_done = false;
    for (const std::string& arg : args) {
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && LooksLikeOption(arg)) {
            if (arg == "--virtual") {
                inv.use_virtual = true;
            } else if (arg == "--json") {
                inv.json = true;
            } else if (arg == "--help" || arg == "-h") {
                help = true;
            } else if (arg == "--version") {
                version = true;
            } else {
                error = "unknown option '" + arg + "'; see 'kovra --help'";
                return false;
            }
        } else {
            words.push_back(arg);
        }
    }

    if (words.empty()) {
        if (help) {
            inv.command = Command::kHelp;
            return true;
        }
        if (version) {
            inv.command = Command::kVersion;
            return true;
        }
        error = "no command given; run 'kovra --help' to see the commands";
        return false;
    }

    Command command = Command::kNone;
    for (const auto& c : kCommands) {
        if (words[0] == c.word) command = c.command;
    }
    if (command == Command::kNone) {
        error = "unknown command '" + words[0] + "'; run 'kovra --help' to see the commands";
        return false;
    }
    if (help || command == Command::kHelp) {
        inv.command = Command::kHelp;
        // "kovra help --help" asks about help itself.
        inv.help_for = command == Command::kHelp && !help ? Command::kNone : command;
        if (command == Command::kHelp && words.size() > 1) {
            for (const auto& c : kCommands) {
                if (words[1] == c.word) inv.help_for = c.command;
            }
            if (inv.help_for == Command::kNone || words.size() > 2) {
                error = "'kovra help' takes one command name; run 'kovra --help' to see them";
                return false;
            }
        }
        return true;
    }
    if (version) {
        inv.command = Command::kVersion;
        return true;
    }

    inv.command = command;
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    std::size_t wanted = 0;
    switch (command) {
    case Command::kPulse: wanted = 2; break;
    case Command::kAssert:
    case Command::kDeassert:
    case Command::kLed: wanted = 1; break;
    default: wanted = 0; break;
    }
    if (inv.json && command != Command::kStatus) {
        error = "--json goes with 'kovra status' only" + SeeHelp(command);
        return false;
    }
    if (rest.size() > wanted) {
        error = "unexpected argument '" + rest[wanted] + "'" + SeeHelp(command);
        return false;
    }
    if (rest.size() < wanted) {
        const char* what = command == Command::kPulse
                               ? (rest.empty() ? "a direction and a duration in milliseconds"
                                               : "a duration in milliseconds")
                           : command == Command::kAssert   ? "a direction"
                           : command == Command::kDeassert ? "a direction or 'all'"
                                                           : "on, off, red or green";
        error = std::string("'kovra ") + WordOf(command) + "' needs " + what + SeeHelp(command);
        return false;
    }

    switch (command) {
    case Command::kPulse:
    case Command::kAssert:
        inv.direction = FindDirection(rest[0]);
        if (inv.direction == nullptr) {
            error = "unknown direction '" + rest[0] + "'; use " + kDirectionWords;
            return false;
        }
        if (command == Command::kPulse && !ParseMilliseconds(rest[1], inv.milliseconds)) {
            error = "the pulse duration must be a whole number of milliseconds from 1 to " +
                    std::to_string(kMaxPulseMs) + ", not '" + rest[1] + "'";
            return false;
        }
        break;
    case Command::kDeassert:
        if (Lower(rest[0]) == "all") break;
        inv.direction = FindDirection(rest[0]);
        if (inv.direction == nullptr) {
            error = "unknown direction '" + rest[0] + "'; use " + kDirectionWords + ", or all";
            return false;
        }
        break;
    case Command::kLed:
        inv.led = LedSettingNamed(Lower(rest[0]));
        if (inv.led == nullptr) {
            error = "unknown LED word '" + rest[0] + "'; use on, off, red or green";
            return false;
        }
        break;
    default: break;
    }
    return true;
}

}  // namespace kovra::tool
