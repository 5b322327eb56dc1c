// SPDX-License-Identifier: MIT
// Small helpers that both tools use: the exit statuses, the one way a message
// reaches the user, and the sidereal rate.
#ifndef KOVRA_TOOLS_COMMON_HELPERS_H
#define KOVRA_TOOLS_COMMON_HELPERS_H

#include <string>

namespace kovra::common {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // no adapter found, or a command failed
constexpr int kExitUsage = 2;   // the command line is wrong; nothing was sent

// The sidereal rate in degrees per second.
constexpr double kSiderealDegreesPerSecond = 15.041067 / 3600.0;

// Writes "kovra: message" as one line to standard error.
void Complain(const std::string& message);

// value in printf's form, such as "%.6f".
std::string Number(double value, const char* format);

}  // namespace kovra::common

#endif
