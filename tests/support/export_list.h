// SPDX-License-Identifier: MIT
// Reading the export list: the functions the public header declares, and
// the names and ordinals of the .def file.
#ifndef KOVRA_TESTS_SUPPORT_EXPORT_LIST_H
#define KOVRA_TESTS_SUPPORT_EXPORT_LIST_H

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files.h"

namespace kovra::test_support {

// Every (name, ordinal) of the .def's EXPORTS, in file order.
inline std::vector<std::pair<std::string, int>> DefExports(const std::string& path) {
    std::vector<std::pair<std::string, int>> exports;
    std::istringstream text(ReadWholeFile(path));
    const std::regex entry(R"(^\s*(\w+)\s+@(\d+)\s*$)");
    std::smatch match;
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (std::regex_match(line, match, entry)) {
            exports.emplace_back(match[1], std::stoi(match[2]));
        }
    }
    return exports;
}

// The functions the header declares, in declaration order.
inline std::vector<std::string> HeaderFunctions(const std::string& path) {
    std::vector<std::string> names;
    const std::string text = ReadWholeFile(path);
    const std::regex decl(R"(KOVRA_CALL\s+(KOVRA_\w+)\s*\()");
    for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

}  // namespace kovra::test_support

#endif
