// SPDX-License-Identifier: MIT
// `kovra serve`: its options, its help, and the server's life from start to
// the interrupt that ends it.
#ifndef KOVRA_TOOLS_ALPACA_SERVE_H
#define KOVRA_TOOLS_ALPACA_SERVE_H

#include <string>
#include <vector>

#include "service.h"

namespace kovra::alpaca {

struct ServeOptions {
    ServerConfig config;
    bool help = false;
};

// Reads the arguments after the word serve (--virtual may stand anywhere).
// Returns false with error set to one line saying what is wrong.
bool ParseServe(const std::vector<std::string>& args, ServeOptions& options, std::string& error);

std::string ServeHelp();

// The UniqueID kept in folder (made when missing); a fresh one each run when
// it cannot be kept, with warning set to why.
std::string LoadUniqueId(const std::string& folder, std::string& warning);

// Runs the server until an interrupt; returns the tool's exit status.
int RunServe(const std::vector<std::string>& args, const std::string& version);

}  // namespace kovra::alpaca

#endif
