// SPDX-License-Identifier: MIT
// `kovra serve`: its options, its help, and the server's life from start to
// the interrupt that ends it, on the adapter the tool chose for it.
#ifndef KOVRA_TOOLS_ALPACA_SERVE_H
#define KOVRA_TOOLS_ALPACA_SERVE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "alpaca/request_log.h"
#include "alpaca/server_config.h"
#include "common/options.h"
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

// serve's options, one table (serve_options.cpp) for the parser, the help,
// the completion and the manual page; and its help, whole and in parts.
std::vector<common::Option> ServeOptionList();
common::CommandHelp ServeHelpParts();
std::string ServeHelp();

// The UniqueID kept in folder (made when missing); a fresh one each run when
// it cannot be kept, with warning set to why.
std::string LoadUniqueId(const std::string& folder, std::string& warning);

// The same, in the user's configuration folder.
std::string LoadUserUniqueId(std::string& warning);

// What ends the server: caught() turns true (it must not block), and wake,
// when not -1, is a handle that turns ready at once when it does (the
// tool's interrupt catcher's), so that the idle server sleeps until then;
// with none, caught() is polled.
struct Interrupt {
    std::function<bool()> caught;
    std::intptr_t wake = -1;
};

// Serves options.config (its version and UniqueID filled in) on platform
// until interrupted, then releases every line. why_unbound, when given,
// says why a connect found no adapter (the cause and its remedy, or an
// empty string); it is called on the thread that binds. Returns the tool's
// exit status.
int RunServe(const ServeOptions& options, HidPlatform& platform, const Interrupt& interrupt,
             const std::function<std::string()>& why_unbound = {});

}  // namespace kovra::alpaca

#endif
