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
const ClientKey kClient = "ClientID 1";

Clock::time_point At(int ms) { return Clock::time_point{} + milliseconds(ms); }

class TelescopeTest : public ::testing::Test {
protected:
    TelescopeTest() : device_(platform_.Add()), library_(platform_), scope_(library_, kMaxPulse) {}

    void Connect() {
        ASSERT_TRUE(scope_.Connect(kClient).ok());
        device_.written.clear();
    }
    // The data bytes written since the last call.
    Bytes Sent() {
        Bytes sent = device_.written;
        device_.written.clear();
        return sent;
    }
    bool Guiding() {
        const DeviceSnapshot s = scope_.snapshot();
        EXPECT_TRUE(s.connected);
        return s.guiding;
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
    ASSERT_TRUE(scope_.StopPulses(At(420)).ok());  // south stopped at the last time known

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
            ASSERT_TRUE(scope_.Disconnect(kClient, At(0)).ok());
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
    EXPECT_TRUE(scope_.StopPulses(At(0)).ok());
    EXPECT_EQ(Sent(), Bytes{0x00});
    EXPECT_FALSE(Guiding());
    EXPECT_EQ(scope_.NextDeadline(), std::nullopt);

    ASSERT_TRUE(scope_.PulseGuide(kWest, 2000, At(0)).ok());
    Sent();
    EXPECT_TRUE(scope_.Disconnect(kClient, At(0)).ok());
    EXPECT_EQ(Sent(), Bytes{0x00});
    EXPECT_EQ(platform_.open_handles, 0);
    EXPECT_FALSE(scope_.snapshot().connected);
    EXPECT_FALSE(scope_.snapshot().guiding);
    EXPECT_EQ(scope_.snapshot().guiding_failure, 0u);
    scope_.Expire(At(5000));
    EXPECT_EQ(Sent(), Bytes{});
    // Again, with nothing running: nothing is sent; Disconnect still succeeds,
    // AbortSlew is refused as every member is while disconnected.
    EXPECT_TRUE(scope_.Disconnect(kClient, At(0)).ok());
    EXPECT_EQ(scope_.StopPulses(At(0)).error, kNotConnected);
    EXPECT_EQ(Sent(), Bytes{});
    // The destructor releases too.
    {
        Telescope other(library_, kMaxPulse);
        ASSERT_TRUE(other.Connect(kClient).ok());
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
    EXPECT_NE(state.guiding_failure, 0u);
    EXPECT_EQ(state.guiding_failure_text,
              "the adapter did not take the report that ends a pulse; it was let go "
              "(unplugged?); a guide line may still be asserted: run 'kovra deassert all' or "
              "unplug the adapter; Connect binds it again");
    EXPECT_EQ(state.clients, 0);
    EXPECT_FALSE(scope_.IsConnected(kClient));
    EXPECT_EQ(platform_.open_handles, 0);
    EXPECT_EQ(scope_.NextDeadline(), std::nullopt);
    // Release of the one line, once more, then of all lines: what it still takes.
    EXPECT_EQ(platform_.raw_writes.size(), 2u + 3u);
    EXPECT_EQ(platform_.raw_writes.back(), (Bytes{0x00, 0x00}));

    // Plugged in again: a later Connect binds it.
    device_.write_fails = false;
    EXPECT_TRUE(scope_.Connect(kClient).ok());
    EXPECT_TRUE(scope_.snapshot().connected);
    EXPECT_EQ(scope_.snapshot().guiding_failure, 0u);  // a new bind has none to tell
    EXPECT_TRUE(scope_.PulseGuide(kEast, 10, At(1000)).ok());
}

TEST_F(TelescopeTest, AFailedAssertIsTheCallersError) {
    Connect();
    device_.write_fails = true;
    const Outcome outcome = scope_.PulseGuide(kWest, 100, At(0));
    EXPECT_EQ(outcome.error, kAdapterFailed);
    // Nothing was asserted, and the release went out: nothing to warn of.
    EXPECT_EQ(outcome.message,
              "the adapter did not take the report that asserts the line; it was let go "
              "(unplugged?); Connect binds it again");
    EXPECT_FALSE(scope_.snapshot().connected);
    EXPECT_EQ(platform_.open_handles, 0);
    EXPECT_EQ(scope_.snapshot().guiding_failure, 0u);  // told to the caller already
    EXPECT_EQ(scope_.Led("red", At(0)).error, kNotConnected);
}

TEST_F(TelescopeTest, ConnectInTheBackgroundAndItsFailure) {
    EXPECT_TRUE(scope_.BeginConnect(kClient).ok());
    EXPECT_TRUE(scope_.snapshot().connecting);
    EXPECT_FALSE(scope_.IsConnected(kClient));
    EXPECT_TRUE(scope_.BeginConnect(kClient).ok());  // again while it runs
    EXPECT_TRUE(scope_.RunPendingConnect());
    EXPECT_FALSE(scope_.RunPendingConnect());
    EXPECT_FALSE(scope_.snapshot().connecting);
    EXPECT_TRUE(scope_.IsConnected(kClient));
    EXPECT_TRUE(scope_.snapshot().connected);
    EXPECT_EQ(platform_.open_handles, 1);
    scope_.BeginConnect(kClient);  // connected already: nothing to do
    EXPECT_FALSE(scope_.snapshot().connecting);
    EXPECT_EQ(platform_.open_handles, 1);

    ASSERT_TRUE(scope_.Disconnect(kClient, At(0)).ok());
    device_.vendor = 0x1234;  // no adapter any more
    scope_.BeginConnect(kClient);
    EXPECT_TRUE(scope_.RunPendingConnect());
    const DeviceSnapshot failed = scope_.snapshot();
    EXPECT_FALSE(failed.connecting);
    EXPECT_NE(failed.connect_failure, 0u);
    EXPECT_EQ(failed.connect_failure_text,
              "no adapter found (USB 134a:9020); check that it is plugged in, or try 'kovra "
              "--virtual status' to see the tool work without one");
    EXPECT_FALSE(failed.connected);
    EXPECT_EQ(scope_.Connect(kClient).error, kNoAdapter);
    EXPECT_EQ(scope_.snapshot().connect_failure, 0u);  // the synchronous caller was told

    // A Disconnect drops a connect that has not run yet.
    device_.vendor = test_support::kVendor;
    scope_.BeginConnect(kClient);
    EXPECT_TRUE(scope_.Disconnect(kClient, At(0)).ok());
    EXPECT_FALSE(scope_.RunPendingConnect());
    EXPECT_FALSE(scope_.snapshot().connected);
}

TEST_F(TelescopeTest, LinesLeftAssertedByAnEarlierProgramAreReleasedOnConnect) {
    device_.last_written = 0x3A;  // LED lit red, ra+ and dec+ asserted
    ASSERT_TRUE(scope_.Connect(kClient).ok());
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
        ASSERT_TRUE(scope_.Disconnect(kClient, At(0)).ok());
        Connect();
        EXPECT_EQ(scope_.Led(c.word, At(0)).error, c.error);
        EXPECT_EQ(Sent(), c.error == 0 ? Bytes{c.led} : Bytes{});
    }
    ASSERT_TRUE(scope_.Disconnect(kClient, At(0)).ok());
    EXPECT_EQ(scope_.Led("on", At(0)).error, kNotConnected);
}

// Connections are counted per client: one client's disconnect ends its own
// pulses and no other's, and the last one's lets the adapter go.
TEST_F(TelescopeTest, ClientsAreCountedAndEachDisconnectEndsOnlyItsOwnPulses) {
    const ClientKey a = "ClientID 1", b = "ClientID 2", c = "127.0.0.1:40312";
    ASSERT_TRUE(scope_.Connect(a).ok());
    Sent();
    ASSERT_TRUE(scope_.PulseGuide(kEast, 3000, At(0), a).ok());
    // One that never connected disconnects: nothing changes.
    EXPECT_TRUE(scope_.Disconnect(b, At(500)).ok());
    EXPECT_TRUE(scope_.IsConnected(a));
    EXPECT_FALSE(scope_.IsConnected(b));
    EXPECT_EQ(scope_.NextDeadline(), At(3000));
    // Another connects, pulses the other axis, and disconnects: its pulse
    // ends, the first one's runs on.
    ASSERT_TRUE(scope_.Connect(b).ok());
    ASSERT_TRUE(scope_.Connect(c).ok());
    EXPECT_EQ(scope_.snapshot().clients, 3);
    ASSERT_TRUE(scope_.PulseGuide(kNorth, 1000, At(600), b).ok());
    EXPECT_TRUE(scope_.Disconnect(b, At(700)).ok());
    EXPECT_TRUE(scope_.Disconnect(c, At(700)).ok());
    EXPECT_EQ(Sent(), (Bytes{0x02, 0x0A, 0x02}));
    EXPECT_EQ(scope_.NextDeadline(), At(3000));
    scope_.Expire(At(3000));
    EXPECT_EQ(Sent(), Bytes{0x00});
    const DeviceSnapshot s = scope_.snapshot();
    EXPECT_EQ(*s.pulses[0].end, At(3000));
    EXPECT_EQ(*s.pulses[1].end, At(700));
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.clients, 1);
    EXPECT_EQ(platform_.open_handles, 1);
    // The last one: every line released and the adapter let go.
    ASSERT_TRUE(scope_.PulseGuide(kWest, 3000, At(4000), a).ok());
    EXPECT_TRUE(scope_.Disconnect(a, At(4100)).ok());
    EXPECT_EQ(Sent(), (Bytes{0x01, 0x00}));
    EXPECT_EQ(platform_.open_handles, 0);
    EXPECT_FALSE(scope_.IsConnected(a));
    EXPECT_EQ(*scope_.snapshot().pulses[2].end, At(4100));
}

TEST_F(TelescopeTest, ABackgroundConnectJoinsAClientToABoundAdapterAtOnce) {
    ASSERT_TRUE(scope_.Connect("ClientID 1").ok());
    EXPECT_TRUE(scope_.BeginConnect("ClientID 2").ok());
    EXPECT_TRUE(scope_.IsConnected("ClientID 2"));
    EXPECT_FALSE(scope_.snapshot().connecting);
    EXPECT_EQ(platform_.open_handles, 1);
}

TEST_F(TelescopeTest, TooManyClientsAreRefused) {
    for (std::size_t i = 0; i < kMaxClients; ++i)
        ASSERT_TRUE(scope_.Connect("ClientID " + std::to_string(i)).ok());
    EXPECT_EQ(scope_.Connect("one more").error, kInvalidOperation);
    EXPECT_EQ(scope_.BeginConnect("one more").error, kInvalidOperation);
    EXPECT_TRUE(scope_.Connect("ClientID 0").ok());  // one connected already
}

// An adapter whose node has gone is let go at once, idle or pulsing: each
// running pulse is recorded as long as it really ran.
TEST_F(TelescopeTest, AnAdapterThatHasGoneIsLetGoWhenWatched) {
    bool gone = false;
    PlatformHandle watched = kNoHandle;
    scope_.SetGoneCheck([&](PlatformHandle handle) {
        watched = handle;
        return gone;
    });
    EXPECT_FALSE(scope_.Watch(At(0)));  // not connected: nothing to look at
    EXPECT_EQ(watched, kNoHandle);
    Connect();
    ASSERT_TRUE(scope_.PulseGuide(kEast, 6000, At(0)).ok());
    EXPECT_FALSE(scope_.Watch(At(500)));
    EXPECT_EQ(watched, library_.record().adapter);
    Sent();
    gone = true;
    EXPECT_TRUE(scope_.Watch(At(1000)));
    EXPECT_EQ(Sent(), Bytes{});  // nothing is sent to a node that has gone
    const DeviceSnapshot s = scope_.snapshot();
    EXPECT_FALSE(s.connected);
    EXPECT_FALSE(s.guiding);
    EXPECT_EQ(s.clients, 0);
    EXPECT_EQ(*s.pulses[0].end, At(1000));
    EXPECT_NE(s.guiding_failure, 0u);
    EXPECT_EQ(s.guiding_failure_text,
              "the adapter was unplugged: every pulse ended then and it was let go; Connect "
              "binds it again once it is back");
    EXPECT_EQ(platform_.open_handles, 0);
    EXPECT_EQ(scope_.NextDeadline(), std::nullopt);
    // Back again: Connect binds it.
    gone = false;
    EXPECT_TRUE(scope_.Connect(kClient).ok());
    EXPECT_EQ(scope_.snapshot().guiding_failure, 0u);
}

// A stop cut a pulse short: it is recorded as long as it ran, not as a pulse
// of no length.
TEST_F(TelescopeTest, APulseEndedByAStopIsRecordedWithItsLength) {
    Connect();
    ASSERT_TRUE(scope_.PulseGuide(kEast, 5000, At(0)).ok());
    ASSERT_TRUE(scope_.DisconnectAll(At(1300)).ok());
    EXPECT_EQ(Sent(), (Bytes{0x02, 0x00}));
    EXPECT_EQ(*scope_.snapshot().pulses[0].end, At(1300));
}

// A release the adapter does not take says that a line may still be asserted.
TEST_F(TelescopeTest, AReleaseNotTakenSaysALineMayStillBeAsserted) {
    Connect();
    ASSERT_TRUE(scope_.PulseGuide(kEast, 5000, At(0)).ok());
    device_.write_fails = true;
    const Outcome stopped = scope_.StopPulses(At(10));
    EXPECT_EQ(stopped.error, kAdapterFailed);
    EXPECT_EQ(stopped.message,
              "the adapter did not take the report that releases its lines; it was let go "
              "(unplugged?); a guide line may still be asserted: run 'kovra deassert all' or "
              "unplug the adapter; Connect binds it again");
    device_.write_fails = false;
    Connect();
    ASSERT_TRUE(scope_.PulseGuide(kEast, 5000, At(0)).ok());
    device_.write_fails = true;
    const Outcome outcome = scope_.Disconnect(kClient, At(10));
    EXPECT_EQ(outcome.error, kAdapterFailed);
    EXPECT_EQ(outcome.message,
              "the adapter did not take the report that releases its lines; a guide line may "
              "still be asserted: run 'kovra deassert all' or unplug the adapter");
}

}  // namespace
}  // namespace kovra::alpaca
