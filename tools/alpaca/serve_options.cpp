// SPDX-License-Identifier: MIT
// kovra serve's options: one table, from which the parser, serve's --help,
// the bash completion and the manual page are made.
#include <boost/asio/ip/address.hpp>

#include <cctype>

#include "alpaca/serve.h"
#include "common/helpers.h"
#include "common/numbers.h"

namespace kovra::alpaca {
namespace {

// One hour. The bound also lets --max-pulse cast its value to int without loss.
constexpr std::uint32_t kLongestMaxPulseMs = 3600000;

// A whole number from low to high, in the one number grammar.
std::optional<std::uint32_t> Whole(const std::string& text, std::uint32_t low, std::uint32_t high) {
    // Text that does not parse and a number out of range give the same empty result, so callers
    // need one test and one message. Both bounds are included.
    const auto value = common::ParseUint32(text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

// Takes value into options, or returns false with takes set to what the
// option takes ("a port number from ..."). Options without a value are
// given an empty one.
using Apply = bool (*)(const std::string& value, ServeOptions& options, std::string& takes);

// Pairs what the help shows of an option with the function that stores its value. Apply is a plain
// function pointer, so the lambdas in the table must not capture anything.
struct ServeOption {
    common::Option option;
    Apply apply;
};

// Shared by --port and --discovery-port. The port is written only once the range is checked, which
// makes the narrowing to 16 bits lossless; on failure it keeps its old value.
bool Port(const std::string& v, std::uint16_t& port, std::string& takes) {
    const auto number = Whole(v, 0, 65535);
    if (!number) {
        takes = "a port number from 0 (any free port) to 65535";
        return false;
    }
    port = static_cast<std::uint16_t>(*number);
    return true;
}

// A number of degrees or metres from low to high.
bool Within(const std::string& v, double low, double high, std::optional<double>& to) {
    // Both bounds are allowed, so -180 and 180 are valid longitudes. On failure the target is left
    // alone, and the caller has already set takes.
    const auto d = common::ParseDouble(v);
    if (!d || *d < low || *d > high) return false;
    to = d;
    return true;
}

// The order here is the order of ServeOptionList and so of the help. The third field names the
// value; nullptr there marks an option without one, and ParseServe goes by that to decide whether
// to take the next argument. A new option needs only an entry here.
constexpr ServeOption kServeOptions[] = {
    {{"--port", nullptr, "N", "HTTP port (default 11111; 0 picks a free one)"},
     [](const std::string& v, ServeOptions& o, std::string& takes) {
         return Port(v, o.config.port, takes);
     }},
    {{"--bind", nullptr, "ADDRESS",
      "the address served, and discovery's (default 127.0.0.1,\n"
      "this computer only; 0.0.0.0 for every IPv4 interface,\n"
      ":: for every interface on IPv4 and IPv6).\n"
      "THERE IS NO AUTHENTICATION: whoever reaches the\n"
      "address can move the mount."},
     [](const std::string& v, ServeOptions& o, std::string& takes) {
         // The overload with an error code is used so that a mistyped address becomes a message
         // and not an exception.
         boost::system::error_code ec;
         const auto address = boost::asio::ip::make_address(v, ec);
         if (ec) {
             takes = "an IP address such as 127.0.0.1, 0.0.0.0 or 192.168.1.20";
             return false;
         }
         // What is stored is the address as the library writes it, so 0:0:0:0:0:0:0:1 becomes ::1.
         // RunServe parses this text again with the overload that throws, and outside its try
         // blocks, so only text that parses may get here.
         o.config.bind_address = address.to_string();
         return true;
     }},
    {{"--allow-host", nullptr, "NAME",
      "answer requests addressed to NAME as well (repeatable);\n"
      "by default only an IP address, localhost and this\n"
      "computer's own names (bare, .local, fully qualified)\n"
      "are answered, so that no web page can reach the mount\n"
      "under a name of its own"},
     [](const std::string& v, ServeOptions& o, std::string& takes) {
         // 253 characters is the longest a DNS name can be when written out. Only the length and
         // the characters are checked; a port or brackets are refused because ':' and '[' are not
         // in the set.
         bool fits = !v.empty() && v.size() <= 253;
         for (char c : v) {
             fits = fits && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                             c == '_');
         }
         if (!fits) {
             takes = "a host name such as telescope.example.org";
             return false;
         }
         // Names add up over repeated options, while for the options that store a single value the
         // last one given wins.
         o.config.allowed_hosts.push_back(v);
         return true;
     }},
    {{"--discovery-port", nullptr, "N", "UDP port for Alpaca discovery (default 32227)"},
     [](const std::string& v, ServeOptions& o, std::string& takes) {
         return Port(v, o.config.discovery_port, takes);
     }},
    {{"--name", nullptr, "TEXT", "the device name clients show (default \"kovra guide port\")"},
     [](const std::string& v, ServeOptions& o, std::string& takes) {
         // Setting takes before the test is harmless: ParseServe reads it only when the function
         // returns false.
         takes = "a name of 1 to 100 characters";
         if (v.empty() || v.size() > 100) return false;
         o.config.name = v;
         return true;
     }},
    {{"--longitude", nullptr, "DEG", "site longitude, east positive: SiteLongitude, SiderealTime"},
     [](const std::string& v, ServeOptions& o, std::string& takes) {
         takes = "degrees from -180 to 180, east positive";
         return Within(v, -180, 180, o.config.longitude);
     }},
    {{"--latitude", nullptr, "DEG", "site latitude, north positive: SiteLatitude"},
     [](const std::string& v, ServeOptions& o, std::string& takes) {
         takes = "degrees from -90 to 90, north positive";
         return Within(v, -90, 90, o.config.latitude);
     }},
    {{"--elevation", nullptr, "M", "site elevation in metres: SiteElevation"},
     [](const std::string& v, ServeOptions& o, std::string& takes) {
         takes = "metres from -300 to 10000";
         return Within(v, -300, 10000, o.config.elevation);
     }},
    {{"--guide-rate", nullptr, "RATE",
      "the mount's guide rate, in degrees per second or as a\n"
      "multiple of sidereal (0.5x): GuideRateRightAscension and\n"
      "GuideRateDeclination"},
     [](const std::string& v, ServeOptions& o, std::string& takes) {
         // A trailing x marks a multiple of the sidereal rate and is cut off before parsing. That
         // rate is about 0.0042 degrees per second, so 0.5x is stored as about 0.0021.
         const bool sidereal = !v.empty() && (v.back() == 'x' || v.back() == 'X');
         auto d = common::ParseDouble(sidereal ? v.substr(0, v.size() - 1) : v);
         if (d && sidereal) *d *= common::kSiderealDegreesPerSecond;
         // The range is tested after the conversion, so it holds for degrees per second in both
         // forms. Zero is refused and 1 accepted; a bare 1 means one degree per second, not the
         // sidereal rate.
         if (!d || *d <= 0 || *d > 1) {
             takes = "degrees per second (0 to 1), or a multiple of the sidereal rate such as 0.5x";
             return false;
         }
         o.config.guide_rate = d;
         return true;
     }},
    {{"--max-pulse", nullptr, "MS", "the longest pulse accepted (default 60000)"},
     [](const std::string& v, ServeOptions& o, std::string& takes) {
         // The lower bound of 1 rules out a limit of zero.
         const auto ms = Whole(v, 1, kLongestMaxPulseMs);
         if (!ms) {
             takes = "milliseconds from 1 to " + std::to_string(kLongestMaxPulseMs);
             return false;
         }
         o.config.max_pulse_ms = static_cast<int>(*ms);
         return true;
     }},
    {{"--log", nullptr, "WHAT",
      "off, errors (the default: requests refused or failed,\n"
      "and the adapter's failures) or requests (every request\n"
      "and every pulse): one line each on stderr, with the\n"
      "journal's level prefix"},
     [](const std::string& v, ServeOptions& o, std::string& takes) {
         takes = "off, errors or requests";
         return ParseLogLevel(v, o.log);
     }},
    {{"--log-file", nullptr, "FILE", "the log to FILE instead, rotated at 4 MiB (FILE.1)"},
     [](const std::string& v, ServeOptions& o, std::string& takes) {
         takes = "a file name";
         // An empty name, as in --log-file=, is refused because an empty log_file stands for
         // stderr.
         if (v.empty()) return false;
         o.log_file = v;
         return true;
     }},
    {{"--virtual", nullptr, nullptr, "serve the virtual adapter inside kovra"},
     [](const std::string&, ServeOptions& o, std::string&) {
         o.config.use_virtual = true;
         return true;
     }},
    {{"--help", "-h", nullptr, "this text"},
     [](const std::string&, ServeOptions& o, std::string&) {
         // Only a flag is set and parsing goes on, so a wrong argument after --help still makes
         // ParseServe fail.
         o.help = true;
         return true;
     }},
};

// The pointer leads into the constant table and stays valid for the whole run; nullptr means that
// no entry has this name.
const ServeOption* FindServeOption(const std::string& name) {
    for (const ServeOption& entry : kServeOptions) {
        if (common::Names(entry.option, name)) return &entry;
    }
    return nullptr;
}

}  // namespace

// Accepts both --port=8080 and --port 8080. Each option is stored as soon as it is read, so after
// a failure options holds whatever came before the bad argument, and a caller should not use it.
bool ParseServe(const std::vector<std::string>& args, ServeOptions& options, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // The split is at the first '=', so a value may contain more of them: --name=a=b gives the
        // name --name and the value a=b.
        const std::size_t eq = name.find('=');
        // Only the long form is split; -h=x stays whole, matches no entry and is reported as
        // unknown.
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const ServeOption* entry = FindServeOption(name);
        if (entry == nullptr) {
            // The message quotes args[i] and not name, so the user sees the argument as typed,
            // with its =value.
            error = (name.rfind('-', 0) == 0 ? "unknown option '" : "unexpected argument '") +
                    args[i] + "'; see 'kovra serve --help'";
            return false;
        }
        // The test is whether a value was given, not whether it is empty, so --help= is refused
        // too.
        if (entry->option.value == nullptr && value) {
            error = name + " takes no value; see 'kovra serve --help'";
            return false;
        }
        if (entry->option.value != nullptr && !value) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value; see 'kovra serve --help'";
                return false;
            }
            // The next argument is taken whatever it looks like, which lets --longitude -70 work;
            // it also means that --name --help names the device --help. Stepping i keeps the loop
            // from reading the value as an option.
            value = args[++i];
        }
        std::string takes;
        if (!entry->apply(value.value_or(""), options, takes)) {
            // Reading *value needs one to be there. It is, because the entries without a value,
            // --virtual and --help, cannot fail; one that could would have to change this message.
            error = name + " takes " + takes + ", not '" + *value + "'";
            return false;
        }
    }
    return true;
}

std::vector<common::Option> ServeOptionList() {
    std::vector<common::Option> list;
    for (const ServeOption& entry : kServeOptions) list.push_back(entry.option);
    return list;
}

// The about and notes texts end without a line break, since ServeHelp adds the breaks between the
// parts.
common::CommandHelp ServeHelpParts() {
    return {"[OPTIONS]",
            "Serves the adapter as an ASCOM Alpaca Telescope, telescope/0, that can\n"
            "pulse-guide and nothing else, and answers Alpaca discovery. An Alpaca client\n"
            "(or ASCOM on Windows through its Alpaca dynamic clients) connects it and\n"
            "guides.\n"
            "The Telescope does not know where the mount points: RightAscension and\n"
            "Declination answer 'not implemented'. Tracking reads true, an assumption.\n"
            "Runs until Ctrl-C or SIGTERM, which release every guide line first.",
            ServeOptionList(),
            "Pages: http://ADDRESS:PORT/setup shows the adapter, its lines and the LED.\n"
            "The LED is the Alpaca action LED: on, off, red or green.\n"
            "The UniqueID that clients know the device by is kept in the user's\n"
            "configuration folder (~/.config/kovra/alpaca-unique-id; on Windows\n"
            "%APPDATA%\\kovra\\alpaca-unique-id)."};
}

std::string ServeHelp() {
    const common::CommandHelp help = ServeHelpParts();
    return "Usage: kovra [--virtual] serve " + help.arguments + "\n\n" + help.about + "\n\n" +
           common::OptionLines(help.options, 22) + "\n" + help.notes + "\n";
}

}  // namespace kovra::alpaca
