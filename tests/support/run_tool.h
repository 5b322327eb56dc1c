// SPDX-License-Identifier: MIT
// Runs the built kovra tool (KOVRA_TOOL_PATH, which the test's build defines)
// on the hidraw nodes of a folder, for tests on emulated nodes.
#ifndef KOVRA_TESTS_SUPPORT_RUN_TOOL_H
#define KOVRA_TESTS_SUPPORT_RUN_TOOL_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kovra::test {

enum class ToolStream { kOut, kErr };

// Runs kovra with args on directory's nodes; returns its exit status (-1 when
// it did not exit), and in text what it wrote to the stream asked for.
inline int RunTool(const std::string& directory, const std::string& args, ToolStream stream,
                   std::string& text) {
    const std::string command = "KOVRA_HIDRAW_DIR='" + directory + "' '" KOVRA_TOOL_PATH "' " +
                                args +
                                (stream == ToolStream::kOut ? " 2>/dev/null" : " 2>&1 >/dev/null");
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[256];
    text.clear();
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kovra::test

#endif
