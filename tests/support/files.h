// SPDX-License-Identifier: MIT
// A whole file read at once, for tests.
#ifndef KOVRA_TESTS_SUPPORT_FILES_H
#define KOVRA_TESTS_SUPPORT_FILES_H

#include <fstream>
#include <sstream>
#include <string>

namespace kovra::test_support {

// The file's bytes as they are (std::ios::binary), or its text with the
// system's line ends read as '\n' (std::ios::in); empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path,
                                 std::ios::openmode mode = std::ios::binary) {
    std::ifstream in(path, mode);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kovra::test_support

#endif
