// SPDX-License-Identifier: MIT
// The built DLL as a host loads it: LoadLibrary, every function by name and
// by ordinal, calls through the header's function types (__stdcall on i686),
// the behaviour with no adapter present, and unloading.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "heap_usage.h"
#include "kovra.h"
#include "support/export_list.h"

#if defined(__i386__)
// Calls fn with count 32-bit arguments pushed right to left, as a __stdcall
// or a cdecl caller does, and stores in moved how far the stack pointer is
// from where it was before the arguments were pushed: 0 when the callee
// removed them, as __stdcall requires; -4 * count when it left them for the
// caller, as cdecl does. Returns the 8-bit result.
extern "C" std::uint32_t kovra_test_measured_call(void* fn, const std::uint32_t* args,
                                                  std::uint32_t count, std::int32_t* moved);
asm(R"(
    .text
    .globl _kovra_test_measured_call
_kovra_test_measured_call:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    movl  %esp, %ebx
    movl  12(%ebp), %esi
    movl  16(%ebp), %ecx
1:  testl %ecx, %ecx
    jz    2f
    decl  %ecx
    pushl (%esi,%ecx,4)
    jmp   1b
2:  call  *8(%ebp)
    movl  %esp, %ecx
    subl  %ebx, %ecx
    movl  20(%ebp), %edx
    movl  %ecx, (%edx)
    movl  %ebx, %esp
    movzbl %al, %eax
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");
#endif

namespace kovra::test_support {
namespace {

class Dll {
public:
    Dll() : module_(LoadLibraryA(KOVRA_DLL_PATH)) {}
    ~Dll() { Free(); }
    Dll(const Dll&) = delete;
    Dll& operator=(const Dll&) = delete;

    HMODULE module() const { return module_; }
    bool Free() {
        const bool freed = module_ != nullptr && FreeLibrary(module_);
        module_ = nullptr;
        return freed;
    }
    void* ByName(const std::string& name) const {
        return reinterpret_cast<void*>(GetProcAddress(module_, name.c_str()));
    }
    void* ByOrdinal(int ordinal) const {
        return reinterpret_cast<void*>(
            GetProcAddress(module_, MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
    }
    template <typename F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(ByName(name));
    }

private:
    HMODULE module_;
};

// The functions that take no argument and return a result: Open and the
// commands that change the shadow and send it.
const char* const kNoArgumentCommands[] = {
    "KOVRA_Reset",        "KOVRA_RAMAssert",      "KOVRA_RAMDeassert",  "KOVRA_RAPAssert",
    "KOVRA_RAPDeassert",  "KOVRA_DecMAssert",     "KOVRA_DecMDeassert", "KOVRA_DecPAssert",
    "KOVRA_DecPDeassert", "KOVRA_AllDirDeassert", "KOVRA_LEDOn",        "KOVRA_LEDOff",
    "KOVRA_LEDRed",       "KOVRA_LEDGreen"};
const char* const kSingleStatus[] = {"KOVRA_RAMStatus", "KOVRA_RAPStatus", "KOVRA_DecMStatus",
                                     "KOVRA_DecPStatus", "KOVRA_LEDStatus"};

TEST(Dll, EveryFunctionIsFoundByNameAndByItsOrdinalAtTheSameAddress) {
    Dll dll;
    ASSERT_NE(dll.module(), nullptr) << GetLastError();
    const auto exports = DefExports(KOVRA_DEF_PATH);
    ASSERT_EQ(exports.size(), 23u);
    for (const auto& [name, ordinal] : exports) {
        void* by_name = dll.ByName(name);
        EXPECT_NE(by_name, nullptr) << name;
        EXPECT_EQ(dll.ByOrdinal(ordinal), by_name) << name << " @" << ordinal;
    }
    EXPECT_EQ(dll.ByOrdinal(24), nullptr);
    EXPECT_EQ(dll.ByName("DllMain"), nullptr);
    EXPECT_EQ(dll.ByName("_KOVRA_Open@0"), nullptr);
}

TEST(Dll, CarriesTheProjectsVersion) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(KOVRA_DLL_PATH, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(KOVRA_DLL_PATH, 0, size, info.data()));
    void* text = nullptr;
    UINT length = 0;
    ASSERT_TRUE(
        VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\FileVersion", &text, &length));
    EXPECT_STREQ(static_cast<const char*>(text), KOVRA_VERSION);
    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, KOVRA_VERSION);
}

TEST(Dll, WithNoAdapterPresentEveryCallFailsAndWritesNothing) {
    Dll dll;
    ASSERT_NE(dll.module(), nullptr) << GetLastError();
    // Wine's own mouse and keyboard are the only HID devices here.
    EXPECT_EQ(dll.Get<decltype(&KOVRA_Open)>("KOVRA_Open")(), 0);
    for (const char* name : kNoArgumentCommands) {
        EXPECT_EQ(dll.Get<decltype(&KOVRA_Reset)>(name)(), 0) << name;
    }
    EXPECT_EQ(dll.Get<decltype(&KOVRA_SetAll)>("KOVRA_SetAll")(2, 2, 2, 2, 4), 0);
    std::int32_t out[5] = {7, 7, 7, 7, 7};
    for (const char* name : kSingleStatus) {
        EXPECT_EQ(dll.Get<decltype(&KOVRA_RAMStatus)>(name)(&out[0]), 0) << name;
    }
    EXPECT_EQ(dll.Get<decltype(&KOVRA_Status)>("KOVRA_Status")(&out[0], &out[1], &out[2], &out[3],
                                                               &out[4]),
              0);
    for (std::int32_t v : out) EXPECT_EQ(v, 7);
    const auto close = dll.Get<decltype(&KOVRA_Close)>("KOVRA_Close");
    close();
    close();
    EXPECT_EQ(dll.Get<decltype(&KOVRA_RAMAssert)>("KOVRA_RAMAssert")(), 0);
}

#if defined(__i386__)
TEST(Dll, EveryFunctionRemovesItsOwnArgumentsAsStdcallDoes) {
    Dll dll;
    ASSERT_NE(dll.module(), nullptr) << GetLastError();
    std::int32_t out[5] = {7, 7, 7, 7, 7};
    std::vector<std::uint32_t> pointers;
    for (std::int32_t& v : out) pointers.push_back(reinterpret_cast<std::uintptr_t>(&v));
    const std::vector<std::uint32_t> codes = {2, 1, 2, 1, 4};

    struct Call {
        std::string name;
        std::vector<std::uint32_t> args;
    };
    std::vector<Call> calls = {{"KOVRA_Open", {}},
                               {"KOVRA_Close", {}},
                               {"KOVRA_SetAll", codes},
                               {"KOVRA_Status", pointers}};
    for (const char* name : kNoArgumentCommands) calls.push_back({name, {}});
    for (const char* name : kSingleStatus) calls.push_back({name, {pointers[0]}});
    ASSERT_EQ(calls.size(), 23u);

    for (const Call& call : calls) {
        void* fn = dll.ByName(call.name);
        ASSERT_NE(fn, nullptr) << call.name;
        std::int32_t moved = 12345;
        const std::uint32_t result = kovra_test_measured_call(
            fn, call.args.data(), static_cast<std::uint32_t>(call.args.size()), &moved);
        EXPECT_EQ(moved, 0) << call.name << " with " << call.args.size() << " arguments";
        if (call.name != "KOVRA_Close") {
            EXPECT_EQ(result, 0u) << call.name;  // no adapter
        }
    }
    for (std::int32_t v : out) EXPECT_EQ(v, 7);
}
#endif

bool Loaded() { return GetModuleHandleA("HarrowfenKOVRA_DLL.dll") != nullptr; }

// Loads the DLL, runs use on it, and frees it; true when it was unloaded.
template <typename Use>
bool LoadUseUnload(Use use) {
    Dll dll;
    if (dll.module() == nullptr) return false;
    use(dll);
    return dll.Free() && !Loaded();
}

TEST(Dll, FreeLibraryAfterOpenUnloadsItAndAReloadStartsAfreshAtNoCost) {
    // The system DLLs it uses stay loaded, so that their own first-use setup
    // does not count as the DLL's.
    const HMODULE setupapi = LoadLibraryA("setupapi.dll");
    const HMODULE hid = LoadLibraryA("hid.dll");
    ASSERT_NE(setupapi, nullptr);
    ASSERT_NE(hid, nullptr);
    ASSERT_FALSE(Loaded());

    // Each load starts unbound; Open leaves the interface set held, and the
    // unload releases it.
    const auto open = [](Dll& dll) {
        std::int32_t led = 7;
        EXPECT_EQ(dll.Get<decltype(&KOVRA_LEDStatus)>("KOVRA_LEDStatus")(&led), 0);
        EXPECT_EQ(led, 7);
        EXPECT_EQ(dll.Get<decltype(&KOVRA_Open)>("KOVRA_Open")(), 0);
        EXPECT_EQ(dll.Get<decltype(&KOVRA_LEDOn)>("KOVRA_LEDOn")(), 0);
    };
    // Closed before the unload: nothing is released twice.
    const auto open_close = [](Dll& dll) {
        EXPECT_EQ(dll.Get<decltype(&KOVRA_Open)>("KOVRA_Open")(), 0);
        dll.Get<decltype(&KOVRA_Close)>("KOVRA_Close")();
    };
    const auto unused = [](Dll&) {};

    ASSERT_TRUE(LoadUseUnload(open));
    const std::size_t before = HeapBytesInUse();
    bool unloaded = true;
    for (int i = 0; i < 4; ++i) unloaded = LoadUseUnload(open) && unloaded;
    const std::size_t after_open = HeapBytesInUse();
    unloaded = LoadUseUnload(open_close) && LoadUseUnload(unused) && unloaded;
    const std::size_t after_all = HeapBytesInUse();
    EXPECT_TRUE(unloaded);

    // A reload may cost no more than the few hundred bytes that the 32-bit
    // runtime's unwinder keeps for a lock of its own at every load; an
    // interface set left behind costs more than 1 KiB, the runtime's exception
    // pool some 19 KiB.
    constexpr std::size_t kPerLoad = sizeof(void*) == 4 ? 512 : 0;
    EXPECT_LE(after_open - before, 4 * kPerLoad);
    EXPECT_LE(after_all - after_open, 2 * kPerLoad);
    FreeLibrary(hid);
    FreeLibrary(setupapi);
}

}  // namespace
}  // namespace kovra::test_support
