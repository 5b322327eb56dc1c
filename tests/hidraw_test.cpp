// SPDX-License-Identifier: MIT
// The hidraw backend through real system calls on ordinary files and FIFOs:
// which nodes a set holds and in what order, the report layout on the wire,
// and the read bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "link/hidraw_platform.h"
#include "support/scratch_dir.h"

namespace kovra {
namespace {

// A scratch folder in which files and FIFOs stand in for hidraw nodes.
class TempDir {
public:
    const std::string& path() const { return scratch_.path(); }
    std::string Touch(const std::string& name) const {
        const std::string file = scratch_.Path(name);
        // Only the name matters to the listing, so the file is left empty and its descriptor is
        // closed at once.
        close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
        return file;
    }
    std::string Fifo(const std::string& name) const {
        const std::string file = scratch_.Path(name);
        // A FIFO hands back what was written to it, so a test can play the device through the same
        // descriptor that the backend holds.
        mkfifo(file.c_str(), 0600);
        return file;
    }

private:
    test_support::ScratchDir scratch_{"kovra-hidraw"};
};

// Asks for index 0, 1, 2 and so on until InterfacePath returns false, which marks the end of the
// set. The buffer is reused on each turn, so each path is copied into a string.
std::vector<std::string> Paths(HidrawPlatform& platform, PlatformHandle set) {
    std::vector<std::string> paths;
    PathBuffer path;
    for (int i = 0; platform.InterfacePath(set, i, path); ++i) paths.push_back(path);
    return paths;
}

TEST(HidrawSet, HoldsHidrawNodesInAscendingNumberAsTheyWereWhenMade) {
    TempDir dir;
    // Created out of order, with 10 beside 2: sorted as text, hidraw10 would come before hidraw2.
    // The names with no digits, with a letter after them or with another prefix must be left out.
    for (const char* name :
         {"hidraw10", "hidraw2", "hidraw0", "hidraw", "hidrawx", "hidraw1a", "tty0", "hidraw1"}) {
        dir.Touch(name);
    }
    HidrawPlatform platform(dir.path());
    const PlatformHandle set = platform.CreateSet();
    ASSERT_NE(set, kNoHandle);
    dir.Touch("hidraw3");  // arrives after the snapshot
    const std::string p = dir.path() + "/hidraw";
    EXPECT_EQ(Paths(platform, set),
              (std::vector<std::string>{p + "0", p + "1", p + "2", p + "10"}));
    PathBuffer path;
    EXPECT_FALSE(platform.InterfacePath(set, -1, path));
    platform.ReleaseSet(set);
}

TEST(HidrawSet, AMissingDirectoryGivesNoSet) {
    HidrawPlatform platform("/nonexistent-kovra-dir");
    EXPECT_EQ(platform.CreateSet(), kNoHandle);
}

TEST(HidrawDevice, AFileThatIsNotHidrawHasNoAttributes) {
    TempDir dir;
    HidrawPlatform platform(dir.path());
    const PlatformHandle device = platform.Open(dir.Touch("hidraw0").c_str());
    ASSERT_NE(device, kNoHandle);
    // Values set beforehand show that the failed call leaves the vendor as it was.
    DeviceIds ids{1, 2};
    EXPECT_FALSE(platform.Attributes(device, ids));
    EXPECT_EQ(ids.vendor, 1);
    platform.Close(device);
    // No file of this name was made in the folder, so the open itself fails.
    EXPECT_EQ(platform.Open((dir.path() + "/hidraw9").c_str()), kNoHandle);
}

TEST(HidrawDevice, WritesTheReportAsItStandsAndReadsOneDataByteIntoByteOne) {
    TempDir dir;
    HidrawPlatform platform(dir.path(), 50);
    const std::string fifo = dir.Fifo("hidraw0");
    const PlatformHandle device = platform.Open(fifo.c_str());
    ASSERT_NE(device, kNoHandle);

    const Report out = {0x00, 0x29};
    ASSERT_TRUE(platform.WriteReport(device, out));
    unsigned char wire[8] = {};
    // The handle is the file descriptor itself, hence the cast. Room for 8 bytes lets a longer
    // write show up as a count other than 2.
    ASSERT_EQ(read(static_cast<int>(device), wire, sizeof wire), 2);
    EXPECT_EQ(wire[0], 0x00);
    EXPECT_EQ(wire[1], 0x29);

    // An unnumbered input report arrives as its data byte alone.
    const unsigned char data = 0xC5;
    ASSERT_EQ(write(static_cast<int>(device), &data, 1), 1);
    // Filled with 0x77 so that the zero in byte 0 must come from ReadReport and not from the
    // initial value.
    Report in = {0x77, 0x77};
    ASSERT_TRUE(platform.ReadReport(device, in));
    EXPECT_EQ(in[0], 0x00);
    EXPECT_EQ(in[1], 0xC5);
    platform.Close(device);
}

TEST(HidrawDevice, AReadWithNoReportGivesUpAfterTheBound) {
    TempDir dir;
    HidrawPlatform platform(dir.path(), 30);
    const PlatformHandle device = platform.Open(dir.Fifo("hidraw0").c_str());
    ASSERT_NE(device, kNoHandle);
    Report in = {0x77, 0x77};
    // Nothing has been written to the FIFO, so the call can end only by its 30 ms bound, and the
    // 0x77 in byte 1 must survive it.
    EXPECT_FALSE(platform.ReadReport(device, in));
    EXPECT_EQ(in[1], 0x77);
    // Still usable afterwards.
    const unsigned char data = 0x05;
    // Written before the read starts, so the second call finds its byte waiting.
    ASSERT_EQ(write(static_cast<int>(device), &data, 1), 1);
    EXPECT_TRUE(platform.ReadReport(device, in));
    EXPECT_EQ(in[1], 0x05);
    platform.Close(device);
}

}  // namespace
}  // namespace kovra
