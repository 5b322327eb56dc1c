#include <gtest/gtest.h>

#include "support/export_list.h"

namespace kovra::test_support {
namespace {

TEST(ExportList, HeaderAndDefListTheSameFunctionsInOrdinalOrder) {
    const auto exports = DefExports(KOVRA_SOURCE_DIR "/HarrowfenKOVRA_DLL.def");
    const auto declared = HeaderFunctions(KOVRA_SOURCE_DIR "/include/kovra.h");
    ASSERT_EQ(exports.size(), 23u);
    ASSERT_EQ(declared.size(), exports.size());
    for (std::size_t i = 0; i < exports.size(); ++i) {
        EXPECT_EQ(exports[i].first, declared[i]);
        EXPECT_EQ(exports[i].second, static_cast<int>(i + 1));
    }
    const std::string def = ReadWholeFile(KOVRA_SOURCE_DIR "/HarrowfenKOVRA_DLL.def");
    EXPECT_NE(def.find("LIBRARY HarrowfenKOVRA_DLL"), std::string::npos);
}

}  // namespace
}  // namespace kovra::test_support
