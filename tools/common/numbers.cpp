// SPDX-License-Identifier: MIT
#include "common/numbers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace kovra::common {
namespace {

// Turns whole strings into numbers and returns nullopt for text that doesn't fit the grammar or
// the range, so a caller never gets a partly read value. The integer parsers add up digits in 64
// bits and check the limit after each one; the floating-point parser checks the form itself before
// strtod converts.
bool AllDigits(const std::string& text, std::size_t from) {
    if (from >= text.size()) return false;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint32_t> ParseUint32(const std::string& text) {
    // Leading zeros count toward the 20 characters.
    if (!AllDigits(text, 0) || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked at each digit, value stays below 43 billion before the next check, so 64 bits
        // can't overflow.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::int32_t> ParseInt32(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::size_t from = negative ? 1 : 0;
    if (!AllDigits(text, from)) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        value = value * 10 + (text[i] - '0');
        // Lets 2147483648 through, since "-2147483648" is valid; without the sign it is refused
        // below.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<double> ParseDouble(const std::string& text) {
    // [-+]digits[.digits][(e|E)[-+]digits], or .digits: what strtod reads in
    // the C locale, less its hexadecimal, infinity and NaN forms.
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    // Accepts "5." and ".5", but not "." or "-".
    if (digits == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
        // An exponent needs a digit: "1e" and "1e+" are refused.
        if (!AllDigits(text, i)) return std::nullopt;
        i = n;
    }
    if (i != n) return std::nullopt;
    const double value = std::strtod(text.c_str(), nullptr);
    // "1e999" has a valid form but overflows to infinity.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace kovra::common
