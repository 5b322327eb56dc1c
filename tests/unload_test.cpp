// SPDX-License-Identifier: MIT
// The built libkovra.so, loaded and unloaded as a host does, with an emulated
// adapter in a private /dev: unloading releases the adapter's descriptor and
// sends nothing, and loading again starts from a clean state.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "emulated_hidraw/emulated_hidraw.h"
#include "kovra.h"

namespace {

using kovra::emulated::Bytes;
using kovra::emulated::EmulatedHidraw;
using kovra::emulated::OpenDescriptors;

struct Loaded {
    void* lib = dlopen(KOVRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Loaded() { Unload(); }
    void Unload() {
        if (lib != nullptr) dlclose(lib);
        lib = nullptr;
    }
    unsigned char Call(const char* name) {
        return reinterpret_cast<unsigned char (*)()>(dlsym(lib, name))();
    }
};

TEST(Unload, ReleasesTheAdapterSendsNothingAndALoadStartsAfresh) {
    if (const char* why = kovra::emulated::SkipReason()) GTEST_SKIP() << why;
    EmulatedHidraw hidraw;
    kovra::emulated::NodeOptions streaming;
    streaming.report_interval = std::chrono::milliseconds(2);
    const int node = hidraw.AddNode(streaming);
    // The library looks in /dev: give this process a /dev of its own that
    // holds the emulated adapter.
    ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755"), 0);
    ASSERT_EQ(symlink(hidraw.Path(node).c_str(), "/dev/hidraw0"), 0);

    const int before = OpenDescriptors();
    {
        Loaded first;
        ASSERT_NE(first.lib, nullptr) << dlerror();
        EXPECT_EQ(first.Call("KOVRA_Open"), 1);
        EXPECT_EQ(first.Call("KOVRA_RAMAssert"), 1);
        EXPECT_EQ(OpenDescriptors(), before + 1);
        first.Unload();
        EXPECT_EQ(OpenDescriptors(), before);
    }
    EXPECT_EQ(hidraw.Activity(node).writes, std::vector<Bytes>{(Bytes{0x00, 0x01})});

    {
        Loaded second;
        ASSERT_NE(second.lib, nullptr) << dlerror();
        EXPECT_EQ(second.Call("KOVRA_DecPAssert"), 0);  // nothing bound after a fresh load
        EXPECT_EQ(second.Call("KOVRA_Open"), 1);        // loads the adapter's 0x01
        EXPECT_EQ(second.Call("KOVRA_LEDOn"), 1);
        reinterpret_cast<void (*)()>(dlsym(second.lib, "KOVRA_Close"))();
        EXPECT_EQ(OpenDescriptors(), before);
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(hidraw.Activity(node).writes,
              (std::vector<Bytes>{Bytes{0x00, 0x01}, Bytes{0x00, 0x21}}));
    umount2("/dev", MNT_DETACH);
}

}  // namespace

int main(int argc, char** argv) {
    kovra::emulated::PrepareTestProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
