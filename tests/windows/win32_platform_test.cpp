// SPDX-License-Identifier: MIT
// The Win32 backend on real platform code. The scan runs over Wine's own
// SetupAPI and HID stack, which presents two HID devices of Wine's (a mouse
// and a keyboard, vendor 0x845E). The report exchange runs over the client
// end of a message-mode named pipe that the test serves in the adapter's
// place: one message per report, as a HID device delivers them.
#include "link/win32_platform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "heap_usage.h"
#include "link/binding.h"
#include "link/report_exchange.h"
#include "support/fake_clock_platform.h"

namespace kovra {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::FakeClockPlatform;

constexpr std::uint16_t kWineVendor = 0x845E;

HANDLE ToHandle(PlatformHandle handle) { return reinterpret_cast<HANDLE>(handle); }

TEST(Win32Scan, ListsOpensAndAsksWinesTwoHidDevicesAndBindsNeither) {
    Win32Platform platform;
    const PlatformHandle set = platform.CreateSet();
    ASSERT_NE(set, kNoHandle);
    std::vector<std::string> paths;
    std::vector<DeviceIds> seen;
    for (int index = 0; index < kScanLimit; ++index) {
        PathBuffer path;
        if (!platform.InterfacePath(set, index, path)) continue;
        paths.push_back(path);
        const PlatformHandle device = platform.Open(path);
        ASSERT_NE(device, kNoHandle) << path;
        DeviceIds ids;
        EXPECT_TRUE(platform.Attributes(device, ids)) << path;
        seen.push_back(ids);
        platform.Close(device);
        DWORD flags = 0;
        EXPECT_FALSE(GetHandleInformation(ToHandle(device), &flags)) << "still open: " << path;
    }
    PathBuffer path = "left alone";
    EXPECT_FALSE(platform.InterfacePath(set, -1, path));
    platform.ReleaseSet(set);

    ASSERT_EQ(paths.size(), 2u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(paths[0], paths[1]);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(paths[i].rfind("\\\\?\\", 0), 0u) << paths[i];
        EXPECT_EQ(seen[i].vendor, kWineVendor) << paths[i];
    }

    AdapterRecord record;
    EXPECT_FALSE(OpenAdapter(record, platform));
    EXPECT_EQ(record.adapter, kNoHandle);
    EXPECT_NE(record.interfaces, kNoHandle);  // the set is held until close
    CloseAdapter(record, platform);
    EXPECT_EQ(record.interfaces, kNoHandle);
}

TEST(Win32Scan, GivesBackAllTheMemoryItTakes) {
    Win32Platform platform;
    AdapterRecord record;
    // The first scan sets up what the system keeps for later ones.
    OpenAdapter(record, platform);
    CloseAdapter(record, platform);
    const std::size_t before = test_support::HeapBytesInUse();
    for (int i = 0; i < 3; ++i) {
        OpenAdapter(record, platform);
        CloseAdapter(record, platform);
    }
    EXPECT_EQ(test_support::HeapBytesInUse(), before);
}

TEST(Win32Platform, AttributesOfAHandleThatIsNoHidDeviceFail) {
    Win32Platform platform;
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    const HANDLE file =
        CreateFileA(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DeviceIds ids{0x1111, 0x2222};
    EXPECT_FALSE(platform.Attributes(reinterpret_cast<PlatformHandle>(file), ids));
    EXPECT_EQ(ids.vendor, 0x1111);
    EXPECT_EQ(ids.product, 0x2222);
    CloseHandle(file);
}

TEST(Win32Platform, OpenOfAPathThatDoesNotExistGivesNoHandle) {
    Win32Platform platform;
    EXPECT_EQ(platform.Open("\\\\?\\hid#vid_134a&pid_9020#nothing-here"), kNoHandle);
}

// A stand-in adapter: the server end of a message-mode pipe, whose client end
// the backend opens as it opens a device path. With no buffer, a write waits
// until the server reads, as a write to a device that takes no report does.
class PipeAdapter {
public:
    explicit PipeAdapter(HidPlatform& platform, DWORD buffer = 64) : platform_(platform) {
        static int made = 0;
        name_ = "\\\\.\\pipe\\kovra-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++made);
        server_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, buffer,
                                   buffer, 0, nullptr);
        if (server_ == INVALID_HANDLE_VALUE) return;
        client_ = platform_.Open(name_.c_str());
        if (client_ == kNoHandle) return;
        // The client end starts in byte mode.
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(ToHandle(client_), &mode, nullptr, nullptr);
        ConnectNamedPipe(server_, nullptr);  // connected already: ERROR_PIPE_CONNECTED
    }
    ~PipeAdapter() {
        if (client_ != kNoHandle) platform_.Close(client_);
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
    }
    PipeAdapter(const PipeAdapter&) = delete;
    PipeAdapter& operator=(const PipeAdapter&) = delete;

    bool ready() const { return server_ != INVALID_HANDLE_VALUE && client_ != kNoHandle; }
    PlatformHandle client() const { return client_; }

    // Delivers one input report to the client end.
    void Deliver(const Bytes& report) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(server_, report.data(), static_cast<DWORD>(report.size()), &written,
                              nullptr));
        ASSERT_EQ(written, report.size());
    }

    // Every message the client end has written, one entry per message.
    std::vector<Bytes> Received() {
        std::vector<Bytes> messages;
        DWORD waiting = 0;
        while (PeekNamedPipe(server_, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
            Bytes message(64);
            DWORD got = 0;
            if (!ReadFile(server_, message.data(), static_cast<DWORD>(message.size()), &got,
                          nullptr)) {
                break;
            }
            message.resize(got);
            messages.push_back(message);
        }
        return messages;
    }

private:
    HidPlatform& platform_;
    std::string name_;
    HANDLE server_ = INVALID_HANDLE_VALUE;
    PlatformHandle client_ = kNoHandle;
};

constexpr unsigned kShortBoundMs = 100;

// Whether the library's mark of a bound adapter, Global\kovra-host-<pid>,
// exists for this process now.
bool MarkedAsHost() {
    const std::string name = "Global\\kovra-host-" + std::to_string(GetCurrentProcessId());
    const HANDLE mark = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
    if (mark == nullptr) return false;
    CloseHandle(mark);
    return true;
}

// The mark lives from MarkBound to the close of the device it marks; the
// close of any other handle leaves it.
TEST(Win32Platform, TheMarkOfABoundAdapterGoesWithItsHandle) {
    Win32Platform platform(kShortBoundMs);
    {
        PipeAdapter adapter(platform);
        ASSERT_TRUE(adapter.ready());
        EXPECT_FALSE(MarkedAsHost());
        platform.MarkBound(adapter.client());
        EXPECT_TRUE(MarkedAsHost());
        {
            PipeAdapter other(platform);
            ASSERT_TRUE(other.ready());
        }
        EXPECT_TRUE(MarkedAsHost());
    }
    EXPECT_FALSE(MarkedAsHost());
}

TEST(Win32Exchange, SendingDeliversExactlyReportNumberZeroAndTheByte) {
    Win32Platform platform(kShortBoundMs);
    PipeAdapter adapter(platform);
    ASSERT_TRUE(adapter.ready());
    AdapterRecord record;
    record.adapter = adapter.client();
    EXPECT_TRUE(SendState(record, platform, 0x29));
    EXPECT_EQ(adapter.Received(), std::vector<Bytes>{(Bytes{0x00, 0x29})});
}

TEST(Win32Exchange, AReadThatGetsNoReportGivesUpAfterTheBoundAndTheHandleStaysUsable) {
    Win32Platform platform(kShortBoundMs);
    PipeAdapter adapter(platform);
    ASSERT_TRUE(adapter.ready());

    Report report = {0xAA, 0xBB};
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(platform.ReadReport(adapter.client(), report));
    const ULONGLONG waited = GetTickCount64() - start;
    // It waited for the bound (less the tick counter's granularity), and did
    // not write the caller's buffer.
    EXPECT_GE(waited + 20, kShortBoundMs);
    EXPECT_EQ(report[0], 0xAA);
    EXPECT_EQ(report[1], 0xBB);

    // The cancelled read took nothing: the next report goes to the next read.
    adapter.Deliver({0x00, 0x05});
    EXPECT_TRUE(platform.ReadReport(adapter.client(), report));
    EXPECT_EQ(report[0], 0x00);
    EXPECT_EQ(report[1], 0x05);
    const Report sent = {0x00, 0x11};
    EXPECT_TRUE(platform.WriteReport(adapter.client(), sent));
    EXPECT_EQ(adapter.Received(), std::vector<Bytes>{(Bytes{0x00, 0x11})});
}

TEST(Win32Exchange, AWriteThatIsNotTakenGivesUpAfterTheBound) {
    Win32Platform platform(kShortBoundMs);
    PipeAdapter adapter(platform, 0);
    ASSERT_TRUE(adapter.ready());
    const Report report = {0x00, 0x29};
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(platform.WriteReport(adapter.client(), report));
    EXPECT_GE(GetTickCount64() - start + 20, kShortBoundMs);
    EXPECT_TRUE(adapter.Received().empty());  // cancelled: nothing arrives later
}

TEST(Win32Exchange, ReadsAndWritesOnAVanishedDeviceFailWithoutWaitingForTheBound) {
    constexpr unsigned kLongBoundMs = 30 * 1000;
    Win32Platform platform(kLongBoundMs);
    PlatformHandle client = kNoHandle;
    {
        PipeAdapter adapter(platform);
        ASSERT_TRUE(adapter.ready());
        // A second handle to the client end outlives the server's end.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ToHandle(adapter.client()),
                                    GetCurrentProcess(), reinterpret_cast<HANDLE*>(&client), 0,
                                    FALSE, DUPLICATE_SAME_ACCESS));
    }
    Report report = {0xAA, 0xBB};
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(platform.ReadReport(client, report));
    EXPECT_FALSE(platform.WriteReport(client, report));
    EXPECT_LT(GetTickCount64() - start, kLongBoundMs / 2);
    EXPECT_EQ(report[0], 0xAA);
    EXPECT_EQ(report[1], 0xBB);
    platform.Close(client);
}

struct FetchCase {
    const char* name;
    std::vector<Bytes> first;    // delivered before the fetch
    std::vector<Bytes> in_wait;  // delivered during the wait between the reads
    std::uint8_t state;
    friend void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }
};

class Win32Fetch : public ::testing::TestWithParam<FetchCase> {};

TEST_P(Win32Fetch, ReadWaitRead) {
    const FetchCase& c = GetParam();
    Win32Platform real(kShortBoundMs);
    FakeClockPlatform platform(real);
    PipeAdapter adapter(platform);
    ASSERT_TRUE(adapter.ready());
    for (const Bytes& report : c.first) adapter.Deliver(report);
    platform.while_asleep = [&] {
        for (const Bytes& report : c.in_wait) adapter.Deliver(report);
    };
    AdapterRecord record;
    record.adapter = adapter.client();
    std::uint8_t state = 0xEE;
    EXPECT_TRUE(FetchState(record, platform, state));
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(platform.sleeps, std::vector<unsigned>{kFetchSettleMs});
    EXPECT_TRUE(adapter.Received().empty());  // a fetch sends nothing
}

INSTANTIATE_TEST_SUITE_P(
    OverAPipe, Win32Fetch,
    ::testing::Values(
        FetchCase{"SecondReportWins", {{0x00, 0x05}}, {{0x00, 0x07}}, 0x07},
        FetchCase{"NoSecondReportKeepsTheFirst", {{0x00, 0x05}}, {}, 0x05},
        FetchCase{"ReportNumberIgnored", {{0x7F, 0x05}}, {{0xFF, 0x2A}}, 0x2A},
        // Each read takes every report queued and keeps the newest.
        FetchCase{"NewestQueuedWins",
                  {{0x00, 0x01}, {0x00, 0x02}, {0x00, 0x03}},
                  {{0x00, 0x04}, {0x00, 0x05}},
                  0x05},
        FetchCase{"NothingNewKeepsTheNewestQueued", {{0x00, 0x01}, {0x00, 0x02}}, {}, 0x02}),
    [](const ::testing::TestParamInfo<FetchCase>& param) { return std::string(param.param.name); });

TEST(Win32Exchange, AFetchWithNoFirstReportFailsWithoutWaiting) {
    Win32Platform real(kShortBoundMs);
    FakeClockPlatform platform(real);
    PipeAdapter adapter(platform);
    ASSERT_TRUE(adapter.ready());
    AdapterRecord record;
    record.adapter = adapter.client();
    std::uint8_t state = 0xEE;
    EXPECT_FALSE(FetchState(record, platform, state));
    EXPECT_EQ(state, 0xEE);
    EXPECT_TRUE(platform.sleeps.empty());
}

}  // namespace
}  // namespace kovra
