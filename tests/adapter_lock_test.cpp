// SPDX-License-Identifier: MIT
// The kovra tool's claim on the adapter, as two processes would take it: a
// second kovra process, or the tool while a host has the adapter, is refused
// at once and told who has it; the claim is free again once the other lets
// go. Runs on Linux (flock on a file, held by other processes) and, from the
// Windows builds, under Wine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kovra/os.h"

#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/scratch_dir.h"
#endif

namespace kovra::tool {
namespace {

#ifndef _WIN32
// A file in a fresh folder standing for the adapter's node: flock works on
// it as on a hidraw node.
class AdapterClaimTest : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(node_) << ""; }
    int OpenNode() const { return open(node_.c_str(), O_RDWR | O_CLOEXEC); }

    // Another process that opens the node and locks it (LOCK_SH as a host's
    // library does, LOCK_EX as a kovra process does) until Release.
    pid_t Hold(int operation) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            const int fd = OpenNode();
            const bool locked = fd >= 0 && flock(fd, operation | LOCK_NB) == 0;
            (void)!write(ready[1], locked ? "y" : "n", 1);
            pause();
            _exit(0);
        }
        char answer = 'n';
        (void)!read(ready[0], &answer, 1);
        close(ready[0]);
        close(ready[1]);
        EXPECT_EQ(answer, 'y');
        holders_.push_back(child);
        return child;
    }
    void Release() {
        for (const pid_t child : holders_) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        holders_.clear();
    }
    void TearDown() override { Release(); }

    test_support::ScratchDir folder_{"kovra-claim-test"};
    std::string node_ = folder_.Path("hidraw0");
    std::vector<pid_t> holders_;
};

TEST_F(AdapterClaimTest, ARefusalNamesTheHolderAndTheClaimIsFreeOnceItLetsGo) {
    struct Case {
        const char* holder;
        int operation;         // 0: nobody else holds the node
        bool own_shared_lock;  // this descriptor holds a shared lock first
        std::string refusal;   // after "the adapter is in use by another "; empty: claimed
    };
    const Case cases[] = {
        {"nobody", 0, false, ""},
        {"nobody, over the library's own shared lock", 0, true, ""},
        {"a host", LOCK_SH, false, "program"},
        {"a host, beside this process's shared lock", LOCK_SH, true, "program"},
        {"a kovra process", LOCK_EX, false, "kovra process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        const pid_t holder = c.operation != 0 ? Hold(c.operation) : 0;
        const int fd = OpenNode();
        ASSERT_GE(fd, 0);
        if (c.own_shared_lock) {
            ASSERT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);
        }
        {
            AdapterClaim claim;
            const bool taken = claim.Take(fd);
            EXPECT_EQ(taken, c.refusal.empty());
            const std::string want = c.refusal.empty()
                                         ? ""
                                         : "the adapter is in use by another " + c.refusal +
                                               " (pid " + std::to_string(holder) + ")";
            EXPECT_EQ(claim.Refusal(), want);
            if (taken) {
                // Held exclusively: a host's shared lock and a second claim
                // from another descriptor are refused.
                const int other = OpenNode();
                EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0);
                AdapterClaim second;
                EXPECT_FALSE(second.Take(other));
                EXPECT_EQ(second.Refusal().rfind("the adapter is in use by another ", 0), 0u)
                    << second.Refusal();
                close(other);
            }
        }
        close(fd);
        Release();
        const int again = OpenNode();
        AdapterClaim claim;
        EXPECT_TRUE(claim.Take(again)) << claim.Refusal();
        close(again);
    }
}
#else
// The claim is one semaphore for the machine: a second claim is refused at
// once until the first is gone. A process that shows the library's mark of a
// bound adapter refuses the claim, and is named.
TEST(AdapterClaimTest, ARefusalNamesTheHolderAndTheClaimIsFreeOnceItLetsGo) {
    auto first = std::make_unique<AdapterClaim>();
    ASSERT_TRUE(first->Take(0)) << first->Refusal();
    EXPECT_TRUE(first->Take(0)) << "taken again by its holder";
    AdapterClaim second;
    EXPECT_FALSE(second.Take(0));
    EXPECT_EQ(second.Refusal().rfind("the adapter is in use by another kovra process", 0), 0u)
        << second.Refusal();
    first.reset();
    AdapterClaim third;
    ASSERT_TRUE(third.Take(0)) << third.Refusal();

    // The mark of another process: any process but this one will do.
    const HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(processes, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    DWORD other = 0;
    for (BOOL more = Process32First(processes, &entry); more && other == 0;
         more = Process32Next(processes, &entry)) {
        if (entry.th32ProcessID != GetCurrentProcessId()) other = entry.th32ProcessID;
    }
    CloseHandle(processes);
    ASSERT_NE(other, 0u);
    char name[64];
    std::snprintf(name, sizeof name, "Global\\kovra-host-%lu", static_cast<unsigned long>(other));
    const HANDLE mark = CreateEventA(nullptr, TRUE, FALSE, name);
    ASSERT_NE(mark, nullptr);
    EXPECT_FALSE(third.Take(0));
    EXPECT_EQ(third.Refusal(),
              "the adapter is in use by another program (pid " + std::to_string(other) + ")");
    CloseHandle(mark);
    EXPECT_TRUE(third.Take(0)) << third.Refusal();
}
#endif

}  // namespace
}  // namespace kovra::tool
