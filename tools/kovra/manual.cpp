// SPDX-License-Identifier: MIT
// Writes the tool's manual page and its bash completion from the tables that
// its parser and its help read (cli.cpp, help.cpp, alpaca/serve_options.cpp),
// so that the page, the completion and --help cannot disagree:
//   kovra-manual man VERSION > kovra.1
//   kovra-manual completion > kovra.bash-completion
// Run by the build; not installed.
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alpaca/serve.h"
#include "guide_lines.h"
#include "kovra/cli.h"

namespace kovra::tool {
namespace {

// Text for roff: backslashes and hyphens kept, no line read as a request.
std::string Roff(const std::string& text) {
    // One pass over the input, so the backslashes added here are not escaped a second time:
    // "--bind" becomes "\-\-bind".
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            // roff starts an escape sequence at a backslash; \e prints one instead.
            out += "\\e";
        } else if (c == '-') {
            // A bare hyphen may be typeset as a typographic one, and an option copied from the
            // page would then not work; \- is the minus sign that a shell expects.
            out += "\\-";
        } else {
            out += c;
        }
    }
    // \& prints nothing, but keeps the dot or quote from standing first on the line, where roff
    // would take it for a request. Only the start of the text is guarded, so text of several lines
    // has to come here line by line.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Empty text gives no lines, and a newline at the end adds no empty one: "a\n\nb\n" gives "a",
    // "" and "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Paragraphs (a blank line between them) as filled text; indented lines
// kept as they stand.
void Paragraphs(std::ostream& out, const std::string& text) {
    bool verbatim = false;
    for (const std::string& line : Lines(text)) {
        const bool indented = !line.empty() && line[0] == ' ';
        // Requests are written only where the state changes, so a run of indented lines shares one
        // .nf and .fi pair. An empty line counts as not indented: it closes the block first and
        // then becomes .PP.
        if (indented != verbatim) {
            out << (indented ? ".nf\n" : ".fi\n");
            verbatim = indented;
        }
        // The .PP bypasses Roff, which would put \& before its dot and print it as text.
        out << (line.empty() ? ".PP" : Roff(line)) << "\n";
    }
    // Text that ends in an indented line would otherwise leave filling off for whatever the caller
    // writes next.
    if (verbatim) out << ".fi\n";
}

void Options(std::ostream& out, const std::vector<common::Option>& options) {
    for (const common::Option& option : options) {
        // .TP takes the line after it, here the label, as the tag, and indents the help that
        // follows beneath it.
        out << ".TP\n.B " << Roff(common::OptionLabel(option)) << "\n";
        // The help's own line breaks are for the terminal's columns; a line
        // that starts with a blank or a brace (an example) is kept as it is.
        bool verbatim = false;
        for (const std::string& line : Lines(option.help)) {
            const bool example = !line.empty() && (line[0] == ' ' || line[0] == '{');
            if (example != verbatim) {
                out << (example ? ".nf\n" : ".fi\n");
                verbatim = example;
            }
            // An empty line stays empty here, unlike in Paragraphs: a .PP would end the indent
            // that .TP began, and the rest of the help would fall back to the margin.
            out << Roff(line) << "\n";
        }
        if (verbatim) out << ".fi\n";
    }
}

std::string Usage(Command command) { return HelpOf(command).arguments; }

void ManualPage(std::ostream& out, const std::string& version) {
    const common::CommandHelp tool = HelpOf(Command::kNone);
    // The first line is a roff comment and does not show on the page. The empty argument of .TH is
    // the date, so the output depends on the version and the tables alone.
    out << ".\\\" Written by kovra-manual from the tool's own tables; edit those.\n"
        << ".TH KOVRA 1 \"\" \"kovra " << Roff(version) << "\" \"User Commands\"\n"
        << ".SH NAME\nkovra \\- drive a KOVRA USB guiding adapter\n"
        << ".SH SYNOPSIS\n";
    for (const CommandEntry& c : Commands()) {
        // Without .br, roff would fill the usage lines of all commands into one paragraph.
        out << ".B " << Roff(Usage(c.command)) << "\n.br\n";
    }
    out << ".B kovra \\-\\-version\n"
        << ".SH DESCRIPTION\n";
    Paragraphs(out, tool.about);
    out << ".PP\n"
           "One kovra at a time drives the adapter: another one started meanwhile is\n"
           "refused and sends nothing, as is kovra while a program that uses the library\n"
           "has the adapter open.\n"
        << ".SH OPTIONS\n"
           "These stand anywhere on the command line, before or after the command.\n";
    Options(out, tool.options);
    out << ".SH COMMANDS\n";
    for (const CommandEntry& c : Commands()) {
        const common::CommandHelp help = HelpOf(c.command);
        out << ".SS " << c.word << "\n.B " << Roff(help.arguments) << "\n.PP\n";
        Paragraphs(out, help.about);
        if (!help.options.empty()) {
            out << ".PP\n" << (c.command == Command::kServe ? "Options of serve:\n" : "");
            Options(out, help.options);
        }
        if (!help.notes.empty()) {
            // .PP ends the hanging indent left by the last option's .TP, so that the notes start
            // at the margin again.
            out << ".PP\n";
            Paragraphs(out, help.notes);
        }
    }
    // From here on the text is fixed and does not come from the tables: a change to exit codes,
    // environment variables, files or examples has to be made here by hand. It also bypasses Roff,
    // so its hyphens and backslashes are already written as \- and \e.
    out << R"(.SH EXIT STATUS
.TP
.B 0
Done.
.TP
.B 1
No adapter was found, the command failed, the adapter is in use by another
kovra or by a program that uses the library, the output could not be written,
or a pulse was ended by a signal (the line was deasserted first).
.TP
.B 2
The command line is wrong; nothing was sent.
.SH ENVIRONMENT
.TP
.B KOVRA_VIRTUAL_FILE
With \fB\-\-virtual\fR: a file in which the virtual adapter keeps its state
from run to run, one line "00 xx" per report it receives; it starts from the
last. Without it each run starts afresh at state 0x00.
.TP
.B KOVRA_HIDRAW_DIR
Linux: where to look for hidraw nodes (default \fI/dev\fR).
.SH FILES
.TP
.I ~/.config/kovra/alpaca\-unique\-id
The UniqueID by which Alpaca clients know the device that \fBkovra serve\fR
serves, made at its first start (\fI%APPDATA%\ekovra\ealpaca\-unique\-id\fR on
Windows).
.TP
.I /usr/lib/udev/rules.d/60\-kovra.rules
The udev rule that gives the adapter's hidraw node to the user at a local seat
and to the group plugdev. A user who logs in over SSH, or a guiding service,
joins plugdev to reach the adapter.
.TP
.I /usr/lib/systemd/system/kovra\-serve.service
\fBkovra serve\fR as a service, not enabled on install, run as an unprivileged
user in the group plugdev: \fBsystemctl enable \-\-now kovra\-serve\fR starts
it; \fBjournalctl \-u kovra\-serve\fR shows its log.
.TP
.I /etc/default/kovra\-serve
The service's options, in KOVRA_SERVE_OPTIONS.
.SH EXAMPLES
.TP
.B kovra demo
A pulse and a status query on the virtual adapter, with every report shown.
.TP
.B kovra status
The four lines and the LED of the adapter plugged in.
.TP
.B kovra status \-\-json
The same as one JSON object, for scripts.
.TP
.B kovra pulse east 2000
Moves the mount east for two seconds; watch which way it goes.
.TP
.B kovra deassert all
Releases every line, for instance after a \fBkill \-9\fR.
.TP
.B kovra serve \-\-bind 0.0.0.0 \-\-guide\-rate 0.5x
The adapter as an ASCOM Alpaca Telescope for guiding programs on the network,
at port 11111, found by Alpaca discovery.
.TP
.B kovra \-\-virtual serve \-\-port 0
The same on the virtual adapter, on a free port, to try a client.
.SH SEE ALSO
.BR kovra (3)
describes the library's functions, as the header
.I kovra.h
does.
)";
}

// The options offered before a command (before), or after command (kNone:
// a word that is no command), each once.
std::string OptionWords(bool before, Command command) {
    // The vector keeps the order of the tables; the set only tells which words have been added.
    std::vector<std::string> words;
    std::set<std::string> seen;
    auto add = [&](const common::Option& option) {
        for (const char* word : {option.name, option.alias}) {
            // Either name may be null, and a word already seen is dropped, so an option found in
            // both tables is offered once.
            if (word != nullptr && seen.insert(word).second) words.emplace_back(word);
        }
    };
    for (const ToolOption& o : ToolOptions()) {
        // Before a command, every option not tied to one command is offered; after it, those
        // marked without_command drop out and the command's own join. The last test matters for
        // kNone: o.only == command would then hold for every untied option and bring the
        // without_command ones back.
        const bool anywhere = o.only == Command::kNone && (before || !o.without_command);
        if (anywhere || (!before && o.only == command && command != Command::kNone)) add(o.option);
    }
    if (!before && command == Command::kServe) {
        for (const common::Option& option : alpaca::ServeOptionList()) add(option);
    }
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

void Completion(std::ostream& out) {
    std::string commands;
    std::string cases;
    for (const CommandEntry& c : Commands()) {
        commands += (commands.empty() ? "" : " ") + std::string(c.word);
        // One arm of the bash case on $command, for a current word that starts with a dash.
        cases += "        " + std::string(c.word) + ") words=\"" + OptionWords(false, c.command) +
                 "\" ;;\n";
    }
    std::string directions;
    for (const GuideLine& line : kGuideLines) {
        // Each line adds two words, its name and its direction, and either can be completed.
        directions +=
            (directions.empty() ? "" : " ") + std::string(line.name) + " " + line.direction;
    }
    std::string led;
    for (const LedSetting& setting : kLedSettings) {
        led += (led.empty() ? "" : " ") + std::string(setting.word);
    }
    std::string arguments;
    for (const CommandEntry& c : Commands()) {
        // Stays null for a command that takes no first argument; it then gets no arm, and nothing
        // is offered.
        const char* words = nullptr;
        switch (c.first) {
        case FirstArgument::kDirection: words = "$directions"; break;
        case FirstArgument::kDirectionOrAll: words = "$directions all"; break;
        case FirstArgument::kLedWord: words = "$led"; break;
        case FirstArgument::kCommand: words = "$commands"; break;
        case FirstArgument::kNothing: break;
        }
        if (words != nullptr) {
            // The key is command:argument, with 0 for the first plain word after the command.
            // $directions, $led and $commands go out unexpanded and are filled in by bash from the
            // locals of _kovra.
            arguments += "        " + std::string(c.word) + ":0) words=\"" + words + "\" ;;\n";
        }
    }
    // The script walks the words before the cursor, skipping those that start with a dash: the
    // first plain word is the command, each later one raises argument. After "kovra pulse east "
    // argument is 1, so no ":0" arm matches and nothing is offered. The "*" arm has to follow the
    // commands' arms, since bash takes the first match.
    out << "# SPDX-License-Identifier: MIT\n"
           "# bash completion for kovra: commands, options, directions and LED words.\n"
           "# Written by kovra-manual from the tool's own tables; edit those.\n"
           "\n"
           "_kovra() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
           "    local commands=\""
        << commands
        << "\"\n"
           "    local directions=\""
        << directions
        << "\"\n"
           "    local led=\""
        << led
        << "\"\n"
           "    local command=\"\" argument=0 i word\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        word=${COMP_WORDS[i]}\n"
           "        case $word in\n"
           "        -*) ;;\n"
           "        *)\n"
           "            if [ -z \"$command\" ]; then\n"
           "                command=$word\n"
           "            else\n"
           "                argument=$((argument + 1))\n"
           "            fi\n"
           "            ;;\n"
           "        esac\n"
           "    done\n"
           "\n"
           "    local words=\"\"\n"
           "    if [[ $cur == -* ]]; then\n"
           "        case $command in\n"
           "        \"\") words=\""
        << OptionWords(true, Command::kNone) << "\" ;;\n"
        << cases << "        *) words=\"" << OptionWords(false, Command::kNone) << "\" ;;\n"
        << "        esac\n"
           "    elif [ -z \"$command\" ]; then\n"
           "        words=$commands\n"
           "    else\n"
           "        case $command:$argument in\n"
        << arguments
        << "        esac\n"
           "    fi\n"
           "    # The words hold no spaces or glob characters.\n"
           "    # shellcheck disable=SC2207\n"
           "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
           "}\n"
           "complete -F _kovra kovra\n";
}

}  // namespace
}  // namespace kovra::tool

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    // The count has to match exactly; a missing VERSION or a surplus word ends in the usage line
    // and status 2, with nothing on standard output.
    if (what == "man" && argc == 3) {
        kovra::tool::ManualPage(std::cout, argv[2]);
    } else if (what == "completion" && argc == 2) {
        kovra::tool::Completion(std::cout);
    } else {
        std::cerr << "usage: kovra-manual man VERSION | completion\n";
        return 2;
    }
    // Buffered output can still fail when it is written, on a full disk for instance; flushing
    // before the test lets that failure reach the exit status.
    std::cout.flush();
    return std::cout ? 0 : 1;
}
