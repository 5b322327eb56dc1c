// SPDX-License-Identifier: MIT
// The built shared library as a host loads it: dlopen, every exported
// function by name, and nothing exported besides.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "kovra.h"
#include "support/export_list.h"

namespace {

struct Handle {
    void* lib = dlopen(KOVRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Handle() {
        if (lib != nullptr) dlclose(lib);
    }
    template <typename F>
    F Get(const char* name) {
        return reinterpret_cast<F>(dlsym(lib, name));
    }
};

// The defined function symbols of the library file's dynamic symbol table.
std::set<std::string> ExportedFunctions(const std::string& path) {
    std::set<std::string> names;
    const std::string file = kovra::test_support::ReadWholeFile(path);
    if (file.size() < sizeof(ElfW(Ehdr))) return names;
    const auto* base = reinterpret_cast<const unsigned char*>(file.data());
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(base);
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(base + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(base + sections[i].sh_offset);
        const char* strings =
            reinterpret_cast<const char*>(base + sections[sections[i].sh_link].sh_offset);
        for (std::size_t n = 0; n < sections[i].sh_size / sizeof(ElfW(Sym)); ++n) {
            if (symbols[n].st_shndx != SHN_UNDEF && ELF64_ST_TYPE(symbols[n].st_info) == STT_FUNC) {
                names.insert(strings + symbols[n].st_name);
            }
        }
    }
    return names;
}

TEST(SharedLibrary, ExportsTheTwentyThreeFunctionsAndNothingElse) {
    Handle h;
    ASSERT_NE(h.lib, nullptr) << dlerror();
    std::set<std::string> expected;
    for (const auto& e : kovra::test_support::DefExports(KOVRA_DEF_PATH)) {
        expected.insert(e.first);
        EXPECT_NE(h.Get<void*>(e.first.c_str()), nullptr) << e.first;
    }
    ASSERT_EQ(expected.size(), 23u);
    EXPECT_EQ(ExportedFunctions(KOVRA_LIBRARY_PATH), expected);
}

TEST(SharedLibrary, WithNoAdapterCallsFailAndWriteNothing) {
    Handle h;
    ASSERT_NE(h.lib, nullptr) << dlerror();
    // No adapter can be found: the default device directory is consulted, and
    // this machine has no adapter (or no hidraw nodes at all).
    EXPECT_EQ(h.Get<decltype(&KOVRA_Open)>("KOVRA_Open")(), 0);
    EXPECT_EQ(h.Get<decltype(&KOVRA_RAMAssert)>("KOVRA_RAMAssert")(), 0);
    EXPECT_EQ(h.Get<decltype(&KOVRA_SetAll)>("KOVRA_SetAll")(2, 2, 2, 2, 4), 0);
    std::int32_t out[5] = {7, 7, 7, 7, 7};
    EXPECT_EQ(
        h.Get<decltype(&KOVRA_Status)>("KOVRA_Status")(&out[0], &out[1], &out[2], &out[3], &out[4]),
        0);
    EXPECT_EQ(h.Get<decltype(&KOVRA_LEDStatus)>("KOVRA_LEDStatus")(&out[4]), 0);
    for (std::int32_t v : out) EXPECT_EQ(v, 7);
    h.Get<decltype(&KOVRA_Close)>("KOVRA_Close")();
    h.Get<decltype(&KOVRA_Close)>("KOVRA_Close")();
}

}  // namespace
