// SPDX-License-Identifier: MIT
// The tool's help texts: the tool's own and each command's.
#include "cli.h"
#include "alpaca/serve.h"

namespace kovra::tool {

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
               "Ctrl-C, Ctrl-\\, SIGTERM or SIGHUP during the pulse deasserts the line\n"
               "before kovra exits (exit status 1). kill -9 cannot be caught: run\n"
               "'kovra deassert all' after one.\n"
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
    case Command::kList:
        return "Usage: kovra [--virtual] list\n"
               "\n"
               "Lists the HID interfaces that the scan looks at (the first 45), each\n"
               "with its index, device path and USB vendor:product, and marks the\n"
               "adapters (134a:9020) and the one that KOVRA_Open and kovra bind: the\n"
               "last found. Sends nothing. Exit status 1 when there is no adapter.\n";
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
               "  list                          the HID interfaces scanned; marks the adapter\n"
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
               "One kovra at a time drives the adapter: another one started meanwhile\n"
               "is refused and sends nothing.\n"
               "\n"
               "Exit status: 0 done; 1 no adapter found, the command failed, the adapter\n"
               "is in use by another kovra, or the output could not be written;\n"
               "2 the command line is wrong (nothing was sent).\n"
               "\n"
               "Environment:\n"
               "  KOVRA_VIRTUAL_FILE  with --virtual: a file in which the virtual adapter\n"
               "                      keeps its state from run to run, one line \"00 xx\"\n"
               "                      per report it receives; it starts from the last.\n"
               "                      Without it each run starts afresh at state 0x00.\n"
               "  KOVRA_HIDRAW_DIR    Linux: where to look for hidraw nodes (default /dev)\n"
               "  KOVRA_LOCK_DIR      Linux: where to keep the lock file kovra.lock (default\n"
               "                      /run/lock, or $XDG_RUNTIME_DIR when /run/lock is\n"
               "                      not writable)\n";
    }
}

}  // namespace kovra::tool
