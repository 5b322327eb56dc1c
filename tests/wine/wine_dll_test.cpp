#include <gtest/gtest.h>
#include <iostream>
#include "wine/wine_rig.h"

namespace kovra::wine {
namespace {
using emulated::NodeOptions;

TEST(Explore, One) {
    WindowsBuild build{KOVRA_WINDOWS_X86_BUILD};
    if (const char* why = SkipReason(build)) GTEST_SKIP() << why;
    WineRig rig(build);
    NodeOptions other; other.vendor = 0x1234; other.product = 0x5678; other.report_interval = std::chrono::milliseconds(1); 
    rig.AddDevice(other);
    NodeOptions adapter; adapter.state = 0x00; adapter.report_interval = std::chrono::milliseconds(1); 
    rig.AddDevice(adapter);
    const auto t0 = std::chrono::steady_clock::now();
    rig.Start();
    std::cerr << "start " << std::chrono::duration<double>(std::chrono::steady_clock::now()-t0).count() << "\n";
    for (auto& i : rig.List()) std::cerr << i.path << " " << i.vendor << " " << i.product << " " << i.serial << "\n";
    std::cerr << rig.Order("load") << "\n";
    std::cerr << rig.Order("call KOVRA_Open") << "\n";
    std::cerr << rig.Order("trace") << "\n";
    std::cerr << rig.Order("call KOVRA_RAMAssert") << "\n";
    std::cerr << rig.Order("call KOVRA_Status") << "\n";
    std::cerr << rig.Order("call KOVRA_DecPAssert") << "\n";
    std::cerr << rig.Order("call KOVRA_Status") << "\n";
    std::cerr << rig.Order("call KOVRA_LEDOn") << "\n";
    std::cerr << rig.Order("call KOVRA_Status") << "\n";
    std::cerr << rig.Order("trace") << "\n";
    for (int n = 0; n < 2; ++n) { auto a = rig.nodes().Activity(n); std::cerr << "node " << n << " opens " << a.opens << " reads " << a.reports_read << " desc " << a.descriptor_queries << " writes " << a.writes.size() << "\n"; }
    std::cerr << rig.HostLog();
}
}  // namespace
}  // namespace kovra::wine

int main(int argc, char** argv) {
    kovra::wine::PrepareRigProcess(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
