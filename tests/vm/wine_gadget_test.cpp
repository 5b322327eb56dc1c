// SPDX-License-Identifier: MIT
// The Windows DLLs, 32-bit and 64-bit, under Wine in the x86_64 guest of the
// real kernel, on the adapter as a real USB device (a gadget on the guest's
// dummy controller): found by Wine's own udev and hidraw bus among Wine's
// other HID devices, the status answers, a timed pulse as the adapter
// received it, a USB disconnect during a pulse and a reconnect. Each DLL's
// host program (tests/windows/remote_host.cpp) is started once, for all the
// cases of its suite: a Wine start takes some 17 s under emulation. A udev
// daemon must be running (tests/vm/with-udevd), so that Wine sees the
// gadget go and come back. Skips outside such a guest or without the
// Windows builds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vm/gadget_device.h"
#include "wine/wine_rig.h"

namespace kovra {
namespace {

using Clock = std::chrono::steady_clock;
using gadget::GadgetDevice;
using vm::Bytes;

struct X86 {
    static constexpr const char* kFolder = KOVRA_WINDOWS_X86_BUILD;
};
struct X64 {
    static constexpr const char* kFolder = KOVRA_WINDOWS_X64_BUILD;
};

// A state just set reaches the host with the adapter's next report or two.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// One gadget adapter and one Wine host program for all the cases of a DLL,
// in the order they are written: they go on from one another's state.
template <typename Build>
class WineOnGadget : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skip_ = nullptr;
        if ((skip_ = gadget::SkipReason()) != nullptr) return;
        if ((skip_ = wine::SkipReason({Build::kFolder})) != nullptr) return;
        vm::DeviceOptions options;
        options.interval = std::chrono::milliseconds(10);
        adapter_ = std::make_unique<GadgetDevice>(options);
        const auto started = Clock::now();
        rig_ = wine::WineRig::OnSystemDevices({Build::kFolder}, 1);
        rig_->Start();
        std::printf("wine: the host program under Wine listed the gadget after %.1f s\n",
                    Milliseconds(Clock::now() - started) / 1000);
        loaded_ = rig_->OrderWords("load").at(0) == "1";
    }
    static void TearDownTestSuite() {
        rig_.reset();
        adapter_.reset();
    }
    void SetUp() override {
        if (skip_ != nullptr) GTEST_SKIP() << skip_;
        ASSERT_TRUE(loaded_) << rig_->HostLog();
    }

    static GadgetDevice& adapter() { return *adapter_; }
    static wine::WineRig& rig() { return *rig_; }
    // The answer's words to "call NAME...".
    static std::vector<std::string> Call(const std::string& call) {
        return rig_->OrderWords("call " + call);
    }
    // What SetupAPI lists, for a failure's message.
    static std::string Listing() { return rig_->Order("list"); }

private:
    static inline const char* skip_ = nullptr;
    static inline std::unique_ptr<GadgetDevice> adapter_;
    static inline std::unique_ptr<wine::WineRig> rig_;
    static inline bool loaded_ = false;

protected:
    static inline std::size_t listed_ = 0;  // HID interfaces listed with the adapter
};

using Builds = ::testing::Types<X86, X64>;
class BuildNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, X86> ? "x86" : "x64";
    }
};
TYPED_TEST_SUITE(WineOnGadget, Builds, BuildNames);

TYPED_TEST(WineOnGadget, TheScanFindsTheAdapterAmongWinesOwnDevicesAndBindsIt) {
    int adapters = 0, others = 0;
    const auto interfaces = this->rig().List();
    this->listed_ = interfaces.size();
    for (const wine::ListedInterface& listed : interfaces) {
        if (listed.vendor == 0x134A && listed.product == 0x9020) {
            ++adapters;
            EXPECT_NE(listed.path.find("vid_134a&pid_9020"), std::string::npos) << listed.path;
        } else {
            ++others;
        }
    }
    EXPECT_EQ(adapters, 1);
    EXPECT_GE(others, 2);  // Wine's own mouse and keyboard
    EXPECT_EQ(this->Call("KOVRA_Open"), (std::vector<std::string>{"1"}));
}

// What KOVRA_Status answers for the state the adapter streams, and the
// state it holds then: the next command starts from it.
TYPED_TEST(WineOnGadget, StatusAnswersTheStateTheAdapterStreams) {
    struct Row {
        std::uint8_t state;
        std::vector<std::string> answer;
        std::uint8_t next_sent;  // what KOVRA_RAPDeassert then sends
    };
    const Row rows[] = {
        {0x2B, {"1", "2", "2", "1", "2", "3"}, 0x29},
        {0x3A, {"1", "1", "2", "1", "2", "4"}, 0x38},
        {0xC5, {"1", "2", "1", "2", "1", "1"}, 0xC5},
    };
    for (const Row& row : rows) {
        this->adapter().SetState(row.state);
        Settle();
        EXPECT_EQ(this->Call("KOVRA_Status"), row.answer) << int{row.state};
        const std::size_t received = this->adapter().Outputs().size();
        EXPECT_EQ(this->Call("KOVRA_RAPDeassert"), (std::vector<std::string>{"1"}));
        const auto outputs = this->adapter().Outputs(received + 1);
        ASSERT_EQ(outputs.size(), received + 1) << int{row.state};
        EXPECT_EQ(outputs.back(), (Bytes{0x00, row.next_sent})) << int{row.state};
    }
}

// The pulse's two reports, as the adapter received them, are as far apart as
// the host asked, give or take the emulated machine's scheduling.
TYPED_TEST(WineOnGadget, ATimedPulseReachesTheAdapterAsTwoReportsThatFarApart) {
    this->adapter().SetState(0x00);
    Settle();
    EXPECT_EQ(this->Call("KOVRA_Status").at(0), "1");  // the pulse starts from 00
    const std::size_t received = this->adapter().Arrivals().size();
    const auto answer = this->rig().OrderWords("pulse KOVRA_DecPAssert KOVRA_DecPDeassert 300");
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0], "1");
    EXPECT_EQ(answer[1], "1");
    const auto arrivals = this->adapter().Arrivals(received + 2);
    ASSERT_EQ(arrivals.size(), received + 2);
    EXPECT_EQ(arrivals[received].report, (Bytes{0x00, 0x08}));
    EXPECT_EQ(arrivals[received + 1].report, (Bytes{0x00, 0x00}));
    const double apart = Milliseconds(arrivals[received + 1].at - arrivals[received].at);
    std::printf("wine: pulse of 300 ms: %s ms on the host's clock, %.1f ms apart at the adapter\n",
                answer[2].c_str(), apart);
    EXPECT_GE(apart, 290.0);
    EXPECT_LT(apart, 2000.0);
}

// Unplugged during a pulse: the call that ends it fails within the
// library's one-second write bound (with a generous margin for emulation),
// so do the calls after it, writing nothing; Wine drops the device. Plugged
// in again, Wine lists it after a while (measured), and a new KOVRA_Open
// binds it.
TYPED_TEST(WineOnGadget, AUsbDisconnectDuringAPulseFailsTheCallsAndANewOpenFindsItAgain) {
    auto pulse = std::async(std::launch::async, [this] {
        return this->rig().OrderWords("pulse KOVRA_RAMAssert KOVRA_RAMDeassert 1500");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto unplugged = Clock::now();
    this->adapter().Unplug();
    const auto answer = pulse.get();
    const double pulse_ended = Milliseconds(Clock::now() - unplugged);
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0], "1");
    EXPECT_EQ(answer[1], "0");
    EXPECT_LT(pulse_ended, 1000.0 + 1000.0 + 3000.0);
    EXPECT_EQ(this->Call("KOVRA_Status"), (std::vector<std::string>{"0", "7", "7", "7", "7", "7"}));
    EXPECT_EQ(this->Call("KOVRA_LEDOn"), (std::vector<std::string>{"0"}));
    // The host closes the adapter that failed; Wine drops the device.
    EXPECT_EQ(this->Call("KOVRA_Close"), (std::vector<std::string>{"done"}));
    // Wine's own devices are left, and whatever else the guest has (its mouse).
    const std::string without = std::to_string(this->listed_ - 1),
                      with = std::to_string(this->listed_);
    EXPECT_EQ(this->rig().Order("wait-at-most " + without), without) << this->Listing();
    EXPECT_EQ(this->Call("KOVRA_Open"), (std::vector<std::string>{"0"}));

    this->adapter().Replug();
    const auto replugged = Clock::now();
    EXPECT_EQ(this->rig().Order("wait " + with), with) << this->Listing();
    std::printf("wine: the adapter was listed again %.1f s after the USB reconnect\n",
                Milliseconds(Clock::now() - replugged) / 1000);
    EXPECT_EQ(this->Call("KOVRA_Open"), (std::vector<std::string>{"1"})) << this->Listing();
    const std::size_t received = this->adapter().Outputs().size();
    EXPECT_EQ(this->Call("KOVRA_LEDOn"), (std::vector<std::string>{"1"}));
    const auto outputs = this->adapter().Outputs(received + 1);
    ASSERT_EQ(outputs.size(), received + 1);
    EXPECT_EQ(outputs.back(), (Bytes{0x00, 0x20}));  // from the state it came back with
}

}  // namespace
}  // namespace kovra

int main(int argc, char** argv) {
    kovra::wine::PrepareRigProcess(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
