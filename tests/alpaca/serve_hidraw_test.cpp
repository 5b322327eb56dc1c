// SPDX-License-Identifier: MIT
// `kovra serve` on the Linux backend, against an emulated hidraw node that
// this process serves from FUSE: the reports it writes, when the node gets
// them, and an adapter unplugged under a pulse. Needs root and /dev/fuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alpaca/serve_process.h"
#include "emulated_hidraw/emulated_hidraw.h"
#include "support/run_tool.h"

namespace kovra::alpaca {
namespace {

using emulated::Bytes;
using emulated::EmulatedHidraw;
using testing::HttpClient;
using testing::ServeProcess;
using Steady = std::chrono::steady_clock;
using Json = nlohmann::json;

const std::string kApi = "/api/v1/telescope/0/";

class ServeOnHidraw : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = emulated::SkipReason()) GTEST_SKIP() << why;
        nodes_ = std::make_unique<EmulatedHidraw>();
        // An adapter that streams its state, as the real one does.
        emulated::NodeOptions adapter;
        adapter.report_interval = std::chrono::milliseconds(20);
        node_ = nodes_->AddNode(adapter);
        // Settings in a folder of this test's own.
        std::vector<std::string> environment = testing::OwnFolders(scratch_);
        environment.push_back("KOVRA_HIDRAW_DIR=" + nodes_->directory());
        server_ = std::make_unique<ServeProcess>(KOVRA_TOOL_PATH, std::vector<std::string>{},
                                                 environment);
        client_ = std::make_unique<HttpClient>(server_->port());
    }
    void TearDown() override {
        client_.reset();
        server_.reset();
        nodes_.reset();
    }

    Json Call(const std::string& method, const std::string& member, const std::string& body = "") {
        const auto answer = client_->Request(method, kApi + member, body);
        EXPECT_EQ(answer.status, 200) << member << ": " << answer.body;
        return answer.status == 200 ? Json::parse(answer.body) : Json{};
    }
    void Ok(const std::string& method, const std::string& member, const std::string& body = "") {
        EXPECT_EQ(Call(method, member, body)["ErrorNumber"], 0) << member << " " << body;
    }
    void WaitUntilIdle() {
        const auto deadline = Steady::now() + std::chrono::seconds(60);
        while (Call("GET", "ispulseguiding")["Value"] == true) {
            ASSERT_LT(Steady::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::vector<Bytes> Writes() { return nodes_->Activity(node_).writes; }
    // Connect(), then Connecting read until it is done: its last answer.
    Json BackgroundConnect() {
        Ok("PUT", "connect");
        const auto deadline = Steady::now() + std::chrono::seconds(60);
        Json connecting;
        do {
            if (Steady::now() > deadline) {
                ADD_FAILURE() << "still connecting after 60 s";
                break;
            }
            connecting = Call("GET", "connecting");
        } while (connecting["ErrorNumber"] == 0 && connecting["Value"] == true);
        return connecting;
    }

    test_support::ScratchDir scratch_{"kovra-serve"};
    std::unique_ptr<EmulatedHidraw> nodes_;
    int node_ = 0;
    std::unique_ptr<ServeProcess> server_;
    std::unique_ptr<HttpClient> client_;
};

TEST_F(ServeOnHidraw, PulsesLastAsLongAsAskedAtTheNode) {
    Ok("PUT", "connected", "Connected=True");
    for (int ms : {10, 100, 1000}) {
        SCOPED_TRACE(ms);
        const std::size_t before = Writes().size();
        const auto sent = Steady::now();
        Ok("PUT", "pulseguide", "Direction=2&Duration=" + std::to_string(ms));
        const auto answered = Steady::now();
        WaitUntilIdle();
        const auto activity = nodes_->Activity(node_);
        ASSERT_EQ(activity.writes.size(), before + 2);
        EXPECT_EQ(activity.writes[before], (Bytes{0x00, 0x02}));
        EXPECT_EQ(activity.writes[before + 1], (Bytes{0x00, 0x00}));
        const auto asserted = activity.write_times[before];
        const auto released = activity.write_times[before + 1];
        // Asserted before the answer came back.
        EXPECT_GE(asserted, sent);
        EXPECT_LE(asserted, answered);
        // The pulse's clock starts when the request is taken, before the
        // assert reaches the node: the release comes at least the length
        // after the request was sent. Late by more than half a second plus
        // the length would be a missed deadline, on any machine; precision
        // is the benchmarks' to report.
        EXPECT_GE(released - sent, std::chrono::milliseconds(ms));
        EXPECT_LT(released - asserted, std::chrono::milliseconds(2 * ms + 500));
    }
}

TEST_F(ServeOnHidraw, BothAxesAndAReversalAtTheNode) {
    Ok("PUT", "connected", "Connected=True");
    const std::size_t before = Writes().size();
    // West ends a second before north, however long the requests take
    // between them (up to a second).
    Ok("PUT", "pulseguide", "Direction=2&Duration=3000");  // east
    Ok("PUT", "pulseguide", "Direction=0&Duration=1500");  // north, beside it
    Ok("PUT", "pulseguide", "Direction=3&Duration=500");   // west replaces east
    WaitUntilIdle();
    const std::vector<Bytes> writes = Writes();
    const std::vector<Bytes> expected = {{0, 0x02}, {0, 0x0A}, {0, 0x08},
                                         {0, 0x09}, {0, 0x08}, {0, 0x00}};
    ASSERT_GE(writes.size(), before + expected.size());
    std::vector<Bytes> got(writes.begin() + static_cast<long>(before), writes.end());
    EXPECT_EQ(got, expected);
}

TEST_F(ServeOnHidraw, AnAdapterUnpluggedUnderAPulseIsReportedThenBoundAgain) {
    Ok("PUT", "connected", "Connected=True");
    Ok("PUT", "pulseguide", "Direction=1&Duration=100");
    nodes_->Unplug(node_);
    // The pulse's end finds the node gone: the first answer after it is the
    // failure.
    Json failure;
    const auto until = Steady::now() + std::chrono::seconds(60);
    do {
        failure = Call("GET", "ispulseguiding");
        if (failure["ErrorNumber"] != 0 || failure["Value"] != true) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Steady::now() < until);
    EXPECT_GE(failure["ErrorNumber"], 0x500);
    EXPECT_LE(failure["ErrorNumber"], 0xFFF);
    EXPECT_EQ(failure["Value"], false);
    EXPECT_EQ(Call("GET", "connected")["Value"], false);
    EXPECT_EQ(Call("GET", "ispulseguiding")["ErrorNumber"], 0x407);  // told once
    EXPECT_EQ(Call("PUT", "pulseguide", "Direction=1&Duration=10")["ErrorNumber"], 0x407);

    nodes_->Replug(node_);
    Ok("PUT", "connect");
    const auto deadline = Steady::now() + std::chrono::seconds(60);
    while (Call("GET", "connecting")["Value"] == true) {
        ASSERT_LT(Steady::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Call("GET", "connected")["Value"], true);
    const std::size_t before = Writes().size();
    Ok("PUT", "pulseguide", "Direction=0&Duration=20");
    WaitUntilIdle();
    EXPECT_EQ(Writes().size(), before + 2);
}

// Connections are counted per client: one client's Disconnect leaves
// another's pulse to run its full length, and the other stays connected.
TEST_F(ServeOnHidraw, OneClientsDisconnectLeavesAnothersPulseAlone) {
    HttpClient other(server_->port());
    Ok("PUT", "connected", "Connected=True&ClientID=1");
    const std::size_t before = Writes().size();
    Ok("PUT", "pulseguide", "Direction=2&Duration=3000&ClientID=1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto answer = other.Request("PUT", kApi + "connected", "Connected=False&ClientID=2");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(Json::parse(answer.body)["ErrorNumber"], 0);
    EXPECT_EQ(Call("GET", "connected?ClientID=1")["Value"], true);
    WaitUntilIdle();
    const auto activity = nodes_->Activity(node_);
    ASSERT_EQ(activity.writes.size(), before + 2);
    EXPECT_EQ(activity.writes[before], (Bytes{0x00, 0x02}));
    EXPECT_EQ(activity.writes[before + 1], (Bytes{0x00, 0x00}));
    // Not cut at the other's Disconnect, 0.3 s in: it ran on (its length to
    // the microsecond is the benchmarks' to measure).
    EXPECT_GE(activity.write_times[before + 1] - activity.write_times[before],
              std::chrono::milliseconds(2000));
    EXPECT_EQ(Call("GET", "connected?ClientID=1")["Value"], true);
    EXPECT_EQ(Call("GET", "connected?ClientID=2")["Value"], false);
    // The last client's Disconnect lets the adapter go.
    Ok("PUT", "connected", "Connected=False&ClientID=1");
    EXPECT_EQ(Call("GET", "connected?ClientID=1")["Value"], false);
    EXPECT_EQ(Call("GET", "ispulseguiding")["ErrorNumber"], 0x407);
}

// An unplug is told without waiting for a report to fail: idle, Connected
// turns false; under a pulse, IsPulseGuiding says so and the pulse is
// recorded with the length it ran, not the length asked.
TEST_F(ServeOnHidraw, AnUnplugIsToldAtOnceIdleOrPulsing) {
    for (const bool pulsing : {false, true}) {
        SCOPED_TRACE(pulsing ? "pulsing" : "idle");
        Ok("PUT", "connected", "Connected=True&ClientID=1");
        Steady::time_point sent{}, answered{};
        if (pulsing) {
            sent = Steady::now();
            Ok("PUT", "pulseguide", "Direction=1&Duration=6000&ClientID=1");
            answered = Steady::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const auto unplugged = Steady::now();
        nodes_->Unplug(node_);
        // Told at once: a fifth of a second here; ten times the half second
        // promised is allowed for a loaded machine.
        Json answer;
        const auto deadline = unplugged + std::chrono::seconds(5);
        for (;;) {
            answer = Call("GET", pulsing ? "ispulseguiding" : "connected?ClientID=1");
            if (answer["ErrorNumber"] != 0 || answer["Value"] != true) break;
            ASSERT_LT(Steady::now(), deadline) << "the unplug was not noticed";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto told = Steady::now();
        if (pulsing) {
            EXPECT_EQ(answer["ErrorNumber"], 0x500);
            EXPECT_EQ(answer["Value"], false);
            EXPECT_NE(answer["ErrorMessage"].get<std::string>().find("unplugged"),
                      std::string::npos);
            EXPECT_EQ(Call("GET", "ispulseguiding")["ErrorNumber"], 0x407);  // told once
            // The record: from the assert to when the unplug was found.
            const auto state = client_->Request("GET", "/setup/state");
            ASSERT_EQ(state.status, 200);
            const Json pulse = Json::parse(state.body)["Pulses"][0];
            EXPECT_EQ(pulse["AskedMs"], 6000);
            const double measured = pulse["MeasuredMs"].get<double>();
            auto ms = [](Steady::duration d) {
                return std::chrono::duration<double, std::milli>(d).count();
            };
            EXPECT_GE(measured, ms(unplugged - answered));  // asserted before it was answered
            EXPECT_LE(measured, ms(told - sent));
        } else {
            EXPECT_EQ(answer["Value"], false);
        }
        EXPECT_EQ(Call("GET", "connected?ClientID=1")["Value"], false);
        nodes_->Replug(node_);
        Ok("PUT", "connected", "Connected=True&ClientID=1");
        EXPECT_EQ(Call("GET", "connected?ClientID=1")["Value"], true);
        Ok("PUT", "connected", "Connected=False&ClientID=1");
    }
}

// A stop cuts a pulse short: the log records the length it ran.
TEST_F(ServeOnHidraw, AStopDuringAPulseLogsTheLengthItRan) {
    client_.reset();
    server_.reset();
    const std::string log = scratch_.path() + "/serve.log";
    std::vector<std::string> environment = testing::OwnFolders(scratch_);
    environment.push_back("KOVRA_HIDRAW_DIR=" + nodes_->directory());
    server_ = std::make_unique<ServeProcess>(
        KOVRA_TOOL_PATH, std::vector<std::string>{"--log", "requests", "--log-file", log},
        environment);
    client_ = std::make_unique<HttpClient>(server_->port());
    Ok("PUT", "connected", "Connected=True");
    const auto sent = Steady::now();
    Ok("PUT", "pulseguide", "Direction=2&Duration=20000");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client_.reset();
    EXPECT_EQ(server_->Stop(SIGTERM), 0);
    const auto stopped = Steady::now();
    std::ifstream in(log);
    std::string line, pulse;
    while (std::getline(in, line)) {
        if (line.find(" pulse east asked=20000ms measured=") != std::string::npos) pulse = line;
    }
    ASSERT_FALSE(pulse.empty()) << "no pulse line in the log";
    const double measured = std::stod(pulse.substr(pulse.find("measured=") + 9));
    EXPECT_GE(measured, 300.0) << pulse;
    const double longest = std::chrono::duration<double, std::milli>(stopped - sent).count();
    EXPECT_LE(measured, longest) << pulse;
    EXPECT_EQ(Writes().back(), (Bytes{0x00, 0x00}));
}

TEST_F(ServeOnHidraw, NoAdapterIsAConnectFailureNotAHang) {
    nodes_->Unplug(node_);
    const Json refused = Call("PUT", "connected", "Connected=True");
    EXPECT_GE(refused["ErrorNumber"], 0x500);
    EXPECT_EQ(Call("GET", "connected")["Value"], false);
    const Json connecting = BackgroundConnect();
    EXPECT_GE(connecting["ErrorNumber"], 0x500);  // the background failure, once
    EXPECT_EQ(Call("GET", "connecting")["ErrorNumber"], 0);
    EXPECT_EQ(Call("GET", "connected")["Value"], false);
}

// Every signal that would end or stop the server releases the lines first;
// a stop signal then stops it, and once continued it ends. Where a stop
// cannot reach the server (an orphaned process group), it ends at once, as
// after a continue.
class ServeSignal : public ServeOnHidraw, public ::testing::WithParamInterface<int> {
protected:
    // Waits (60 s at most) for the node's last report to be the release.
    bool UntilReleased() {
        const auto deadline = Steady::now() + std::chrono::seconds(60);
        while (Writes().empty() || Writes().back() != Bytes{0x00, 0x00}) {
            if (Steady::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_P(ServeSignal, ReleasesTheLinesOnTheNodeFirst) {
    const int signal = GetParam();
    Ok("PUT", "connected", "Connected=True");
    Ok("PUT", "pulseguide", "Direction=2&Duration=20000");
    client_.reset();
    if (signal != SIGTSTP) {
        EXPECT_EQ(server_->Stop(signal), 0);
    } else {
        const bool reaches = server_->StopsReach();
        kill(server_->pid(), signal);
        if (server_->WaitStopped()) {
            EXPECT_TRUE(UntilReleased()) << "stopped with a line asserted";
            EXPECT_EQ(server_->Stop(SIGCONT), 0);
        } else {
            EXPECT_FALSE(reaches) << "not stopped, though a stop reaches it";
            EXPECT_EQ(server_->Stop(), 0);
        }
    }
    EXPECT_EQ(Writes().back(), (Bytes{0x00, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(ServeOnHidraw, ServeSignal,
                         ::testing::Values(SIGUSR1, SIGUSR2, SIGALRM, SIGHUP, SIGTSTP),
                         [](const auto& param_info) {
                             return "Signal" + std::to_string(param_info.param);
                         });

TEST_F(ServeOnHidraw, ShutdownReleasesTheLinesOnTheNode) {
    Ok("PUT", "connected", "Connected=True");
    Ok("PUT", "pulseguide", "Direction=2&Duration=20000");
    Ok("PUT", "pulseguide", "Direction=0&Duration=20000");
    client_.reset();
    EXPECT_EQ(server_->Stop(SIGINT), 0);
    EXPECT_EQ(Writes().back(), (Bytes{0x00, 0x00}));
}

// Runs the kovra tool on the nodes; its exit status, its stderr in err.
int RunTool(const std::string& directory, const std::string& args, std::string& err) {
    return test::RunTool(directory, args, test::ToolStream::kErr, err);
}

// While connected the server holds the adapter: the tool is refused and
// told which kovra process has it; once it disconnects, the adapter is free.
TEST_F(ServeOnHidraw, WhileConnectedTheServerHoldsTheAdapterAgainstTheTool) {
    Ok("PUT", "connected", "Connected=True");
    std::string err;
    EXPECT_EQ(RunTool(nodes_->directory(), "pulse east 100", err), 1);
    EXPECT_EQ(err, "kovra: the adapter is in use by another kovra process (pid " +
                       std::to_string(server_->pid()) + ")\n");
    Ok("PUT", "connected", "Connected=False");
    EXPECT_EQ(RunTool(nodes_->directory(), "status", err), 0) << err;
}

// A failed connect says why and what to do, as the tool does: a program that
// has the adapter through the library (a shared lock on its node), or a node
// that refuses this user; the next connect binds once the cause is gone.
TEST_F(ServeOnHidraw, AFailedConnectNamesTheCauseAndTheRemedy) {
    const std::string node = nodes_->Path(node_);
    const int host = open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(host, 0);
    ASSERT_EQ(flock(host, LOCK_SH | LOCK_NB), 0);
    Json refused = Call("PUT", "connected", "Connected=True");
    EXPECT_GE(refused["ErrorNumber"], 0x500);
    EXPECT_EQ(refused["ErrorMessage"],
              "the adapter is in use by another program (pid " + std::to_string(getpid()) + ")");
    close(host);

    nodes_->SetRefuseOpen(node_, true);
    const Json connecting = BackgroundConnect();
    EXPECT_GE(connecting["ErrorNumber"], 0x500);
    EXPECT_EQ(connecting["ErrorMessage"],
              "no adapter found: " + node +
                  " could not be opened for lack of permission: install the udev rule "
                  "60-kovra.rules (see the README) and replug the adapter");

    nodes_->SetRefuseOpen(node_, false);
    Ok("PUT", "connected", "Connected=True");
    EXPECT_EQ(Call("GET", "connected")["Value"], true);
}

}  // namespace
}  // namespace kovra::alpaca

int main(int argc, char** argv) {
    // Before any thread starts: unshare refuses a process with threads.
    kovra::emulated::PrepareTestProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
