#include "cli.h"

#include <cctype>

#include "serve.h"

namespace kovra::tool {

const Direction kDirections[4] = {
    {"ra-", "west", 0x01, &Library::RAMAssert, &Library::RAMDeassert},
    {"ra+", "east", 0x02, &Library::RAPAssert, &Library::RAPDeassert},
    {"dec-", "south", 0x04, &Library::DecMAssert, &Library::DecMDeassert},
    {"dec+", "north", 0x08, &Library::DecPAssert, &Library::DecPDeassert},
};

namespace {

struct CommandName {
    const char* word;
    Command command;
};

constexpr CommandName kCommands[] = {
    {"status", Command::kStatus}, {"pulse", Command::kPulse},   {"assert", Command::kAssert},
    {"deassert", Command::kDeassert}, {"led", Command::kLed},   {"reset", Command::kReset},
    {"demo", Command::kDemo},     {"help", Command::kHelp},     {"serve", Command::kServe},
};

const char* WordOf(Command command) {
    for (const auto& c : kCommands) {
        if (c.command == command) return c.word;
    }
    return "";
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const Direction* FindDirection(const std::string& word) {
    const std::string w = Lower(word);
    for (const Direction& d : kDirections) {
        if (w == d.name || w == d.alias) return &d;
    }
    return nullptr;
}

// Digits only, 1 to kMaxPulseMs.
bool ParseMilliseconds(const std::string& word, unsigned& ms) {
    if (word.empty() || word.size() > 9) return false;
    unsigned long value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value < 1 || value > kMaxPulseMs) return false;
    ms = static_cast<unsigned>(value);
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
    case Command::kLed: {
        const std::string w = Lower(rest[0]);
        if (w == "on") {
            inv.led = LedWord::kOn;
        } else if (w == "off") {
            inv.led = LedWord::kOff;
        } else if (w == "red") {
            inv.led = LedWord::kRed;
        } else if (w == "green") {
            inv.led = LedWord::kGreen;
        } else {
            error = "unknown LED word '" + rest[0] + "'; use on, off, red or green";
            return false;
        }
        break;
    }
    default: break;
    }
    return true;
}

std::string HelpText(Command command) {
    switch (command) {
    case Command::kStatus:
        return "Usage: kovra [--virtual] status [--json]\n"
               "\n"
               "Reads the adapter's own state (two input reports 300 ms apart) and prints\n"
               "each guide line, asserted or deasserted, the LED, and the state byte.\n"
               "\n"
               "  --json   one JSON object instead, for scripts:\n"
               "           {\"ra_minus\": \"deasserted\", \"ra_plus\": \"asserted\",\n"
               "            \"dec_minus\": \"deasserted\", \"dec_plus\": \"deasserted\",\n"
               "            \"led\": {\"lit\": true, \"colour\": \"red\"}, \"state\": 50}\n";
    case Command::kPulse:
        return "Usage: kovra [--virtual] pulse DIRECTION MILLISECONDS\n"
               "\n"
               "Asserts one guide line, waits MILLISECONDS (1 to 60000) on a monotonic\n"
               "clock, deasserts the line, and prints how long it was asserted.\n"
               "Ctrl-C or SIGTERM during the pulse deasserts the line before kovra exits\n"
               "(exit status 1).\n"
               "\n"
               "DIRECTION: ra+ or east, ra- or west, dec+ or north, dec- or south.\n"
               "\n"
               "Example: kovra pulse east 500\n";
    case Command::kAssert:
        return "Usage: kovra [--virtual] assert DIRECTION\n"
               "\n"
               "Asserts one guide line and exits. The line STAYS ASSERTED after kovra\n"
               "exits, and the mount keeps moving, until you release it with\n"
               "'kovra deassert DIRECTION' or 'kovra deassert all'.\n"
               "\n"
               "DIRECTION: ra+ or east, ra- or west, dec+ or north, dec- or south.\n";
    case Command::kDeassert:
        return "Usage: kovra [--virtual] deassert DIRECTION|all\n"
               "\n"
               "Deasserts one guide line, or all four; the LED stays as it is.\n"
               "\n"
               "DIRECTION: ra+ or east, ra- or west, dec+ or north, dec- or south.\n";
    case Command::kLed:
        return "Usage: kovra [--virtual] led on|off|red|green\n"
               "\n"
               "on and off light and unlight the LED in its selected colour; red and\n"
               "green select the colour and leave it lit or unlit. The lines stay as\n"
               "they are.\n";
    case Command::kReset:
        return "Usage: kovra [--virtual] reset\n"
               "\n"
               "Deasserts all four lines and lights the LED red (state byte 0x30).\n";
    case Command::kDemo:
        return "Usage: kovra demo\n"
               "\n"
               "Walks through finding the adapter, a guide pulse and a status query on\n"
               "the virtual adapter, showing each report sent ('->') and received\n"
               "('<-'). Needs no hardware and touches no real adapter.\n";
    case Command::kServe: return alpaca::ServeHelp();
    case Command::kHelp:
        return "Usage: kovra help [COMMAND]\n"
               "\n"
               "Prints the tool's help, or a command's (as 'kovra COMMAND --help').\n";
    default:
        return "Usage: kovra [--virtual] COMMAND [ARGUMENTS]\n"
               "\n"
               "Drives a KOVRA USB guiding adapter (USB 134a:9020): four guide lines that\n"
               "move a telescope mount, and a two-colour LED.\n"
               "\n"
               "Commands:\n"
               "  status [--json]               show the four lines and the LED\n"
               "  pulse DIRECTION MILLISECONDS  assert a line for a time, then deassert it\n"
               "  assert DIRECTION              assert a line; it stays asserted after exit\n"
               "  deassert DIRECTION|all        deassert a line, or all four\n"
               "  led on|off|red|green          light or unlight the LED, or pick its colour\n"
               "  reset                         deassert all lines, light the LED red\n"
               "  demo                          a pulse and a status query on the virtual\n"
               "                                adapter, showing every report\n"
               "  serve [OPTIONS]               an ASCOM Alpaca Telescope on the network\n"
               "                                that pulse-guides through the adapter\n"
               "  help [COMMAND]                this text, or a command's\n"
               "\n"
               "Directions: ra+ (east), ra- (west), dec+ (north), dec- (south).\n"
               "\n"
               "Options:\n"
               "  --virtual    use a virtual adapter inside kovra instead of a real one\n"
               "  --help, -h   help for the tool, or for the command given\n"
               "  --version    print the version\n"
               "\n"
               "Exit status: 0 done; 1 no adapter found, or the command failed;\n"
               "2 the command line is wrong (nothing was sent).\n"
               "\n"
               "Environment:\n"
               "  KOVRA_VIRTUAL_FILE  with --virtual: a file in which the virtual adapter\n"
               "                      keeps its state from run to run, one line \"00 xx\"\n"
               "                      per report it receives; it starts from the last.\n"
               "                      Without it each run starts afresh at state 0x00.\n"
               "  KOVRA_HIDRAW_DIR    Linux: where to look for hidraw nodes (default /dev)\n";
    }
}

}  // namespace kovra::tool
