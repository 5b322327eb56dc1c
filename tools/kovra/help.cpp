// SPDX-License-Identifier: MIT
// The tool's help texts: the tool's own and each command's, in the parts
// that --help and the manual page lay out each in their own way. The
// options and the list of commands come from their tables (cli.cpp).
#include "alpaca/serve.h"
#include "kovra/cli.h"

namespace kovra::tool {
namespace {

// Assembles each help text from parts: usage line, description, options and notes. HelpOf makes
// the parts for one command and HelpText joins them, except for serve, whose finished text comes
// from the alpaca code. The tool's own help also lists the commands: CommandLines calls HelpOf for
// each entry of Commands() and cuts its usage line down, so a usage is written in one place.
// Nothing here keeps state between calls.
const char kDirections[] = "DIRECTION: ra+ or east, ra- or west, dec+ or north, dec- or south.";

// The tool's options that go with command (kNone: the tool's own list).
std::vector<common::Option> OptionsFor(Command command) {
    std::vector<common::Option> options;
    // The match is exact, so a command's help leaves out the options that go with any command;
    // those carry kNone and appear only in the tool's own help.
    for (const ToolOption& o : ToolOptions()) {
        if (o.only == command) options.push_back(o.option);
    }
    return options;
}

// "  status [--json]               show the four lines and the LED", one
// line for each command, its usage without "kovra [--virtual] ".
std::string CommandLines() {
    std::vector<common::Option> lines;
    std::vector<std::string> labels;
    labels.reserve(Commands().size());
    for (const CommandEntry& c : Commands()) {
        std::string usage = HelpOf(c.command).arguments;
        // The longer prefix has to be tried first: "kovra " also begins "kovra [--virtual] status
        // [--json]" and would leave "[--virtual] status [--json]". "kovra demo" fails the first
        // test and becomes "demo" by the second.
        for (const char* prefix : {"kovra [--virtual] ", "kovra "}) {
            if (usage.rfind(prefix, 0) == 0) {
                usage.erase(0, std::string(prefix).size());
                break;
            }
        }
        labels.push_back(usage);
    }
    // The c_str() pointers are taken only now that labels has stopped growing, since a string
    // moved to a new buffer can leave its old pointer dangling. Both loops follow the order of
    // Commands(), so index i pairs a usage with its own summary.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        lines.push_back({labels[i].c_str(), nullptr, nullptr, Commands()[i].summary});
    }
    return common::OptionLines(lines, 32);
}

}  // namespace

// Each usage must start with "kovra [--virtual] " or "kovra ", or CommandLines cannot shorten it.
// A case that passes {} shows no options, whatever ToolOptions() holds for that command; to show
// them it has to call OptionsFor, as status does.
common::CommandHelp HelpOf(Command command) {
    switch (command) {
    case Command::kStatus:
        return {"kovra [--virtual] status [--json]",
                "Reads the adapter's own state (two input reports 300 ms apart) and prints\n"
                "each guide line, asserted or deasserted, the LED, and the state byte.",
                OptionsFor(Command::kStatus), ""};
    case Command::kPulse:
        // The limit 60000 is typed out here and has to follow kMaxPulseMs. The std::string around
        // kDirections makes the + legal, as two plain character arrays cannot be added.
        return {"kovra [--virtual] pulse DIRECTION MILLISECONDS",
                "Asserts one guide line, waits MILLISECONDS (1 to 60000) on a monotonic\n"
                "clock, deasserts the line, and prints how long it was asserted.\n"
                "Ctrl-C, Ctrl-\\, SIGTERM or SIGHUP during the pulse deasserts the line\n"
                "before kovra exits (exit status 1). kill -9 cannot be caught: run\n"
                "'kovra deassert all' after one.\n"
                "\n" +
                    std::string(kDirections) +
                    "\n"
                    "\n"
                    "Example: kovra pulse east 500",
                {},
                ""};
    case Command::kAssert:
        return {"kovra [--virtual] assert DIRECTION",
                "Asserts one guide line and exits. The line STAYS ASSERTED after kovra\n"
                "exits, and the mount keeps moving, until you release it with\n"
                "'kovra deassert DIRECTION' or 'kovra deassert all'.\n"
                "\n" +
                    std::string(kDirections),
                {},
                ""};
    case Command::kDeassert:
        return {"kovra [--virtual] deassert DIRECTION|all",
                "Deasserts one guide line, or all four; the LED stays as it is.\n"
                "\n" +
                    std::string(kDirections),
                {},
                ""};
    case Command::kLed:
        return {"kovra [--virtual] led on|off|red|green",
                "on and off light and unlight the LED in its selected colour; red and\n"
                "green select the colour and leave it lit or unlit. The lines stay as\n"
                "they are.",
                {},
                ""};
    case Command::kReset:
        return {"kovra [--virtual] reset",
                "Deasserts all four lines and lights the LED red (state byte 0x30).",
                {},
                ""};
    case Command::kDemo:
        return {"kovra demo",
                "Walks through finding the adapter, a guide pulse and a status query on\n"
                "the virtual adapter, showing each report sent ('->') and received\n"
                "('<-'). Needs no hardware and touches no real adapter.",
                {},
                ""};
    case Command::kList:
        // The 45 is plain text, while ListInterfaces prints kScanLimit itself, so a change to that
        // limit has to be made here too.
        return {"kovra [--virtual] list",
                "Lists the HID interfaces that the scan looks at (the first 45), each\n"
                "with its index, device path and USB vendor:product, and marks the\n"
                "adapters (134a:9020) and the one that KOVRA_Open and kovra bind: the\n"
                "last found. Sends nothing. Exit status 1 when there is no adapter.",
                {},
                ""};
    // The braces give help a scope of its own; without them the later labels would jump past its
    // initialisation, which C++ rejects.
    case Command::kServe: {
        common::CommandHelp help = alpaca::ServeHelpParts();
        help.arguments = "kovra [--virtual] serve " + help.arguments;
        return help;
    }
    case Command::kHelp:
        return {"kovra help [COMMAND]",
                "Prints the tool's help, or a command's (as 'kovra COMMAND --help').",
                {},
                ""};
    // Takes kNone and also kVersion, which has no case of its own.
    default:
        return {"kovra [--virtual] COMMAND [ARGUMENTS]",
                "Drives a KOVRA USB guiding adapter (USB 134a:9020): four guide lines that\n"
                "move a telescope mount, and a two-colour LED.",
                OptionsFor(Command::kNone),
                "One kovra at a time drives the adapter: another one started meanwhile\n"
                "is refused and sends nothing, as is kovra while a program that uses the\n"
                "library has the adapter open.\n"
                "\n"
                "Exit status: 0 done; 1 no adapter found, the command failed, the adapter\n"
                "is in use by another kovra or program, or the output could not be written;\n"
                "2 the command line is wrong (nothing was sent).\n"
                "\n"
                "Environment:\n"
                "  KOVRA_VIRTUAL_FILE  with --virtual: a file in which the virtual adapter\n"
                "                      keeps its state from run to run, one line \"00 xx\"\n"
                "                      per report it receives; it starts from the last.\n"
                "                      Without it each run starts afresh at state 0x00.\n"
                "  KOVRA_HIDRAW_DIR    Linux: where to look for hidraw nodes (default /dev)"};
    }
}

std::string HelpText(Command command) {
    if (command == Command::kServe) return alpaca::ServeHelp();
    const common::CommandHelp help = HelpOf(command);
    // The text so far ends in one newline and each later section begins with another, which makes
    // the blank line between them. Empty options or notes are skipped whole, so they leave no
    // stray blank line.
    std::string text = "Usage: " + help.arguments + "\n\n" + help.about + "\n";
    if (command == Command::kNone) {
        text += "\nCommands:\n" + CommandLines() +
                "\nDirections: ra+ (east), ra- (west), dec+ (north), dec- (south).\n"
                "\nOptions:\n" +
                common::OptionLines(help.options, 15);
    } else if (!help.options.empty()) {
        text += "\n" + common::OptionLines(help.options, 11);
    }
    if (!help.notes.empty()) text += "\n" + help.notes + "\n";
    return text;
}

}  // namespace kovra::tool
