// SPDX-License-Identifier: MIT
// The command and status paths allocate nothing: checked with a counting
// global allocator around calls on the real Linux backend over a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "library.h"
#include "link/hidraw_platform.h"
#include "support/scratch_dir.h"

namespace {
thread_local long allocations = 0;
}

namespace {
void* Allocate(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kovra {
namespace {

TEST(Allocation, CommandsAndStatusCallsAllocateNothing) {
    const test_support::ScratchDir dir("kovra-alloc");
    const std::string node = dir.Path("hidraw0");
    ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);

    HidrawPlatform platform(dir.path(), 50);
    Library library(platform);
    library.record().adapter = platform.Open(node.c_str());
    ASSERT_NE(library.record().adapter, kNoHandle);
    const int fd = static_cast<int>(library.record().adapter);

    const long before = allocations;
    bool ok = true;
    for (int i = 0; i < 100; ++i) {
        ok = library.RAMAssert() && ok;
        ok = library.SetAll(1, 2, 1, 2, 3) && ok;
        ok = library.AllDirDeassert() && ok;
    }
    unsigned char drain[1024];
    while (read(fd, drain, sizeof drain) == sizeof drain) {
    }
    const unsigned char reports[2] = {0x3A, 0x3A};  // one data byte per report
    ok = write(fd, reports, 1) == 1 && ok;
    std::int32_t out[5];
    ok = library.Status(&out[0], &out[1], &out[2], &out[3], &out[4]) && ok;
    ok = library.RAPStatus(&out[1]) == false && ok;  // no report waiting: the bound ends it
    const long during = allocations - before;

    EXPECT_TRUE(ok);
    EXPECT_EQ(during, 0);
    EXPECT_EQ(out[4], 4);
    library.Close();
}

}  // namespace
}  // namespace kovra
