// SPDX-License-Identifier: MIT
#include "kovra/cli.h"

#include <cctype>

#include "common/numbers.h"

namespace kovra::tool {
namespace {

using common::Lower;

// Turns the command line into an Invocation, or into one line of error text and a false result.
// Parse first looks for serve, whose arguments are handed on unparsed. Otherwise SplitArguments
// separates the tool's options from the words, the first word is looked up as the command, and
// ParseHelp or ParseArguments fills in the rest. The tables from ToolOptions and Commands drive
// the lookups. On failure the Invocation may already be partly filled, so it is only meaningful
// when Parse returns true.
const char* WordOf(Command command) {
    for (const auto& c : Commands()) {
        if (c.command == command) return c.word;
    }
    return "";
}

// The match is exact, so "Pulse" is unknown, while directions and LED words are lowered before
// their lookup.
Command CommandNamed(const std::string& word) {
    for (const auto& c : Commands()) {
        if (word == c.word) return c.command;
    }
    return Command::kNone;
}

const GuideLine* FindDirection(const std::string& word) { return LineNamed(Lower(word)); }

// A whole number from 1 to kMaxPulseMs.
bool ParseMilliseconds(const std::string& word, unsigned& ms) {
    // ParseUint32 takes no sign, so "-5" and "+5" fail here, as do "1.5" and an empty word.
    const auto value = common::ParseUint32(word);
    if (!value || *value < 1 || *value > kMaxPulseMs) return false;
    ms = *value;
    return true;
}

// "-5" is an argument (a negative number), "--json" or "-h" an option.
bool LooksLikeOption(const std::string& arg) {
    // A lone "-" is a word as well. Passing "-5" on as a word lets 'kovra pulse east -5' be
    // answered with the rule for durations instead of "unknown option".
    return arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]));
}

std::string SeeHelp(Command command) {
    return std::string("; see 'kovra ") + WordOf(command) + " --help'";
}

const char kDirectionWords[] = "ra+, ra-, dec+, dec- or east, west, north, south";

// The command line split into the tool's options, which may stand anywhere
// before "--", and the words: the command and its arguments.
struct Split {
    std::vector<std::string> words;
    bool help = false;
    bool version = false;
};

// Stores --virtual and --json straight in inv, but keeps help and version in split, because what
// they lead to depends on the command word, which may come after them.
bool SplitArguments(const std::vector<std::string>& args, Invocation& inv, Split& split,
                    std::string& error) {
    bool options_done = false;
    for (const std::string& arg : args) {
        if (!options_done && arg == "--") {
            options_done = true;
            continue;
        }
        // After "--" even "--json" is a word; a second "--" is one too.
        if (options_done || !LooksLikeOption(arg)) {
            split.words.push_back(arg);
            continue;
        }
        const ToolOption* option = nullptr;
        for (const ToolOption& o : ToolOptions()) {
            // Keeping the address is fine beyond the loop: it points into the static table, not
            // into a copy.
            if (common::Names(o.option, arg)) option = &o;
        }
        if (option == nullptr) {
            error = "unknown option '" + arg + "'; see 'kovra --help'";
            return false;
        }
        switch (option->id) {
        case ToolOptionId::kVirtual: inv.use_virtual = true; break;
        case ToolOptionId::kJson: inv.json = true; break;
        case ToolOptionId::kHelp: split.help = true; break;
        case ToolOptionId::kVersion: split.version = true; break;
        }
    }
    return true;
}

// "kovra help [COMMAND]", "kovra COMMAND --help": which help is asked for.
bool ParseHelp(const std::vector<std::string>& words, Command command, bool help_option,
               Invocation& inv, std::string& error) {
    inv.command = Command::kHelp;
    // "kovra help --help" asks about help itself.
    inv.help_for = command == Command::kHelp && !help_option ? Command::kNone : command;
    // 'kovra help pulse' starts with help_for at kNone and gets kPulse here. 'kovra help bogus'
    // stays at kNone and is refused. For 'kovra pulse --help' this block is skipped, so further
    // words after the command are not looked at.
    if (command == Command::kHelp && words.size() > 1) {
        const Command named = CommandNamed(words[1]);
        if (named != Command::kNone) inv.help_for = named;
        if (inv.help_for == Command::kNone || words.size() > 2) {
            error = "'kovra help' takes one command name; run 'kovra --help' to see them";
            return false;
        }
    }
    return true;
}

// The exact number of words a command takes, neither more nor fewer. A new command that takes
// arguments needs a case here, or its first argument is refused as unexpected.
std::size_t ArgumentsOf(Command command) {
    switch (command) {
    case Command::kPulse: return 2;
    case Command::kAssert:
    case Command::kDeassert:
    case Command::kLed: return 1;
    default: return 0;
    }
}

// The command's arguments, each checked.
bool ParseArguments(Command command, const std::vector<std::string>& rest, Invocation& inv,
                    std::string& error) {
    const std::size_t wanted = ArgumentsOf(command);
    if (inv.json && command != Command::kStatus) {
        error = "--json goes with 'kovra status' only" + SeeHelp(command);
        return false;
    }
    // rest[wanted] is the first word too many: for 'kovra pulse east 500 9', wanted is 2 and the
    // message names "9".
    if (rest.size() > wanted) {
        error = "unexpected argument '" + rest[wanted] + "'" + SeeHelp(command);
        return false;
    }
    // Only commands that want at least one argument can get here, which is why the last
    // alternative can stand for led without a test.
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

    // The count is exact by now, so rest[0] exists in each case that reads it, and rest[1] for
    // pulse.
    switch (command) {
    case Command::kPulse:
    case Command::kAssert:
        inv.direction = FindDirection(rest[0]);
        if (inv.direction == nullptr) {
            error = "unknown direction '" + rest[0] + "'; use " + kDirectionWords;
            return false;
        }
        // The command is tested first because assert shares this case and has no rest[1].
        if (command == Command::kPulse && !ParseMilliseconds(rest[1], inv.milliseconds)) {
            error = "the pulse duration must be a whole number of milliseconds from 1 to " +
                    std::to_string(kMaxPulseMs) + ", not '" + rest[1] + "'";
            return false;
        }
        break;
    case Command::kDeassert:
        // "all" leaves inv.direction as the caller passed it in; only a named line sets it.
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

}  // namespace

// Built once, on first use, and returned by reference, so pointers to its entries stay valid for
// the rest of the run. An option added here with a new id also needs a case in SplitArguments, or
// it is accepted without effect.
const std::vector<ToolOption>& ToolOptions() {
    static const std::vector<ToolOption> options = {
        {{"--virtual", nullptr, nullptr,
          "use a virtual adapter inside kovra instead of a real one"},
         ToolOptionId::kVirtual,
         Command::kNone,
         false},
        {{"--json", nullptr, nullptr,
          "one JSON object instead, for scripts:\n"
          "{\"ra_minus\": \"deasserted\", \"ra_plus\": \"asserted\",\n"
          " \"dec_minus\": \"deasserted\", \"dec_plus\": \"deasserted\",\n"
          " \"led\": {\"lit\": true, \"colour\": \"red\"}, \"state\": 50}"},
         ToolOptionId::kJson,
         Command::kStatus,
         false},
        {{"--help", "-h", nullptr, "help for the tool, or for the command given"},
         ToolOptionId::kHelp,
         Command::kNone,
         false},
        {{"--version", nullptr, nullptr, "print the version"},
         ToolOptionId::kVersion,
         Command::kNone,
         true},
    };
    return options;
}

// Read in both directions: from word to command when parsing, and from command to word for the
// error messages. Each command should therefore keep a single row, as both lookups stop at the
// first match.
const std::vector<CommandEntry>& Commands() {
    static const std::vector<CommandEntry> commands = {
        {"status", Command::kStatus, "show the four lines and the LED", FirstArgument::kNothing},
        {"pulse", Command::kPulse, "assert a line for a time, then deassert it",
         FirstArgument::kDirection},
        {"assert", Command::kAssert, "assert a line; it stays asserted after exit",
         FirstArgument::kDirection},
        {"deassert", Command::kDeassert, "deassert a line, or all four",
         FirstArgument::kDirectionOrAll},
        {"led", Command::kLed, "light or unlight the LED, or pick its colour",
         FirstArgument::kLedWord},
        {"reset", Command::kReset, "deassert all lines, light the LED red",
         FirstArgument::kNothing},
        {"list", Command::kList, "the HID interfaces scanned; marks the adapter",
         FirstArgument::kNothing},
        {"demo", Command::kDemo,
         "a pulse and a status query on the virtual\nadapter, showing every report",
         FirstArgument::kNothing},
        {"serve", Command::kServe,
         "an ASCOM Alpaca Telescope on the network\nthat pulse-guides through the adapter",
         FirstArgument::kNothing},
        {"help", Command::kHelp, "this text, or a command's", FirstArgument::kCommand},
    };
    return commands;
}

bool Parse(const std::vector<std::string>& args, Invocation& inv, std::string& error) {
    // serve has options of its own, with values: they go to its parser whole.
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Finds the first word that isn't an option. Only if that is serve does the shortcut
        // apply, so 'kovra help serve' takes the ordinary way below.
        if (args[i] == "--") break;
        if (LooksLikeOption(args[i])) continue;
        if (args[i] != "serve") break;
        inv.command = Command::kServe;
        inv.serve_args = args;
        // Only the word itself is removed, so options on both sides of it are kept in order:
        // '--virtual serve --port 80' becomes '--virtual --port 80'. Here --virtual does not set
        // inv.use_virtual; it is left in serve_args.
        inv.serve_args.erase(inv.serve_args.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    Split split;
    // This must come after the search for serve, whose own options would be refused here as
    // unknown.
    if (!SplitArguments(args, inv, split, error)) return false;
    const std::vector<std::string>& words = split.words;

    if (words.empty()) {
        if (split.help || split.version) {
            // When both are given, help wins over version.
            inv.command = split.help ? Command::kHelp : Command::kVersion;
            return true;
        }
        error = "no command given; run 'kovra --help' to see the commands";
        return false;
    }
    const Command command = CommandNamed(words[0]);
    // Checked before help, so 'kovra bogus --help' reports the unknown command.
    if (command == Command::kNone) {
        error = "unknown command '" + words[0] + "'; run 'kovra --help' to see the commands";
        return false;
    }
    // Comes before the arguments are checked, so 'kovra pulse --help' is not refused for its
    // missing direction and duration.
    if (split.help || command == Command::kHelp) {
        return ParseHelp(words, command, split.help, inv, error);
    }
    // A version request replaces a valid command, whose arguments then go unchecked.
    if (split.version) {
        inv.command = Command::kVersion;
        return true;
    }
    inv.command = command;
    // words is not empty at this point, so begin() + 1 is valid; with the command alone it gives
    // an empty list.
    return ParseArguments(command, {words.begin() + 1, words.end()}, inv, error);
}

}  // namespace kovra::tool
