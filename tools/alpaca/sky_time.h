// SPDX-License-Identifier: MIT
// Time as the Telescope reports it: UTCDate's text and the local sidereal
// time of a configured longitude. Both from the host's clock.
#ifndef KOVRA_TOOLS_ALPACA_SKY_TIME_H
#define KOVRA_TOOLS_ALPACA_SKY_TIME_H

#include <chrono>
#include <string>

namespace kovra::alpaca {

// ISO 8601 in UTC with seven decimals and a Z: 2026-07-01T21:03:04.1234567Z.
std::string UtcText(std::chrono::system_clock::time_point when);

// Local mean sidereal time in hours, 0 <= h < 24, at a longitude
// in degrees east of Greenwich.
double LocalSiderealHours(std::chrono::system_clock::time_point when, double longitude);

}  // namespace kovra::alpaca

#endif
