// SPDX-License-Identifier: MIT
// A command's options and help as one table, from which its parser, its
// --help, the bash completion and the manual page are all made, so that
// they cannot drift apart.
#ifndef KOVRA_TOOLS_COMMON_OPTIONS_H
#define KOVRA_TOOLS_COMMON_OPTIONS_H

#include <cstddef>
#include <string>
#include <vector>

namespace kovra::common {

struct Option {
    const char* name;   // "--port"
    const char* alias;  // "-h", or nullptr
    const char* value;  // the value it takes, as the help names it ("N"); nullptr: none
    const char* help;   // what it does; '\n' between the lines of the help
};

// One command's help, in the parts that the help and the manual page show
// each in their own way.
struct CommandHelp {
    std::string arguments;        // after "kovra [--virtual] WORD", such as "DIRECTION"
    std::string about;            // paragraphs, a blank line between them
    std::vector<Option> options;  // listed after the about text
    std::string notes;            // after the options, or empty
};

// "--port N" or "--help, -h".
std::string OptionLabel(const Option& option);

// The options as --help lists them: two spaces, the label, and the help
// from column on (on a line of its own when the label reaches it).
std::string OptionLines(const std::vector<Option>& options, std::size_t column);

// Whether name is the option's name or its alias.
bool Names(const Option& option, const std::string& name);

}  // namespace kovra::common

#endif
