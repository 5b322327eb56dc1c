// SPDX-License-Identifier: MIT
// The Telescope behind `kovra serve` on a scripted platform and a fake clock:
// every report it sends, when it sends it, and what it answers.
#include "alpaca/telescope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "library.h"
#include "support/fake_platform.h"

namespace kovra::alpaca {
namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

constexpr int kNorth = 0, kSouth = 1, kEast = 2, kWest = 3;
constexpr milliseconds kMaxPulse{60000};

Clock::time_point At(int ms) { return Clock::time_point{} + milliseconds(ms); }

class TelescopeTest : public ::testing::Test {
protected:
    TelescopeTest() : device_(platform_.Add()), library_(platform_), scope_(library_, kMaxPulse) {}

    void Connect() {
        ASSERT_TRUE(scope_.Connect().ok());
        device_.written.clear();
    }
    // The data bytes written since the last call.
    Bytes Sent() {
        Bytes sent = device_.written;
        device_.written.clear();
        return sent;
    }
    bool Guiding() {
        bool guiding = false;
        EXPECT_TRUE(scope_.TakePulseGuiding(guiding).ok());
        return guiding;
    }

    test_support::FakePlatform platform_;
    test_support::FakeDevice& device_;
    Library library_;
    Telescope scope_;
};

TEST_F(TelescopeTest, EachDirectionAssertsItsLineUntilTheEndTime) {
    struct Case {
        int direction;
        std::uint8_t line;
    };
    const Case cases[] = {{kNorth, 0x08}, {kSouth, 0x04}, {kEast, 0x02}, {kWest, 0x01}};
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        ASSERT_TRUE(scope_.PulseGuide(c.direction, 100, At(1000)).ok());
        EXPECT_EQ(Sent(), Bytes{c.line});  // asserted before the call returns
        EXPECT_TRUE(Guiding());
        EXPECT_EQ(scope_.NextDeadline(), At(1100));
        scope_.Expire(At(1099));
        EXPECT_EQ(Sent(), Bytes{});
        EXPECT_TRUE(Guiding());
        scope_.Expire(At(1100));
        EXPECT_EQ(Sent(), Bytes{0x00});
        EXPECT_FALSE(Guiding());
        EXPECT_EQ(scope_.NextDeadline(), std::nullopt);
    }
}

TEST_F(TelescopeTest, ANewPulseOnTheSameLineRestartsItsEndTime) {
    Connect();
    ASSERT_TRUE(scope_.PulseGuide(kEast, 100, At(0)).ok());
    ASSERT_TRUE(scope_.PulseGuide(kEast, 100, At(80)).ok());
    EXPECT_EQ(Sent(), Bytes{0x02});  // the line was already asserted
    scope_.Expire(At(100));
    EXPECT_TRUE(Guiding());
    EXPECT_EQ(scope_.NextDeadline(), At(180));
    scope_.Expire(At(180));
    EXPECT_EQ(Sent(), Bytes{0x00});
    // A shorter pulse replaces a longer one, too.
    ASSERT_TRUE(scope_.PulseGuide(kNorth, 5000, At(200)).ok());
    ASSERT_TRUE(scope_.PulseGuide(kNorth, 10, At(201)).ok());
    EXPECT_EQ(scope_.NextDeadline(), At(211));
}

TEST_F(TelescopeTest, AReversalReleasesTheOppositeLineFirst) {
    struct Case {
        int first, second;
        Bytes sent;
    };
    const Case cases[] = {
        {kEast, kWest, {0x02, 0x00, 0x01}},
        {kWest, kEast, {0x01, 0x00, 0x02}},
        {kNorth, kSouth, {0x08, 0x00, 0x04}},
        {kSouth, kNorth, {0x04, 0x00, 0x08}},
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        ASSERT_TRUE(scope_.PulseGuide(c.first, 1000, At(0)).ok());
        ASSERT_TRUE(scope_.PulseGuide(c.second, 300, At(500)).ok());
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(scope_.NextDeadline(), At(800));
        scope_.Expire(At(800));
        EXPECT_EQ(Sent(), Bytes{0x00});
    }
}

TEST_F(TelescopeTest, BothAxesPulseAtOnceAndEndSeparately) {
    Connect();
    ASSERT_TRUE(scope_.PulseGuide(kEast, 2000, At(0)).ok());
    ASSERT_TRUE(scope_.PulseGuide(kNorth, 2000, At(10)).ok());
    EXPECT_EQ(Sent(), (Bytes{0x02, 0x0A}));
    EXPECT_EQ(scope_.NextDeadline(), At(2000));
    scope_.Expire(At(2000));
    EXPECT_EQ(Sent(), Bytes{0x08});
    EXPECT_TRUE(Guiding());
    // A reversal on one axis leaves the other axis's line alone.
    ASSERT_TRUE(scope_.PulseGuide(kSouth, 100, At(2005)).ok());
    EXPECT_EQ(Sent(), (Bytes{0x00, 0x04}));
    ASSERT_TRUE(scope_.PulseGuide(kWest, 50, At(2006)).ok());
    EXPECT_EQ(Sent(), Bytes{0x05});
    scope_.Expire(At(3000));  // both ended while the thread was away
    EXPECT_EQ(Sent(), (Bytes{0x04, 0x00}));
    EXPECT_FALSE(Guiding());
}

TEST_F(TelescopeTest, PulsesAreRecordedWithTheLengthTheLineWasHeld) {
    Connect();
    ASSERT_TRUE(scope_.PulseGuide(kEast, 200, At(0)).ok());
    ASSERT_TRUE(scope_.PulseGuide(kNorth, 500, At(10)).ok());
    scope_.Expire(At(205));                                     // east ends on time
    ASSERT_TRUE(scope_.PulseGuide(kNorth, 300, At(250)).ok());  // north replaced early
    ASSERT_TRUE(scope_.PulseGuide(kSouth, 100, At(400)).ok());  // and reversed
    scope_.Expire(At(420));
    ASSERT_TRUE(scope_.StopPulses().ok());  // south stopped at the last time known

    const DeviceSnapshot s = scope_.snapshot();
    ASSERT_EQ(s.pulse_count, 4u);
    const struct {
        int direction, asked, start, end;
    } kExpected[] = {{kEast, 200, 0, 205},
                     {kNorth, 500, 10, 250},
                     {kNorth, 300, 250, 400},
                     {kSouth, 100, 400, 420}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const PulseRecord& p = s.pulses[i];
        EXPECT_EQ(p.direction, kExpected[i].direction);
        EXPECT_EQ(p.asked_ms, kExpected[i].asked);
        EXPECT_EQ(p.start, At(kExpected[i].start));
        ASSERT_TRUE(p.end.has_value());
        EXPECT_EQ(*p.end, At(kExpected[i].end));
    }

    // The ring keeps the newest; a running pulse has no end yet.
    for (int i = 0; i < static_cast<int>(kPulsesKept); ++i)
        ASSERT_TRUE(scope_.PulseGuide(kWest, 1000 + i, At(1000 + i)).ok());
    const DeviceSnapshot later = scope_.snapshot();
    EXPECT_EQ(later.pulse_count, 4 + kPulsesKept);
    const PulseRecord& newest = later.pulses[PulseSlot(later.pulse_count)];
    EXPECT_EQ(newest.asked_ms, 1000 + static_cast<int>(kPulsesKept) - 1);
    EXPECT_FALSE(newest.end.has_value());
}

TEST_F(TelescopeTest, ZeroDurationSucceedsAndSendsNothing) {
    Connect();
    EXPECT_TRUE(scope_.PulseGuide(kNorth, 0, At(0)).ok());
    EXPECT_EQ(Sent(), Bytes{});
    EXPECT_FALSE(Guiding());
    // Nor does it touch a running pulse, even on the opposite line.
    ASSERT_TRUE(scope_.PulseGuide(kEast, 100, At(0)).ok());
    EXPECT_TRUE(scope_.PulseGuide(kWest, 0, At(10)).ok());
    EXPECT_EQ(Sent(), Bytes{0x02});
    EXPECT_EQ(scope_.NextDeadline(), At(100));
}

TEST_F(TelescopeTest, OutOfRangeValuesAndNoConnectionAreRefusedWithoutAReport) {
    struct Case {
        bool connected;
        int direction, duration;
        int error;
    };
    const Case cases[] = {
        {true, kEast, -1, kInvalidValue},
        {true, kEast, 60001, kInvalidValue},
        {true, kEast, -2147483647 - 1, kInvalidValue},
        {true, 4, 100, kInvalidValue},
        {true, -1, 100, kInvalidValue},
        {false, kEast, 100, kNotConnected},
        {false, 7, -5, kNotConnected},  // not connected is told first
        {false, kEast, 0, kNotConnected},
        {true, kEast, 60000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.direction) + " " + std::to_string(c.duration));
        if (c.connected) {
            Connect();
        } else {
            ASSERT_TRUE(scope_.Disconnect().ok());
        }
        Sent();
        const Outcome outcome = scope_.PulseGuide(c.direction, c.duration, At(0));
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.message.empty(), c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(Sent(), Bytes{});
        }
    }
}

TEST_F(TelescopeTest, DisconnectAndAbortReleaseEveryLineAtOnce) {
    Connect();
    ASSERT_TRUE(scope_.PulseGuide(kEast, 2000, At(0)).ok());
    ASSERT_TRUE(scope_.PulseGuide(kSouth, 2000, At(0)).ok());
    Sent();
    EXPECT_TRUE(scope_.StopPulses().ok());
    EXPECT_EQ(Sent(), Bytes{0x00});
    EXPECT_FALSE(Guiding());
    EXPECT_EQ(scope_.NextDeadline(), std::nullopt);

    ASSERT_TRUE(scope_.PulseGuide(kWest, 2000, At(0)).ok());
    Sent();
    EXPECT_TRUE(scope_.Disconnect().ok());
    EXPECT_EQ(Sent(), Bytes{0x00});
    EXPECT_EQ(platform_.open_handles, 0);
    EXPECT_FALSE(scope_.snapshot().connected);
    bool guiding = true;
    EXPECT_EQ(scope_.TakePulseGuiding(guiding).error, kNotConnected);
    scope_.Expire(At(5000));
    EXPECT_EQ(Sent(), Bytes{});
    // Again, with nothing running: nothing is sent; Disconnect still succeeds,
    // AbortSlew is refused as every member is while disconnected.
    EXPECT_TRUE(scope_.Disconnect().ok());
    EXPECT_EQ(scope_.StopPulses().error, kNotConnected);
    EXPECT_EQ(Sent(), Bytes{});
    // The destructor releases too.
    {
        Telescope other(library_, kMaxPulse);
        ASSERT_TRUE(other.Connect().ok());
        ASSERT_TRUE(other.PulseGuide(kNorth, 2000, At(0)).ok());
        Sent();
    }
    EXPECT_EQ(Sent(), Bytes{0x00});
    EXPECT_EQ(platform_.open_handles, 0);
}

TEST_F(TelescopeTest, AnAdapterThatStopsTakingReportsIsReportedOnceAndLetGo) {
    Connect();
    ASSERT_TRUE(scope_.PulseGuide(kEast, 100, At(0)).ok());
    ASSERT_TRUE(scope_.PulseGuide(kNorth, 500, At(0)).ok());
    device_.write_fails = true;  // unplugged mid-pulse
    scope_.Expire(At(100));
    const DeviceSnapshot state = scope_.snapshot();
    EXPECT_FALSE(state.connected);
    EXPECT_FALSE(state.guiding);
    EXPECT_TRUE(state.guiding_failure);
    EXPECT_EQ(platform_.open_handles, 0);
    EXPECT_EQ(scope_.NextDeadline(), std::nullopt);
    // Release of the one line, once more, then of all lines: what it still takes.
    EXPECT_EQ(platform_.raw_writes.size(), 2u + 3u);
    EXPECT_EQ(platform_.raw_writes.back(), (Bytes{0x00, 0x00}));

    bool guiding = true;
    const Outcome first = scope_.TakePulseGuiding(guiding);
    EXPECT_EQ(first.error, kAdapterFailed);
    EXPECT_FALSE(first.message.empty());
    EXPECT_FALSE(guiding);
    EXPECT_EQ(scope_.TakePulseGuiding(guiding).error, kNotConnected);

    // Plugged in again: a later Connect binds it.
    device_.write_fails = false;
    EXPECT_TRUE(scope_.Connect().ok());
    EXPECT_TRUE(scope_.snapshot().connected);
    EXPECT_TRUE(scope_.PulseGuide(kEast, 10, At(1000)).ok());
}

TEST_F(TelescopeTest, AFailedAssertIsTheCallersError) {
    Connect();
    device_.write_fails = true;
    const Outcome outcome = scope_.PulseGuide(kWest, 100, At(0));
    EXPECT_EQ(outcome.error, kAdapterFailed);
    EXPECT_FALSE(scope_.snapshot().connected);
    EXPECT_EQ(platform_.open_handles, 0);
    bool guiding = true;
    EXPECT_EQ(scope_.TakePulseGuiding(guiding).error, kNotConnected);  // told once, already
    EXPECT_EQ(scope_.Led("red").error, kNotConnected);
}

TEST_F(TelescopeTest, ConnectInTheBackgroundAndItsFailure) {
    bool connecting = false;
    scope_.BeginConnect();
    EXPECT_TRUE(scope_.TakeConnecting(connecting).ok());
    EXPECT_TRUE(connecting);
    scope_.BeginConnect();  // again while it runs
    EXPECT_TRUE(scope_.RunPendingConnect());
    EXPECT_FALSE(scope_.RunPendingConnect());
    EXPECT_TRUE(scope_.TakeConnecting(connecting).ok());
    EXPECT_FALSE(connecting);
    EXPECT_TRUE(scope_.snapshot().connected);
    EXPECT_EQ(platform_.open_handles, 1);
    scope_.BeginConnect();  // connected already: nothing to do
    EXPECT_FALSE(scope_.snapshot().connecting);
    EXPECT_EQ(platform_.open_handles, 1);

    ASSERT_TRUE(scope_.Disconnect().ok());
    device_.vendor = 0x1234;  // no adapter any more
    scope_.BeginConnect();
    EXPECT_TRUE(scope_.RunPendingConnect());
    EXPECT_EQ(scope_.TakeConnecting(connecting).error, kNoAdapter);
    EXPECT_FALSE(connecting);
    EXPECT_TRUE(scope_.TakeConnecting(connecting).ok());  // told once
    EXPECT_FALSE(scope_.snapshot().connected);
    EXPECT_EQ(scope_.Connect().error, kNoAdapter);
    EXPECT_FALSE(scope_.snapshot().connect_failure);  // the synchronous caller was told

    // A Disconnect drops a connect that has not run yet.
    device_.vendor = test_support::kVendor;
    scope_.BeginConnect();
    EXPECT_TRUE(scope_.Disconnect().ok());
    EXPECT_FALSE(scope_.RunPendingConnect());
    EXPECT_FALSE(scope_.snapshot().connected);
}

TEST_F(TelescopeTest, LinesLeftAssertedByAnEarlierProgramAreReleasedOnConnect) {
    device_.last_written = 0x3A;  // LED lit red, ra+ and dec+ asserted
    ASSERT_TRUE(scope_.Connect().ok());
    EXPECT_EQ(device_.written, Bytes{0x30});
    EXPECT_FALSE(Guiding());
}

TEST_F(TelescopeTest, LedWords) {
    struct Case {
        const char* word;
        std::uint8_t led;  // the LED field after the word, from 0x00
        int error;
    };
    const Case cases[] = {
        {"on", 0x20, 0},
        {"OFF", 0x00, 0},
        {"Red", 0x10, 0},
        {"green", 0x00, 0},
        {"blue", 0x00, kInvalidValue},
        {"", 0x00, kInvalidValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        device_.last_written = 0x00;
        ASSERT_TRUE(scope_.Disconnect().ok());
        Connect();
        EXPECT_EQ(scope_.Led(c.word).error, c.error);
        EXPECT_EQ(Sent(), c.error == 0 ? Bytes{c.led} : Bytes{});
    }
    ASSERT_TRUE(scope_.Disconnect().ok());
    EXPECT_EQ(scope_.Led("on").error, kNotConnected);
}

}  // namespace
}  // namespace kovra::alpaca
