// SPDX-License-Identifier: MIT
// Serves emulated hidraw nodes to a command, for tests of whole programs (the
// kovra tool) written as scripts:
//
//   kovra_emulated_serve --record FILE [--node VVVV:PPPP[:silent]]...
//                        [--fail-listing ERRNO:NODES] -- COMMAND [ARGUMENT]...
//
// Mounts the nodes (default: one adapter, 134a:9020, state 00; each sends its
// state as an input report every 2 ms, as a streaming adapter does) in a private
// mount namespace, runs COMMAND in it with KOVRA_HIDRAW_DIR set to their
// folder, and appends every report a node accepts to FILE as it arrives, one
// line "hidraw<N> 00 xx" each. A node given as VVVV:PPPP:silent sends no
// input reports. --fail-listing makes a listing of the folder
// fail with that errno after NODES node entries. Exits with the command's
// status (128 + the signal that ended it), or 77 when nodes cannot be served
// here (not root, no /dev/fuse), saying why on stderr.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulated_hidraw/emulated_hidraw.h"

namespace {

using kovra::emulated::EmulatedHidraw;
using kovra::emulated::NodeOptions;

constexpr int kSkip = 77;

// Every node streams its state, so that a status call has reports to read.
NodeOptions Streaming() {
    NodeOptions options;
    options.report_interval = std::chrono::milliseconds(2);
    return options;
}

int Usage(const char* why) {
    std::fprintf(stderr,
                 "kovra_emulated_serve: %s\nusage: kovra_emulated_serve --record FILE "
                 "[--node VVVV:PPPP]... [--fail-listing ERRNO:NODES] -- COMMAND...\n",
                 why);
    return 2;
}

// Appends the reports that arrived since the last call.
void Record(const EmulatedHidraw& hidraw, std::vector<std::size_t>& recorded, std::FILE* file) {
    for (std::size_t node = 0; node < recorded.size(); ++node) {
        const auto writes = hidraw.Activity(static_cast<int>(node)).writes;
        for (std::size_t i = recorded[node]; i < writes.size(); ++i) {
            std::fprintf(file, "hidraw%zu", node);
            for (const std::uint8_t byte : writes[i]) std::fprintf(file, " %02x", byte);
            std::fputc('\n', file);
        }
        recorded[node] = writes.size();
    }
    std::fflush(file);
}

}  // namespace

int main(int argc, char** argv) {
    const bool prepared = kovra::emulated::PrepareTestProcess();
    std::string record;
    std::vector<NodeOptions> nodes;
    int listing_error = 0, listing_nodes = 0;
    int command = argc;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            command = i + 1;
            break;
        }
        if (i + 1 >= argc) return Usage(("no value after " + arg).c_str());
        const char* value = argv[++i];
        if (arg == "--record") {
            record = value;
        } else if (arg == "--node") {
            unsigned vendor = 0, product = 0;
            if (std::sscanf(value, "%4x:%4x", &vendor, &product) != 2) return Usage(value);
            NodeOptions options = Streaming();
            // VVVV:PPPP:silent, a node that sends no input report at all.
            if (std::strstr(value, ":silent") != nullptr) {
                options.sending = false;
                options.report_interval = std::chrono::milliseconds(0);
            }
            options.vendor = static_cast<std::uint16_t>(vendor);
            options.product = static_cast<std::uint16_t>(product);
            nodes.push_back(options);
        } else if (arg == "--fail-listing") {
            if (std::sscanf(value, "%d:%d", &listing_error, &listing_nodes) != 2) {
                return Usage(value);
            }
        } else {
            return Usage(("unknown option " + arg).c_str());
        }
    }
    if (record.empty() || command >= argc) return Usage("--record and a command are needed");
    if (!prepared || kovra::emulated::SkipReason() != nullptr) {
        std::fprintf(stderr, "kovra_emulated_serve: skipped: %s\n", kovra::emulated::SkipReason());
        return kSkip;
    }
    if (nodes.empty()) nodes.push_back(Streaming());

    std::FILE* file = std::fopen(record.c_str(), "a");
    if (file == nullptr) return Usage(("cannot open " + record).c_str());
    EmulatedHidraw hidraw;
    for (const NodeOptions& options : nodes) hidraw.AddNode(options);
    if (listing_error != 0) hidraw.FailListing(listing_error, listing_nodes);
    setenv("KOVRA_HIDRAW_DIR", hidraw.directory().c_str(), 1);

    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[command], argv + command);
        std::fprintf(stderr, "kovra_emulated_serve: cannot run %s: %s\n", argv[command],
                     std::strerror(errno));
        _exit(127);
    }
    if (child < 0) return Usage("fork failed");

    std::vector<std::size_t> recorded(nodes.size(), 0);
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        Record(hidraw, recorded, file);
        if (ended == child || (ended < 0 && errno != EINTR)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fclose(file);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}
