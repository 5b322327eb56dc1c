// SPDX-License-Identifier: MIT
// The kovra tool's adapter lock, as two commands would take it: the second is
// refused at once, and the lock is free again once the first lets go. Runs
// on Linux and, from the Windows builds, under Wine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "os.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/files.h"
#include "support/scratch_dir.h"
#endif

namespace kovra::tool {
namespace {

// Takes a lock on a thread of its own and reports whether it was held: a
// Windows mutex can be taken again by the thread that holds it.
bool TakenElsewhere(std::string& refusal) {
    bool held = false;
    std::thread other([&] {
        AdapterLock lock;
        held = lock.Held();
        refusal = lock.Refusal();
    });
    other.join();
    return held;
}

#ifdef _WIN32
std::string Pid() { return ""; }  // a mutex does not name its holder
#else
std::string Pid() { return " (pid " + std::to_string(getpid()) + ")"; }

// Every lock of a test in a fresh folder of its own, through KOVRA_LOCK_DIR.
class LockFolder : public ::testing::Test {
protected:
    void SetUp() override { setenv("KOVRA_LOCK_DIR", folder_.path().c_str(), 1); }
    void TearDown() override { unsetenv("KOVRA_LOCK_DIR"); }
    test_support::ScratchDir folder_{"kovra-lock-test"};
};
#endif

#ifdef _WIN32
using AdapterLockTest = ::testing::Test;
#else
using AdapterLockTest = LockFolder;
#endif

TEST_F(AdapterLockTest, ASecondTakerIsRefusedAtOnceUntilTheFirstLetsGo) {
    auto first = std::make_unique<AdapterLock>();
    ASSERT_TRUE(first->Held()) << first->Refusal();
    EXPECT_TRUE(first->Refusal().empty());

    std::string refusal;
    EXPECT_FALSE(TakenElsewhere(refusal));
    EXPECT_EQ(refusal, "the adapter is in use by another kovra process" + Pid());

    first.reset();
    EXPECT_TRUE(TakenElsewhere(refusal)) << refusal;
    AdapterLock again;
    EXPECT_TRUE(again.Held()) << again.Refusal();
}

#ifndef _WIN32
// The lock folder may be shared by every user: a symbolic link or a FIFO in
// the lock file's place is neither followed nor opened, and nothing is
// written through it.
TEST_F(LockFolder, RefusesALockFileThatIsASymbolicLinkOrAFifo) {
    const std::string lock_file = folder_.Path("kovra.lock");
    const std::string target = folder_.Path("target");
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(symlink(target.c_str(), lock_file.c_str()), 0);
    AdapterLock through_link;
    EXPECT_FALSE(through_link.Held());
    EXPECT_EQ(through_link.Refusal().rfind("cannot open the lock file " + lock_file + " (", 0), 0)
        << through_link.Refusal();
    EXPECT_EQ(test_support::ReadWholeFile(target), "keep\n");

    ASSERT_EQ(unlink(lock_file.c_str()), 0);
    ASSERT_EQ(mkfifo(lock_file.c_str(), 0644), 0);
    AdapterLock on_fifo;  // returns at once: the open does not wait for a writer
    EXPECT_FALSE(on_fifo.Held());
}

TEST_F(LockFolder, SaysWhereNoLockFileCanBeMade) {
    const std::string missing = folder_.Path("missing");
    setenv("KOVRA_LOCK_DIR", missing.c_str(), 1);
    AdapterLock lock;
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(lock.Refusal(), "cannot open the lock file " + missing +
                                  "/kovra.lock (No such file or directory); set KOVRA_LOCK_DIR "
                                  "to a folder where kovra may make it");
}
#endif

}  // namespace
}  // namespace kovra::tool
