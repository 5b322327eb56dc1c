// SPDX-License-Identifier: MIT
// The report exchange and the scan on a scripted platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "library.h"
#include "link/binding.h"
#include "link/null_platform.h"
#include "link/report_exchange.h"
#include "support/fake_platform.h"

namespace kovra {
namespace {

using test_support::FakePlatform;
using Reads = std::deque<std::optional<std::vector<std::uint8_t>>>;
using Bytes = std::vector<std::uint8_t>;

// Drives the send, fetch and scan functions and the Library built on them against devices the test
// scripts, then checks what reached the platform. A test adds its devices first, since a scan sees
// only what is present when it runs, then makes its calls and compares written bytes, waits, and
// counts of opens, handles and sets. Opening scans and fetches the state into the record's shadow,
// and later commands build their output byte from that shadow. The closing tests then check that
// handles and sets are given back once.
TEST(SendState, WritesReportNumberZeroThenTheByte) {
    FakePlatform platform;
    platform.Add();
    AdapterRecord record;
    ASSERT_TRUE(OpenAdapter(record, platform));
    EXPECT_TRUE(SendState(record, platform, 0x29));
    // The inner parentheses are needed because braces do not shield a comma from the preprocessor,
    // so EXPECT_EQ would otherwise see three arguments.
    EXPECT_EQ(platform.raw_writes, std::vector<Bytes>{(Bytes{0x00, 0x29})});
}

TEST(SendState, WithNoAdapterReturnsFalse) {
    FakePlatform platform;
    AdapterRecord record;
    EXPECT_FALSE(SendState(record, platform, 0x29));
}

// One scripted fetch and its expected outcome. The reads are consumed in order, one for each read
// of the device, and nullopt stands for a read that fails.
struct FetchCase {
    const char* name;
    Reads reads;
    bool ok;
    std::uint8_t state;  // what out holds afterwards (it starts at 0xEE)
    std::vector<unsigned> sleeps;
    // GoogleTest finds this through argument-dependent lookup and prints the case's name instead
    // of a dump of the struct's bytes.
    friend void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }
};

class FetchTest : public ::testing::TestWithParam<FetchCase> {};

TEST_P(FetchTest, ReadWaitRead) {
    const FetchCase& c = GetParam();
    FakePlatform platform;
    platform.Add();
    AdapterRecord record;
    // Opens the device directly on the platform, the path being its index, so no read or wait has
    // been recorded before the fetch under test.
    record.adapter = platform.Open("0");
    platform.devices[0].reads = c.reads;
    // 0xEE appears in none of the scripts, so finding it afterwards shows that a failed fetch left
    // out untouched.
    std::uint8_t out = 0xEE;
    EXPECT_EQ(FetchState(record, platform, out), c.ok);
    EXPECT_EQ(out, c.state);
    EXPECT_EQ(platform.sleeps, c.sleeps);
    // A failed first read ends the fetch after one read. Once the first succeeds, a second read
    // follows, and the fetch still succeeds if that one fails.
    EXPECT_EQ(platform.devices[0].reads_count, c.ok ? 2 : 1);
    platform.Close(record.adapter);
}

// With reads 0x05 then 0x07, the fetch reads 0x05, waits 300 ms, reads 0x07 and returns 0x07. If
// the second read fails, the 0x05 already in hand is the result. The last case puts 0x5A and 0xFF
// in the report number's place to show that only the second byte counts.
INSTANTIATE_TEST_SUITE_P(
    Sequences, FetchTest,
    ::testing::Values(
        FetchCase{"FirstReadFailsAtOnce", Reads{std::nullopt}, false, 0xEE, {}},
        FetchCase{"SecondFailsTakesFirst", Reads{Bytes{0, 0x05}, std::nullopt}, true, 0x05, {300}},
        FetchCase{"BothTakesSecond", Reads{Bytes{0, 0x05}, Bytes{0, 0x07}}, true, 0x07, {300}},
        FetchCase{
            "ReportNumberIgnored", Reads{Bytes{0x5A, 0x01}, Bytes{0xFF, 0xC5}}, true, 0xC5, {300}}),
    [](const ::testing::TestParamInfo<FetchCase>& p) { return std::string(p.param.name); });

TEST(FetchState, WithNoAdapterReturnsFalseWithoutWaiting) {
    FakePlatform platform;
    AdapterRecord record;
    std::uint8_t out = 0xEE;
    EXPECT_FALSE(FetchState(record, platform, out));
    EXPECT_EQ(out, 0xEE);
    EXPECT_TRUE(platform.sleeps.empty());
}

TEST(Open, WithNoAdapterReturnsZeroAndCommandsFail) {
    FakePlatform platform;
    platform.Add(0x845E, 0x0001);
    // The product is one off from the adapter's 0x9020, so a matching vendor alone must not bind.
    // The reference points into the devices vector and stays valid only while no further device is
    // added, as growth may move the elements.
    auto& same_vendor = platform.Add(0x134A, 0x9021);
    Library library(platform);
    EXPECT_FALSE(library.Open());
    EXPECT_FALSE(library.RAMAssert());
    EXPECT_EQ(same_vendor.opens_count, 1);
    EXPECT_EQ(platform.open_handles, 0);  // each non-adapter was closed again
    EXPECT_TRUE(platform.raw_writes.empty());
    EXPECT_EQ(library.record().interfaces != kNoHandle, true);  // the set is held until Close
}

TEST(Open, BindsTheAdapterAndLoadsItsState) {
    FakePlatform platform;
    platform.Add(0x845E, 0x0001);
    // The two reports differ so that the shadow shows which one won: the second, 0x25.
    platform.Add().reads = {Bytes{0, 0x21}, Bytes{0, 0x25}};
    Library library(platform);
    EXPECT_TRUE(library.Open());
    EXPECT_EQ(library.record().shadow, 0x25);
    EXPECT_EQ(platform.open_handles, 1);
    // The scan has used up both scripted reads, so later reads return the last byte written.
    // Nothing has been written yet, so the test plants 0x25 here for the status call to read.
    platform.devices[1].last_written = 0x25;
    std::int32_t ram = 0;
    EXPECT_TRUE(library.RAMStatus(&ram));
    // 0x25 has bit 0x01 set, the bit RAMAssert sends from a zero shadow in the Close test, and the
    // status expected for it is 2.
    EXPECT_EQ(ram, 2);
}

TEST(Open, AFailedFetchKeepsTheShadowAndTheBinding) {
    FakePlatform platform;
    platform.Add().reads = {std::nullopt};
    Library library(platform);
    // A non-zero starting value makes a kept shadow distinguishable from one that was reset.
    library.record().shadow = 0x11;
    EXPECT_TRUE(library.Open());
    EXPECT_EQ(library.record().shadow, 0x11);
    EXPECT_TRUE(library.LEDOn());
    // The command builds on the kept shadow: 0x11 with 0x20 added gives 0x31.
    EXPECT_EQ(platform.devices[0].written, Bytes{0x31});
}

TEST(Open, ScansFortyFiveInterfacesOnly) {
    // Positions 44 and 45 lie on either side of the limit: indexes 0 to 44 make up the 45
    // interfaces looked at.
    for (int position : {44, 45}) {
        FakePlatform platform;
        for (int i = 0; i < 50; ++i) platform.Add(0x134A, 0x0001);
        platform.devices[static_cast<std::size_t>(position)].product = 0x9020;
        Library library(platform);
        EXPECT_EQ(library.Open(), position == 44) << "adapter at " << position;
        // Device 44 is opened in both rounds, as an adapter in one and as a stranger in the other,
        // while 45 stays unopened even when it is the adapter.
        EXPECT_EQ(platform.devices[44].opens_count, 1);
        EXPECT_EQ(platform.devices[45].opens_count, 0);
    }
}

TEST(Open, TwoAdaptersBindTheLaterAndCloseTheEarlier) {
    FakePlatform platform;
    platform.Add().reads = {Bytes{0, 0x01}, Bytes{0, 0x01}};
    platform.Add(0x845E, 0x0002);
    platform.Add().reads = {Bytes{0, 0x02}, Bytes{0, 0x02}};
    Library library(platform);
    EXPECT_TRUE(library.Open());
    EXPECT_EQ(library.record().shadow, 0x02);  // each adapter found was fetched
    EXPECT_EQ(platform.devices[0].reads_count, 2);
    // Binding the later adapter must close the handle of the earlier one, otherwise two would
    // remain open here.
    EXPECT_EQ(platform.open_handles, 1);
    EXPECT_EQ(platform.sleeps, (std::vector<unsigned>{300, 300}));
    EXPECT_TRUE(library.DecMAssert());
    EXPECT_TRUE(platform.devices[0].written.empty());
    // The later adapter's state is the base of the command: 0x02 with 0x04 added gives 0x06. Had
    // the first adapter's 0x01 been kept, the byte would be 0x05.
    EXPECT_EQ(platform.devices[2].written, Bytes{0x06});
}

TEST(Open, SkipsMissingPathsRefusedOpensAndUnreadableAttributes) {
    FakePlatform platform;
    platform.Add().has_path = false;
    platform.Add().opens = false;
    // This device does open, so its handle has to be closed again when its IDs cannot be read. The
    // open count of 1 and the zero open handles below check both halves.
    platform.Add().has_attributes = false;
    Library library(platform);
    EXPECT_FALSE(library.Open());
    EXPECT_EQ(platform.devices[0].opens_count, 0);
    EXPECT_EQ(platform.devices[2].opens_count, 1);
    EXPECT_EQ(platform.open_handles, 0);
    platform.Add();  // plugged in later: found by the next scan
    EXPECT_TRUE(library.Open());
}

TEST(Open, NoSetMeansNoAdapterAndNoSetHeld) {
    FakePlatform platform;
    platform.Add();
    // The adapter is present, so the failure can come only from the set that could not be made.
    platform.set_fails = true;
    Library library(platform);
    EXPECT_FALSE(library.Open());
    EXPECT_EQ(library.record().interfaces, kNoHandle);
}

TEST(Open, AScanThatFindsNothingKeepsTheEarlierAdapter) {
    FakePlatform platform;
    platform.Add();
    Library library(platform);
    ASSERT_TRUE(library.Open());
    platform.devices[0].has_path = false;  // gone from the next scan's set
    // False reports only that this scan found no adapter. The handle bound by the first scan stays
    // open, which is why the command below still succeeds.
    EXPECT_FALSE(library.Open());
    EXPECT_TRUE(library.RAPAssert());
    EXPECT_EQ(platform.devices[0].written, Bytes{0x02});
    EXPECT_EQ(platform.sets_made, 2);
    EXPECT_EQ(platform.sets_released, 1);  // the first set went with the second scan
}

TEST(Close, SendsNothingAndCommandsThenFail) {
    FakePlatform platform;
    platform.Add();
    Library library(platform);
    ASSERT_TRUE(library.Open());
    EXPECT_TRUE(library.RAMAssert());
    library.Close();
    EXPECT_EQ(platform.devices[0].written, Bytes{0x01});  // the line stays asserted
    EXPECT_EQ(platform.open_handles, 0);
    EXPECT_EQ(platform.sets_released, 1);
    // Closing drops the handle and the set but leaves the shadow as the last command set it.
    EXPECT_EQ(library.record().shadow, 0x01);
    EXPECT_FALSE(library.LEDOn());
    // A second Close must find nothing left to release. Giving the same handle or set back twice
    // would raise bad_releases.
    library.Close();
    EXPECT_EQ(platform.bad_releases, 0);
}

TEST(Close, BeforeOpenDoesNothing) {
    FakePlatform platform;
    Library library(platform);
    library.Close();
    library.Close();
    EXPECT_EQ(platform.sets_released, 0);
    EXPECT_EQ(platform.bad_releases, 0);
}

TEST(Unload, ReleasesWhatIsHeldOnceAndSendsNothing) {
    FakePlatform platform;
    platform.Add();
    {
        // The inner scope ends the library's life before the checks, so its destructor does the
        // releasing here without a call to Close.
        Library library(platform);
        ASSERT_TRUE(library.Open());
        ASSERT_TRUE(library.DecPAssert());
    }
    EXPECT_EQ(platform.open_handles, 0);
    EXPECT_EQ(platform.sets_released, 1);
    {
        Library library(platform);
        ASSERT_TRUE(library.Open());
        library.Close();
    }
    // One release comes from each library. If the destructor released again after Close, the count
    // would be 3, since the fake counts bad releases too.
    EXPECT_EQ(platform.sets_released, 2);
    EXPECT_EQ(platform.bad_releases, 0);
    // The single write is the DecPAssert command, so neither Close nor the destructor sent a
    // report.
    EXPECT_EQ(platform.raw_writes.size(), 1u);
}

// The backend of systems without hidraw or Win32: no set, so nothing is
// found, nothing is held and every call that needs the adapter fails.
TEST(NullBackend, OpenFindsNothingAndHoldsNothing) {
    NullPlatform platform;
    Library library(platform);
    EXPECT_FALSE(library.Open());
    EXPECT_EQ(library.record().interfaces, kNoHandle);
    EXPECT_EQ(library.record().adapter, kNoHandle);
    EXPECT_FALSE(library.RAPAssert());
    std::int32_t led = 0;
    EXPECT_FALSE(library.LEDStatus(&led));
    EXPECT_EQ(led, 0);
    library.Close();
}

// The scan that both the binding and the tool's list use: what it reports at
// each index, and who closes the handles.
TEST(Scan, ReportsEachInterfaceInTheWindowAndClosesWhatIsNotKept) {
    FakePlatform platform;
    platform.Add(0x845E, 0x0001);
    platform.Add().has_path = false;
    platform.Add().opens = false;
    platform.Add().has_attributes = false;
    platform.Add(0x134A, 0x9021);
    platform.Add();
    platform.Add();
    for (int i = 0; i < 45; ++i) platform.Add();  // indexes 7 to 51: 45 and on are not looked at
    // Copies what the callback is shown, so that it can be compared after the scan has returned.
    struct Seen {
        int index;
        std::string path;
        bool opened, has_ids, adapter;
        std::uint16_t vendor, product;
    };
    std::vector<Seen> seen;
    const PlatformHandle set = platform.CreateSet();
    // The callback's result decides who owns the device handle: true leaves it open for the
    // caller, false has the scan close it. Returning true does not end the scan, as index 6 and
    // later ones are still reported.
    ScanInterfaces(platform, set, [&](const ScannedInterface& i) {
        seen.push_back({i.index, i.path, i.device != kNoHandle, i.has_ids, i.is_adapter,
                        i.ids.vendor, i.ids.product});
        return i.index == 5;  // keeps the first adapter's handle
    });
    platform.ReleaseSet(set);
    ASSERT_EQ(seen.size(), 44u);  // 45 indexes, one without a path
    // Index 1 is absent because an interface without a path is not reported at all. One that will
    // not open, or whose IDs cannot be read, is reported with zero IDs.
    const Seen want[] = {
        {0, "0", true, true, false, 0x845E, 0x0001}, {2, "2", false, false, false, 0, 0},
        {3, "3", true, false, false, 0, 0},          {4, "4", true, true, false, 0x134A, 0x9021},
        {5, "5", true, true, true, 0x134A, 0x9020},  {6, "6", true, true, true, 0x134A, 0x9020}};
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].index, want[i].index);
        EXPECT_EQ(seen[i].path, want[i].path);
        EXPECT_EQ(seen[i].opened, want[i].opened);
        EXPECT_EQ(seen[i].has_ids, want[i].has_ids);
        EXPECT_EQ(seen[i].adapter, want[i].adapter);
        EXPECT_EQ(seen[i].vendor, want[i].vendor);
        EXPECT_EQ(seen[i].product, want[i].product);
    }
    EXPECT_EQ(seen.back().index, 44);
    EXPECT_EQ(platform.devices[45].opens_count, 0);
    EXPECT_EQ(platform.open_handles, 1);  // the one kept; every other was closed at once
    EXPECT_EQ(platform.bad_releases, 0);
}

// The scan holds each path in a buffer of its own: a path and its ending NUL
// fit to the last byte, and a longer one is refused, never cut short.
TEST(PathBuffer, HoldsPathsToItsLastByteAndRefusesLongerOnes) {
    // Leaves exactly one byte of the buffer for the ending NUL.
    const std::string longest(kPathRoom - 1, 'p');
    PathBuffer path;
    ASSERT_TRUE(CopyPath(longest.c_str(), path));
    EXPECT_EQ(std::string(path), longest);
    // An empty path is a valid copy, and it must replace the long one left from before.
    ASSERT_TRUE(CopyPath("", path));
    EXPECT_STREQ(path, "");
    const std::string too_long(kPathRoom, 'p');
    EXPECT_FALSE(CopyPath(too_long.c_str(), path));
    EXPECT_STREQ(path, "");
    // Only the length given is taken, whatever follows it.
    ASSERT_TRUE(CopyPath("hidraw0-and-more", 7, path));
    // The copy takes seven characters and ends them with a NUL, although the source runs on.
    EXPECT_STREQ(path, "hidraw0");
}

}  // namespace
}  // namespace kovra
