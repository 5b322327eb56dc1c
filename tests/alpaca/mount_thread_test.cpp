// SPDX-License-Identifier: MIT
// The routes and the mount thread in process, on a scripted platform: what
// the HTTP side answers from the published state while the mount thread
// waits on a write the adapter does not finish, and the failures it tells
// once.
#include "alpaca/mount_thread.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "alpaca/service.h"
#include "alpaca/telescope.h"
#include "library.h"
#include "support/fake_platform.h"

namespace kovra::alpaca {
namespace {

using test_support::FakePlatform;

// The fake platform, with a gate on its writes: while held, a write waits
// for it to open, as one to a wedged adapter waits for the kernel's time-out.
class GatedPlatform final : public HidPlatform {
public:
    explicit GatedPlatform(FakePlatform& fake) : fake_(fake) {}

    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits until a write waits at the gate.
    bool WaitForAWaitingWrite() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return waiting_; });
    }

    PlatformHandle CreateSet() noexcept override { return fake_.CreateSet(); }
    void ReleaseSet(PlatformHandle set) noexcept override { fake_.ReleaseSet(set); }
    bool InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept override {
        return fake_.InterfacePath(set, index, path);
    }
    PlatformHandle Open(const char* path) noexcept override { return fake_.Open(path); }
    bool Attributes(PlatformHandle device, DeviceIds& ids) noexcept override {
        return fake_.Attributes(device, ids);
    }
    bool WriteReport(PlatformHandle device, const Report& report) noexcept override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            waiting_ = held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
            waiting_ = false;
        }
        return fake_.WriteReport(device, report);
    }
    bool ReadReport(PlatformHandle device, Report& report) noexcept override {
        return fake_.ReadReport(device, report);
    }
    void Close(PlatformHandle device) noexcept override { fake_.Close(device); }
    void Sleep(unsigned milliseconds) noexcept override { fake_.Sleep(milliseconds); }

private:
    FakePlatform& fake_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool waiting_ = false;
};

class RoutesTest : public ::testing::Test {
protected:
    RoutesTest()
        : device_(fake_.Add()),
          gated_(fake_),
          library_(gated_),
          scope_(library_, std::chrono::milliseconds(60000)),
          watched_(Watched(scope_, gone_)),
          mount_thread_(scope_),
          service_(mount_thread_, ServerConfig{}) {}
    ~RoutesTest() override {
        gated_.Open();
        mount_thread_.Stop();
    }

    // Sends the request; the answer if it came before Handle returned.
    std::optional<nlohmann::json> AnsweredAtOnce(const std::string& method,
                                                 const std::string& target,
                                                 const std::string& body = "") {
        std::optional<nlohmann::json> got;
        service_.Handle(HttpRequest{method, target, body, "127.0.0.1:4000"},
                        [&got](HttpAnswer answer) {
                            EXPECT_EQ(answer.status, 200u) << answer.body;
                            got = nlohmann::json::parse(answer.body);
                        });
        return got;
    }
    // Sends the request; its answer, whenever the mount thread gives it.
    std::future<nlohmann::json> Later(const std::string& method, const std::string& target,
                                      const std::string& body = "") {
        auto promise = std::make_shared<std::promise<nlohmann::json>>();
        service_.Handle(HttpRequest{method, target, body, "127.0.0.1:4000"},
                        [promise](HttpAnswer answer) {
                            promise->set_value(nlohmann::json::parse(answer.body));
                        });
        return promise->get_future();
    }

    // Before the mount thread starts: the telescope is its alone from then on.
    static bool Watched(Telescope& scope, std::atomic<bool>& gone) {
        scope.SetGoneCheck([&gone](PlatformHandle) { return gone.load(); });
        return true;
    }

    std::atomic<bool> gone_{false};  // the adapter's node reports a hang-up
    FakePlatform fake_;
    test_support::FakeDevice& device_;
    GatedPlatform gated_;
    Library library_;
    Telescope scope_;
    bool watched_;
    MountThread mount_thread_;
    AlpacaService service_;
};

const std::string kApi = "/api/v1/telescope/0/";

TEST_F(RoutesTest, WhileAWriteWaitsWhatNeedsNoAdapterCallIsAnsweredAtOnce) {
    ASSERT_EQ(Later("PUT", kApi + "connected", "Connected=True&ClientID=1").get()["ErrorNumber"],
              0);
    gated_.Hold();
    auto pulse = Later("PUT", kApi + "pulseguide", "Direction=2&Duration=1000&ClientID=1");
    ASSERT_TRUE(gated_.WaitForAWaitingWrite());
    const char* const kMembers[] = {"connected?ClientID=1",
                                    "ispulseguiding",
                                    "connecting",
                                    "canpulseguide",
                                    "canslew",
                                    "devicestate",
                                    "name",
                                    "description",
                                    "driverinfo",
                                    "driverversion",
                                    "interfaceversion",
                                    "supportedactions",
                                    "tracking",
                                    "trackingrates",
                                    "utcdate",
                                    "atpark",
                                    "slewing",
                                    "equatorialsystem"};
    for (const char* member : kMembers) {
        SCOPED_TRACE(member);
        const auto answer = AnsweredAtOnce("GET", kApi + member);
        ASSERT_TRUE(answer.has_value()) << "waited for the mount thread";
        EXPECT_EQ((*answer)["ErrorNumber"], 0) << *answer;
    }
    EXPECT_EQ((*AnsweredAtOnce("GET", kApi + "connected?ClientID=1"))["Value"], true);
    EXPECT_TRUE(AnsweredAtOnce("GET", "/setup/state").has_value());
    gated_.Open();
    EXPECT_EQ(pulse.get()["ErrorNumber"], 0);
    EXPECT_EQ((*AnsweredAtOnce("GET", kApi + "ispulseguiding"))["Value"], true);
}

// A pulse whose end the adapter did not take: IsPulseGuiding tells it once,
// then reads not connected; a Connect binds again and has nothing to tell.
TEST_F(RoutesTest, AFailureIsToldOnceByIsPulseGuiding) {
    ASSERT_EQ(Later("PUT", kApi + "connected", "Connected=True&ClientID=1").get()["ErrorNumber"],
              0);
    device_.write_results = {true, false, false, false};  // the assert, then nothing
    ASSERT_EQ(Later("PUT", kApi + "pulseguide", "Direction=2&Duration=1").get()["ErrorNumber"], 0);
    nlohmann::json first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        first = *AnsweredAtOnce("GET", kApi + "ispulseguiding");
    } while (first["ErrorNumber"] == 0);
    EXPECT_EQ(first["ErrorNumber"], kAdapterFailed);
    EXPECT_EQ(first["Value"], false);
    EXPECT_NE(first["ErrorMessage"].get<std::string>().find("may still be asserted"),
              std::string::npos)
        << first;
    EXPECT_EQ((*AnsweredAtOnce("GET", kApi + "ispulseguiding"))["ErrorNumber"], kNotConnected);
    EXPECT_EQ((*AnsweredAtOnce("GET", kApi + "connected?ClientID=1"))["Value"], false);
    ASSERT_EQ(Later("PUT", kApi + "connected", "Connected=True&ClientID=1").get()["ErrorNumber"],
              0);
    EXPECT_EQ((*AnsweredAtOnce("GET", kApi + "ispulseguiding"))["ErrorNumber"], 0);
}

// An adapter whose node has gone is let go by the mount thread itself, with
// no request that touches it: idle, Connected turns false.
TEST_F(RoutesTest, AnAdapterThatHasGoneIsLetGoWithoutARequest) {
    ASSERT_EQ(Later("PUT", kApi + "connected", "Connected=True&ClientID=1").get()["ErrorNumber"],
              0);
    ASSERT_EQ(fake_.open_handles, 1);
    gone_ = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((*AnsweredAtOnce("GET", kApi + "connected?ClientID=1"))["Value"] == true) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(device_.written, std::vector<std::uint8_t>{});  // nothing sent to a node gone
    const auto told = *AnsweredAtOnce("GET", kApi + "ispulseguiding");
    EXPECT_EQ(told["ErrorNumber"], kAdapterFailed);
    EXPECT_NE(told["ErrorMessage"].get<std::string>().find("unplugged"), std::string::npos);
    gone_ = false;
    ASSERT_EQ(Later("PUT", kApi + "connected", "Connected=True&ClientID=1").get()["ErrorNumber"],
              0);
    EXPECT_EQ((*AnsweredAtOnce("GET", kApi + "connected?ClientID=1"))["Value"], true);
}

}  // namespace
}  // namespace kovra::alpaca
