// SPDX-License-Identifier: MIT
// The built DLL as a file: its export directory (module name, names and
// ordinals, nothing else) and its import directory (system DLLs only), read
// from the bytes of the PE image without the loader's help.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/export_list.h"

namespace kovra::test_support {
namespace {

// A PE image read from a file, with bounds-checked access by file offset or
// by relative virtual address. Any malformed part reads as 0 and sets bad.
class PeImage {
public:
    explicit PeImage(const std::string& path) : bytes_(ReadWholeFile(path)) {
        if (!Parse()) bad_ = true;
    }

    bool bad() const { return bad_; }

    std::uint16_t U16(std::size_t offset) {
        if (offset > bytes_.size() || bytes_.size() - offset < 2) {
            bad_ = true;
            return 0;
        }
        return static_cast<std::uint16_t>(Byte(offset) | Byte(offset + 1) << 8);
    }
    std::uint32_t U32(std::size_t offset) {
        if (offset > bytes_.size() || bytes_.size() - offset < 4) {
            bad_ = true;
            return 0;
        }
        return static_cast<std::uint32_t>(U16(offset)) | static_cast<std::uint32_t>(U16(offset + 2))
                                                             << 16;
    }
    // The file offset of a relative virtual address.
    std::size_t At(std::uint32_t rva) {
        for (const Section& s : sections_) {
            if (rva >= s.rva && rva - s.rva < s.size) return std::size_t{s.raw} + (rva - s.rva);
        }
        bad_ = true;
        return bytes_.size();
    }
    std::string String(std::uint32_t rva) {
        std::string text;
        for (std::size_t at = At(rva); at < bytes_.size() && bytes_[at] != '\0'; ++at) {
            text += bytes_[at];
        }
        return text;
    }

    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;
    std::uint32_t export_rva = 0;
    std::uint32_t export_size = 0;
    std::uint32_t import_rva = 0;

private:
    // The headers: machine, flags, the two directories, the section table.
    bool Parse() {
        if (U16(0) != 0x5A4D) return false;  // "MZ"
        const std::uint32_t pe = U32(0x3C);
        if (U32(pe) != 0x00004550) return false;  // "PE\0\0"
        machine = U16(pe + 4);
        const std::uint16_t sections = U16(pe + 6);
        const std::uint16_t optional_size = U16(pe + 20);
        characteristics = U16(pe + 22);
        const std::uint32_t optional = pe + 24;
        const std::uint16_t magic = U16(optional);  // PE32 or PE32+
        if (magic != 0x10B && magic != 0x20B) return false;
        const std::uint32_t directories = optional + (magic == 0x10B ? 96u : 112u);
        export_rva = U32(directories);
        export_size = U32(directories + 4);
        import_rva = U32(directories + 8);
        for (std::uint32_t s = 0; s < sections; ++s) {
            const std::uint32_t at = optional + optional_size + s * 40u;
            sections_.push_back({U32(at + 12), U32(at + 16), U32(at + 20)});  // in the file only
        }
        return !bad_;
    }

    struct Section {
        std::uint32_t rva, size, raw;
    };
    std::uint32_t Byte(std::size_t offset) const {
        return static_cast<unsigned char>(bytes_[offset]);
    }
    std::string bytes_;
    std::vector<Section> sections_;
    bool bad_ = false;
};

struct Exports {
    std::string module;
    std::uint32_t base = 0;
    std::uint32_t functions = 0;
    std::map<std::string, std::uint32_t> ordinals;  // name to ordinal
    std::set<std::uint32_t> unnamed_or_forwarded;   // ordinals with no name, or forwarders
};

Exports ReadExports(PeImage& image) {
    Exports e;
    const std::size_t dir = image.At(image.export_rva);
    e.module = image.String(image.U32(dir + 12));
    e.base = image.U32(dir + 16);
    e.functions = image.U32(dir + 20);
    const std::uint32_t names = image.U32(dir + 24);
    const std::size_t addresses = image.At(image.U32(dir + 28));
    const std::size_t name_rvas = image.At(image.U32(dir + 32));
    const std::size_t name_indices = image.At(image.U32(dir + 36));
    std::set<std::uint32_t> named;
    for (std::uint32_t i = 0; i < names && !image.bad(); ++i) {
        const std::uint16_t index = image.U16(name_indices + 2u * i);
        e.ordinals[image.String(image.U32(name_rvas + 4u * i))] = e.base + index;
        named.insert(index);
    }
    for (std::uint32_t i = 0; i < e.functions && !image.bad(); ++i) {
        const std::uint32_t code = image.U32(addresses + 4u * i);
        const bool forwarder =
            code >= image.export_rva && code - image.export_rva < image.export_size;
        if (code == 0 || forwarder || named.count(i) == 0)
            e.unnamed_or_forwarded.insert(e.base + i);
    }
    return e;
}

std::set<std::string> ReadImports(PeImage& image) {
    std::set<std::string> dlls;
    if (image.import_rva == 0) return dlls;
    const std::size_t descriptors = image.At(image.import_rva);
    for (std::size_t at = descriptors; !image.bad(); at += 20) {
        const std::uint32_t name = image.U32(at + 12);
        if (name == 0) break;
        std::string dll = image.String(name);
        std::transform(dll.begin(), dll.end(), dll.begin(), [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        dlls.insert(dll);
    }
    return dlls;
}

class DllFile : public ::testing::Test {
protected:
    PeImage image{KOVRA_DLL_PATH};
};

TEST_F(DllFile, IsADllForThisBuildsMachine) {
    ASSERT_FALSE(image.bad());
#if defined(__i386__)
    EXPECT_EQ(image.machine, 0x014C);  // i386
#else
    EXPECT_EQ(image.machine, 0x8664);  // x86-64
#endif
    EXPECT_NE(image.characteristics & 0x2000, 0);  // IMAGE_FILE_DLL
}

TEST_F(DllFile, ExportsTheListsNamesWithTheirOrdinalsAndNothingElse) {
    ASSERT_FALSE(image.bad());
    const Exports e = ReadExports(image);
    ASSERT_FALSE(image.bad());
    EXPECT_EQ(e.module, "HarrowfenKOVRA_DLL.dll");
    EXPECT_EQ(e.base, 1u);
    EXPECT_EQ(e.functions, 23u);
    std::map<std::string, std::uint32_t> expected;
    for (const auto& [name, ordinal] : DefExports(KOVRA_DEF_PATH)) {
        expected[name] = static_cast<std::uint32_t>(ordinal);
    }
    ASSERT_EQ(expected.size(), 23u);
    EXPECT_EQ(e.ordinals, expected);  // plain names: no _, no @n
    EXPECT_TRUE(e.unnamed_or_forwarded.empty());
}

TEST_F(DllFile, ImportsFromTheSystemsDllsOnly) {
    ASSERT_FALSE(image.bad());
    const std::set<std::string> imports = ReadImports(image);
    ASSERT_FALSE(image.bad());
    const std::set<std::string> allowed = {"kernel32.dll", "msvcrt.dll", "setupapi.dll", "hid.dll"};
    for (const std::string& dll : imports) EXPECT_EQ(allowed.count(dll), 1u) << dll;
    // The backend's services come from where a host's system provides them.
    for (const char* needed : {"kernel32.dll", "setupapi.dll", "hid.dll"}) {
        EXPECT_EQ(imports.count(needed), 1u) << needed;
    }
}

}  // namespace
}  // namespace kovra::test_support
