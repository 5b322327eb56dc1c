// SPDX-License-Identifier: MIT
// `kovra serve`: its options, its help, and the server's life from start to
// the interrupt that ends it, on the adapter the tool chose for it.
#ifndef KOVRA_TOOLS_ALPACA_SERVE_H
#define KOVRA_TOOLS_ALPACA_SERVE_H

#include <functional>
#include <string>
#include <vector>

#include "alpaca/request_log.h"
#include "alpaca/server_config.h"
#include "link/hid_platform.h"

namespace kovra::alpaca {

struct ServeOptions {
    ServerConfig config;
    bool help = false;
    LogLevel log = LogLevel::kErrors;
    std::string log_file;  // empty: stderr
};

// Reads the arguments after the word serve (--virtual may stand anywhere).
// Returns false with error set to one line saying what is wrong.
bool ParseServe(const std::vector<std::string>& args, ServeOptions& options, std::string& error);

std::string ServeHelp();

// The UniqueID kept in folder (made when missing); a fresh one each run when
// it cannot be kept, with warning set to why.
std::string LoadUniqueId(const std::string& folder, std::string& warning);

// The same, in the user's configuration folder.
std::string LoadUserUniqueId(std::string& warning);

// Serves options.config (its version and UniqueID filled in) on platform
// until interrupted() turns true, then releases every line; interrupted is
// polled and must not block. why_unbound, when given, says why a connect
// found no adapter (the cause and its remedy, or an empty string); it is
// called on the thread that binds. Returns the tool's exit status.
int RunServe(const ServeOptions& options, HidPlatform& platform,
             const std::function<bool()>& interrupted,
             const std::function<std::string()>& why_unbound = {});

}  // namespace kovra::alpaca

#endif
