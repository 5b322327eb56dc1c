// SPDX-License-Identifier: MIT
// Commands and status calls on a scripted platform: what each call does to
// the shadow, what it sends, and what it reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "library.h"
#include "support/fake_platform.h"

namespace kovra {
namespace {

using test_support::FakePlatform;

// A library bound to one adapter whose shadow starts at `start`.
struct Bound {
    FakePlatform platform;
    // Declared after platform because it is built from it: members are constructed in this order
    // and destroyed in reverse, so the library goes first.
    Library library{platform};

    explicit Bound(std::uint8_t start) {
        // Both scripted reports carry start as their second byte, because a fetch takes two reads,
        // as the reads_count check further down shows.
        platform.Add().reads = {std::vector<std::uint8_t>{0, start},
                                std::vector<std::uint8_t>{0, start}};
        // A constructor cannot use ASSERT, which returns from the function, so a failed Open is
        // recorded here and the test body still runs.
        EXPECT_TRUE(library.Open());
        EXPECT_EQ(library.record().shadow, start);
    }
    // Data bytes only, without the leading 0x00 that raw_writes keeps. It is a reference into the
    // device, so it shows later writes too.
    std::vector<std::uint8_t>& sent() { return platform.devices[0].written; }
};

struct CommandCase {
    // Also becomes the suffix of the generated test's name, so it must be unique in the table and
    // hold only characters that GoogleTest accepts there.
    const char* name;
    std::function<bool(Library&)> call;
    std::uint8_t start;
    std::uint8_t sent;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a
    // dump of its bytes.
    friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

class CommandTest : public ::testing::TestWithParam<CommandCase> {};

// One command must cause one write, and the byte sent must equal the shadow afterwards. The
// platform sees two bytes, 0x00 and then the shadow.
TEST_P(CommandTest, ChangesTheShadowAndSendsItOnce) {
    const CommandCase& c = GetParam();
    Bound bound(c.start);
    EXPECT_TRUE(c.call(bound.library));
    EXPECT_EQ(bound.sent(), std::vector<std::uint8_t>{c.sent});
    EXPECT_EQ(bound.library.record().shadow, c.sent);
    EXPECT_EQ(bound.platform.raw_writes.back(), (std::vector<std::uint8_t>{0x00, c.sent}));
}

// Wraps a member call in a lambda that captures nothing. The commas in SetAll's arguments sit
// inside its own parentheses, so the macro still receives one argument.
#define CALL(expr) [](Library& l) { return l.expr; }

// The rows fix the bits: 0x01 RAM, 0x02 RAP, 0x04 DecM, 0x08 DecP, 0x10 red, 0x20 lit. In SetAll a
// 2 sets a line, a 1 clears it and other values leave it, while the last argument takes 1 to 4 for
// the LED. SetAll(2, 1, 7, 2, 3) on 0x00 thus sets 0x01 and 0x08, ignores the 7 and adds 0x20 for
// lit green: 0x29. Bits 0xC0 survive the commands except Reset, which gives 0x30 from any start.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandTest,
    ::testing::Values(
        CommandCase{"Reset", CALL(Reset()), 0xC3, 0x30},
        CommandCase{"ResetFromZero", CALL(Reset()), 0x00, 0x30},
        CommandCase{"RAMAssert", CALL(RAMAssert()), 0x00, 0x01},
        CommandCase{"RAMAssertKeepsHighBits", CALL(RAMAssert()), 0xC0, 0xC1},
        CommandCase{"RAMDeassert", CALL(RAMDeassert()), 0xFF, 0xFE},
        CommandCase{"RAPAssert", CALL(RAPAssert()), 0x01, 0x03},  // no interlock with RA minus
        CommandCase{"RAPDeassert", CALL(RAPDeassert()), 0x0F, 0x0D},
        CommandCase{"DecMAssert", CALL(DecMAssert()), 0x30, 0x34},
        CommandCase{"DecMDeassert", CALL(DecMDeassert()), 0x0C, 0x08},
        CommandCase{"DecPAssert", CALL(DecPAssert()), 0x04, 0x0C},
        CommandCase{"DecPDeassert", CALL(DecPDeassert()), 0xC8, 0xC0},
        CommandCase{"AllDirDeassert", CALL(AllDirDeassert()), 0xF5, 0xF0},
        CommandCase{"LEDOnKeepsColour", CALL(LEDOn()), 0x10, 0x30},
        CommandCase{"LEDOffKeepsColour", CALL(LEDOff()), 0x31, 0x11},
        CommandCase{"LEDRedKeepsUnlit", CALL(LEDRed()), 0x00, 0x10},
        CommandCase{"LEDGreenKeepsLit", CALL(LEDGreen()), 0x30, 0x20},
        CommandCase{"SetAllMixed", CALL(SetAll(2, 1, 7, 2, 3)), 0x00, 0x29},
        CommandCase{"SetAllZerosResendsUnchanged", CALL(SetAll(0, 0, 0, 0, 0)), 0xC5, 0xC5},
        CommandCase{"SetAllInvalidCodesLeaveBits", CALL(SetAll(3, -1, 0, 5, 5)), 0x3F, 0x3F},
        CommandCase{"SetAllInvalidLedZero", CALL(SetAll(1, 1, 1, 1, 0)), 0x3F, 0x30},
        CommandCase{"SetAllLedOffGreen", CALL(SetAll(0, 0, 0, 0, 1)), 0xF0, 0xC0},
        CommandCase{"SetAllLedOffRed", CALL(SetAll(0, 0, 0, 0, 2)), 0x20, 0x10},
        CommandCase{"SetAllLedRed", CALL(SetAll(2, 2, 2, 2, 4)), 0x00, 0x3F}),
    [](const ::testing::TestParamInfo<CommandCase>& p) { return std::string(p.param.name); });

// The shadow builds up from 0 although nothing is sent: 0x01, then 0x03, then LED code 4 adds 0x30
// to make 0x33.
TEST(Commands, WithNoAdapterReturnZeroButChangeTheShadow) {
    FakePlatform platform;
    Library library(platform);
    EXPECT_FALSE(library.RAMAssert());
    EXPECT_EQ(library.record().shadow, 0x01);
    EXPECT_FALSE(library.RAPAssert());
    EXPECT_EQ(library.record().shadow, 0x03);
    EXPECT_FALSE(library.SetAll(0, 0, 0, 0, 4));
    EXPECT_EQ(library.record().shadow, 0x33);
    EXPECT_TRUE(platform.raw_writes.empty());
}

// The failed DecPAssert leaves 0x08 in the shadow, so the next good write carries both changes:
// 0x08 with LEDOn's 0x20 is 0x28. The failed byte itself does not appear in sent().
TEST(Commands, AFailedWriteKeepsTheChange) {
    Bound bound(0x00);
    bound.platform.devices[0].write_fails = true;
    EXPECT_FALSE(bound.library.DecPAssert());
    EXPECT_EQ(bound.library.record().shadow, 0x08);
    bound.platform.devices[0].write_fails = false;
    EXPECT_TRUE(bound.library.LEDOn());
    EXPECT_EQ(bound.sent(), std::vector<std::uint8_t>{0x28});
}

TEST(Commands, HighBitsFromAFetchAreSentBackUntilReset) {
    Bound bound(0x00);
    // The fetch reads twice: the first report comes from this script and the second from
    // last_written, so both must hold 0xC1.
    bound.platform.devices[0].reads = {
        std::vector<std::uint8_t>{0, 0xC1}};  // one report, then echo
    bound.platform.devices[0].last_written = 0xC1;
    std::int32_t ram = 0;
    ASSERT_TRUE(bound.library.RAMStatus(&ram));
    EXPECT_EQ(ram, 2);
    // From 0xC1, RAPAssert adds 0x02 for 0xC3, AllDirDeassert clears the low four bits for 0xC0,
    // Reset drops the high bits for 0x30, and RAMAssert then sends 0x31.
    EXPECT_TRUE(bound.library.RAPAssert());
    EXPECT_TRUE(bound.library.AllDirDeassert());
    EXPECT_TRUE(bound.library.Reset());
    EXPECT_TRUE(bound.library.RAMAssert());
    EXPECT_EQ(bound.sent(), (std::vector<std::uint8_t>{0xC3, 0xC0, 0x30, 0x31}));
}

struct DecodeCase {
    std::uint8_t fetched;
    std::int32_t ram, rap, dec_minus, dec_plus, led;
    // Converts the byte to int, since a stream would print a uint8_t as a character.
    friend void PrintTo(const DecodeCase& c, std::ostream* os) {
        *os << "fetched " << int{c.fetched};
    }
};

class StatusDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(StatusDecodeTest, StatusDecodesOneFetchAndMakesItTheShadow) {
    const DecodeCase& c = GetParam();
    Bound bound(0x00);
    bound.platform.devices[0].last_written = c.fetched;  // the adapter reports this byte
    std::int32_t out[5] = {0, 0, 0, 0, 0};
    // Opening in Bound has already read reports, so only the difference counts for this call.
    const int reads_before = bound.platform.devices[0].reads_count;
    ASSERT_TRUE(bound.library.Status(&out[0], &out[1], &out[2], &out[3], &out[4]));
    // Two reads for all five values: Status decodes them from a single fetch instead of fetching
    // once per field.
    EXPECT_EQ(bound.platform.devices[0].reads_count - reads_before, 2);
    EXPECT_EQ(std::vector<std::int32_t>(out, out + 5),
              (std::vector<std::int32_t>{c.ram, c.rap, c.dec_minus, c.dec_plus, c.led}));
    EXPECT_EQ(bound.library.record().shadow, c.fetched);

    // The single calls decode the same fields.
    std::int32_t one = 0;
    ASSERT_TRUE(bound.library.RAMStatus(&one));
    EXPECT_EQ(one, c.ram);
    ASSERT_TRUE(bound.library.RAPStatus(&one));
    EXPECT_EQ(one, c.rap);
    ASSERT_TRUE(bound.library.DecMStatus(&one));
    EXPECT_EQ(one, c.dec_minus);
    ASSERT_TRUE(bound.library.DecPStatus(&one));
    EXPECT_EQ(one, c.dec_plus);
    ASSERT_TRUE(bound.library.LEDStatus(&one));
    EXPECT_EQ(one, c.led);
}

// In 0x3A the bits 0x02, 0x08, 0x10 and 0x20 are set, giving 1, 2, 1, 2 and LED 4. 0xC5 and 0xFF
// show that the two high bits do not affect the codes.
INSTANTIATE_TEST_SUITE_P(Bytes, StatusDecodeTest,
                         ::testing::Values(DecodeCase{0x3A, 1, 2, 1, 2, 4},
                                           DecodeCase{0x20, 1, 1, 1, 1, 3},
                                           DecodeCase{0x10, 1, 1, 1, 1, 2},
                                           DecodeCase{0xC5, 2, 1, 2, 1, 1},
                                           DecodeCase{0xFF, 2, 2, 2, 2, 4}));

// The codes give 0x01, 0x08 and 0x10, so 0x19 is written, and the device reports it back to
// Status.
TEST(Status, AfterSetAllReportsTheCodesGiven) {
    Bound bound(0x00);
    ASSERT_TRUE(bound.library.SetAll(2, 1, 1, 2, 2));
    std::int32_t out[5] = {};
    ASSERT_TRUE(bound.library.Status(&out[0], &out[1], &out[2], &out[3], &out[4]));
    EXPECT_EQ(std::vector<std::int32_t>(out, out + 5), (std::vector<std::int32_t>{2, 1, 1, 2, 2}));
}

TEST(Status, AFailedFetchWritesNothingAndKeepsTheShadow) {
    Bound bound(0x05);
    bound.platform.devices[0].reads = {std::nullopt};
    // 7 is not a code that Status produces, so any write to an output would show.
    std::int32_t out[5] = {7, 7, 7, 7, 7};
    EXPECT_FALSE(bound.library.Status(&out[0], &out[1], &out[2], &out[3], &out[4]));
    EXPECT_EQ(std::vector<std::int32_t>(out, out + 5), (std::vector<std::int32_t>{7, 7, 7, 7, 7}));
    EXPECT_EQ(bound.library.record().shadow, 0x05);
}

TEST(Status, BeforeOpenEveryCallReturnsZeroAtOnce) {
    FakePlatform platform;
    Library library(platform);
    std::int32_t v = 7;
    EXPECT_FALSE(library.RAMStatus(&v));
    EXPECT_FALSE(library.RAPStatus(&v));
    EXPECT_FALSE(library.DecMStatus(&v));
    EXPECT_FALSE(library.DecPStatus(&v));
    EXPECT_FALSE(library.LEDStatus(&v));
    EXPECT_FALSE(library.Status(&v, &v, &v, &v, &v));
    EXPECT_EQ(v, 7);
    // No sleep was asked for, so the calls fail without waiting for a report.
    EXPECT_TRUE(platform.sleeps.empty());
}

TEST(Status, NullPointersAreSkippedAndTheOthersWritten) {
    Bound bound(0x00);
    bound.platform.devices[0].last_written = 0x3A;
    std::int32_t rap = 0;
    std::int32_t led = 0;
    EXPECT_TRUE(bound.library.Status(nullptr, &rap, nullptr, nullptr, &led));
    EXPECT_EQ(rap, 2);
    EXPECT_EQ(led, 4);
    // Success depends on the fetch and not on having somewhere to store a value, so all-null calls
    // still return true.
    EXPECT_TRUE(bound.library.Status(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(bound.library.LEDStatus(nullptr));
    EXPECT_EQ(bound.library.record().shadow, 0x3A);
}

}  // namespace
}  // namespace kovra
