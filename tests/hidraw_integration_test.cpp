// SPDX-License-Identifier: MIT
// The Linux backend, unmodified, through its real open, ioctl, poll, read,
// write and close, against emulated hidraw nodes that this process serves
// from a FUSE file system: the cases that every rig shares
// (support/hidraw_cases.h), and the ones that only emulated nodes can show
// (faults injected into listing, reads and opens, the process's heap).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulated_hidraw/emulated_adapter.h"
#include "emulated_hidraw/emulated_hidraw.h"
#include "library.h"
#include "link/hidraw_platform.h"
#include "support/adapter_ids.h"
#include "support/fake_clock_platform.h"
#include "support/hidraw_cases.h"
#include "support/run_tool.h"
#include "support/status_codes.h"

namespace kovra {
namespace {

using emulated::Bytes;
using emulated::EmulatedAdapter;
using emulated::EmulatedHidraw;
using emulated::OpenDescriptors;
using emulated::NodeOptions;

using test_support::Codes;
using test_support::kProduct;
using test_support::kVendor;
using test_support::ReadStatus;

// An adapter that streams its state, as its interrupt endpoint gives it.
NodeOptions Adapter(std::uint8_t state = 0,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(2)) {
    NodeOptions options;
    options.state = state;
    options.report_interval = interval;
    return options;
}

NodeOptions Device(std::uint16_t vendor, std::uint16_t product) {
    NodeOptions options;
    options.vendor = vendor;
    options.product = product;
    return options;
}

class LinuxBackend : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = emulated::SkipReason()) GTEST_SKIP() << why;
        hidraw_ = std::make_unique<EmulatedHidraw>();
    }

    EmulatedHidraw& hidraw() { return *hidraw_; }
    std::vector<Bytes> Writes(int node) { return hidraw_->Activity(node).writes; }

private:
    std::unique_ptr<EmulatedHidraw> hidraw_;
};

// The shared cases' rig: emulated nodes for the adapter and all around it.
class EmulatedRig : public hidraw_cases::HidrawRig {
public:
    std::unique_ptr<vm::TestAdapter> Adapter(const vm::DeviceOptions& options) override {
        return std::make_unique<EmulatedAdapter>(hidraw_, options);
    }
    std::unique_ptr<vm::TestAdapter> Device(const vm::DeviceOptions& options) override {
        return std::make_unique<EmulatedAdapter>(hidraw_, options);
    }
    std::unique_ptr<vm::TestAdapter> Keyboard() override {
        return Device(hidraw_cases::OtherDevice(0x046D, 0xC077));
    }
    std::unique_ptr<HidPlatform> Backend(std::optional<int> read_bound_ms) override {
        return std::make_unique<HidrawPlatform>(
            hidraw_.directory(), read_bound_ms.value_or(HidrawPlatform::kDefaultIoBoundMs));
    }
    bool Renumbers() const override { return false; }
    std::unique_ptr<vm::TestAdapter> RefusingDevice(const vm::DeviceOptions& options) override {
        return std::make_unique<EmulatedAdapter>(hidraw_, options, true);
    }
    int OpenCloseCycles() const override { return 1000; }

private:
    EmulatedHidraw hidraw_;
};

const hidraw_cases::RigParam kEmulatedRig{
    "Emulated", emulated::SkipReason,
    []() -> std::unique_ptr<hidraw_cases::HidrawRig> { return std::make_unique<EmulatedRig>(); }};

}  // namespace

namespace hidraw_cases {
KOVRA_HIDRAW_CASES_ON(LinuxBackend, ::testing::Values(kEmulatedRig));
}  // namespace hidraw_cases

namespace {

TEST_F(LinuxBackend, AnAdapterThatStopsSendingFailsStatusCallsAfterTheReadBound) {
    // Two reports 100 ms apart, both taken by the fetch of KOVRA_Open (its
    // first read waits for the first), then silence.
    NodeOptions fading = Adapter(0x00, std::chrono::milliseconds(100));
    fading.sending = false;
    const int adapter = hidraw().AddNode(fading);
    hidraw().Script(adapter, {0x01, 0x01});
    // A read bound ten times the reports' spacing and more, so that the
    // fetch at open takes both on a loaded machine and under valgrind.
    HidrawPlatform platform(hidraw().directory(), 3000);
    Library library(platform);
    ASSERT_TRUE(library.Open());
    EXPECT_EQ(library.record().shadow, 0x01);

    Codes codes;
    EXPECT_FALSE(ReadStatus(library, codes));
    std::int32_t led = 7;
    EXPECT_FALSE(library.LEDStatus(&led));
    EXPECT_EQ(codes, Codes{});
    EXPECT_EQ(led, 7);

    // Still usable: commands go out, and status calls work once it sends again.
    EXPECT_EQ(library.record().shadow, 0x01);
    ASSERT_TRUE(library.LEDOn());
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x21}}));
    hidraw().SetState(adapter, 0x21);
    hidraw().SetSending(adapter, true);
    ASSERT_TRUE(library.LEDStatus(&led));
    EXPECT_EQ(led, 3);
}

TEST_F(LinuxBackend, ANodeThatRefusesReadAndWriteAccessIsPassedOver) {
    const int adapter = hidraw().AddNode(Adapter(0x01));
    NodeOptions refusing = Adapter(0x02);
    refusing.refuse_open = true;
    const int refuser = hidraw().AddNode(refusing);
    HidrawPlatform platform(hidraw().directory());
    Library library(platform);

    ASSERT_TRUE(library.Open());
    EXPECT_EQ(hidraw().Activity(refuser).refused_opens, 1);
    EXPECT_EQ(library.record().shadow, 0x01);
    ASSERT_TRUE(library.RAPAssert());
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x03}}));

    // With the refusing one alone, nothing is bound.
    library.Close();
    hidraw().Unplug(adapter);
    EXPECT_FALSE(library.Open());
}

// A folder that cannot be listed to its end (readdir fails part-way: EIO, or
// EOVERFLOW on 32-bit builds without 64-bit offsets) is an error, not a
// shorter folder: the set is not made, Open opens nothing and returns 0, even
// with the adapter among the entries listed before the failure. An adapter
// bound before stays bound, as after any Open that finds none.
TEST_F(LinuxBackend, AListingThatFailsPartWayFailsTheOpenAndOpensNothing) {
    hidraw().AddNode(Device(0x046D, 0xC077));
    const int adapter = hidraw().AddNode(Adapter(0x21));  // listed first: newest first
    HidrawPlatform platform(hidraw().directory());
    Library library(platform);
    struct Row {
        int error;
        int nodes_listed;
    };
    for (const Row row : {Row{EIO, 0}, Row{EIO, 1}, Row{EOVERFLOW, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << "errno " << row.error << " after " << row.nodes_listed << " node(s)");
        hidraw().FailListing(row.error, row.nodes_listed);
        const int opens = hidraw().Activity(adapter).opens;
        EXPECT_FALSE(library.Open());
        EXPECT_EQ(library.record().interfaces, kNoHandle);
        EXPECT_EQ(hidraw().Activity(adapter).opens, opens);
        EXPECT_FALSE(library.RAMAssert());
    }
    EXPECT_TRUE(Writes(adapter).empty());

    hidraw().FailListing(0);
    ASSERT_TRUE(library.Open());
    hidraw().FailListing(EIO, 2);
    EXPECT_FALSE(library.Open());
    ASSERT_TRUE(library.RAPAssert());  // still bound from the Open before
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x23}}));
}

NodeOptions Streaming(int every_ms) { return Adapter(0x00, std::chrono::milliseconds(every_ms)); }

NodeOptions Answering() {
    NodeOptions options = Adapter(0x00, std::chrono::milliseconds(0));
    options.answers_writes = true;
    return options;
}

NodeOptions Silent() {
    NodeOptions options = Adapter(0x00, std::chrono::milliseconds(0));
    options.sending = false;
    return options;
}

// mallinfo2 came with glibc 2.33; before it, mallinfo's int fields.
#if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)
std::size_t HeapInUse() { return mallinfo2().uordblks; }
#else
std::size_t HeapInUse() { return static_cast<std::size_t>(mallinfo().uordblks); }
#endif

TEST_F(LinuxBackend, AThousandStatusCallsOnAStreamingAdapterKeepDescriptorsAndHeapFlat) {
    const int adapter = hidraw().AddNode(Streaming(1));
    // No wait between the two reads of a fetch, so that a thousand calls
    // take little time.
    HidrawPlatform hidraw_platform(hidraw().directory());
    test_support::FakeClockPlatform platform(hidraw_platform);
    Library library(platform);
    ASSERT_TRUE(library.Open());
    Codes codes;
    for (int call = 0; call < 10; ++call) ASSERT_TRUE(ReadStatus(library, codes));
    platform.sleeps.reserve(2000);  // its record of the waits is no heap of the library's
    const int descriptors = OpenDescriptors();
    const std::size_t heap = HeapInUse();

    int answered = 0;
    for (int call = 0; call < 1000; ++call) {
        hidraw().SetState(adapter, static_cast<std::uint8_t>(call & 0x3F));
        answered += ReadStatus(library, codes);
    }
    EXPECT_EQ(answered, 1000);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // The fixture's server thread shares the heap: allow it a few blocks of
    // its own queues, far less than one byte per call would add up to.
    EXPECT_LE(HeapInUse(), heap + 512);
    EXPECT_EQ(hidraw().Activity(adapter).opens, 1);
}

// Another reader of the same open file (a forked child, a second thread)
// takes the report that poll said was there. The read after the poll must
// not block: the wait goes on within what is left of the bound, and the
// call fails when nothing more comes.
TEST_F(LinuxBackend, AReportTakenBetweenPollAndReadLeavesTheReadBounded) {
    const int adapter = hidraw().AddNode(Silent());
    HidrawPlatform platform(hidraw().directory(), 300);
    Library library(platform);
    ASSERT_TRUE(library.Open());
    hidraw().TakeAfterPoll(adapter);

    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    std::thread device([&] {
        // The report comes while the status call polls; the other reader
        // takes it. Should the call block in read, a second report, long
        // after the bound, frees it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hidraw().Script(adapter, {0x01});
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return returned; })) {
            hidraw().Script(adapter, {0x02});
        }
    });
    Codes codes;
    const bool answered = ReadStatus(library, codes);
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    }
    changed.notify_all();
    device.join();

    EXPECT_EQ(hidraw().Activity(adapter).reports_taken, 1);
    EXPECT_FALSE(answered) << "the read waited for a report after the bound";
    EXPECT_EQ(codes, Codes{});
}

// What a call did in a process under a storm of signals.
struct StormOutcome {
    bool status = false;
    long long status_ms = -1;
    bool command = false;
    long long command_ms = -1;
};

void IgnoreSignal(int) {}

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// In a child process: opens the library (default bound, 1000 ms), then, while
// a timer interrupts its only thread every 20 us with a signal whose handler
// does not restart calls, times a status call and a command. (Every 5 us left
// this machine's processes no time to run at all.) The child is
// killed after 60 s, with the outcome left at its defaults.
StormOutcome UnderSignalStorm(const std::string& directory) {
    int results[2];
    if (pipe(results) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        HidrawPlatform platform(directory);
        Library library(platform);
        if (!library.Open()) _exit(2);
        struct sigaction action {};
        action.sa_handler = IgnoreSignal;  // no SA_RESTART: blocked calls fail with EINTR
        sigaction(SIGUSR1, &action, nullptr);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGUSR1;
        event._sigev_un._tid = static_cast<pid_t>(gettid());
        timer_t timer;
        if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) _exit(3);
        const itimerspec every{{0, 20000}, {0, 20000}};
        timer_settime(timer, 0, &every, nullptr);
        StormOutcome outcome;
        auto start = std::chrono::steady_clock::now();
        std::int32_t led = 0;
        outcome.status = library.LEDStatus(&led);
        outcome.status_ms = MsSince(start);
        start = std::chrono::steady_clock::now();
        outcome.command = library.RAPAssert();
        outcome.command_ms = MsSince(start);
        const itimerspec stop{};
        timer_settime(timer, 0, &stop, nullptr);
        (void)!write(results[1], &outcome, sizeof outcome);
        _exit(0);
    }
    close(results[1]);
    StormOutcome outcome;
    pollfd ready{results[0], POLLIN, 0};
    if (child > 0 && poll(&ready, 1, 60000) == 1) {
        (void)!read(results[0], &outcome, sizeof outcome);
    }
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    close(results[0]);
    return outcome;
}

// Under a storm of signals every call keeps to its bound: it retries an
// interrupted system call only while its deadline has not passed. A node
// whose reads and writes are cut short every time fails them at the bound
// (1000 ms), and never hangs: each call ends within ten times its bound,
// which a call that started its wait again after each signal would miss,
// and a loaded machine would not.
struct StormCase {
    const char* name;
    bool interrupted;  // every read and write of the node fails with EINTR
    bool answered;     // the status call and the command succeed
    friend void PrintTo(const StormCase& c, std::ostream* out) { *out << c.name; }
};

class SignalStorm : public LinuxBackend, public ::testing::WithParamInterface<StormCase> {};

TEST_P(SignalStorm, KeepsEachCallWithinItsBound) {
    const StormCase& c = GetParam();
    const int adapter = hidraw().AddNode(Adapter(0x00));
    hidraw().SetInterrupted(adapter, c.interrupted);
    const StormOutcome outcome = UnderSignalStorm(hidraw().directory());
    ASSERT_GE(outcome.status_ms, 0) << "the status call did not end within 60 s";
    EXPECT_EQ(outcome.status, c.answered);
    EXPECT_EQ(outcome.command, c.answered);
    // A status call is a read, a 300 ms wait and a read; a failed read ends it.
    EXPECT_LT(outcome.status_ms, 10 * (c.answered ? 1300 : 1000));
    EXPECT_LT(outcome.command_ms, 10 * 1000);
    if (c.answered) {
        EXPECT_GE(outcome.status_ms, 300);
    }
}

INSTANTIATE_TEST_SUITE_P(LinuxBackend, SignalStorm,
                         ::testing::Values(StormCase{"StreamingAdapter", false, true},
                                           StormCase{"CallsAlwaysInterrupted", true, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// This process's flock locks on a file, as /proc/locks lists them.
struct FlockHolder {
    pid_t pid;
    bool exclusive;
};

std::vector<FlockHolder> FlockHolders(const std::string& path) {
    struct stat node {};
    std::vector<FlockHolder> holders;
    if (stat(path.c_str(), &node) != 0) return holders;
    FILE* locks = std::fopen("/proc/locks", "r");
    if (locks == nullptr) return holders;
    char line[256];
    while (std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16], advisory[16], mode[16];
        long pid;
        unsigned major, minor;
        unsigned long long inode;
        if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, advisory, mode, &pid,
                        &major, &minor, &inode) != 7) {
            continue;
        }
        // This process's locks: tests in other processes serve nodes of their
        // own, and are not this test's concern.
        if (std::string(kind) == "FLOCK" && makedev(major, minor) == node.st_dev &&
            inode == node.st_ino && pid == getpid()) {
            holders.push_back({static_cast<pid_t>(pid), std::string(mode) == "WRITE"});
        }
    }
    std::fclose(locks);
    return holders;
}

// A bound adapter carries a shared flock lock of its host, so that the kovra
// tool sees that a host has it; it goes with the descriptor at Close and at
// unload. The lock never refuses a host: a second host shares it, and a host
// binds and drives the adapter while another file holds it exclusively.
TEST_F(LinuxBackend, ABoundAdapterCarriesASharedLockThatNeverRefusesAHost) {
    const int adapter = hidraw().AddNode(Answering());
    const std::string node = hidraw().Path(adapter);
    HidrawPlatform platform(hidraw().directory(), 100);
    {
        Library host(platform);
        ASSERT_TRUE(host.Open());
        std::vector<FlockHolder> holders = FlockHolders(node);
        ASSERT_EQ(holders.size(), 1u);
        EXPECT_EQ(holders[0].pid, getpid());
        EXPECT_FALSE(holders[0].exclusive);

        Library second(platform);
        ASSERT_TRUE(second.Open());
        EXPECT_EQ(FlockHolders(node).size(), 2u);
        second.Close();
        EXPECT_EQ(FlockHolders(node).size(), 1u);
    }  // unload
    EXPECT_TRUE(FlockHolders(node).empty());

    const int other = open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    Library host(platform);
    EXPECT_TRUE(host.Open());
    EXPECT_TRUE(host.RAPAssert());
    EXPECT_EQ(Writes(adapter).back(), (Bytes{0x00, 0x02}));
    std::vector<FlockHolder> holders = FlockHolders(node);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_TRUE(holders[0].exclusive);
    close(other);
}

// The tool's list runs the library's own scan over the real backend: each
// node with its IDs, the adapters marked and the last one named as bound,
// and nothing sent to or read from any of them.
TEST_F(LinuxBackend, ToolListShowsEachNodeAndMarksTheAdapterThatOpenBinds) {
    hidraw().AddNode(Device(0x046D, 0xC52B));
    hidraw().AddNode(Adapter());
    NodeOptions refusing = Adapter();
    refusing.refuse_open = true;
    hidraw().AddNode(refusing);
    hidraw().AddNode(Adapter());
    std::string out;
    EXPECT_EQ(test::RunTool(hidraw().directory(), "list", test::ToolStream::kOut, out), 0);
    const std::string& d = hidraw().directory();
    EXPECT_EQ(out, "0   " + d + "/hidraw0  046d:c52b\n" + "1   " + d +
                       "/hidraw1  134a:9020  adapter\n" + "2   " + d +
                       "/hidraw2  (could not be opened)\n" + "3   " + d +
                       "/hidraw3  134a:9020  adapter, the one KOVRA_Open binds "
                       "(the last found)\n");
    for (int node = 0; node < 4; ++node) {
        EXPECT_TRUE(Writes(node).empty()) << node;
        EXPECT_EQ(hidraw().Activity(node).reports_read, 0) << node;
    }

    // Without an adapter among them: exit status 1.
    hidraw().Unplug(1);
    hidraw().Unplug(3);
    EXPECT_EQ(test::RunTool(hidraw().directory(), "list", test::ToolStream::kOut, out), 1);
    EXPECT_EQ(out, "0   " + d + "/hidraw0  046d:c52b\n" + "1   " + d +
                       "/hidraw2  (could not be opened)\n");
}

}  // namespace
}  // namespace kovra

int main(int argc, char** argv) {
    // Before any thread starts: unshare refuses a process with threads.
    kovra::emulated::PrepareTestProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
