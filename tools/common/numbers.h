// SPDX-License-Identifier: MIT
// The one grammar for a number that comes from a person or a client: the
// tool's arguments, serve's options and the Alpaca parameters. Whole text
// only: no spaces, no signs where none belong, no thousands separators, no
// hexadecimal; numbers in the invariant form with '.' as decimal separator.
#ifndef KOVRA_TOOLS_COMMON_NUMBERS_H
#define KOVRA_TOOLS_COMMON_NUMBERS_H

#include <cstdint>
#include <optional>
#include <string>

namespace kovra::common {

std::optional<std::uint32_t> ParseUint32(const std::string& text);  // digits only
std::optional<std::int32_t> ParseInt32(const std::string& text);    // a '-' may lead
std::optional<double> ParseDouble(const std::string& text);         // finite values only

}  // namespace kovra::common

#endif
