// SPDX-License-Identifier: MIT
// The virtual adapter behaves as the real one does for the library above it,
// and its record file carries the state from one adapter to the next.
#include "link/virtual_adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

std::string Trace(const std::vector<VirtualEvent>& events) {
    std::ostringstream text;
    for (const VirtualEvent& e : events) {
        char report[8];
        std::snprintf(report, sizeof report, "%02x %02x", e.report[0], e.report[1]);
        switch (e.kind) {
        case VirtualEvent::Kind::kWrite: text << "write " << report << ";"; break;
        case VirtualEvent::Kind::kRead: text << "read " << report << ";"; break;
        case VirtualEvent::Kind::kSleep: text << "sleep " << e.milliseconds << ";"; break;
        }
    }
    return text.str();
}

TEST(VirtualAdapter, ServesTheLibraryAsTheAdapterDoes) {
    VirtualAdapter adapter(0xC5, /*real_time=*/false);
    std::vector<VirtualEvent> events;
    adapter.SetObserver([&events](const VirtualEvent& e) { events.push_back(e); });
    Library library(adapter);

    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().shadow, 0xC5);  // bits 6 and 7 come back too
    EXPECT_EQ(Trace(events), "read 00 c5;sleep 300;read 00 c5;");
    EXPECT_EQ(adapter.slept_ms(), 300u);  // counted, not slept

    events.clear();
    ASSERT_TRUE(library.RAPAssert());
    EXPECT_EQ(adapter.state(), 0xC7);
    std::int32_t codes[5] = {0, 0, 0, 0, 0};
    ASSERT_TRUE(library.Status(&codes[0], &codes[1], &codes[2], &codes[3], &codes[4]));
    EXPECT_EQ(Trace(events), "write 00 c7;read 00 c7;sleep 300;read 00 c7;");
    EXPECT_EQ(std::vector<std::int32_t>(codes, codes + 5),
              (std::vector<std::int32_t>{2, 2, 2, 1, 1}));

    library.Close();
    EXPECT_EQ(adapter.open_handles(), 0);
    EXPECT_FALSE(library.LEDOn());
}

TEST(VirtualAdapter, IsOneInterfaceAndRefusesWhatARealOneWould) {
    VirtualAdapter adapter(0x00, false);
    const PlatformHandle set = adapter.CreateSet();
    PathBuffer path;
    ASSERT_TRUE(adapter.InterfacePath(set, 0, path));
    EXPECT_STREQ(path, VirtualAdapter::kPath);
    EXPECT_FALSE(adapter.InterfacePath(set, 1, path));
    EXPECT_EQ(adapter.Open("/dev/hidraw0"), kNoHandle);

    const PlatformHandle device = adapter.Open(path);
    ASSERT_NE(device, kNoHandle);
    const Report numbered = {0x01, 0x02};  // the adapter has no numbered reports
    EXPECT_FALSE(adapter.WriteReport(device, numbered));
    EXPECT_EQ(adapter.state(), 0x00);

    adapter.Close(device);
    Report report = {0xEE, 0xEE};
    const Report ok = {0x00, 0x02};
    EXPECT_FALSE(adapter.WriteReport(device, ok));
    EXPECT_FALSE(adapter.ReadReport(device, report));
    EXPECT_EQ(report[1], 0xEE);
    DeviceIds ids;
    EXPECT_FALSE(adapter.Attributes(device, ids));
    adapter.ReleaseSet(set);
    EXPECT_FALSE(adapter.InterfacePath(set, 0, path));
}

class RecordFile : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return dir_.Path(name); }
    // The record file's lines, whatever the system's line ends.
    static std::string Contents(const std::string& path) {
        return test_support::ReadWholeFile(path, std::ios::in);
    }

    // A folder of its own: CTest runs the tests in parallel processes.
    test_support::ScratchDir dir_{"kovra-virtual"};
};

TEST_F(RecordFile, CarriesTheStateFromOneAdapterToTheNext) {
    const std::string file = Path("adapter");
    std::string error;
    {
        VirtualAdapter first(0x7F, false);
        ASSERT_TRUE(first.UseRecord(file, fs::exists(file) ? Contents(file) : "", false, error))
            << error;
        EXPECT_EQ(first.state(), 0x00);  // a missing file is a fresh adapter
        Library library(first);
        ASSERT_TRUE(library.Open());
        ASSERT_TRUE(library.Reset());
        ASSERT_TRUE(library.DecPAssert());
    }
    EXPECT_EQ(Contents(file), "00 30\n00 38\n");

    VirtualAdapter second(0x00, false);
    ASSERT_TRUE(second.UseRecord(file, fs::exists(file) ? Contents(file) : "", false, error))
        << error;
    EXPECT_EQ(second.state(), 0x38);
}

TEST_F(RecordFile, AFileThatIsNoRecordIsRefusedAndChangesNothing) {
    const std::string file = Path("adapter");
    std::ofstream(file) << "00 30\n\n  00 C1  \nhello\n";
    VirtualAdapter adapter(0x11, false);
    std::string error;
    EXPECT_FALSE(adapter.UseRecord(file, fs::exists(file) ? Contents(file) : "", false, error));
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
    EXPECT_EQ(adapter.state(), 0x11);

    std::ofstream(file) << "00 30\n\n  00 C1  \n";  // blank lines and blanks are fine
    ASSERT_TRUE(adapter.UseRecord(file, fs::exists(file) ? Contents(file) : "", false, error))
        << error;
    EXPECT_EQ(adapter.state(), 0xC1);

    // The end of a long record, cut inside a line: the piece is passed over.
    ASSERT_TRUE(adapter.UseRecord(file, "llo\n00 21\n00 2a\n", true, error)) << error;
    EXPECT_EQ(adapter.state(), 0x2A);
}

TEST_F(RecordFile, AWriteThatCannotBeRecordedFailsAndIsNotKept) {
    const std::string file = Path("adapter");
    VirtualAdapter adapter(0x00, false);
    std::string error;
    ASSERT_TRUE(adapter.UseRecord(file, fs::exists(file) ? Contents(file) : "", false, error));
    fs::create_directory(file);  // the record can no longer be appended to
    Library library(adapter);
    ASSERT_TRUE(library.Open());
    EXPECT_FALSE(library.RAMAssert());
    EXPECT_EQ(adapter.state(), 0x00);
}

}  // namespace
}  // namespace kovra
