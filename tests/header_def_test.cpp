// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "kovra.h"
#include "support/export_list.h"

// Usable in #if, as integers.
#if !(KOVRA_VERSION_MAJOR >= 0 && KOVRA_VERSION_MINOR >= 0 && KOVRA_VERSION_PATCH >= 0)
#error "the version macros are not integers"
#endif

namespace kovra::test_support {
namespace {

TEST(ExportList, HeaderAndDefListTheSameFunctionsInOrdinalOrder) {
    const auto exports = DefExports(KOVRA_SOURCE_DIR "/HarrowfenKOVRA_DLL.def");
    const auto declared = HeaderFunctions(KOVRA_PUBLIC_HEADER);
    ASSERT_EQ(exports.size(), 23u);
    ASSERT_EQ(declared.size(), exports.size());
    for (std::size_t i = 0; i < exports.size(); ++i) {
        EXPECT_EQ(exports[i].first, declared[i]);
        EXPECT_EQ(exports[i].second, static_cast<int>(i + 1));
    }
    const std::string def = ReadWholeFile(KOVRA_SOURCE_DIR "/HarrowfenKOVRA_DLL.def");
    EXPECT_NE(def.find("LIBRARY HarrowfenKOVRA_DLL"), std::string::npos);
}

// The header the build wrote carries the version of project(), in numbers
// and as a string, and nothing of the template is left in it.
TEST(ExportList, HeaderCarriesTheProjectVersion) {
    EXPECT_STREQ(KOVRA_VERSION_STRING, KOVRA_PROJECT_VERSION);
    EXPECT_EQ(std::to_string(KOVRA_VERSION_MAJOR) + "." + std::to_string(KOVRA_VERSION_MINOR) +
                  "." + std::to_string(KOVRA_VERSION_PATCH),
              KOVRA_PROJECT_VERSION);
    EXPECT_EQ(ReadWholeFile(KOVRA_PUBLIC_HEADER).find("@PROJECT_"), std::string::npos);
}

}  // namespace
}  // namespace kovra::test_support
