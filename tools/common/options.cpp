// SPDX-License-Identifier: MIT
#include "common/options.h"

namespace kovra::common {

// Renders a table of options as aligned help text and matches names against it. OptionLines builds
// each left-hand label with OptionLabel.
std::string OptionLabel(const Option& option) {
    std::string label = option.name;
    if (option.value != nullptr) label += std::string(" ") + option.value;
    if (option.alias != nullptr) label += std::string(", ") + option.alias;
    return label;
}

std::string OptionLines(const std::vector<Option>& options, std::size_t column) {
    std::string out;
    for (const Option& option : options) {
        std::string line = "  " + OptionLabel(option);
        // The label needs a space after it: at column 20, a line of 19 characters shares its row
        // with the help, one of 20 stands alone.
        if (line.size() + 1 > column) {
            out += line + "\n";
            line.clear();
        }
        const std::string help = option.help;
        std::size_t start = 0;
        // With <=, an empty help text still yields one line.
        while (start <= help.size()) {
            const std::size_t end = help.find('\n', start);
            const std::size_t stop = end == std::string::npos ? help.size() : end;
            // Pads the label in the first round and indents an emptied line in later ones.
            line.resize(column, ' ');
            out += line + help.substr(start, stop - start) + "\n";
            line.clear();
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return out;
}

bool Names(const Option& option, const std::string& name) {
    return name == option.name || (option.alias != nullptr && name == option.alias);
}

}  // namespace kovra::common
