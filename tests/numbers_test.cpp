// SPDX-License-Identifier: MIT
// The one number grammar of the tools: what a person or a client may write
// for a number, and what is refused.
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kovra::common {
namespace {

// Runs tables of texts through the whole-number and decimal parsers and compares each result with
// an expected optional, where nullopt means the text is refused. The entire text has to be a
// number: surrounding spaces, separators and trailing characters are refused rather than skipped.
// Values out of range are refused too, not wrapped or clamped.
TEST(Numbers, WholeNumbers) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> unsigned_value;
        std::optional<std::int32_t> signed_value;
    };
    // 4294967295 is the largest unsigned value, and one more is refused instead of wrapping to 0.
    // A leading zero does not mean octal, so 007 is 7. The unsigned parser refuses a minus sign
    // even on zero, while the signed one reads -0 as 0.
    const Case cases[] = {
        {"0", 0u, 0},
        {"007", 7u, 7},
        {"4294967295", 4294967295u, std::nullopt},
        {"4294967296", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"2147483647", 2147483647u, 2147483647},
        {"-2147483648", std::nullopt, INT32_MIN},
        {"-2147483649", std::nullopt, std::nullopt},
        {"-0", std::nullopt, 0},
        {"", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1,000", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The quotes make an empty text or a stray space visible in a failure message.
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(ParseUint32(c.text), c.unsigned_value);
        EXPECT_EQ(ParseInt32(c.text), c.signed_value);
    }
}

TEST(Numbers, Decimals) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Unlike whole numbers, decimals may start with a plus sign. Digits on one side of the point
    // are enough, but a lone point or an exponent without digits is refused. 1e400 exceeds the
    // range of a double and is refused instead of becoming infinity.
    const Case cases[] = {
        {"5", 5.0},
        {"-0.25", -0.25},
        {"+1.5", 1.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"2.5E-1", 0.25},
        {"", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e", std::nullopt},
        {"1e400", std::nullopt},
        {"1,5", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        // Exact comparison works because the expected values, such as 0.25 and 1.5, are
        // represented exactly in binary.
        EXPECT_EQ(ParseDouble(c.text), c.value);
    }
}

}  // namespace
}  // namespace kovra::common
