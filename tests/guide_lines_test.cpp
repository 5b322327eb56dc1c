// SPDX-License-Identifier: MIT
// The table of guide lines and LED settings that the tools drive a Library
// through: each entry's calls move its own bit and nothing else, each name
// finds its entry, and a mask or word of no entry finds nothing.
#include "guide_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace kovra {
namespace {

using test_support::FakePlatform;

// The byte one call sends from a shadow of start.
std::uint8_t SentBy(LibraryCall call, std::uint8_t start) {
    FakePlatform platform;
    platform.Add().reads = {std::vector<std::uint8_t>{0, start},
                            std::vector<std::uint8_t>{0, start}};
    Library library(platform);
    EXPECT_TRUE(library.Open());
    EXPECT_TRUE((library.*call)());
    const std::vector<std::uint8_t>& written = platform.devices[0].written;
    return written.empty() ? start : written.back();
}

TEST(GuideLines, EachLineHasItsBitItsCallsAndItsNames) {
    struct Case {
        std::uint8_t mask;
        const char* name;
        const char* direction;
    };
    const Case cases[] = {{0x01, "ra-", "west"},
                          {0x02, "ra+", "east"},
                          {0x04, "dec-", "south"},
                          {0x08, "dec+", "north"}};
    ASSERT_EQ(std::size(kGuideLines), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const GuideLine& line = kGuideLines[i];
        EXPECT_EQ(line.mask, c.mask);
        EXPECT_STREQ(line.name, c.name);
        EXPECT_STREQ(line.direction, c.direction);
        EXPECT_EQ(SentBy(line.assert_line, 0x00), c.mask);
        EXPECT_EQ(SentBy(line.deassert_line, 0xFF), 0xFF ^ c.mask);
        EXPECT_EQ(LineOfMask(c.mask), &line);
        EXPECT_EQ(LineNamed(c.name), &line);
        EXPECT_EQ(LineNamed(c.direction), &line);
    }
}

TEST(GuideLines, AMaskOfNoOneLineIsNoLine) {
    for (const int mask : {0x00, 0x03, 0x0C, 0x0F, 0x10, 0x20, 0x40, 0x80, 0xFF}) {
        SCOPED_TRACE(mask);
        EXPECT_EQ(LineOfMask(static_cast<std::uint8_t>(mask)), nullptr);
    }
    for (const char* word : {"", "ra", "RA+", "East", "up", "dec+ "}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(LineNamed(word), nullptr);
    }
}

TEST(LedSettings, EachWordMakesItsCall) {
    struct Case {
        const char* word;
        std::uint8_t start;
        std::uint8_t sent;
    };
    const Case cases[] = {
        {"on", 0x10, 0x30}, {"off", 0x31, 0x11}, {"red", 0x20, 0x30}, {"green", 0x30, 0x20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const LedSetting* setting = LedSettingNamed(c.word);
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(SentBy(setting->call, c.start), c.sent);
    }
    for (const char* word : {"", "On", "lit", "blue"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(LedSettingNamed(word), nullptr);
    }
}

// The one vocabulary: each LED field has its own words, the line and spare
// bits change none of them.
TEST(StateWords, EachLedFieldAndLineStateHasItsWords) {
    const struct {
        std::uint8_t field;
        const char* words;
    } cases[] = {{0x00, "off (green selected)"},
                 {0x10, "off (red selected)"},
                 {0x20, "lit green"},
                 {0x30, "lit red"}};
    for (const auto& c : cases) {
        for (const std::uint8_t others :
             {std::uint8_t{0x00}, std::uint8_t{0x0F}, std::uint8_t{0xC5}}) {
            const auto state =
                static_cast<std::uint8_t>(c.field | (others & kLineField) | (others & kSpareBits));
            EXPECT_STREQ(LedStateWords(state), c.words) << "state " << int{state};
        }
    }
    EXPECT_STREQ(LineStateWord(true), "asserted");
    EXPECT_STREQ(LineStateWord(false), "deasserted");
}

}  // namespace
}  // namespace kovra
